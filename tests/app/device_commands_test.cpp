// The window's device and card commands against the virtual handheld:
// device information and the user name, card information and the label,
// format (refused by a card taken out), the ROM image (saved, cancelled,
// link lost) and the copies between main memory and the card.
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>

#include "app_strings.h"
#include "card_info_dialog.h"
#include "commands.h"
#include "device/device_info.h"
#include "device_info_dialog.h"
#include "frame_device.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "pie_chart.h"
#include "progress_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "window_on_handheld.h"

using device::RowItem;
using testsupport::qt::WaitFor;

namespace {

// A handheld that answers slowly, so a ROM dump can be caught halfway.
sim::Faults SlowHelper() {
    // Only the delay differs from the default faults. At 15 ms an answer, a dump that takes many
    // requests is still running when the test acts on it.
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(15);
    return faults;
}

// Answers every message box that comes up (modal or not) with its default
// button, and keeps their texts.
class BoxAnswerer : public QObject {
  public:
    // The timer fires from whichever event loop is running, including the nested one of a modal
    // box, so a box opened inside RunCommand is answered although the test itself is blocked
    // there. Create the object before the command that may raise a box.
    BoxAnswerer() {
        timer_.setInterval(30);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Sweep(); });
        timer_.start();
    }
    // Texts stand in the order the sweeps met the boxes, which the tests rely on when they read
    // `texts[0]`. Clearing the list does not make an old box count again, as `answered_` is kept
    // apart.
    QStringList texts;
    bool Saw(const QString& part) const {
        return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); });
    }

  private:
    void Sweep() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            // A box can stay visible for more than one sweep, so those already handled are passed
            // over; otherwise its text would be listed twice.
            if (!box || !box->isVisible() || answered_.contains(box)) continue;
            // The box is entered and its text read before the click, because the click may close
            // the box or run further code.
            answered_.append(box);
            texts << box->text();
            // Ok wins over the default button when a box has both. A box with neither is recorded
            // but stays open.
            QAbstractButton* b = box->button(QMessageBox::Ok);
            if (!b) b = box->defaultButton();
            if (b) b->click();
        }
    }
    QTimer timer_;
    // A QPointer turns null when its box is deleted, so a later box that happens to get the same
    // address is not mistaken for one already answered.
    QList<QPointer<QMessageBox>> answered_;
};

// Hidden and system files count too, so a leftover partial file beside the real one shows up in
// the number. Subfolders do not count.
int FilesIn(const QString& folder) {
    return int(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size());
}

// A file that cannot be opened gives the same empty array as an empty file, so tests that care
// about existence check it separately.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Qt Test calls init() and cleanup() around each test function, so every test begins without a
// handheld or window and starts its own pair. QObject has to stay the first base class, as moc
// requires it.
class DeviceCommandsTest : public QObject, private WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void deviceInformationSendsAChangedUserName();
    void cardInformationWritesTheLabel();
    void formatAsksAndEmptiesTheCard();
    void formatOfACardTakenOutIsReported();
    void romImageIsSaved();
    void cancelledRomImageLeavesTheOldFile();
    void lostLinkDuringTheRomImageLeavesNoFile();
    void copiesBetweenMainMemoryAndTheCard();

  private:
    // Starts the handheld (with faults) and the window on it, and waits
    // for the list.
    bool Start(sim::Faults faults = {});
    // Starts a ROM image into `path` on a slow handheld and waits until
    // its first bytes have come.
    bool StartSlowRomImage(const QString& path);
    // An empty folder name accepts whichever card folder comes up.
    bool OpenCard(const std::string& folder = std::string());
    int Requests(const std::string& name) const;
    CMainFrame* frame() const { return Frame(); }
    CRowListDoc* doc() const { return Doc(); }
    CRowListView* view() const { return View(); }
    // This is a reference into the frame, so assigning to a member replaces the question the
    // window asks. A callback stays installed until the next assignment, and one that captures
    // locals by reference must not be asked after they are gone. The window must exist, so call
    // Start() first.
    CDeviceCommands::Questions& ask() const { return frame()->DeviceCommands()->Ask(); }
    template <typename F>
    auto OnHandheld(F f) const {
        // Runs `f` on the simulator's state through Locked(). The `auto` return type drops
        // references, so tests compare copies and hold nothing of the state afterwards.
        return handheld_->Device()->Locked(f);
    }
    std::unique_ptr<sim::Simulator> handheld_;
};

void DeviceCommandsTest::init() {
    ResetSettings();
}

