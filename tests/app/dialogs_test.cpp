// The properties sheet and its pages, the filter, new folder and question
// dialogs and the connection dialog's help, without a handheld.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "commands.h"
#include "connection_dialog.h"
#include "file_attr_pages.h"
#include "file_sheet_page.h"
#include "filter_dialog.h"
#include "main_frame.h"
#include "manager_app.h"
#include "move_files_page.h"
#include "new_folder_dialog.h"
#include "palmdata/strings.h"
#include "properties_sheet.h"
#include "property_texts.h"
#include "question_dialog.h"

using device::RowItem;

namespace {

// Two arguments have special values: a size of -1 stands for unknown and an entry count of -1 for
// not counted. The backup date of -1 makes every such row one that was never backed up, which the
// common page test relies on.
RowItem Database(const char* name, std::int32_t size, std::int32_t entries, std::uint32_t attributes) {
    palm::DbInfo info;
    info.SetName(name);
    info.attributes = attributes;
    info.creator = palm::FourChar("memo");
    info.type = palm::FourChar("DATA");
    info.version = 3;
    info.modificationNumber = 17;
    info.created = 1000000000;
    info.modified = 1100000000;
    info.backedUp = -1;
    RowItem row(info);
    row.totalSize = size;
    row.entryCount = entries;
    return row;
}

// The fixed size of 100 bytes goes into the sum checked for several rows; the dates are left as
// the constructor sets them.
RowItem CardFile(const char* name, std::uint32_t attributes = 0) {
    RowItem row(name, attributes);
    row.totalSize = 100;
    return row;
}

template <class W>
W* Control(QWidget* page, int number) {
    // Finds a control by its object name, 1002 becoming "control1002". The class has to match as
    // well, and a miss gives null, which the callers do not expect.
    return page->findChild<W*>(QStringLiteral("control%1").arg(number));
}

}  // namespace

// There is no init() or cleanup() here: the tests run in the order declared and share one
// application and its settings, so a test that needs certain settings writes them first.
class DialogsTest : public QObject {
    Q_OBJECT
  private slots:
    void sizeTexts_data();
    void sizeTexts();
    void pagesFollowTheSelection();
    void commonPageShowsTheRow();
    void onlyACardFileCanBeRenamed();
    void attributeBoxesWriteTheirFlags();
    void filterHistoryUsesTheFirstEmptySlot();
    void selectFilterCreatorFromTheMenu();
    void newFolderNames();
    void questionAnswersAndCheckBoxes();
    void connectionDialogHasHelp();
};

// Qt Test pairs this with sizeTexts() by name and runs that once per row. The column names and
// types must match its QFETCH lines.
void DialogsTest::sizeTexts_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("resource");
    QTest::addColumn<QString>("text");
    QTest::newRow("records") << 2048 << 3 << false << "2.00 KB (2.048 Bytes) - 3 record(s)";
    // 1234567 / 1024 is 1205.632, shown with two places. The dot serves both as the decimal point
    // and as the separator between groups of three digits.
    QTest::newRow("resources") << 1234567 << 12 << true << "1205.63 KB (1.234.567 Bytes) - 12 resource(s)";
    // An entry count of -1 drops the last part of the text, whereas a count of 0 in the next row
    // is still written out.
    QTest::newRow("not counted") << 999 << -1 << false << "0.98 KB (999 Bytes)";
    QTest::newRow("empty") << 0 << 0 << false << "0.00 KB (0 Bytes) - 0 record(s)";
    // An unknown size replaces the whole text, even though the entry count is known.
    QTest::newRow("unknown") << -1 << 3 << false << "not estimated";
}

void DialogsTest::sizeTexts() {
    QFETCH(int, size);
    QFETCH(int, entries);
    QFETCH(bool, resource);
    QFETCH(QString, text);
    // The resource flag alone decides between "record(s)" and "resource(s)".
    QCOMPARE(RowPropertiesSizeText(Database("D", size, entries, resource ? palm::kDbAttrResource : 0)), text);
    QCOMPARE(GroupedDigits(1000), QStringLiteral("1.000"));
    // Six digits fill two groups exactly, so no separator may appear in front of the first.
    QCOMPARE(GroupedDigits(100000), QStringLiteral("100.000"));
}

