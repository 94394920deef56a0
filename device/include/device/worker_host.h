#pragma once
// What a worker needs from the program that runs it, and the numbers that
// pass between them.
//
// A worker runs on its own thread. It talks to its host only through
// WorkerHost: it asks for an error box and waits for the button while it
// keeps the link alive (ReportDeviceError, device/workers.h), it posts the
// end of its work (WM_WORKER_DONE with a WorkerCode and a flag), the
// wait-for-handheld thread posts WM_HANDHELD_CONNECTED, and workers read and
// write a few settings. The programs do not implement WorkerHost themselves:
// they give their WorkerServices to a JobRunner (job_runner.h), which runs
// the threads and reports the posts to the program's JobListener.

#include <future>
#include <string>

namespace device {

// Window-message numbers of the device side (custom event types in the GUI).
inline constexpr int WM_HANDHELD_CONNECTED = 1028;  // wParam 0, lParam 0
inline constexpr int WM_WORKER_DONE = 1029;         // wParam code, lParam flag

// Result codes a worker posts with WM_WORKER_DONE.
enum WorkerCode : int {
    WORKER_GENERAL = 0,         // user information or volume label written; flag 0
    WORKER_DBLIST = 1,          // database list read (or taken from the cache)
    WORKER_INSTALL = 2,         // files installed; files uploaded to a card
    WORKER_REMOVE = 3,          // databases deleted; card files deleted or moved
    WORKER_CARD_FOLDER = 4,     // card folder listed; flag 1 = no card
    WORKER_ROM = 5,             // ROM image saved
    WORKER_BACKUP = 6,          // flag 1 = completed, 0 = cancelled or stopped
    WORKER_RESTORE = 7,         // flag 1 = completed, 0 = cancelled or stopped
    WORKER_DETAILS = 8,         // details read; flag 1 = the link was lost
    WORKER_NEW_FOLDER = 9,      // card folder created
    WORKER_FORMAT = 10,         // card formatted; flag 1 = success
    WORKER_DOWNLOAD = 11,       // databases or card files saved to the desktop
    WORKER_ATTRIBUTES = 12,     // attributes or names changed
    WORKER_DBLIST_APPEND = 13,  // missing memory part of the list read
    WORKER_IMPORT = 14,         // card files installed into main memory
    WORKER_EXPORT = 15,         // databases copied to a card
    WORKER_IDENTIFIED = 100,    // the handheld has been identified after connecting (this program's own)
};

// Command numbers a worker writes to "debug"/"CurrentCommand" when it starts
// (the document writes -1 when it has handled WM_WORKER_DONE).
enum CommandNumber : int {
    kCommandNone = -1,
    kCommandDatabaseList = 1,
    kCommandInstall = 2,  // install, or upload to a card
    kCommandDelete = 3,
    kCommandCardFolder = 4,
    kCommandRomImage = 5,
    kCommandBackup = 6,
    kCommandRestore = 7,
    kCommandDetails = 8,
    kCommandNewFolder = 9,
    kCommandFormat = 10,
    kCommandDownload = 11,
    kCommandCopyToMain = 14,
    kCommandCopyToCard = 15,
    kCommandMoveOnCard = 16,
};

// Buttons of an error box.
enum class BoxStyle : int { kOk = 0, kOkCancel = 1 };
inline constexpr int kButtonOk = 1;
inline constexpr int kButtonCancel = 2;

// The services a worker asks of the program that runs it: error boxes and
// settings. The program gives them to the job runner (job_runner.h), which
// hands the workers a WorkerHost built on them.
class WorkerServices {
  public:
    virtual ~WorkerServices() = default;

    // Shows a message box with the caption "Tallowmere" and the buttons of
    // `style` on the user-interface side and returns at once. The future
    // becomes ready with the button pressed (kButtonOk, kButtonCancel) when
    // the box is closed. Called from worker threads; the worker waits on the
    // future in 250 ms steps and keeps the link alive every 5 s meanwhile, so
    // the box must not block the calling thread. A host without a user (the
    // command line when not on a terminal) may answer kButtonOk at once.
    virtual std::future<int> ShowErrorBox(const std::string& message, BoxStyle style) = 0;

    // Settings of the program (section, value name, default when absent).
    // Called from worker threads: implementations must be thread-safe or
    // hand the call to the thread that owns the settings.
    virtual int ReadSettingInt(const std::string& section, const std::string& name, int fallback) = 0;
    virtual void WriteSettingInt(const std::string& section, const std::string& name, int value) = 0;
    virtual std::string ReadSettingText(const std::string& section, const std::string& name,
                                        const std::string& fallback) = 0;
    virtual void WriteSettingText(const std::string& section, const std::string& name,
                                  const std::string& value) = 0;
};

// What a worker thread sees: the services and the two posts.
class WorkerHost : public WorkerServices {
  public:
    // Posts WM_WORKER_DONE (code, flag) to the user-interface thread. The
    // worker's last action; the shared lists belong to the host again once
    // it is handled.
    virtual void PostWorkerDone(int code, int flag) = 0;

    // Posts WM_HANDHELD_CONNECTED: the wait-for-handheld thread has accepted
    // a connection.
    virtual void PostHandheldConnected() = 0;
};

}  // namespace device
