#pragma once
// CManagerApp: the application object. It is the AppContext (settings,
// folders, filter state, port override) that frame, list view and document
// are given, and it does single-instance handling, start-up and exit.

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>

#include "app_context.h"

class QLocalServer;
class QLockFile;
class CMainFrame;
class CRowListDoc;
class CRowListView;
class SimRunner;

class CManagerApp : public QApplication, public AppContext {
    Q_OBJECT
  public:
    CManagerApp(int& argc, char** argv);
    ~CManagerApp() override;

    static CManagerApp* Instance();

    // Start-up: single instance, settings, the module warning, the document,
    // frame and view. False when the program must end without a window (a
    // second instance that raised the first one, or a failed start).
    bool InitInstance();
    // Exit: writes the settings it owns.
    void ExitInstance();

    int HotSyncState() const { return hotSyncState_; }
    void SetHotSyncState(int state) { hotSyncState_ = state; }
    bool IgnoreHotSync() const { return ignoreHotSync_; }

    bool LaunchProgram(const std::string& program, const std::string& arguments) const;

    CMainFrame* MainFrame() const { return frame_; }
    CRowListDoc* Document() const { return doc_.get(); }

    // The single-instance name for this user and settings folder.
    static QString InstanceName();

    // Creates document, frame and view without the single-instance check
    // (tests build the program this way).
    void CreateMainWindow();

  private slots:
    void OnInstanceConnection();

  private:
    bool ClaimSingleInstance();
    bool StartSimulator(const QString& profile);

    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::unique_ptr<CRowListDoc> doc_;
    CMainFrame* frame_ = nullptr;
    std::unique_ptr<SimRunner> sim_;

    bool ignoreHotSync_ = false;
    // Database (or other) files named on the command line, to upload.
    QStringList startFiles_;
    int hotSyncState_ = -2;
};

inline CManagerApp* theApp() {
    return CManagerApp::Instance();
}