void DialogsTest::pagesFollowTheSelection() {
    {
        CFileMain sheet({Database("MemoDB", 2048, 3, 0)});
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Properties..."));
        QCOMPARE(sheet.Pages()->count(), 2);
        QCOMPARE(sheet.Pages()->tabText(0), QStringLiteral("Common"));
        QCOMPARE(sheet.Pages()->tabText(1), QStringLiteral("Attributes"));
        // The accessor of a page that was not added returns null, so this tells which pages the
        // sheet built for the row.
        QVERIFY(sheet.Common() && sheet.DatabaseAttributes() && !sheet.CardAttributes());
        QCOMPARE(sheet.Pages()->currentIndex(), 0);
    }
    {
        CFileMain sheet({CardFile("photo.jpg")});
        QCOMPARE(sheet.Pages()->count(), 2);
        QVERIFY(sheet.Common() && sheet.CardAttributes() && !sheet.DatabaseAttributes());
    }
    {
        // Several rows: the count and the summed size only; one unknown
        // size makes the sum unknown.
        CFileMain sheet({CardFile("a"), CardFile("b"), Database("C", 1848, 1, 0)});
        // The two card files count 100 bytes each, and with the 1848 of the database the sum is
        // 2048, or 2.00 KB.
        QCOMPARE(sheet.Pages()->count(), 1);
        QVERIFY(sheet.Several() && !sheet.Common());
        QCOMPARE(sheet.Several()->CountText()->text(), QStringLiteral("3 files"));
        QCOMPARE(sheet.Several()->SizeText()->text(), QStringLiteral("2.00 KB (2.048 Bytes)"));
        // Adding the -1 as a number would give 99 bytes; it has to make the whole sum unknown
        // instead.
        CFileMain unknown({CardFile("a"), Database("C", -1, 1, 0)});
        QCOMPARE(unknown.Several()->SizeText()->text(), QStringLiteral("not estimated"));
    }
}

void DialogsTest::commonPageShowsTheRow() {
    CFileMain sheet({Database("MemoDB", 2048, 3, 0)});
    CFileSheet* page = sheet.Common();
    QCOMPARE(page->NameEdit()->text(), QStringLiteral("MemoDB"));
    QVERIFY(page->NameEdit()->isReadOnly());
    QCOMPARE(page->SizeText()->text(), QStringLiteral("2.00 KB (2.048 Bytes) - 3 record(s)"));
    // Creator and type each appear twice, as four characters and as the hexadecimal value of those
    // characters: "memo" is 6d, 65, 6d, 6f and "DATA" is 44, 41, 54, 41.
    QCOMPARE(Control<QLineEdit>(page, 1002)->text(), QStringLiteral("memo"));
    QCOMPARE(Control<QLineEdit>(page, 1087)->text(), QStringLiteral("6d656d6f"));
    QCOMPARE(Control<QLineEdit>(page, 1003)->text(), QStringLiteral("DATA"));
    QCOMPARE(Control<QLineEdit>(page, 1013)->text(), QStringLiteral("44415441"));
    QCOMPARE(Control<QLineEdit>(page, 1008)->text(), QStringLiteral("3"));
    QCOMPARE(Control<QLineEdit>(page, 1009)->text(), QStringLiteral("17"));
    // Only the presence of a date is checked, not its wording.
    QVERIFY(!Control<QLineEdit>(page, 1005)->text().isEmpty());
    QVERIFY(!Control<QCheckBox>(page, 1010)->isChecked());
    // Never backed up: an empty date with "never" ticked.
    QCOMPARE(Control<QLineEdit>(page, 1007)->text(), QString());
    QVERIFY(Control<QCheckBox>(page, 1012)->isChecked());
    QCOMPARE(Control<QCheckBox>(page, 1012)->text(), QStringLiteral("never"));

    // OK leaves a database row as it was (nothing on the page is editable;
    // a creator of 0 does not turn into blanks).
    RowItem zero = Database("Zero", 10, 1, 0);
    // Four zero bytes are not four blanks (0x20202020). Writing the displayed text back into the
    // row would change the value, so accept() must leave it alone.
    zero.info.creator = 0;
    CFileMain zeroSheet({zero});
    zeroSheet.accept();
    QCOMPARE(zeroSheet.Rows()[0].info.creator, 0u);
    QCOMPARE(zeroSheet.Rows()[0].newName, std::string());

    // A card file has no creator, type, version or modification number.
    CFileMain card({CardFile("photo.jpg")});
    // isVisible() is false for every control of a window that is not shown, so without this the
    // checks below would pass whatever the page did.
    card.show();
    for (int control : {1002, 1087, 1003, 1013, 1008, 1009}) {
        QVERIFY(!Control<QLineEdit>(card.Common(), control)->isVisible());
        QVERIFY(!Control<QLineEdit>(card.Common(), control)->isEnabled());
    }
    for (int label : {1066, 1067, 1068, 1069}) QVERIFY(!Control<QLabel>(card.Common(), label)->isVisible());
    QVERIFY(Control<QCheckBox>(card.Common(), 1010)->isChecked());  // card dates unknown
}

