// The real main window, offscreen: controls, texts, states, ranges, size, first page,
// the working folders and the run clock.
#include "core/globals.h"
#include "core/seams.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Builds one real TfrmMain in initTestCase, and the slots after it check that same window. Qt Test
// runs the slots in the order they are declared, and they share the window, the global exeDir and
// the boxes list, so their order matters: the dialog test must come before the slots that build
// the dialogs, and the clock tests leave Timer1 stopped for whatever follows. A slot whose name
// ends in _data supplies the rows for the slot of the same name without that ending. The main
// function at the end prepares a large enough offscreen screen before Qt starts.
class TestWindow : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    // Declared after tmp, so even without cleanupTestCase the window would be destroyed before its
    // folder is removed.
    std::unique_ptr<TfrmMain> win;
    // Texts received by the handler set in initTestCase, oldest first; noBoxesAtStart expects
    // none.
    QStringList boxes;

    // Finds the text a user would read on a control by trying one widget family after another. The
    // QAbstractButton branch covers push buttons, radio buttons and check boxes alike. A control
    // of another kind, such as a scroll bar, gives a null string.
    QString textOf(QObject *o)
    {
        if (auto *b = qobject_cast<QAbstractButton *>(o))
            return b->text();
        if (auto *l = qobject_cast<QLabel *>(o))
            return l->text();
        if (auto *g = qobject_cast<QGroupBox *>(o))
            return g->title();
        if (auto *e = qobject_cast<QLineEdit *>(o))
            return e->text();
        if (auto *c = qobject_cast<QComboBox *>(o))
            return c->currentText();
        if (auto *m = qobject_cast<QPlainTextEdit *>(o))
            return m->toPlainText();
        return QString();
    }