// Runs after a failed check as well. The program is stopped before the simulator it talks to is
// destroyed, and the reset does no harm if no handheld was started.
void DeviceCommandsTest::cleanup() {
    StopProgram();
    handheld_.reset();
}

// False means that the handheld did not start or the window did not become idle in time, so
// callers wrap this in QVERIFY and go no further.
bool DeviceCommandsTest::Start(sim::Faults faults) {
    handheld_ = StartHandheld(faults);
    if (!handheld_) return false;
    StartProgram(*handheld_);
    return WaitIdle();
}

bool DeviceCommandsTest::OpenCard(const std::string& folder) {
    doc()->OpenCardFolder(folder);
    const bool shown = WaitFor(
        [&] {
            // The card view may already be showing when another folder is opened, so the path is
            // compared as well. It is matched by its end: "Documents" fits any path ending in that
            // word.
            return doc()->IsCardView() && !doc()->IsBusyNoWait() &&
                   (folder.empty() || doc()->CardPath().ends_with(folder));
        },
        20000);
    // Brings the enabled state of the actions up to date at once, so callers can test isEnabled()
    // straight after this returns.
    frame()->UpdateCommandUI();
    return shown;
}

// Counts log lines that begin with the name and a blank. The blank keeps a longer request name
// with the same beginning out of the count.
int DeviceCommandsTest::Requests(const std::string& name) const {
    int n = 0;
    for (const std::string& line : handheld_->Requests())
        if (line.starts_with(name + " ")) ++n;
    return n;
}

void DeviceCommandsTest::deviceInformationSendsAChangedUserName() {
    QVERIFY(Start());
    frame()->UpdateCommandUI();
    QVERIFY(frame()->Action(cmd::DeviceInformation)->isEnabled());
    const std::string owner = OnHandheld([](sim::State& s) { return s.user.UserName(); });
    const std::uint32_t romVersion = OnHandheld([](sim::State& s) { return s.profile.romVersion; });

    // The dialog shows what the handheld told; Cancel sends nothing.
    QString shownUser, os, memory;
    bool neverSynced = false;
    int slices = 0;
    // The callback takes the place of showing the dialog: it fills the fields, reads or edits
    // them, and ends the dialog through accept() or reject(), whose result goes back to the
    // command. The locals it writes are checked once RunCommand has returned.
    ask().deviceInfo = [&](CDeviceInfoDlg& d) {
        d.LoadFields();
        shownUser = d.UserNameEdit()->text();
        os = d.osVersion;
        memory = d.MemoryLabel()->text();
        neverSynced = d.NeverSyncedBox()->isChecked();
        slices = int(d.Chart()->Slices().size());
        // The name is changed before the dialog is rejected, so the check below also proves that
        // an edit is dropped on Cancel.
        d.UserNameEdit()->setText(QStringLiteral("Ann Example"));
        d.reject();
        return d.result();
    };
    // The log is cleared once for two rounds: the count of WriteUserInfo further down covers both
    // the cancelled dialog and the unchanged OK.
    handheld_->ClearRequests();
    QVERIFY(frame()->RunCommand(cmd::DeviceInformation));
    QCOMPARE(shownUser, QString::fromStdString(owner));
    QCOMPARE(os, QString::fromStdString(device::RomVersionText(romVersion)));
    const device::DeviceConnection* c = doc()->Connection();
    // Sizes are whole kilobytes, rounded down by integer division: 8,388,608 bytes read as 8192 KB
    // and 1,500 bytes as 1 KB.
    QCOMPARE(memory,
             QStringLiteral("%1 KB of %2 KB").arg(c->storage.freeRam / 1024).arg(c->storage.ramSize / 1024));
    QVERIFY(neverSynced);  // the virtual handheld has never been synchronised
    QCOMPARE(slices, 2);

    // OK with the name unchanged sends nothing either.
    ask().deviceInfo = [](CDeviceInfoDlg& d) {
        d.LoadFields();
        d.accept();
        return d.result();
    };
    QVERIFY(frame()->RunCommand(cmd::DeviceInformation));
    // That nothing is sent cannot be waited for, so a fixed pause gives an unwanted write the time
    // to reach the handheld before the log is read.
    QTest::qWait(300);
    QCOMPARE(Requests("WriteUserInfo"), 0);
    QCOMPARE(OnHandheld([](sim::State& s) { return s.user.UserName(); }), owner);

    // A new name goes to the handheld and into the status text.
    ask().deviceInfo = [](CDeviceInfoDlg& d) {
        d.LoadFields();
        d.UserNameEdit()->setText(QStringLiteral("Ann Example"));
        d.accept();
        return d.result();
    };
    QVERIFY(frame()->RunCommand(cmd::DeviceInformation));
    QVERIFY(WaitFor(
        [&] { return OnHandheld([](sim::State& s) { return s.user.UserName(); }) == "Ann Example"; }, 10000));
    // The status text names the new user once the write has ended.
    QVERIFY2(WaitFor([&] { return frame()->StatusText().contains(QStringLiteral("Ann Example")); }, 10000),
             qPrintable(frame()->StatusText()));
}

