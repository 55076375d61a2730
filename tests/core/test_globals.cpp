// Where the tool keeps script/, output/ and ports/ (beside the executable, or in the
// user's data folder for an installed copy) and which Vera.ttf it registers.
#include "core/globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestGlobals : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString root; // trailing '/'

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        root = tmp.path() + QLatin1Char('/');
        // An installation, a build folder, a "bin" folder without share/psutool/, and one
        // whose share/psutool is a file.
        QVERIFY(QDir().mkpath(root + "usr/bin"));
        QVERIFY(QDir().mkpath(root + "usr/share/psutool"));
        QVERIFY(QDir().mkpath(root + "src/build"));
        QVERIFY(QDir().mkpath(root + "opt/bin"));
        QVERIFY(QDir().mkpath(root + "opt/share"));
        QVERIFY(QDir().mkpath(root + "odd/bin"));
        QVERIFY(QDir().mkpath(root + "odd/share"));
        QFile f(root + "odd/share/psutool");
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    void userDataDirFor_data()
    {
        QTest::addColumn<QString>("bin");      // relative to the temporary root
        QTest::addColumn<QString>("xdg");      // XDG_DATA_HOME as set
        QTest::addColumn<QString>("expected"); // "" or relative to the temporary root
        const QString xdg = root + "xdg";
        QTest::newRow("installed") << "usr/bin/" << xdg << "xdg/psutool/";
        QTest::newRow("installed, no trailing slash") << "usr/bin" << xdg << "xdg/psutool/";
        QTest::newRow("installed, XDG with trailing slash") << "usr/bin/" << xdg + "/"
                                                            << "xdg/psutool/";
        QTest::newRow("installed, XDG unset") << "usr/bin/"
                                              << ""
                                              << "home/.local/share/psutool/";
        QTest::newRow("installed, XDG relative is ignored") << "usr/bin/"
                                                            << "rel/data"
                                                            << "home/.local/share/psutool/";
        QTest::newRow("build folder") << "src/build/" << xdg << "";
        QTest::newRow("bin without share/psutool") << "opt/bin/" << xdg << "";
        QTest::newRow("share/psutool is a file") << "odd/bin/" << xdg << "";
        QTest::newRow("share/psutool but not in bin") << "usr/" << xdg << "";
    }

    void userDataDirFor()
    {
        QFETCH(QString, bin);
        QFETCH(QString, xdg);
        QFETCH(QString, expected);
        const QString got = ::userDataDirFor(root + bin, xdg, root + "home");
        QCOMPARE(got, expected.isEmpty() ? QString() : root + expected);
    }

    // The test executable lives in the build folder: not installed, so its files stay beside it.
    void buildFolderCopyKeepsFilesBesideTheExecutable()
    {
        const QString savedExe = exeDir, savedData = userDataDir;
        initExeDir();
        QCOMPARE(exeDir, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        QVERIFY(userDataDir.isEmpty());
        QCOMPARE(dataDir(), exeDir);
        exeDir = root + "src/build/";
        QCOMPARE(dataDir(), exeDir); // tests that move exeDir move the data folders with it
        userDataDir = root + "xdg/psutool/";
        QCOMPARE(dataDir(), userDataDir);
        exeDir = savedExe;
        userDataDir = savedData;
    }

    void fontBesideTheExecutableComesFirst()
    {
        const QString saved = exeDir;
        exeDir = root + "src/build/";
        const QString system = QString::fromLatin1(kSystemVeraTtf);
        QCOMPARE(fontFile(), QFileInfo::exists(system) ? system : exeDir + "Vera.ttf");
        QFile f(exeDir + "Vera.ttf");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(fontFile(), exeDir + "Vera.ttf");
        QVERIFY(f.remove());
        exeDir = saved;
    }
};

QTEST_GUILESS_MAIN(TestGlobals)
#include "test_globals.moc"