private slots:
    // Runs once before the test slots. A failed QVERIFY here makes Qt Test skip them, so they may
    // rely on win being set and shown.
    void initTestCase()
    {
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // Must be set before the window is built: the constructor calls FormCreate, which creates
        // the working folders and gives the dialogs their start folder. The slash at the end is
        // needed because the tests append folder names directly.
        exeDir = tmp->path() + QLatin1Char('/'); // no Vera.ttf here: substitute fonts
        win = std::make_unique<TfrmMain>();
        win->show();
        // The tests of position, visibility and painting need a window that is really on the
        // screen, not just one asked to show itself.
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    }
    // Deletes the window while the QApplication in main still exists, as Qt requires for widgets.
    void cleanupTestCase() { win.reset(); }

    // The two file dialogs are built when first used, with their filter and folder.
    void fileDialogsBuiltWhenFirstUsed()
    {
        // Holds only while no slot has used a dialog yet, because a dialog once built stays a
        // child of the window. A new slot that touches either dialog therefore belongs after this
        // one.
        QVERIFY(win->findChildren<QFileDialog *>().isEmpty());
        QVERIFY(!win->sdlgStepScript.isBuilt());
        QVERIFY(!win->odlgStepScript.isBuilt());
        // Converting the lazy member to a plain pointer is itself a use, so this line builds the
        // dialog.
        QFileDialog *save = win->sdlgStepScript;
        QVERIFY(save);
        QCOMPARE(win->findChild<QFileDialog *>(QStringLiteral("sdlgStepScript")), save);
        QCOMPARE(save->parentWidget(), win.get());
        QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(save->testOption(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(static_cast<QFileDialog *>(win->sdlgStepScript), save); // built once
        // Using the save dialog must not build the open dialog as well; the next line does that
        // through the arrow operator.
        QVERIFY(!win->odlgStepScript.isBuilt());
        QCOMPARE(win->odlgStepScript->acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(win->odlgStepScript->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(win->findChildren<QFileDialog *>().size(), 2);
    }

    // Each row holds a window size, the usable area of a screen and the expected top left corner.
    // Halves are cut off by integer division, so an odd remainder puts the window half a pixel to
    // the left or the top.
    void centredPlace_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("topLeft");
        // Across, (1024 - 847) / 2 = 177 / 2 = 88; down, (768 - 603) / 2 = 165 / 2 = 82.
        QTest::newRow("fits") << QSize(847, 603) << QRect(0, 0, 1024, 768) << QPoint(88, 82);
        // The area starts at 64,30, and this offset is added to the centring: (1856 - 847) / 2 =
        // 504 and (1050 - 603) / 2 = 223.
        QTest::newRow("panel on the left and top")
            << QSize(847, 603) << QRect(64, 30, 1856, 1050) << QPoint(64 + 504, 30 + 223);
        QTest::newRow("second screen") << QSize(847, 603) << QRect(1920, 0, 1280, 1024) << QPoint(1920 + 216, 210);
        // Both differences are negative, 800 - 847 = -47 and 576 - 603 = -27, so they count as 0
        // and the window starts at the corner of the area.
        QTest::newRow("larger than the screen") << QSize(847, 603) << QRect(0, 24, 800, 576) << QPoint(0, 24);
        QTest::newRow("exactly the screen") << QSize(800, 600) << QRect(0, 0, 800, 600) << QPoint(0, 0);
    }
    // Tests the calculation alone, without the window, so it can cover screens the test machine
    // doesn't have.
    void centredPlace()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, available);
        QFETCH(QPoint, topLeft);
        QCOMPARE(centredTopLeft(size, available), topLeft);
    }

    // The window opens in the centre of the screen's available area.
    void opensInTheCentreOfTheScreen()
    {
        const QRect avail = win->screen()->availableGeometry();
        const QRect frame = win->frameGeometry();
        // On a smaller screen the window is put at the corner instead of the centre, and the
        // checks below would fail with a misleading message.
        QVERIFY2(frame.width() < avail.width() && frame.height() < avail.height(), "the test screen is too small");
        const QString where = QStringLiteral("window at %1,%2, screen %3x%4")
                                  .arg(frame.x())
                                  .arg(frame.y())
                                  .arg(avail.width())
                                  .arg(avail.height());
        // Within the few pixels of a frame the window system may add.
        QVERIFY2(qAbs(frame.center().x() - avail.center().x()) <= 3, qPrintable(where));
        QVERIFY2(qAbs(frame.center().y() - avail.center().y()) <= 3, qPrintable(where));
    }

    // One row for each control: its object name, a class it must be or derive from, its text and
    // its enabled state just after the start. A null text means the text isn't compared.
    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("enabled"); // -1: set by the model profile, checked elsewhere
        // The object name also serves as the row name, so a failure names the control.
        auto row = [](const char *n, const char *c, const QString &t, int e) {
            QTest::newRow(n) << QString::fromLatin1(n) << QString::fromLatin1(c) << t << e;
        };
        row("pcMain", "QTabWidget", QString(), 1);
        row("gbxCommSetup", "QGroupBox", QString(), 1);
        row("Label1", "QLabel", QStringLiteral("Device"), 1);
        // buildSetupPage adds no entries to this box or to cbxBaudrate, so their rows also show
        // that both lists are filled by the time the constructor returns.
        row("cbxModel", "QComboBox", QStringLiteral("KTR-150"), 1);
        row("btnConnect", "QPushButton", QStringLiteral("Connect"), 1);
        row("gbxInterface", "QGroupBox", QStringLiteral("Mode"), 1);
        row("rdbComPort", "QRadioButton", QStringLiteral("RS-232 COM Port"), -1);
        row("rdbUsbComPort", "QRadioButton", QStringLiteral("USB COM Port"), -1);
        row("rdbGpib", "QRadioButton", QStringLiteral("GPIB"), -1);
        row("labPortNo", "QLabel", QStringLiteral("Port No"), -1);
        row("cbxComNo", "QComboBox", QStringLiteral("COM1"), -1);
        row("labBaudrate", "QLabel", QStringLiteral("Baud rate"), -1);
        row("cbxBaudrate", "QComboBox", QStringLiteral("2400"), -1);
        // buildSetupPage leaves this label enabled; the 0 expected here comes from a later step of
        // the construction.
        row("labGpibAddr", "QLabel", QStringLiteral("Address"), 0);
        row("cbxGpibAddr", "QComboBox", QStringLiteral("12"), 0);
        row("gbxMcmd", "QGroupBox", QStringLiteral("Send a command"), 1);
        row("lbedCmd", "QLineEdit", QStringLiteral("*IDN?"), 1);
        row("lbedCmdLabel", "QLabel", QStringLiteral("Command   "), 1);
        // The text is compared as it was set, so the ampersand that marks the shortcut letter
        // belongs to it.
        row("btnMcmd_Query", "QPushButton", QStringLiteral("&Query"), 0);
        row("btnMcmd_Write", "QPushButton", QStringLiteral("&Write"), 0);
        row("mmSysMsg", "QPlainTextEdit", QString(), 1);
        row("btnClrCell", "QPushButton", QStringLiteral("New"), 1);
        row("btnEdit", "QPushButton", QStringLiteral("Edit"), 1);
        row("btnTPeditor_Load", "QPushButton", QStringLiteral("Load"), 1);
        row("btnTPeditor_Save", "QPushButton", QStringLiteral("Save as"), 1);
        row("btnTest", "QPushButton", QStringLiteral("Test"), 0);
        row("btnStop", "QPushButton", QStringLiteral("Stop"), 1);
        row("gbxLoop", "QGroupBox", QStringLiteral("Loop"), 1);
        row("ckbxEnableLoop", "QCheckBox", QStringLiteral("Enable"), 1);
        row("cbxLoopTimes", "QComboBox", QStringLiteral("Infinite"), 0);
        row("lbDelayTime", "QLabel", QStringLiteral("Delay time: 300ms"), 1);
        row("sbDelayTime", "QScrollBar", QString(), 1);
        row("lbMeasTime", "QLabel", QStringLiteral("Meas. time: 0ms"), 1);
        row("sbMeasTime", "QScrollBar", QString(), 1);
        row("lbRbackTime", "QLabel", QStringLiteral("Rback time: 200ms"), 1);
        row("sbRbackTime", "QScrollBar", QString(), 1);
        row("lbPeriodUnit", "QLabel", QStringLiteral("Period unit: hr/min/sec/ms"), 1);
        row("sgStep", "TStringGrid", QString(), 1);
        row("pgbProcedure", "QProgressBar", QString(), 1);
        row("lbProcess", "QLabel", QStringLiteral("(X/Y)"), 1);
        row("mmOut", "QPlainTextEdit", QString(), 1);
        row("sbMain", "QStatusBar", QString(), 1);
        row("ListBox1", "QListWidget", QString(), 1);
        row("sdlgStepScript", "QFileDialog", QString(), 1);
        row("odlgStepScript", "QFileDialog", QString(), 1);
    }
    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, text);
        QFETCH(int, enabled);
        // findChild can't find a dialog that hasn't been built. Building both here lets these rows
        // pass also when they are run alone.
        if (cls == QLatin1String("QFileDialog")) { // built when first used
            win->sdlgStepScript.get();
            win->odlgStepScript.get();
        }
        QWidget *w = win->findChild<QWidget *>(name);
        QVERIFY2(w, qPrintable(name));
        // Accepts derived classes, so the TDblClickLabel behind lbPeriodUnit passes as a QLabel
        // and the TStatusBar behind sbMain as a QStatusBar.
        QVERIFY2(w->inherits(cls.toLatin1().constData()), w->metaObject()->className());
        // Tests for null, not for empty: a row with an empty but non-null string would still be
        // compared.
        if (!text.isNull())
            QCOMPARE(textOf(w), text);
        // isEnabled is also false when a parent is disabled, so an expected 1 covers the enclosing
        // group boxes too.
        if (enabled >= 0)
            QCOMPARE(w->isEnabled(), enabled == 1);
    }

    void tabsAndFirstPage()
    {
        QCOMPARE(win->pcMain->count(), 3); // the third, "Readings", is tested in test_readings
        // The spaces around the caption are part of it and widen the tab, so they are compared as
        // well.
        QCOMPARE(win->pcMain->tabText(0), QStringLiteral("          \u25C6Communication Setting         "));
        QCOMPARE(win->pcMain->tabText(1), QStringLiteral("          \u25C6Test Procedure Setting          "));
        QCOMPARE(win->pcMain->currentWidget(), win->pcMain_shCommSetup);
        QCOMPARE(win->pcMain->size(), QSize(817, 553));
        // Follows from the line above: FormCreate adds 30 to the width and 50 to the height of the
        // page control, 817 + 30 = 847 and 553 + 50 = 603.
        QCOMPARE(win->size(), QSize(847, 603));
        QCOMPARE(win->windowTitle(), QStringLiteral("Corvane DC Power Supply "));
    }

    void listsRangesAndSelections()
    {
        QCOMPARE(win->cbxComNo->count(), 50);
        // Entries count from 0, so the last of the 50 ports is at index 49.
        QCOMPARE(win->cbxComNo->itemText(49), QStringLiteral("COM50"));
        QCOMPARE(win->cbxComNo->currentIndex(), 0);
        QCOMPARE(win->cbxGpibAddr->count(), 30);
        QCOMPARE(win->cbxGpibAddr->itemText(0), QStringLiteral("1"));
        QCOMPARE(win->cbxGpibAddr->currentText(), QStringLiteral("12"));
        QCOMPARE(win->cbxLoopTimes->count(), 10);
        // Entry 0 is "Infinite", so each later index equals its number of loops.
        QCOMPARE(win->cbxLoopTimes->itemText(9), QStringLiteral("9"));
        QVERIFY(!win->ckbxEnableLoop->isChecked());
        for (QComboBox *c : {win->cbxModel, win->cbxComNo, win->cbxBaudrate, win->cbxGpibAddr, win->cbxLoopTimes})
            QVERIFY(c->isEditable());

        // Expected limits, start position and page step of one scroll bar. The positions must
        // agree with the label texts in controls_data, for instance 300 with "Delay time: 300ms".
        struct Bar {
            QScrollBar *bar;
            int min, max, pos, large;
        } bars[] = {
            {win->sbDelayTime, 0, 3000, 300, 10},
            {win->sbMeasTime, 0, 1800000, 0, 100},
            {win->sbRbackTime, 1, 1000, 200, 10},
        };
        for (const Bar &b : bars) {
            QCOMPARE(b.bar->minimum(), b.min);
            QCOMPARE(b.bar->maximum(), b.max);
            QCOMPARE(b.bar->value(), b.pos);
            QCOMPARE(b.bar->singleStep(), 1);
            QCOMPARE(b.bar->pageStep(), b.large);
            QCOMPARE(b.bar->orientation(), Qt::Horizontal);
        }
        QCOMPARE(win->pgbProcedure->minimum(), 0);
        QCOMPARE(win->pgbProcedure->maximum(), 10000);
        QCOMPARE(win->pgbProcedure->value(), 0);
        QCOMPARE(win->sgStep->ColCount(), 20);
        QCOMPARE(win->sgStep->RowCount(), 301);
        QVERIFY(win->mmSysMsg->isReadOnly());
        QVERIFY(win->mmOut->isReadOnly());
        QCOMPARE(win->mmSysMsg->lineWrapMode(), QPlainTextEdit::NoWrap);
        // The list box is hidden when it is built, so it stays invisible even though its window is
        // shown.
        QVERIFY(!win->ListBox1->isVisible());
        // Building the window must not start the clock.
        QVERIFY(!win->Timer1->isActive());
        QCOMPARE(win->Timer1->interval(), 1000);
        QCOMPARE(win->sdlgStepScript->nameFilters(), QStringList{QStringLiteral("Script (*.txt)")});
        QCOMPARE(win->odlgStepScript->nameFilters(), QStringList{QStringLiteral("Script (*.txt)")});
        // Both sides go through QDir, so a different spelling of the same folder doesn't count as
        // a difference.
        QCOMPARE(QDir(win->sdlgStepScript->directory()).absolutePath(), QDir(exeDir + "script").absolutePath());
        QCOMPARE(QDir(win->odlgStepScript->directory()).absolutePath(), QDir(exeDir + "script").absolutePath());
    }

    // The temporary folder was empty when initTestCase built the window, so both folders must come
    // from FormCreate.
    void foldersCreatedWhenMissing()
    {
        QVERIFY(QDir(exeDir + "script").exists());
        QVERIFY(QDir(exeDir + "output").exists());
    }

    // Builds a second window over a folder that already holds a report, and checks that nothing is
    // removed, added or rewritten. The second window takes over global state, which the end of the
    // slot gives back to the first.
    void foldersLeftAloneWhenPresent()
    {
        QTemporaryDir other;
        const QString base = other.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(base + "script"));
        QVERIFY(QDir().mkpath(base + "output"));
        QFile f(base + "output/old_report.txt");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("kept\r\n");
        f.close();
        const QString saved = exeDir;
        exeDir = base;
        {
            // Lives only inside this block, so it is destroyed before the globals are restored.
            // Its destructor sets frmMain to null, because the pointer refers to this window.
            TfrmMain second;
            QCOMPARE(QDir(base + "output").entryList(QDir::Files), QStringList{QStringLiteral("old_report.txt")});
            QVERIFY(QDir(base + "script").entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
        }
        QFile g(base + "output/old_report.txt");
        QVERIFY(g.open(QIODevice::ReadOnly));
        // Neither open uses text mode, so the line ending is compared byte for byte.
        QCOMPARE(g.readAll(), QByteArray("kept\r\n"));
        exeDir = saved;
        // The second constructor pointed frmMain and the logs at its own window and controls,
        // which are gone now. Without these two lines the later slots would run without the global
        // pointer and with logs attached to deleted widgets.
        frmMain = win.get();
        attachLogs(win->mmSysMsg, win->mmOut, {win->sbMainPanel0});
    }

    void runClock()
    {
        // Moves the start into the past and calls the handler directly, so the test needs no
        // waiting.
        startTime = QDateTime::currentDateTime().addMSecs(-1000);
        win->Timer1Timer(win->Timer1);
        QCOMPARE(win->sbMainPanel0->text(), QStringLiteral("[00:00:01]"));
        // 25 h 3 min 4 s is 90184 s. The hours must run on past 24 instead of starting again at 0.
        startTime = QDateTime::currentDateTime().addSecs(-(25 * 3600 + 3 * 60 + 4));
        win->Timer1Timer(win->Timer1);
        QCOMPARE(win->sbMainPanel0->text(), QStringLiteral("[25:03:04]"));
        // The panel keeps its place in the bar whatever its text.
        QApplication::processEvents();
        // The size is the fixed 80 x 14 set in buildOutsidePageControl; the position is the one
        // the bar gives its left panel.
        QCOMPARE(win->sbMainPanel0->geometry(), QRect(2, 3, 80, 14));
        // Stopped: the last text stays.
        win->Timer1->stop();
        QTest::qWait(30);
        QCOMPARE(win->sbMainPanel0->text(), QStringLiteral("[25:03:04]"));
    }

    // A message in the status bar (the run is stopping) is shown beside the clock: the
    // clock keeps its place and text, the message is painted to its right.
    void messageBesideTheClock()
    {
        // Sets the text itself, so the result doesn't depend on what an earlier slot left in the
        // panel.
        win->sbMainPanel0->setText(QStringLiteral("[25:03:04]"));
        QApplication::processEvents();
        // Reference picture without a message, for comparing pixels now and again after the
        // message is cleared.
        const QImage before = win->sbMain->grab().toImage();
        win->sbMain->showMessage(TfrmMain::kRunStoppingText);
        QApplication::processEvents();
        QVERIFY(win->sbMainPanel0->isVisible());
        QCOMPARE(win->sbMainPanel0->geometry(), QRect(2, 3, 80, 14));
        QCOMPARE(win->sbMainPanel0->text(), QStringLiteral("[25:03:04]"));
        const QImage with = win->sbMain->grab().toImage();
        // Counts the pixels that differ between the two pictures in columns x0 up to but not
        // including x1, over the full height of the bar.
        auto changed = [&](int x0, int x1) {
            int n = 0;
            for (int y = 0; y < with.height(); ++y)
                for (int x = x0; x < x1; ++x)
                    n += with.pixel(x, y) != before.pixel(x, y);
            return n;
        };
        // The panel covers columns 2 to 81, so columns 0 to 83 include all of it and a small
        // margin.
        QCOMPARE(changed(0, 84), 0);             // the clock as it was
        // The exact number depends on the font; more than 50 changed pixels is enough to tell
        // painted text from none.
        QVERIFY(changed(90, with.width()) > 50); // the message right of it
        win->sbMain->clearMessage();
        QApplication::processEvents();
        // Clearing the message must bring the bar back pixel for pixel.
        QCOMPARE(win->sbMain->grab().toImage(), before);
    }

    // Unlike runClock, this lets the real timer call the handler, and so also checks the
    // connection made in the constructor. The first tick comes after about one second, and the
    // check is repeated for up to three.
    void clockTicksWhileOn()
    {
        startTime = QDateTime::currentDateTime();
        win->Timer1->start();
        QTRY_COMPARE_WITH_TIMEOUT(win->sbMainPanel0->text(), QStringLiteral("[00:00:01]"), 3000);
        // Stops the ticks, so the panel's text doesn't change under a later slot.
        win->Timer1->stop();
    }

    // Comes last, so it covers the texts recorded during all earlier slots. On a failure they are
    // shown joined by a bar.
    void noBoxesAtStart() { QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('|')))); }
};

// A screen larger than the window (the offscreen platform's default is 800 x 600), so
// that centring can be seen.
int main(int argc, char *argv[])
{
    // Declared before the QApplication and therefore removed after it, so the configuration file
    // exists as long as the platform plugin does.
    QTemporaryDir configDir;
    // Only the plain offscreen platform is changed; a real display, or a value that already
    // carries options, stays as it is.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && configDir.isValid()) {
        const QString path = configDir.filePath(QStringLiteral("screens.json"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) {
            // 1280 x 1024 leaves room around the 847 x 603 window. On the default 800 x 600 the
            // window would be wider than the screen.
            f.write(R"({"screens": [{"name": "big", "x": 0, "y": 0, "width": 1280, "height": 1024,
                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
            // Writes the buffered text to disk before the plugin reads the file.
            f.close();
            // Has to come before the QApplication is constructed, because the platform is chosen
            // there.
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toLocal8Bit());
        }
    }
    QApplication app(argc, argv);
    // Fixes the resolution used for fonts, so text sized in points takes the same pixels whatever
    // the screen reports.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // Declared after the application, so it is destroyed first, together with any window it still
    // holds.
    TestWindow tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_window.moc"