void DeviceCommandsTest::cardInformationWritesTheLabel() {
    QVERIFY(Start());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    // The command is tied to the view and not to the card being present: it becomes available only
    // after OpenCard().
    QVERIFY(!frame()->Action(cmd::CardInformation)->isEnabled());  // main memory shown
    QVERIFY(OpenCard());
    QVERIFY(frame()->Action(cmd::CardInformation)->isEnabled());

    QString name, media, used, free;
    ask().cardInfo = [&](CCardInfoDlg& d) {
        d.LoadFields();
        name = d.NameEdit()->text();
        media = d.mediaType;
        used = d.UsedLabel()->text();
        free = d.FreeLabel()->text();
        d.NameEdit()->setText(QStringLiteral("Field Notes"));
        d.accept();
        return d.result();
    };
    QVERIFY(frame()->RunCommand(cmd::CardInformation));
    QCOMPARE(name, QStringLiteral("SD Card"));
    QCOMPARE(media, QStringLiteral("Secure Digital"));
    // Anchored at both ends, so the whole label must have this form, such as "2048 Bytes - 2 KB",
    // with no grouping of digits.
    const QRegularExpression size(QStringLiteral("^\\d+ Bytes - \\d+ KB$"));
    QVERIFY2(size.match(used).hasMatch(), qPrintable(used));
    QVERIFY2(size.match(free).hasMatch(), qPrintable(free));
    QVERIFY(
        WaitFor([&] { return OnHandheld([](sim::State& s) { return s.volumes[0].label; }) == "Field Notes"; },
                10000));
    // The handheld has the new label before the window has finished its work, so the menu is read
    // only after the busy state has ended.
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 10000));
    QVERIFY(frame()->CardSlotMenu()->actions().value(0)->text().contains(QStringLiteral("Field Notes")));

    // An emptied name is not written.
    ask().cardInfo = [](CCardInfoDlg& d) {
        d.LoadFields();
        d.NameEdit()->clear();
        d.accept();
        return d.result();
    };
    // Drops the request of the first round, which did write a label, so that the count below must
    // be zero.
    handheld_->ClearRequests();
    QVERIFY(frame()->RunCommand(cmd::CardInformation));
    QTest::qWait(300);
    QCOMPARE(Requests("VolumeSetLabel"), 0);
    QCOMPARE(OnHandheld([](sim::State& s) { return s.volumes[0].label; }), std::string("Field Notes"));
}

void DeviceCommandsTest::formatAsksAndEmptiesTheCard() {
    QVERIFY(Start());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    QVERIFY(!frame()->Action(cmd::FormatCard)->isEnabled());
    QVERIFY(OpenCard());
    QVERIFY(frame()->Action(cmd::FormatCard)->isEnabled());
    // Counts only the entries directly in the card's root, files and folders alike.
    auto cardEntries = [&] {
        return OnHandheld([](sim::State& s) { return s.volumes[0].root.children.size(); });
    };
    const std::size_t before = cardEntries();
    // A card that was empty from the start would make the check after formatting meaningless.
    QVERIFY(before > 0);

    // "No" keeps the card as it is.
    int asked = 0;
    // Captured by reference, so the same callback says No now and Yes once the variable is
    // changed.
    bool answer = false;
    ask().confirmFormat = [&] {
        ++asked;
        return answer;
    };
    QVERIFY(frame()->RunCommand(cmd::FormatCard));
    QCOMPARE(asked, 1);
    QTest::qWait(200);
    QCOMPARE(cardEntries(), before);

    // "Yes" formats it, says so, and the list shows the empty card.
    BoxAnswerer boxes;
    answer = true;
    QVERIFY(frame()->RunCommand(cmd::FormatCard));
    // Checked with no event loop run in between: RunCommand returns while the format is still
    // going on, and the text would change once it ended.
    QCOMPARE(frame()->StatusText(), Str(str::kStatusFormatting));
    QVERIFY(WaitFor([&] { return boxes.Saw(Str(str::kFormatDone)); }, 20000));
    // The message can come before the list has been read again, so the row count needs this second
    // wait.
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait(); }, 20000));
    QCOMPARE(cardEntries(), std::size_t(0));
    QCOMPARE(doc()->RowCount(), 0);
    QVERIFY(!view()->Progress());
}

