/*
 * Starts and ends the program around one document and one main window. InitInstance reads the
 * arguments, claims the single-instance lock, loads the settings, starts the simulator if asked
 * and then creates the window. A start that finds the lock taken sends its files as text lines
 * over a local socket and gives up, while the running instance receives them in
 * OnInstanceConnection. Lock and socket share one name. The frame holds a plain pointer to the
 * document, so teardown deletes the frame first.
 */
#include "manager_app.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QUrl>
#include <clocale>

#include "app_icons.h"
#include "app_strings.h"
#include "main_frame.h"
#include "modhost/host.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "row_list_doc.h"
#include "sim_runner.h"
#include "window_probe.h"

namespace {
CManagerApp* g_app = nullptr;
}  // namespace

CManagerApp::CManagerApp(int& argc, char** argv) : QApplication(argc, argv) {
    g_app = this;
    setApplicationName(QStringLiteral("Tallowmere"));
    setOrganizationName(QStringLiteral("orbelan"));
    setQuitOnLastWindowClosed(true);
    std::setlocale(LC_ALL, "");
    SetupIconTheme();
}

// Works after ExitInstance as well as without it, since deleting a null frame and resetting an
// empty document do nothing. The simulator goes after both, because the port override names its
// port.
CManagerApp::~CManagerApp() {
    delete frame_;
    frame_ = nullptr;
    doc_.reset();
    sim_.reset();
    if (server_) server_->close();
    g_app = nullptr;
}

CManagerApp* CManagerApp::Instance() {
    return g_app;
}

// The argument string is handed on as a single argument and not split at spaces: "-a b" stays one
// element. An empty string adds no element.
bool CManagerApp::LaunchProgram(const std::string& program, const std::string& arguments) const {
    std::vector<std::string> args;
    if (!arguments.empty()) args.push_back(arguments);
    return platform::LaunchProgram(program, args);
}

QString CManagerApp::InstanceName() {
    // One instance per user and settings folder (tests and portable use
    // with TALLOW_HOME run side by side).
    QByteArray home = QByteArray::fromStdString(platform::ConfigHome().string());
    // Twelve hex digits of the hash stand for the settings path, so the name stays short and free
    // of slashes, fit for a file name.
    QByteArray hash = QCryptographicHash::hash(home, QCryptographicHash::Sha1).toHex().left(12);
    return QStringLiteral("Ostrand-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash));
}

bool CManagerApp::ClaimSingleInstance() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists()) dir = QDir::tempPath();
    const QString name = InstanceName();
    lock_ = std::make_unique<QLockFile>(dir + QLatin1Char('/') + name + QStringLiteral(".lock"));
    // Zero turns off ageing. With the default of 30 seconds, the lock of an instance that has long
    // been running could be taken for a leftover.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(100)) {
        // Another instance runs: ask it to bring its window to the front and
        // to take the files this start was given.
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(1000)) {
            socket.write("raise\n");
            for (const QString& f : startFiles_)
                socket.write("upload " + QUrl::fromLocalFile(f).toEncoded() + "\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        lock_.reset();
        return false;
    }
    // Holding the lock means that a socket of this name was left behind by an ended instance;
    // listen would fail on it.
    QLocalServer::removeServer(name);
    server_ = new QLocalServer(this);
    // Must come before listen, which creates the socket with these access rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &CManagerApp::OnInstanceConnection);
    server_->listen(name);
    return true;
}

void CManagerApp::OnInstanceConnection() {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
        // One request per line: "raise", or "upload <file URL>".
        connect(s, &QLocalSocket::readyRead, s, [this, s] {
            constexpr qint64 kMaxLine = 64 * 1024;
            // readyRead may bring part of a line or several lines. An unfinished line stays
            // buffered until the next signal.
            while (s->canReadLine()) {
                const QByteArray line = s->readLine(kMaxLine).trimmed();
                // Requests can arrive while a message box in InitInstance runs the event loop,
                // before the frame exists; they are read and dropped.
                if (!frame_) continue;
                if (line == "raise") {
                    frame_->showNormal();
                    frame_->raise();
                    frame_->activateWindow();
                } else if (line.startsWith("upload ")) {
                    const QUrl url = QUrl::fromEncoded(line.mid(7));
                    if (url.isLocalFile()) frame_->QueueUploads({url.toLocalFile()});
                }
            }
            // A line longer than any request is not one: drop the peer.
            if (s->bytesAvailable() > kMaxLine) s->abort();
        });
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
}

bool CManagerApp::StartSimulator(const QString& profile) {
    std::string error;
    sim_ = SimRunner::Start(profile.toStdString(), &error);
    if (!sim_) {
        QMessageBox::critical(nullptr, AppTitle(), FormatStr(str::kVirtualHandheldFailed, {error}));
        return false;
    }
    // Set before InitInstance creates the document and the window.
    SetPortOverride(sim_->PortPath());
    return true;
}

void CManagerApp::CreateMainWindow() {
    doc_ = std::make_unique<CRowListDoc>(*this);
    frame_ = new CMainFrame(*this, doc_.get());
    StartWindowProbe(frame_, doc_.get());
}

bool CManagerApp::InitInstance() {
    hotSyncState_ = -2;
    ignoreHotSync_ = false;
    const QStringList args = arguments();
    bool sim = false;
    QString profile;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.compare(QStringLiteral("/IGNOREHS"), Qt::CaseInsensitive) == 0)
            ignoreHotSync_ = true;
        else if (a == QStringLiteral("--sim"))
            sim = true;
        else if (a == QStringLiteral("--profile") && i + 1 < args.size())
            profile = args[++i];
        else if (a.startsWith(QStringLiteral("--profile=")))
            profile = a.mid(10);
        else if (!a.startsWith(QLatin1Char('-')) && QFileInfo(a).isFile())
            startFiles_ << QFileInfo(a).absoluteFilePath();
    }
    if (!ClaimSingleInstance()) return false;
    LoadFilterSettings();
    // No HotSync Manager holds the line on this system: the hand-over is a
    // hook that has nothing to do, and the state stays "not touched".

    const std::string moduleCall = GetText(modhost::kGuardSection, modhost::kGuardKey, "");
    if (!moduleCall.empty())
        QMessageBox::warning(nullptr, AppTitle(), FormatStr(str::kModuleClosedProgram, {moduleCall}));

    if (sim && !StartSimulator(profile)) return false;
    if (sim) {
        // A new user of --sim sees the handheld at once, not the dialog.
        if (GetNumber(device::setting::kFirstStart) == 0) SetNumber(device::setting::kFirstStart, 1);
    }
    CreateMainWindow();
    frame_->show();
    // Covers only this start's own files; those of later starts arrive through
    // OnInstanceConnection.
    frame_->QueueUploads(startFiles_);
    return true;
}

void CManagerApp::ExitInstance() {
    delete frame_;
    frame_ = nullptr;
    doc_.reset();
    SaveFilterSettings();
}
