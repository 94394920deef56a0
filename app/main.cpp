// tallow: the desktop file manager for Palm OS handhelds.
//   tallow [/IGNOREHS] [--sim [--profile NAME]] [FILE...]   files to upload
//                                 (to the program already running, if any)
//   tallow --properties FILE   the property window of a database file alone
#include <cstring>

#include "manager_app.h"
#include "properties_window.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--properties") == 0)
        return RunPropertiesWindow(argc, argv, QString::fromLocal8Bit(argv[2]));
    CManagerApp app(argc, argv);
    if (!app.InitInstance()) return 0;
    int rc = app.exec();
    app.ExitInstance();
    return rc;
}