void DialogsTest::onlyACardFileCanBeRenamed() {
    CFileMain sheet({CardFile("photo.jpg")});
    QLineEdit* name = sheet.Common()->NameEdit();
    // Unlike the database row above, a card file has an editable name, and only accept() carries
    // the edit into the row.
    QVERIFY(!name->isReadOnly());
    QCOMPARE(name->maxLength(), 250);
    name->setText(QStringLiteral("holiday.jpg"));
    sheet.accept();
    QCOMPARE(sheet.Rows()[0].newName, std::string("holiday.jpg"));
    // The old name stays beside the new one, so the row still tells which file is to be renamed.
    QCOMPARE(sheet.Rows()[0].cardName, std::string("photo.jpg"));
    // A path separator cannot be typed: a name is no path.
    CFileMain typed({CardFile("photo.jpg")});
    typed.Common()->NameEdit()->selectAll();
    // Real key events are needed, as setText() bypasses an input check made while typing. The
    // literal stands for ../x\y.jpg; without its two separators "..xy.jpg" is left.
    QTest::keyClicks(typed.Common()->NameEdit(), QStringLiteral("../x\\y.jpg"));
    QCOMPARE(typed.Common()->NameEdit()->text(), QStringLiteral("..xy.jpg"));

    // The same name in other letters is no new name.
    CFileMain same({CardFile("photo.jpg")});
    // Names are compared without regard to case, and an empty `newName` means that no rename is
    // wanted.
    same.Common()->NameEdit()->setText(QStringLiteral("PHOTO.JPG"));
    same.accept();
    QCOMPARE(same.Rows()[0].newName, std::string());

    // The entry for the parent folder is a directory like DCIM, so it is the name ".." that locks
    // the field and not the directory flag.
    CFileMain parent({CardFile("..", palm::kCardAttrDirectory)});
    QVERIFY(parent.Common()->NameEdit()->isReadOnly());
    CFileMain folder({CardFile("DCIM", palm::kCardAttrDirectory)});
    QVERIFY(!folder.Common()->NameEdit()->isReadOnly());
}

void DialogsTest::attributeBoxesWriteTheirFlags() {
    // A card file: "Read only" sets 0x0001; the other flags stay.
    CFileMain card({CardFile("photo.jpg", palm::kCardAttrArchive | palm::kCardAttrSystem)});
    FileAttrVFS* vfs = card.CardAttributes();
    QVERIFY(vfs->Box(1073)->isChecked() && vfs->Box(1070)->isChecked());
    QVERIFY(vfs->Box(1018)->isEnabled() && vfs->Box(1073)->isEnabled());
    // These boxes only display their flags. One of them, 1070, is ticked all the same, and its
    // flag must survive accept().
    for (int control : {1021, 1071, 1072, 1070, 1074}) QVERIFY(!vfs->Box(control)->isEnabled());
    vfs->Box(1018)->setChecked(true);
    card.accept();
    // The whole value is compared, so a flag lost or added by accident fails the test as much as a
    // missing "Read only".
    QCOMPARE(card.Rows()[0].cardAttributes,
             std::uint32_t(palm::kCardAttrReadOnly | palm::kCardAttrArchive | palm::kCardAttrSystem));

    // A folder's flags cannot be changed (the handheld is asked for files only).
    CFileMain folder({CardFile("DCIM", palm::kCardAttrDirectory)});
    QVERIFY(!folder.CardAttributes()->Box(1073)->isEnabled());
    QVERIFY(!folder.CardAttributes()->Box(1018)->isEnabled());
    QVERIFY(folder.CardAttributes()->Box(1072)->isChecked());

    // A database: only "&Backup" can be ticked; clearing it keeps the rest.
    const std::uint32_t attributes = palm::kDbAttrResource | palm::kDbAttrBackup | 0x4000;
    CFileMain db({Database("App", 10, 1, attributes)});
    FileAttrDB* page = db.DatabaseAttributes();
    QCOMPARE(page->Box(1019)->text(), QStringLiteral("&Backup"));
    QVERIFY(page->Box(1019)->isEnabled() && page->Box(1019)->isChecked());
    QVERIFY(page->Box(1017)->isChecked());
    for (int control : {1018, 1021, 1041, 1020, 1022, 1023, 1024, 1017})
        QVERIFY(!page->Box(control)->isEnabled());
    page->Box(1019)->setChecked(false);
    db.accept();
    QCOMPARE(db.Rows()[0].info.attributes, std::uint32_t(palm::kDbAttrResource | 0x4000));

    // Cancel hands back the copies as they came.
    CFileMain cancelled({CardFile("photo.jpg")});
    // A tick stays in the box until accept() writes it to the row, so after reject() the flags are
    // still 0.
    cancelled.CardAttributes()->Box(1018)->setChecked(true);
    cancelled.reject();
    QCOMPARE(cancelled.Rows()[0].cardAttributes, 0u);
}

