// The list's texts, filters and sorting, without a handheld.
#include <QTemporaryDir>
#include <QTest>

#include "device/row_item.h"
#include "list_view_ex.h"
#include "manager_app.h"
#include "palmdata/palm_types.h"
#include "palmdata/strings.h"
#include "row_format.h"
#include "row_list_model.h"

using device::RowItem;

namespace {

// Builds a database row as the handheld would list it. CopyName gets the size of the name field as
// its bound, and a size of -1 stands for not known yet.
RowItem Db(const char* name, const char* type, const char* creator, std::uint32_t attributes = 0,
           std::int32_t size = -1) {
    palm::DbInfo info{};
    palm::CopyName(info.name, sizeof info.name, name);
    info.type = palm::TextToFourChar(type);
    info.creator = palm::TextToFourChar(creator);
    info.attributes = attributes;
    RowItem r(info);
    r.totalSize = size;
    return r;
}

// Builds a card row through RowItem's other constructor, which takes card attributes and no type,
// creator or dates.
RowItem Card(const char* name, std::uint32_t attributes = 0, std::int32_t size = -1) {
    RowItem r(name, attributes);
    r.totalSize = size;
    return r;
}

// Builds a list entry without a RowItem behind it. The size is kept both as a number and as text,
// and `index` goes into rowIndex so that a test can recognise the entry after sorting has moved
// it.
ListEntry Entry(int index, const QString& name, std::int64_t size) {
    ListEntry e;
    e.rowIndex = index;
    e.texts[kColName] = name;
    e.numbers[0] = size;
    e.texts[kColSize] = size < 0 ? QStringLiteral("n.e.") : SizeKbText(size);
    return e;
}

// Gives the names in the model's current order, so comparing them checks the result of a sort.
QStringList Names(const CRowListModel* m) {
    QStringList out;
    for (const ListEntry& e : m->Entries()) out << e.texts[kColName];
    return out;
}

}  // namespace

// Checks the list in three layers: the free functions that turn a row into column texts, the
// filter that decides whether a row is shown, and the view with its model, which sort and keep the
// selection. The helpers above build rows and entries in memory, so no device or document is
// needed. The view tests each create their own view, so sort order and selection start fresh.
class ListViewTest : public QObject {
    Q_OBJECT
  private slots:
    void sizeTexts_data();
    void sizeTexts();
    void namesAndAttributes();
    void filters();
    void cardApplicationIsCaseSensitive();
    void sortSameHeaderTwiceReverses();
    void sortSizePutsRowsWithoutSizeFirst();
    void viewModesShareSelection();
};

// Sizes round to the nearest KB: 1535 is 1024 + 511 and gives 1 KB, while 1536 is 1024 + 512 and
// gives 2 KB. A size above zero never shows as 0 KB, so 1 byte gives 1 KB. An unknown size reads
// "n.e." for a database but stays blank for a folder.
void ListViewTest::sizeTexts_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 bytes") << 0 << false << "0 KB";
    QTest::newRow("1 byte") << 1 << false << "1 KB";
    QTest::newRow("1023 bytes") << 1023 << false << "1 KB";
    QTest::newRow("1535 bytes rounds down") << 1535 << false << "1 KB";
    QTest::newRow("1536 bytes rounds up") << 1536 << false << "2 KB";
    QTest::newRow("2048 bytes") << 2048 << false << "2 KB";
    QTest::newRow("large") << 5 * 1024 * 1024 << false << "5120 KB";
    QTest::newRow("unknown database size") << -1 << false << "n.e.";
    QTest::newRow("unknown folder size") << -1 << true << "";
}

void ListViewTest::sizeTexts() {
    QFETCH(int, size);
    QFETCH(bool, folder);
    QFETCH(QString, text);
    RowItem row =
        folder ? Card("DCIM", device::kCardAttrFolder, size) : Db("MemoDB", "DATA", "memo", 0, size);
    QCOMPARE(RowSizeText(row), text);
}

