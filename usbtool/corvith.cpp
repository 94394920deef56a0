// corvith: the USB detection dialog. It shows three steps, watches the bus
// while the user presses the HotSync button, stores what it learnt about
// the new handheld in the "USB" records, can mail a report, and starts the
// program named on its command line again when it closes (the window
// closes itself to start it).
//
//   corvith [PROGRAM] [--sim-usb]   --sim-usb: the virtual handheld joins a virtual bus

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "palmdata/strings.h"
#include "platform/process.h"
#include "platform/settings_store.h"
#include "plink/usb_backend.h"
#include "sim/simulator.h"
#include "usbtool/detect.h"

namespace {

constexpr const char* kVersion = "1.0";
constexpr int kNoUsb = -1;  // the start error number when there is no bus
// Pause between closing the dialog and starting the program again.
constexpr int kRestartPauseMs = 500;
constexpr int kSimArrivalMs = 1500;  // the virtual handheld "presses its button" after this
// The report's recipient: a setting, no address is built in.
constexpr const char* kReportSection = "usb";
// When this setting is empty, the mail is opened without a recipient.
constexpr const char* kReportAddress = "reportAddress";

QString Str(int id) {
    return QString::fromStdString(palm::LoadString(id));
}

// Runs one detection per dialog. The detector is made and started on the GUI thread, then a worker
// thread blocks in Watch; the result returns through the event queue, so widgets and finding_ are
// touched only on the GUI thread.
class DetectDialog : public QDialog {
  public:
    explicit DetectDialog(std::shared_ptr<plink::UsbBackend> backend)
        : backend_(std::move(backend)), settings_("orbelan", "Tallowmere") {
        setObjectName(QStringLiteral("DetectDialog"));
        setWindowTitle(QStringLiteral("corvith"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(Str(palm::str::kUsbToolTitle), this));
        // The loop index doubles as the Step value: label i shows the text of step i, which
        // SetStep relies on when it picks the bold one.
        for (int i = 0; i < 3; ++i) {
            steps_[i] =
                new QLabel(QString::fromStdString(usbtool::StepText(static_cast<usbtool::Step>(i))), this);
            steps_[i]->setObjectName(QStringLiteral("Step%1").arg(i));
            layout->addWidget(steps_[i]);
        }
        details_ = new QPlainTextEdit(this);
        details_->setReadOnly(true);
        details_->setMinimumSize(460, 160);
        layout->addWidget(details_);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        QPushButton* about = buttons->addButton(Str(palm::str::kUsbToolAbout), QDialogButtonBox::HelpRole);
        QPushButton* report =
            buttons->addButton(Str(palm::str::kUsbToolSendReport), QDialogButtonBox::ActionRole);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(about, &QPushButton::clicked, this, &DetectDialog::About);
        connect(report, &QPushButton::clicked, this, &DetectDialog::SendReport);
        layout->addWidget(buttons);
        SetStep(usbtool::Step::kStarting);
        // Deferred until the event loop runs, so the dialog can appear first and the warning about
        // a missing bus has a window to belong to.
        QTimer::singleShot(0, this, &DetectDialog::StartDetection);
    }

    ~DetectDialog() override {
        // The flag must be set before the join: Watch has no time limit here and otherwise ends
        // only when it finds a handheld. It looks at the flag between short polls, so closing may
        // take a moment. A joinable thread must not reach its destructor, which would end the
        // program.
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }

  private:
    // Sets all three fonts each time, so the step that was bold before goes back to normal.
    void SetStep(usbtool::Step step) {
        for (int i = 0; i < 3; ++i) {
            QFont f = steps_[i]->font();
            f.setBold(i == static_cast<int>(step));
            steps_[i]->setFont(f);
        }
    }

    void StartDetection() {
        detector_ = std::make_unique<usbtool::Detector>(backend_, settings_);
        std::string why;
        if (!detector_->Start(&why)) {
            // The box shows the reason from the backend, while the message below gives only the
            // error number.
            details_->setPlainText(QString::fromStdString(palm::FormatString(palm::str::kUsbNoBus, {why})));
            QMessageBox::warning(
                this, QStringLiteral("corvith"),
                QString::fromStdString(palm::FormatString(palm::str::kUsbToolStartError, {kNoUsb})));
            // No worker is started, but the dialog stays open: the reason can be read and a report
            // without a device can still be sent.
            return;
        }
        SetStep(usbtool::Step::kPressButton);
        // The watch blocks in the bus's event wait: a thread of its own, the
        // finding comes back as a queued call (dropped once the dialog is gone).
        worker_ = std::thread([this] {
            // Returns nothing only when stop_ was set, that is while the dialog is closing; then
            // there is nothing to post.
            std::optional<usbtool::Finding> f = detector_->Watch(-1, stop_);
            if (f)
                QMetaObject::invokeMethod(
                    this, [this, found = *f] { Detected(found); }, Qt::QueuedConnection);
        });
    }

    // Called through the event queue. The finding arrives as a copy, so it does not depend on the
    // worker's own variable.
    void Detected(const usbtool::Finding& finding) {
        finding_ = finding;
        SetStep(usbtool::Step::kDetected);
        // The third label gets the maker or product id added, for example "(Palm Powered device
        // 1234)".
        steps_[2]->setText(QString::fromStdString(usbtool::StepText(usbtool::Step::kDetected) +
                                                  usbtool::VendorSuffix(finding.device.id)));
        details_->setPlainText(QString::fromStdString(usbtool::FindingText(finding)));
    }

    void About() {
        QMessageBox::about(
            this, QStringLiteral("corvith"),
            QString::fromStdString(palm::FormatString(palm::str::kUsbToolAboutText, {kVersion})));
    }

    // Writes USB.log first and then passes its path to the mail program. Before a detection
    // finding_ is empty, and the report has zero ids and empty pipe names.
    void SendReport() {
        const std::filesystem::path log = usbtool::UsbLogPath();
        if (!usbtool::WriteUsbLog(log, finding_)) {
            QMessageBox::critical(this, QStringLiteral("Error"), Str(palm::str::kUsbToolSaveFailed));
            return;
        }
        std::vector<std::string> args = {"--subject", "USB-REPORT", "--attach", log.string()};
        std::string address = settings_.GetText(kReportSection, kReportAddress, "");
        // xdg-email takes the recipient as a plain argument after the options, so it is added last
        // and left out when empty.
        if (!address.empty()) args.push_back(address);
        // If the mail program cannot be launched, the message names the log file, so that the user
        // can send it by hand.
        if (!platform::LaunchProgram("/usr/bin/xdg-email", args))
            QMessageBox::information(
                this, QStringLiteral("corvith"),
                QString::fromStdString(palm::FormatString(palm::str::kUsbToolNoMail, {log.string()})));
    }

    std::shared_ptr<plink::UsbBackend> backend_;
    // The detector keeps a reference to this object, so it is declared before detector_ and
    // destroyed after it.
    platform::SettingsStore settings_;
    std::unique_ptr<usbtool::Detector> detector_;
    std::optional<usbtool::Finding> finding_;
    // Set by the destructor on the GUI thread and read by the worker, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread worker_;
    QLabel* steps_[3] = {};
    QPlainTextEdit* details_ = nullptr;
};

}  // namespace

// Order matters at the end: the dialog goes first, then the simulator, and only then is the named
// program started.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::string restart;
    bool simUsb = false;
    // The first argument other than --sim-usb is the program to start again; later ones are
    // ignored.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sim-usb")
            simUsb = true;
        else if (restart.empty())
            restart = a;
    }
    std::unique_ptr<sim::Simulator> simulator;
    // The process's current backend is used unless --sim-usb replaces it below.
    std::shared_ptr<plink::UsbBackend> backend = plink::UsbCurrentBackend();
    if (simUsb) {
        int fd = -1;
        // Held by main, so the simulated handheld outlives the dialog and the worker that reads
        // from it.
        simulator = sim::Simulator::ServeSocketPair(
            sim::Handheld::WithDefaultContent(*sim::FindProfile("default")), {}, &fd);
        plink::StreamUsbOptions o;
        o.appearAfterMs = kSimArrivalMs;
        backend = plink::MakeStreamUsbBackend(fd, o);
    }
    {
        // The inner block ends the dialog's life here: its destructor joins the worker before the
        // simulator stops, so no watch is still running on the simulated device.
        DetectDialog dialog(backend);
        dialog.exec();
    }
    if (simulator) simulator->Stop();
    if (!restart.empty()) {
        // The wait cursor covers the pause, during which no window of this program is left to show
        // that something is going on.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        QThread::msleep(kRestartPauseMs);
        platform::LaunchProgram(restart, {});
    }
    return 0;
}