void DialogsTest::filterHistoryUsesTheFirstEmptySlot() {
    AppContext& app = *theApp();
    const device::SettingRun& history = device::setting::kCreatorHistory;
    // Reads the stored setting directly, past the dialog, so the test sees the slot a code was
    // written to.
    auto slot = [&](int i) {
        return QString::fromStdString(app.GetText(history.section, history.Name(i).c_str(), ""));
    };
    // Each call builds a new dialog, which therefore reads the history as the previous call left
    // it. accept() works without the dialog being shown.
    auto choose = [&](const QString& typed) {
        CFilterDlg dialog(app, history, QString());
        dialog.CodeBox()->setEditText(typed);
        dialog.accept();
        return dialog.Code();
    };
    // All ten slots are emptied first, since the settings are shared by the whole program run.
    // Slots 0, 1 and 3 are then filled, leaving a gap at 2.
    for (int i = 0; i < 10; ++i) app.SetText(history.section, history.Name(i).c_str(), "");
    app.SetText(history.section, history.Name(0).c_str(), "memo");
    app.SetText(history.section, history.Name(1).c_str(), "addr");
    app.SetText(history.section, history.Name(3).c_str(), "date");

    CFilterDlg dialog(app, history, QStringLiteral("psys"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Filter: "));
    QCOMPARE(dialog.CodeBox()->currentText(), QStringLiteral("psys"));
    QStringList listed;
    for (int i = 0; i < dialog.CodeBox()->count(); ++i) listed << dialog.CodeBox()->itemText(i);
    // The list is sorted and leaves out empty slots, although the codes are stored as memo, addr,
    // date. The current code "psys" is only in the edit field.
    QCOMPARE(listed, (QStringList{"addr", "date", "memo"}));
    QCOMPARE(dialog.CodeBox()->lineEdit()->maxLength(), 4);

    QCOMPARE(choose(QStringLiteral("lnch")), QStringLiteral("lnch"));
    QCOMPARE(slot(2), QStringLiteral("lnch"));  // the first empty slot, not the front
    QCOMPARE(slot(0), QStringLiteral("memo"));
    QCOMPARE(choose(QStringLiteral("memo")), QStringLiteral("memo"));  // known: nothing written
    // Slot 4 is the next free one at this point, so a second "memo" would have landed there.
    QCOMPARE(slot(4), QString());

    // The codes c4 to c9 go into slots 4 to 9, one each, and the history is then full.
    for (int i = 4; i < 10; ++i) choose(QStringLiteral("c%1").arg(i));
    QCOMPARE(slot(9), QStringLiteral("c9"));
    // The eleventh code is used but not remembered.
    QCOMPARE(choose(QStringLiteral("full")), QStringLiteral("full"));
    for (int i = 0; i < 10; ++i) QVERIFY(slot(i) != QStringLiteral("full"));
}

void DialogsTest::selectFilterCreatorFromTheMenu() {
    // A port that does not exist lets the main window come up without a handheld.
    theApp()->SetPortOverride("/nonexistent/port");
    theApp()->CreateMainWindow();
    CMainFrame* frame = theApp()->MainFrame();
    // Set to a known value so that the end of the test can tell whether choosing a creator changed
    // the mode.
    theApp()->SetFilterMode(4);
    theApp()->SetFilterCreator(palm::FourChar("memo"));
    bool shown = false;
    // Armed before the command because RunCommand blocks in the modal dialog, whose event loop
    // then runs this callback. If no filter dialog is up by then, `shown` stays false and the test
    // fails.
    QTimer::singleShot(100, [&] {
        if (auto* dialog = qobject_cast<CFilterDlg*>(QApplication::activeModalWidget())) {
            shown = dialog->CodeBox()->currentText() == QStringLiteral("memo");
            dialog->CodeBox()->setEditText(QStringLiteral("pqa"));
            dialog->accept();
        }
    });
    QVERIFY(frame->RunCommand(cmd::SelectFilterCreator));
    QVERIFY(shown);
    // Short codes are filled with blanks; the menu says so at once, the
    // filter mode stays.
    QCOMPARE(theApp()->FilterCreator(), palm::FourChar("pqa "));
    QCOMPARE(frame->Action(cmd::FilterCreator)->text(), QStringLiteral("Filter Creator: pqa "));
    QCOMPARE(theApp()->FilterMode(), 4);
    theApp()->ExitInstance();
}

void DialogsTest::newFolderNames() {
    CNewFolderDlg dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("New Folder:"));
    QStringList offered;
    for (int i = 0; i < dialog.NameBox()->count(); ++i) offered << dialog.NameBox()->itemText(i);
    QCOMPARE(offered, (QStringList{"PALM", "Launcher", "DCIM", "AUDIO"}));
    QCOMPARE(dialog.NameBox()->lineEdit()->maxLength(), 80);
    // With no name typed there is nothing to create, so OK starts disabled.
    QVERIFY(!dialog.OkButton()->isEnabled());
    dialog.NameBox()->setEditText(QStringLiteral(" Music "));
    QVERIFY(dialog.OkButton()->isEnabled());
    // Blanks around the name are cut off by Name(), while the edit field keeps what was typed.
    QCOMPARE(dialog.Name(), QStringLiteral("Music"));
    // Either separator, the parent folder and a name of nothing but blanks each disable OK. The
    // names are tried one after the other, so the button must follow every change of the text.
    for (const char* bad : {"a/b", "..", "a\\b", "   "}) {
        dialog.NameBox()->setEditText(QString::fromLatin1(bad));
        QVERIFY2(!dialog.OkButton()->isEnabled(), bad);
    }
}

void DialogsTest::questionAnswersAndCheckBoxes() {
    const QString message =
        QStringLiteral("/home/user/a rather long path/memo.txt\n\nThe file has been modified.");
    // The box writes the state of the tick through the pointer passed to SetCheck(), so this
    // variable has to outlive both boxes.
    bool first = false;
    {
        CQuestionDlg box(message);
        box.SetCheck(0, QStringLiteral("Do not ask again"), &first);
        // Visibility and geometry mean something only once the box is shown and laid out.
        box.show();
        QCOMPARE(box.windowTitle(), QStringLiteral("Tallowmere"));
        QCOMPARE(box.YesButton()->text(), QStringLiteral("&Yes"));
        QVERIFY(box.Check(0)->isVisible());
        QVERIFY(!box.Check(1)->isVisible());
        // The message is as wide as its widest line; the box holds it.
        const int widest = box.Message()->fontMetrics().horizontalAdvance(message.section('\n', 0, 0));
        QVERIFY(box.Message()->width() >= widest);
        QVERIFY(box.width() >= box.Message()->geometry().right());
        // The buttons are centred as a group.
        const int left = box.YesButton()->geometry().left();
        // geometry().right() is the last pixel inside the button, so this gap comes out one larger
        // than the left one: in a box 300 wide with buttons on pixels 100 to 199 the gaps are 100
        // and 101. The tolerance of 2 covers that and rounding.
        const int right = box.width() - box.NoButton()->geometry().right();
        QVERIFY2(std::abs(left - right) <= 2, qPrintable(QStringLiteral("%1 %2").arg(left).arg(right)));
        box.Check(0)->setChecked(true);
        // Queued before exec(), which blocks; the click is delivered as soon as the loop of the
        // box runs.
        QTimer::singleShot(0, box.NoButton(), &QPushButton::click);
        QCOMPARE(box.exec(), int(CQuestionDlg::kNo));
        QVERIFY(!first);  // No writes nothing
    }
    // A second box is built with the same variable, still false, so that a true value at the end
    // can only come from Yes.
    CQuestionDlg box(message);
    box.SetCheck(0, QStringLiteral("Do not ask again"), &first);
    box.Check(0)->setChecked(true);
    QTimer::singleShot(0, box.YesButton(), &QPushButton::click);
    QCOMPARE(box.exec(), int(CQuestionDlg::kYes));
    QVERIFY(first);
}

void DialogsTest::connectionDialogHasHelp() {
    CConnectionDlg dialog;
    QVERIFY(dialog.HelpButton());
    QCOMPARE(dialog.HelpButton()->text(), QStringLiteral("&Help"));
    // The object name follows the "control" and number pattern that the property pages use as
    // well.
    QCOMPARE(dialog.HelpButton()->objectName(), QStringLiteral("control57670"));
}

int main(int argc, char** argv) {
    // The folder outlives the application, as it is declared before it. Both the variable and the
    // language are set before CManagerApp is built, and the tests reach that one object through
    // theApp().
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dialogs_test.moc"
