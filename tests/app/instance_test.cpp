// One program per user: a second start brings the first window up and ends.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts real copies of the built program as child processes and judges them from outside, by exit
// code, process state and a probe file they write. A running copy is tied to its TALLOW_HOME
// folder: a second start on the same folder must hand over and exit with 0, while one on another
// folder must keep running. Each test makes its own temporary folder, so neither meets a copy
// started by the other. Both tests skip when the build folder is not given in the environment.
class InstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void secondStartEndsAndRaisesTheFirst();
    void filesOfAStartAreUploadedByTheProgramRunning();
};

namespace {

// The window probe's snapshot of a running program (TALLOW_WINDOW_PROBE).
QString ReadProbe(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Polls about every 100 ms until one whole line of the probe equals `line`; part of a line does
// not count. A probe file that does not exist yet reads as empty text, so it is just one more
// miss.
bool WaitForProbe(const QString& path, const QString& line, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (ReadProbe(path).split(QLatin1Char('\n')).contains(line)) return true;
        QTest::qWait(100);
    }
    return false;
}

}  // namespace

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
    // Closing writes the buffered text to disk, so the child process started below finds the
    // complete file.
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLOW_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // Declared after `home`, so it is destroyed first: if a check fails and returns early,
    // QProcess kills the child before its folder is removed.
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {QStringLiteral("/ignorehs")});
    QVERIFY(first.waitForStarted(5000));
    // The first copy needs time to register as the running one, or the second start would find
    // nobody to hand over to.
    QTest::qWait(1500);
    QCOMPARE(first.state(), QProcess::Running);

    QProcess second;
    second.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    second.start(program, {});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
    // Stricter than the wait above: an exit after 4.5 s passes the 5 s wait but fails here.
    QVERIFY(t.elapsed() < 4000);
    QCOMPARE(first.state(), QProcess::Running);

    // Another settings folder is another user's program and runs beside it.
    QTemporaryDir otherHome;
    env.insert(QStringLiteral("TALLOW_HOME"), otherHome.path());
    QProcess third;
    third.setProcessEnvironment(env);
    third.start(program, {QStringLiteral("/IGNOREHS")});
    QVERIFY(third.waitForStarted(5000));
    // The timeout is the pass here: the third copy must still be running after 1.5 s.
    QVERIFY(!third.waitForFinished(1500));
    third.terminate();
    third.waitForFinished(3000);

    first.terminate();
    QVERIFY(first.waitForFinished(5000));
}

// A double-click on a handheld file starts the program with it: the program
// already running takes the file and installs it once the handheld is there.
void InstanceTest::filesOfAStartAreUploadedByTheProgramRunning() {
    const QString build = qEnvironmentVariable("TALLOW_BUILD_DIR");
    const QString data = qEnvironmentVariable("TALLOW_TEST_DATA");
    if (build.isEmpty() || data.isEmpty()) QSKIP("TALLOW_BUILD_DIR or TALLOW_TEST_DATA is not set");
    const QString program = build + QStringLiteral("/bin/tallow");
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TALLOW_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString probe = home.path() + QStringLiteral("/probe.txt");
    env.insert(QStringLiteral("TALLOW_WINDOW_PROBE"), probe);

    QProcess first;
    first.setProcessEnvironment(env);
    first.start(program, {QStringLiteral("/IGNOREHS"), QStringLiteral("--sim")});
    QVERIFY(first.waitForStarted(5000));
    QVERIFY2(WaitForProbe(probe, QStringLiteral("row=MemoDB"), 20000), qPrintable(ReadProbe(probe)));
    // Proves the row is absent beforehand, so its later appearance can only come from the second
    // start.
    QVERIFY(!ReadProbe(probe).contains(QStringLiteral("row=Francais")));

    QProcess second;
    // Only the first copy may write the probe file; the second gets an environment without the
    // path.
    env.remove(QStringLiteral("TALLOW_WINDOW_PROBE"));
    second.setProcessEnvironment(env);
    second.start(program, {data + QStringLiteral("/doc/other_plain.pdb")});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(WaitForProbe(probe, QStringLiteral("row=Francais"), 20000), qPrintable(ReadProbe(probe)));

    first.terminate();
    QVERIFY(first.waitForFinished(5000));
}

QTEST_GUILESS_MAIN(InstanceTest)
#include "instance_test.moc"