void DeviceCommandsTest::formatOfACardTakenOutIsReported() {
    QVERIFY(Start());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    QVERIFY(OpenCard());
    // The card vanishes behind the window's back. The card view is still open, so the command is
    // accepted and the failure only comes from the handheld.
    OnHandheld([](sim::State& s) { s.volumes.clear(); });
    BoxAnswerer boxes;
    ask().confirmFormat = [] { return true; };
    QVERIFY(frame()->RunCommand(cmd::FormatCard));
    // The error first, then "Action canceld!"; the window goes back to main
    // memory, as there is no card any more.
    QVERIFY(WaitFor([&] { return boxes.Saw(Str(str::kActionCancelled)); }, 20000));
    QVERIFY2(boxes.texts.size() >= 2 && boxes.texts[0].contains(QStringLiteral("Error:")),
             qPrintable(boxes.texts.join(QStringLiteral(" | "))));
    // A row count above zero shows that the main memory list was really read and the view not
    // merely switched.
    QVERIFY(WaitFor([&] { return !doc()->IsCardView() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                    20000));
}

void DeviceCommandsTest::romImageIsSaved() {
    QVERIFY(Start());
    QVERIFY(frame()->Action(cmd::RetrieveRom)->isEnabled());
    QTemporaryDir folder;
    QString proposed;
    ask().romFile = [&](const QString& p) {
        proposed = p;
        // The proposed name is kept and placed in the temporary folder, so the test sees both what
        // the window suggests and that it writes to the path it was given.
        return folder.filePath(p);
    };
    QVERIFY(frame()->RunCommand(cmd::RetrieveRom));
    QCOMPARE(proposed, QStringLiteral("OS4-1-0.ROM"));
    QVERIFY(view()->Progress());
    QCOMPARE(frame()->StatusText(), Str(str::kStatusDownloadRom));
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 60000));
    const auto rom = OnHandheld([](sim::State& s) { return s.rom; });
    const QByteArray saved = ReadAll(folder.filePath(proposed));
    // The size is compared first because QCOMPARE reports both numbers; the comparison of the
    // contents only says whether they match.
    QCOMPARE(saved.size(), qsizetype(rom.size()));
    QVERIFY(saved == QByteArray(reinterpret_cast<const char*>(rom.data()), qsizetype(rom.size())));
    QCOMPARE(FilesIn(folder.path()), 1);
    QVERIFY(!view()->Progress());

    // Cancelled in the save dialog: nothing starts.
    ask().romFile = [](const QString&) { return QString(); };
    QVERIFY(frame()->RunCommand(cmd::RetrieveRom));
    QVERIFY(!doc()->IsBusyNoWait());
    QVERIFY(!view()->Progress());
}

// Calls Start() itself, so a test must not do so before. The path is captured by value because the
// callback stays installed after this function has returned.
bool DeviceCommandsTest::StartSlowRomImage(const QString& path) {
    if (!Start(SlowHelper())) return false;
    ask().romFile = [path](const QString&) { return path; };
    if (!frame()->RunCommand(cmd::RetrieveRom) || !view()->Progress()) return false;
    return WaitFor([&] { return doc()->Connection()->itemDone > 0; }, 30000);
}

void DeviceCommandsTest::cancelledRomImageLeavesTheOldFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("OS4-1-0.ROM"));
    {
        // The inner block closes the file, so the old contents are on disk before the download is
        // started.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("previous image");
    }
    BoxAnswerer boxes;
    QVERIFY(StartSlowRomImage(path));
    // The program deletes the progress window itself; the guarded pointer turns null then, which
    // the last check of this test relies on.
    QPointer<CProgressDlg> progress = view()->Progress();
    QPushButton* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();
    // The click only asks for the end. The button is disabled at once, while the transfer may need
    // longer to stop, hence the wait that follows.
    QVERIFY(!cancel->isEnabled());
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 30000));
    QCOMPARE(ReadAll(path), QByteArray("previous image"));
    // A single file means that the broken-off download left no partial file beside the old image.
    QCOMPARE(FilesIn(folder.path()), 1);
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QStringLiteral(" | "))));
    QVERIFY(!progress);
}

void DeviceCommandsTest::lostLinkDuringTheRomImageLeavesNoFile() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("OS4-1-0.ROM"));
    BoxAnswerer boxes;
    QVERIFY(StartSlowRomImage(path));
    // Only the simulator stops; the object lives on until cleanup().
    handheld_->Stop();  // the handheld goes away mid-dump
    QVERIFY(WaitFor([&] { return boxes.Saw(path); }, 60000));
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 30000));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(FilesIn(folder.path()), 0);
}

