// tallow: the desktop file manager for Palm OS handhelds.
//   tallow [/IGNOREHS] [--sim [--profile NAME]]
#include "manager_app.h"

int main(int argc, char** argv) {
    CManagerApp app(argc, argv);
    if (!app.InitInstance()) return 0;
    int rc = app.exec();
    app.ExitInstance();
    return rc;
}
