// One program per user: a second start brings the first window up and ends.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class InstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void secondStartEndsAndRaisesTheFirst();
};

void InstanceTest::secondStartEndsAndRaisesTheFirst() {
    const QString build = qEnvironmentVariable("TALLOW_BUILD_DIR");
    if (build.isEmpty()) QSKIP("TALLOW_BUILD_DIR is not set");
    const QString program = build + QStringLiteral("/bin/tallow");
    QTemporaryDir home;
    // A settings file that skips the first-start dialog and names a port
    // that does not exist.
    QDir().mkpath(home.path() + QStringLiteral("/config/orbelan"));
    QFile ini(home.path() + QStringLiteral("/config/orbelan/Tallowmere.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[options]\nFirstStart=1\n[connection]\ndevice=/nonexistent/tty\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLOW_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {QStringLiteral("/ignorehs")});
    QVERIFY(first.waitForStarted(5000));
    QTest::qWait(1500);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    second.start(program, {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(t.elapsed() < 4000);
    QCOMPARE(first.state(), QProcess::Running);

    // Another settings folder is another user's program and runs beside it.
    QTemporaryDir otherHome;
    env.insert(QStringLiteral("TALLOW_HOME"), otherHome.path());
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program, {QStringLiteral("/IGNOREHS")});
    QVERIFY(third.waitForStarted(5000));
    QVERIFY(!third.waitForFinished(1500));
    third.terminate();
    third.waitForFinished(3000);

    first.terminate();
    QVERIFY(first.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(InstanceTest)
#include "instance_test.moc"
