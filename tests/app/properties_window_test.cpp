// The property window of a database file (tallow --properties) on
// database files written for the test.
#include "properties_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

// Writes small database files, opens the property window on them and reads the result back from
// its labels and check boxes. Widgets are found by object name, so those names are part of what
// the tests rely on. Each file must be closed before the window is created, since the window takes
// the path and reads the file from disk.
class PropertiesWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void applicationFields();
    void recordDatabaseHidesTheApplication();
    void unreadableFileLeavesTheFieldsEmpty();

  private:
    // A label that does not exist gives "<missing>", so comparing with an empty string also proves
    // that the label is there.
    static QString Text(const QWidget& w, const char* name) {
        auto* label = w.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    // True only for a box that exists, is ticked and is disabled, as the window shows the
    // attributes without letting them be changed.
    static bool Checked(const QWidget& w, int control) {
        auto* box = w.findChild<QCheckBox*>(QStringLiteral("attr%1").arg(control));
        return box && box->isChecked() && !box->isEnabled();
    }
    QTemporaryDir dir_;
};

void PropertiesWindowTest::applicationFields() {
    palm::DbInfo info;
    info.SetName("Sample");
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup | palm::kDbAttrCopyPrevent;
    info.type = palm::kTypeApplication;
    info.creator = palm::FourChar("Tst1");
    info.created = 1700000000;
    info.modified = 1700000100;
    const QString path = dir_.filePath(QStringLiteral("AVeryLongApplicationFileName.prc"));
    palm::PalmDbFile db;
    QVERIFY(db.Create(path.toStdString().c_str(), info, 0));
    // The lengths include the closing zero byte: 10 + 1 for the name and 3 + 1 for the version.
    // Together they make the 15 bytes in the count text, and the two resources supply "Sample App
    // (v.2.5)".
    db.AddResource("Sample App", 11, palm::FourChar("tAIN"), 1000);
    db.AddResource("2.5", 4, palm::FourChar("tver"), 1);
    QCOMPARE(db.Close(), 1);

    CFilePropertiesWindow w(path);
    QVERIFY(w.HasDatabase());
    // The title is the file name without its ending, cut to 24 characters, so "Name" is lost.
    QCOMPARE(w.windowTitle(), QStringLiteral("AVeryLongApplicationFile"));
    QCOMPARE(Text(w, "name"), QStringLiteral("Sample"));
    QCOMPARE(Text(w, "creator"), QStringLiteral("Tst1"));
    // The hex field shows the four characters as bytes: T is 54, s 73, t 74 and 1 is 31.
    QCOMPARE(Text(w, "creatorHex"), QStringLiteral("54737431"));
    QCOMPARE(Text(w, "type"), QStringLiteral("appl"));
    QCOMPARE(Text(w, "typeHex"), QStringLiteral("6170706c"));
    QVERIFY(!Text(w, "created").isEmpty());
    QVERIFY(!Text(w, "modified").isEmpty());
    QCOMPARE(Text(w, "backedUp"), QString());  // never backed up
    QCOMPARE(Text(w, "application"), QStringLiteral("Sample App (v.2.5)"));
    QCOMPARE(Text(w, "count"), QStringLiteral("2 resource(s) (15 byte(s))"));
    QVERIFY(Checked(w, 1017));  // Resource
    QVERIFY(Checked(w, 1019));  // Backup
    QVERIFY(Checked(w, 1020));  // Copy Prevent
    QVERIFY(!Checked(w, 1018));

    // A picture of it for the manual and the reviews.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Without a build folder the picture goes into the temporary folder and disappears with it.
    const QString shots =
        qEnvironmentVariable("TALLOW_BUILD_DIR", dir_.path()) + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    QVERIFY(w.grab().save(shots + QStringLiteral("/properties.png")));
}

void PropertiesWindowTest::recordDatabaseHidesTheApplication() {
    palm::DbInfo info;
    info.SetName("MemoDB");
    info.type = palm::FourChar("DATA");
    info.creator = palm::FourChar("memo");
    const QString path = dir_.filePath(QStringLiteral("MemoDB.pdb"));
    palm::PalmDbFile db;
    QVERIFY(db.Create(path.toStdString().c_str(), info, 0));
    db.AddRecord("memo", 4, 0, 0, 0);
    QCOMPARE(db.Close(), 1);
    CFilePropertiesWindow w(path);
    // Children of a window that was never shown all report as not visible, so without this call
    // the two checks at the end would prove nothing.
    w.show();
    QCOMPARE(Text(w, "count"), QStringLiteral("1 record(s) (4 byte(s))"));
    QVERIFY(!w.findChild<QLabel*>(QStringLiteral("application"))->isVisible());
    QVERIFY(!w.findChild<QLabel*>(QStringLiteral("applicationLabel"))->isVisible());
}

// The 14 bytes are shorter than a Palm database header, so nothing can be read from them. The
// title still appears because it comes from the file name.
void PropertiesWindowTest::unreadableFileLeavesTheFieldsEmpty() {
    QFile junk(dir_.filePath(QStringLiteral("junk.prc")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a database");
    junk.close();
    CFilePropertiesWindow w(junk.fileName());
    QVERIFY(!w.HasDatabase());
    QCOMPARE(Text(w, "name"), QString());
    QCOMPARE(w.windowTitle(), QStringLiteral("junk"));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(PropertiesWindowTest)
#include "properties_window_test.moc"
