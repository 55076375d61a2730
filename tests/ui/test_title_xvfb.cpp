// The real psutool on an X server (Xvfb): the title as the window system reports it
// (_NET_WM_NAME and WM_NAME, read with xprop) and the place of the window on the screen
// (xwininfo). Skipped when xvfb-run, xdotool, xprop or xwininfo are missing.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

class TestTitleXvfb : public QObject
{
    Q_OBJECT
    QString out; // what the script printed

    static QString buildDir()
    {
        const QByteArray dir = qgetenv("PSU_BUILD_DIR");
        return dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir);
    }
    QString field(const QString &pattern) const
    {
        const QRegularExpressionMatch m = QRegularExpression(pattern, QRegularExpression::MultilineOption).match(out);
        return m.hasMatch() ? m.captured(1) : QStringLiteral("<missing>");
    }

private slots:
    void initTestCase()
    {
        for (const char *tool : {"xvfb-run", "xdotool", "xprop", "xwininfo"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (tools/deps.sh)").arg(QLatin1String(tool))));
        }
        const QString tool = QDir(buildDir()).filePath(QStringLiteral("psutool"));
        QVERIFY2(QFile::exists(tool), qPrintable(tool));
        // The tool on the X server (not offscreen); its window found by its process id.
        const QString script = QStringLiteral(R"(
            QT_QPA_PLATFORM=xcb "$0" & pid=$!
            wid=$(timeout 60 xdotool search --sync --onlyvisible --pid $pid | head -n 1)
            if [ -z "$wid" ]; then echo "no window"; kill $pid; exit 3; fi
            xprop -id "$wid" _NET_WM_NAME WM_NAME
            xwininfo -id "$wid"
            kill $pid
            wait $pid
            exit 0
        )");
        QProcess p;
        p.setProgram(QStringLiteral("xvfb-run"));
        p.setArguments({QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                        QStringLiteral("sh"), QStringLiteral("-c"), script, tool});
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start();
        QVERIFY(p.waitForStarted(10000));
        QVERIFY2(p.waitForFinished(120000), "xvfb-run did not end");
        out = QString::fromUtf8(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
    }

    void titleAsTheWindowSystemShowsIt_data()
    {
        QTest::addColumn<QString>("property");
        QTest::newRow("_NET_WM_NAME") << QStringLiteral(R"re(^_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$)re");
        QTest::newRow("WM_NAME") << QStringLiteral(R"re(^WM_NAME\([A-Z_0-9]+\) = "(.*)"$)re");
    }
    void titleAsTheWindowSystemShowsIt()
    {
        QFETCH(QString, property);
        QCOMPARE(field(property), QStringLiteral("Corvane DC Power Supply "));
    }

    void windowInTheCentreOfTheScreen()
    {
        // No window manager: the window is placed exactly where the tool puts it.
        const int x = field(QStringLiteral(R"(Absolute upper-left X:\s+(-?\d+))")).toInt();
        const int y = field(QStringLiteral(R"(Absolute upper-left Y:\s+(-?\d+))")).toInt();
        const int w = field(QStringLiteral(R"(^\s*Width:\s+(\d+))")).toInt();
        const int h = field(QStringLiteral(R"(^\s*Height:\s+(\d+))")).toInt();
        QCOMPARE(QSize(w, h), QSize(847, 603));
        QVERIFY2(qAbs(x + w / 2 - 1024 / 2) <= 1 && qAbs(y + h / 2 - 768 / 2) <= 1, qPrintable(out));
    }
};

QTEST_GUILESS_MAIN(TestTitleXvfb)
#include "test_title_xvfb.moc"
