// "Customize modules...": the build's conversion modules listed, and the
// container module's options window shown through the program's window
// for text options.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "customize_modules_dialog.h"
#include "modhost/host.h"
#include "platform/settings_store.h"

class CustomizeModulesTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void listsTheModulesAndConfiguresOne();
};

void CustomizeModulesTest::initTestCase() {
    // Settings of the program and of the modules below a folder of the test.
    static QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
}

void CustomizeModulesTest::listsTheModulesAndConfiguresOne() {
    platform::SettingsStore settings(
        std::filesystem::path(qEnvironmentVariable("TALLOW_HOME").toStdString()) / "Tallowmere.ini");
    modhost::ModuleHost host(settings);
    const QString modules = qEnvironmentVariable("TALLOW_BUILD_DIR") + QStringLiteral("/modules");
    QVERIFY(host.LoadModules(modules.toStdString()) >= 2);
    CCustomizeModulesDlg dialog(host);
    QTreeWidget* list = dialog.List();
    QList<QTreeWidgetItem*> rows = list->findItems(QStringLiteral("Container"), Qt::MatchExactly, 0);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()->text(1), QStringLiteral("Desktop container"));
    QCOMPARE(rows.first()->text(2), QStringLiteral("1.0"));
    QVERIFY(!dialog.ConfigureSelected());  // nothing selected

    // The module's window: the user types new endings and presses OK.
    list->setCurrentItem(rows.first());
    bool seen = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<QDialog*>(w);
            if (!window || window == &dialog || !window->isVisible()) continue;
            seen = window->windowTitle() == QStringLiteral("Desktop Container");
            if (auto* edit = window->findChild<QLineEdit*>()) edit->setText(QStringLiteral(".ODT;.ODS"));
            window->accept();
        }
    });
    QVERIFY(dialog.ConfigureSelected());
    QVERIFY(seen);
    platform::SettingsStore options("orbelan", "container");
    QCOMPARE(QString::fromStdString(options.GetText("options", "ext", "?")), QStringLiteral(".ODT;.ODS"));
}

QTEST_MAIN(CustomizeModulesTest)
#include "customize_modules_test.moc"