// The attribute text has four fixed places, with a blank for each flag not set: R, H, S, then B
// for a database or A for a card file. The resource flag has no letter, so backup plus resource
// gives only "   B". An application name replaces the database name only for application types,
// and "pqa " counts as one of them.
void ListViewTest::namesAndAttributes() {
    RowItem app = Db("Memo Pad", "appl", "memo", palm::kDbAttrBackup | palm::kDbAttrResource);
    app.appName = "Memos";
    QCOMPARE(RowNameText(app), QStringLiteral("Memos"));
    QCOMPARE(RowAttributeText(app), QStringLiteral("   B"));

    // A data database keeps its own name even with an application name.
    RowItem data = Db("MemoDB", "DATA", "memo", palm::kDbAttrReadOnly | palm::kDbAttrHidden);
    data.appName = "Memos";
    QCOMPARE(RowNameText(data), QStringLiteral("MemoDB"));
    QCOMPARE(RowAttributeText(data), QStringLiteral("RH  "));

    RowItem pqa = Db("WebClip", "pqa ", "clpr");
    pqa.appName = "Weather";
    QCOMPARE(RowNameText(pqa), QStringLiteral("Weather"));
    QCOMPARE(RowTypeText(pqa), QStringLiteral("pqa "));
    QCOMPARE(RowCreatorText(pqa), QStringLiteral("clpr"));

    RowItem file =
        Card("photo.jpg", palm::kCardAttrSystem | palm::kCardAttrArchive | palm::kCardAttrReadOnly);
    QCOMPARE(RowNameText(file), QStringLiteral("photo.jpg"));
    QCOMPARE(RowAttributeText(file), QStringLiteral("R SA"));
    // The type text of a card file comes from the caller, as the row itself has no type code.
    QCOMPARE(RowTypeText(file, QStringLiteral("JPEG image")), QStringLiteral("JPEG image"));
    QCOMPARE(RowCreatorText(file), QString());
    // Card rows have no dates until their details are read.
    QCOMPARE(RowDateText(file.info.modified), QString());

    // Palm Latin bytes of the handheld reach the window as their characters.
    RowItem latin = Db("Caf\xe9 \x80", "DATA", "test");
    // Byte 0xE9 becomes é and 0x80 becomes €. Reading the bytes as plain Latin-1 would turn 0x80
    // into a control character.
    QCOMPARE(RowNameText(latin), QString::fromUtf8("Café €"));
}

// Each row runs through every mode and memory setting. Memory is a pair of bits, 2 for RAM and 1
// for ROM, with read-only rows counted as ROM. Mode 1 shows all kinds, 2 applications, 3 the rest
// without overlays, 4 one creator and 5 one type. Folders pass in modes 1 to 3, and a read-only
// folder passes with either bit: row 9 shows at memory 2 and at 1, row 6 only with bit 2. Modes 4
// and 5 hide card rows altogether.
void ListViewTest::filters() {
    const std::uint32_t ro = palm::kDbAttrReadOnly;
    const RowItem rows[] = {
        Db("Memo Pad", "appl", "memo"),              // 0 RAM application
        Db("Calc", "appl", "calc", ro),              // 1 ROM application
        Db("MemoDB", "DATA", "memo"),                // 2 RAM data
        Db("System", "rsrc", "psys", ro),            // 3 ROM data
        Db("Memo_deDE", "ovly", "memo"),             // 4 RAM overlay
        Db("Clip", "DATA", "clpr"),                  // 5 RAM data of the filter creator
        Card("DCIM", device::kCardAttrFolder),       // 6 card folder
        Card("game.prc"),                            // 7 card application
        Card("notes.txt", palm::kCardAttrReadOnly),  // 8 read-only card file
        Card("Locked", device::kCardAttrFolder | palm::kCardAttrReadOnly),  // 9 read-only folder
    };
    struct Case {
        int mode;
        int memory;
        const char* shown;  // one character per row: 'x' shown
    };
    const Case cases[] = {
        {1, 3, "xxxxxxxxxx"}, {1, 2, "x-x-xxxx-x"}, {1, 1, "-x-x----xx"}, {1, 0, "----------"},
        {2, 3, "xx----xx-x"}, {2, 2, "x-----xx-x"}, {2, 1, "-x-------x"}, {2, 0, "----------"},
        {3, 3, "--xx-xx-xx"}, {3, 2, "--x--xx--x"}, {3, 1, "---x----xx"}, {3, 0, "----------"},
        {4, 3, "-----x----"}, {4, 2, "-----x----"}, {4, 1, "----------"}, {4, 0, "----------"},
        {5, 3, "--x--x----"}, {5, 2, "--x--x----"}, {5, 1, "----------"}, {5, 0, "----------"},
    };
    for (const Case& c : cases) {
        // The third value is the creator that mode 4 compares, the fourth the type that mode 5
        // compares. With "clpr" and "DATA", mode 4 leaves row 5 and mode 5 leaves rows 2 and 5.
        RowFilter f{c.mode, c.memory, palm::TextToFourChar("clpr"), palm::TextToFourChar("DATA")};
        QString got;
        for (const RowItem& r : rows) got += RowPassesFilter(r, f) ? QLatin1Char('x') : QLatin1Char('-');
        QVERIFY2(got == QLatin1String(c.shown),
                 qPrintable(QStringLiteral("mode %1 memory %2: %3").arg(c.mode).arg(c.memory).arg(got)));
    }
}