// The steps build on each other: the copy on the card made first is the source for the way back,
// after the database has been removed from main memory.
void DeviceCommandsTest::copiesBetweenMainMemoryAndTheCard() {
    QVERIFY(Start());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    BoxAnswerer boxes;

    // Main memory to the card, from the shortcut menu: the database file
    // lands in the card folder the entry names.
    QVERIFY(frame()->Action(cmd::CopyToCard)->isEnabled());
    QVERIFY(!frame()->Action(cmd::CopyToMainMemory)->isEnabled());
    QVERIFY(Select("MemoDB"));
    // The file name is computed from the row by the device layer, so the test follows its naming
    // rules. The row exists, as Select() has just found it.
    const std::string fileName = device::DesktopFileName(*FindRow("MemoDB"));
    auto onCard = [&](const std::string& name) {
        return OnHandheld([&](sim::State& s) { return s.volumes[0].root.Child(name) != nullptr; });
    };
    {
        // The test owns the menu and destroys it at the end of this block, while the copy started
        // by its entry is still running.
        std::unique_ptr<QMenu> menu(view()->BuildContextMenu(nullptr));
        auto entry = [&](const QString& text) {
            for (QAction* a : menu->actions())
                if (a->text() == text) return a;
            // The cast gives both return statements the same type, without which the lambda's
            // return type could not be deduced.
            return static_cast<QAction*>(nullptr);
        };
        QAction* toCard = entry(FormatStr(str::kMenuCopyToCardPath, {"/"}));
        QVERIFY(toCard && toCard->isEnabled());
        QVERIFY(!entry(Str(str::kMenuCopyToMainMemory))->isEnabled());
        toCard->trigger();
    }
    QVERIFY(view()->Progress());
    QCOMPARE(frame()->StatusText(), Str(str::kStatusCopy));
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY2(onCard(fileName), fileName.c_str());
    QVERIFY(boxes.texts.isEmpty());
    // Again: the card refuses to replace it and says so.
    QVERIFY(Select("MemoDB"));
    QVERIFY(frame()->RunCommand(cmd::CopyToCard));
    QVERIFY(WaitFor([&] { return !boxes.texts.isEmpty() && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY2(boxes.texts[0].contains(QString::fromStdString(fileName)), qPrintable(boxes.texts[0]));

    // Card to main memory, after the database has gone from the handheld.
    OnHandheld([](sim::State& s) {
        // With the database gone, finding it again below can only be the work of the copy from the
        // card.
        std::erase_if(s.databases, [](const sim::Database& db) { return db.name == "MemoDB"; });
    });
    QVERIFY(OpenCard());
    QVERIFY(!frame()->Action(cmd::CopyToCard)->isEnabled());
    QVERIFY(frame()->Action(cmd::CopyToMainMemory)->isEnabled());
    // Rows in the card view go by file name, not by the database name used in main memory.
    QVERIFY(Select(fileName));
    QVERIFY(frame()->RunCommand(cmd::CopyToMainMemory));
    QVERIFY(view()->Progress());
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(OnHandheld([](sim::State& s) { return s.FindDatabase("MemoDB") != nullptr; }));

    // A card file that is no database is refused with a message.
    boxes.texts.clear();
    const std::size_t databases = OnHandheld([](sim::State& s) { return s.databases.size(); });
    QVERIFY(OpenCard("Documents"));
    QVERIFY(Select("readme.txt"));
    QVERIFY(frame()->RunCommand(cmd::CopyToMainMemory));
    QVERIFY(WaitFor([&] { return !boxes.texts.isEmpty() && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY2(boxes.texts[0].contains(QStringLiteral("readme.txt")), qPrintable(boxes.texts[0]));
    QCOMPARE(OnHandheld([](sim::State& s) { return s.databases.size(); }), databases);

    // Back in main memory the list is read again and shows the copy.
    QVERIFY(frame()->RunCommand(cmd::MainMemory));
    QVERIFY(
        WaitFor([&] { return !doc()->IsCardView() && !doc()->IsBusyNoWait() && FindRow("MemoDB"); }, 20000));
}

int main(int argc, char** argv) {
    // Declared first and so removed last, after the application is gone. The variable must be set
    // before CManagerApp is built, and the language is fixed because the tests compare English
    // texts.
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DeviceCommandsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "device_commands_test.moc"
