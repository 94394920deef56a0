// The USB detection command: the window hands over to the detection
// utility, which starts the program again when the user closes it.

#include <unistd.h>

#include <QCoreApplication>

#include "main_frame.h"
#include "manager_app.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

std::string DetectionUtility() {
    return (platform::ProgramFolder() / "corvith").string();
}

}  // namespace

bool CMainFrame::UsbDetectionAvailable() const {
    return ::access(DetectionUtility().c_str(), X_OK) == 0;
}

void CMainFrame::OnDetectUsb() {
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    if (!platform::LaunchProgram(DetectionUtility(), {self})) return;
    // The utility owns the line now; this run ends and is started again.
    if (CManagerApp* app = CManagerApp::Instance()) app->SetHotSyncState(0);
    close();
}