// On the card only the lower-case ending .prc makes an application, whereas a database of type
// "APPL" counts as one just like "appl".
void ListViewTest::cardApplicationIsCaseSensitive() {
    RowFilter apps{2, 3, 0, 0};
    QVERIFY(RowPassesFilter(Card("game.prc"), apps));
    QVERIFY(!RowPassesFilter(Card("GAME.PRC"), apps));
    QVERIFY(IsApplicationRow(Db("Old", "APPL", "oldy")));
}

// Sort keeps the last column and direction: the same column again turns the direction round,
// another column begins ascending. By size the entries are 10, 20 and 30, hence beta, gamma,
// Alpha.
void ListViewTest::sortSameHeaderTwiceReverses() {
    CListViewEx view;
    view.Model()->SetEntries({Entry(0, "beta", 10), Entry(1, "Alpha", 30), Entry(2, "gamma", 20)});
    view.Sort(kColName);
    QVERIFY(view.SortAscending());
    QCOMPARE(Names(view.Model()), QStringList({"Alpha", "beta", "gamma"}));  // byte order: upper case first
    view.Sort(kColName);
    QVERIFY(!view.SortAscending());
    QCOMPARE(Names(view.Model()), QStringList({"gamma", "beta", "Alpha"}));
    // Another column starts ascending again.
    view.Sort(kColSize);
    QVERIFY(view.SortAscending());
    QCOMPARE(Names(view.Model()), QStringList({"beta", "gamma", "Alpha"}));
    view.Sort(kColSize);
    QCOMPARE(Names(view.Model()), QStringList({"Alpha", "gamma", "beta"}));
}

// An unknown size is held as -1 and so sorts before a real size of 0. The two unknown entries are
// equal and must keep the order in which they were added.
void ListViewTest::sortSizePutsRowsWithoutSizeFirst() {
    CListViewEx view;
    view.Model()->SetEntries({Entry(0, "big", 90000), Entry(1, "unknown", -1), Entry(2, "empty", 0),
                              Entry(3, "small", 100), Entry(4, "unknown2", -1)});
    // Select one entry: the selection follows it through the sort.
    view.SelectPosition(3, true);
    view.Sort(kColSize);
    QCOMPARE(Names(view.Model()), QStringList({"unknown", "unknown2", "empty", "small", "big"}));
    QCOMPARE(view.SelectedPositions(), QList<int>({3}));
    // rowIndex 3 was given to "small", so this shows that the selected position still holds the
    // same entry.
    QCOMPARE(view.Model()->Entry(3).rowIndex, 3);
}

// All four modes must report one common selection, so switching the view never loses the row a
// command would act on.
void ListViewTest::viewModesShareSelection() {
    CListViewEx view;
    view.Model()->SetEntries({Entry(0, "a", 1), Entry(1, "b", 2)});
    view.SelectPosition(1, true);
    for (int mode : {kViewDetails, kViewSmallIcons, kViewList, kViewLargeIcons}) {
        view.SetViewMode(mode);
        QCOMPARE(view.GetViewMode(), mode);
        QCOMPARE(view.SelectedPositions(), QList<int>({1}));
    }
}

// Written out instead of a Qt test macro because the program's own application class must be
// created. TALLOW_HOME is set before that object exists, so its start already sees the temporary
// folder. The language is fixed because the tests compare literal texts.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    ListViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "list_view_test.moc"
