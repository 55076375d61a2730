// The "Communication Setting" page of the real window, offscreen, against the simulated
// instruments: psu-sim processes linked at ports/COMn of a temporary exeDir and, for GPIB,
// the simulated GPIB library (LD_LIBRARY_PATH) or the simulated "++" adapter
// (PSU_TEST_GPIB, simtest::GpibBoard) with instruments at a few addresses.
#include "core/globals.h"
#include "core/seams.h"
#include "link/comm.h"
#include "link/simproc.h"
#include "setup/profiles.h"
#include "ui/Main.h"
#include "ui/log.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <map>
#include <memory>

using simtest::SerialSim;

namespace {

// Each entry is address=model, with options after colons. The tests pick their instruments by
// these addresses, and address 9 has to stay free: connectIdentity uses it as the place where
// nobody answers.
const QString kGpibDevices =
    QStringLiteral("12=KTR-720N,30=KTR-720N,5=KTR-720N,7=DVX-6480,20=KTR-720N:latency=300:ibonl-ms=400");

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);
// The rates the KTR-720N and the DVX-6480 offer on RS-232. The order counts, because the tests
// compare whole lists.
const QStringList kFiveBauds{"1200", "2400", "4800", "9600", "19200"};

// Returns the entries in list order, so a comparison also catches a wrong order, a duplicate or a
// leftover entry.
QStringList itemsOf(const QComboBox *box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace

// The simulators are started once and serve all tests, while every test row gets a new window and
// a reset link. What an instrument has received therefore grows from row to row, and tests look at
// the last command, at the commands after a remembered count, or at a log file they removed
// beforehand.
class TestSetup : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    // The key is the number in the link name, so sims.at(12) is the instrument behind ports/COM12.
    std::map<int, std::unique_ptr<SerialSim>> sims; // by COM number
    std::unique_ptr<simtest::GpibBoard> board;
    std::unique_ptr<TfrmMain> win;
    // Texts of the message boxes the program raised in the current test; most tests end by
    // checking that there were none.
    QStringList boxes;

    // The operator picks the entry `text` of a combo box.
    void choose(QComboBox *box, const QString &text)
    {
        const int i = box->findText(text);
        // A failed check in a helper leaves the helper, not the test that called it. The test is
        // still marked as failed, but its next lines run.
        QVERIFY2(i >= 0, qPrintable(text));
        // An operator can't pick from a disabled box, though setCurrentIndex would work on one.
        // This check keeps a test from doing what the real page forbids.
        QVERIFY(box->isEnabled());
        box->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so
        // the signal is sent by hand.
        emit box->activated(i);
    }
    // The operator types into an editable box, and maybe presses Enter.
    void type(QComboBox *box, const QString &text, bool enter)
    {
        // With everything selected, the first key replaces the old text instead of adding to it.
        // For an empty text there is no key to type, hence the Delete key.
        box->lineEdit()->selectAll();
        if (text.isEmpty())
            QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
        else
            QTest::keyClicks(box->lineEdit(), text);
        if (enter)
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    }
    QStringList logLines() const
    {
        // The flush comes before the box is read, so that lines still held back are part of the
        // result.
        flushLogs();
        const QString t = win->mmSysMsg->toPlainText();
        // Splitting an empty text would give a list with one empty string, so an empty log is
        // returned as an empty list.
        return t.isEmpty() ? QStringList() : t.split(QLatin1Char('\n'));
    }
    // Time stamps differ from run to run; without them the lines can be compared with fixed texts.
    QStringList unstampedLog() const
    {
        QStringList lines;
        for (const QString &l : logLines())
            lines << simtest::unstamped(l);
        return lines;
    }
    QColor modelBoxColour() const { return win->cbxModel->palette().color(QPalette::Base); }
    // The colour the application's palette gives to this kind of widget, so the tests don't depend
    // on the desktop's theme.
    QColor normalColour() const { return QApplication::palette(win->cbxModel).color(QPalette::Base); }
    // Reads the log file of one simulated instrument. The name has to match the pattern given to
    // GpibBoard in initTestCase: address 12 writes gpib-12.log.
    QStringList gpibReceived(int addr) const
    {
        return simtest::commandsIn(tmp->path() + QStringLiteral("/gpib-%1.log").arg(addr));
    }
    // The button's caption names the next action, so "Offline" on it means that the link is open.
    bool connected() const { return win->btnConnect->text() == QLatin1String("Offline"); }
    // Picks model and interface as the operator would.
    void pick(const QString &model, const QString &iface)
    {
        // The model has to come first: choosing one returns the page to RS-232 and decides whether
        // USB and GPIB are enabled. A click on a disabled button does nothing, so the other order
        // would leave the wrong interface selected.
        choose(win->cbxModel, model);
        if (iface == QLatin1String("USB"))
            win->rdbUsbComPort->click();
        else if (iface == QLatin1String("GPIB"))
            win->rdbGpib->click();
        else
            win->rdbComPort->click();
    }
    // What the page must look like while a link is open: the settings are locked, and the manual
    // commands and the test button are available. The argument says which interface was used, as
    // the labels depend on it.
    void verifyConnectedState(bool gpib)
    {
        QVERIFY(connected());
        QVERIFY(!win->cbxModel->isEnabled());
        QCOMPARE(modelBoxColour(), kLime);
        QVERIFY(win->btnConnect->isEnabled());
        // The object name goes into the failure message, since the line number is the same for all
        // these widgets.
        for (QWidget *w : std::initializer_list<QWidget *>{win->rdbComPort, win->rdbUsbComPort, win->rdbGpib,
                                                           win->cbxComNo, win->cbxBaudrate, win->cbxGpibAddr})
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        // The labels keep the state they had offline.
        QCOMPARE(win->labPortNo->isEnabled(), !gpib);
        QCOMPARE(win->labBaudrate->isEnabled(), !gpib);
        QCOMPARE(win->labGpibAddr->isEnabled(), gpib);
        QVERIFY(win->lbedCmd->isEnabled());
        QVERIFY(win->btnMcmd_Query->isEnabled());
        QVERIFY(win->btnMcmd_Write->isEnabled());
        QVERIFY(win->btnTest->isEnabled());
    }
    // What the page must look like without a link. The port and baud controls are enabled exactly
    // when GPIB is not selected, and the address controls exactly when it is.
    void verifyOfflineState()
    {
        QVERIFY(!connected());
        QVERIFY(win->cbxModel->isEnabled());
        QVERIFY(win->btnConnect->isEnabled());
        QVERIFY(win->rdbComPort->isEnabled());
        const bool serial = !win->rdbGpib->isChecked();
        QCOMPARE(win->labPortNo->isEnabled(), serial);
        QCOMPARE(win->labBaudrate->isEnabled(), serial);
        QCOMPARE(win->cbxComNo->isEnabled(), serial);
        QCOMPARE(win->cbxBaudrate->isEnabled(), serial);
        QCOMPARE(win->labGpibAddr->isEnabled(), !serial);
        QCOMPARE(win->cbxGpibAddr->isEnabled(), !serial);
        // The command field can be edited offline too; it is the buttons that send it that are
        // locked.
        QVERIFY(win->lbedCmd->isEnabled());
        QVERIFY(!win->btnMcmd_Query->isEnabled());
        QVERIFY(!win->btnMcmd_Write->isEnabled());
        QVERIFY(!win->btnTest->isEnabled());
    }

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        // Set before any simulator starts, because they create their links under ports/ of this
        // folder and the program looks for them there.
        exeDir = tmp->path() + QLatin1Char('/');
        // The handler takes the place of the real message box, so a test isn't held up by a dialog
        // and can compare the text.
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        // Serial instruments: a KTR-720N at COM1 and COM12, a KTR-150 at COM2, a KTR-150
        // that answers its identity in capitals at COM3, a silent KTR-720N at COM4.
        const std::pair<int, QStringList> serial[] = {
            {1, {"--model", "KTR-720N"}},
            {2, {"--model", "KTR-150"}},
            {3, {"--model", "KTR-150", "--fixed-reply", "KTR-150 VERSION 1.20\\r\\n"}},
            {4, {"--model", "KTR-720N", "--silent"}},
            {12, {"--model", "KTR-720N"}},
        };
        for (const auto &s : serial) {
            // Element 1 is the model and the rest from element 2 are extra options. For COM3 that
            // gives "KTR-150" and the pair "--fixed-reply" with its text; for COM1 the options are
            // empty.
            auto sim = std::make_unique<SerialSim>(exeDir, s.first, s.second.at(1), s.second.mid(2));
            QVERIFY(sim->start());
            sims[s.first] = std::move(sim);
        }
        // Address 20: a slow instrument (every reply 300 ms late, its ibonl 400 ms long).
        board = std::make_unique<simtest::GpibBoard>(exeDir, tmp->path() + QStringLiteral("/gpib-%d.log"));
        // The kind of board depends on how the test was started, so the output records which one
        // this run used.
        qInfo("GPIB board 0: %s", qPrintable(simtest::GpibBoard::kindName(board->kind)));
        QVERIFY(board->setDevices(kGpibDevices));
    }
    void init()
    {
        boxes.clear();
        // The link's settings are reset before the window is built, because building it applies
        // the start-up profile to them. The other order would wipe the values that startUp checks.
        theLink = _comm();
        win = std::make_unique<TfrmMain>();
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
    }
    void cleanup()
    {
        // This also runs after a failed test, when the link may still be open. It is closed
        // through the button so that the next row finds the port or address free; the test of win
        // covers an init that didn't get as far as a window.
        if (win && connected())
            win->btnConnect->click();
        win.reset();
    }
    void cleanupTestCase()
    {
        // The simulators end before the temporary folder goes: tmp is the first member and so the
        // last to be destroyed.
        sims.clear();
        board.reset();
    }

    void profileTable();
    void startUp();
    void modelChange_data();
    void modelChange();
    void unknownModelText();
    void interfaceButtons_data();
    void interfaceButtons();
    void connectIdentity_data();
    void connectIdentity();
    void colours();
    void offline_data();
    void offline();
    void manualCommands_data();
    void manualCommands();
    void typedTextIsRefused_data();
    void typedTextIsRefused();
    void typedEntryIsTaken();
    void portTooltip_data();
    void portTooltip();
    void gpibControllerTooltipAndUnreachableAdapter();
    void failedIdentityExchangeRefuses();
    void clicksDuringTheIdentityCheck();
    void offlineDuringAQueryFollowsIt();
    void gpibClicksDuringAQuery_data();
    void gpibClicksDuringAQuery();
    void gpibOfflineLocksTheLinkButtons();
};

// The profile table on its own, without a window.
void TestSetup::profileTable()
{
    QCOMPARE(modelProfiles().size(), 3);
    // The match text is a piece of the expected reply, not a model name: "er" occurs in "KTR-150
    // Version 1.20".
    QCOMPARE(profileForModelText("KTR-150")->idMatch, QStringLiteral("er"));
    QCOMPARE(profileForModelText("KTR-720N")->idMatch, QStringLiteral("720"));
    QCOMPARE(profileForModelText("DVX-6480")->iFormat, QStringLiteral("0.0000"));
    // Together these two lines fix the precedence when a text names several models: DVX-6480 beats
    // KTR-720, which beats KTR-150. "KTR-720" without the N is enough to find the KTR-720N.
    QCOMPARE(profileForModelText("KTR-720 and DVX-6480")->name, QStringLiteral("DVX-6480")); // the later test wins
    QCOMPARE(profileForModelText("KTR-720 KTR-150")->name, QStringLiteral("KTR-720N"));      // tested first
    // The comparison is case-sensitive, and a text without a known model gives a null pointer,
    // which callers must be ready for.
    QVERIFY(!profileForModelText("ktr-150"));
    QVERIFY(!profileForModelText(""));
}

// Start-up leaves the KTR-150 profile applied.
void TestSetup::startUp()
{
    QCOMPARE(itemsOf(win->cbxModel), (QStringList{"KTR-150", "KTR-720N", "DVX-6480"}));
    QCOMPARE(win->cbxModel->currentText(), QStringLiteral("KTR-150"));
    QVERIFY(win->rdbComPort->isChecked() && win->rdbComPort->isEnabled());
    QVERIFY(!win->rdbUsbComPort->isEnabled());
    QVERIFY(!win->rdbGpib->isEnabled());
    // The KTR-150 has a single rate, so the list holds one entry.
    QCOMPARE(itemsOf(win->cbxBaudrate), QStringList{"2400"});
    QCOMPARE(win->cbxBaudrate->currentIndex(), 0);
    QCOMPARE(theLink.rs232_baud, 2400);
    // Mode 1 stands for a serial port, USB included, and mode 0 for GPIB.
    QCOMPARE(theLink.mode, 1);
    QCOMPARE(theLink.id_query, QStringLiteral("VERSION"));
    QCOMPARE(theLink.id_match, QStringLiteral("er"));
    QCOMPARE(commandSet, CommandSet::Legacy);
    QCOMPARE(gridLayout, 3);
    QCOMPARE(vFormat, QStringLiteral("0.00"));
    QCOMPARE(iFormat, QStringLiteral("0.000"));
    QCOMPARE(win->cbxComNo->currentText(), QStringLiteral("COM1"));
    QCOMPARE(modelBoxColour(), normalColour());
    verifyOfflineState();
    QVERIFY(boxes.isEmpty());
}

// Model changes from various interface states.
void TestSetup::modelChange_data()
{
    // The first three columns bring the page into a state, "to" is the change under test, and the
    // rest is the expected result.
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("baud"); // chosen before the change ("" none)
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("bauds");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("usbGpibEnabled");
    QTest::newRow("KTR-720N on GPIB to DVX-6480") << "KTR-720N"
                                                  << "GPIB"
                                                  << ""
                                                  << "DVX-6480" << kFiveBauds << 19200 << true;
    QTest::newRow("KTR-720N on USB to KTR-150") << "KTR-720N"
                                                << "USB"
                                                << ""
                                                << "KTR-150" << QStringList{"2400"} << 2400 << false;
    // The 9600 chosen by hand must not survive the change: the new model starts at its own default
    // of 19200, although its list has 9600 as well.
    QTest::newRow("KTR-720N on RS-232 at 9600 to DVX-6480") << "KTR-720N"
                                                            << "RS-232"
                                                            << "9600"
                                                            << "DVX-6480" << kFiveBauds << 19200 << true;
    QTest::newRow("KTR-150 to KTR-720N") << "KTR-150"
                                         << "RS-232"
                                         << ""
                                         << "KTR-720N" << kFiveBauds << 19200 << true;
    QTest::newRow("DVX-6480 on GPIB to KTR-720N") << "DVX-6480"
                                                  << "GPIB"
                                                  << ""
                                                  << "KTR-720N" << kFiveBauds << 19200 << true;
}

void TestSetup::modelChange()
{
    QFETCH(QString, from);
    QFETCH(QString, iface);
    QFETCH(QString, baud);
    QFETCH(QString, to);
    QFETCH(QStringList, bauds);
    QFETCH(int, rate);
    QFETCH(bool, usbGpibEnabled);
    // COM5 differs from the start-up entry COM1, so the later check that the port stays can't pass
    // by accident.
    choose(win->cbxComNo, "COM5");
    pick(from, iface);
    if (!baud.isEmpty())
        choose(win->cbxBaudrate, baud);
    choose(win->cbxModel, to);

    // Formats, layout and identity texts are compared with the profile itself; the baud list and
    // the rate come from the row, as they also depend on the interface.
    const ModelProfile *p = profileForModelText(to);
    // Whatever interface was in use before, a model change ends on RS-232.
    QVERIFY(win->rdbComPort->isChecked());
    QCOMPARE(win->rdbUsbComPort->isEnabled(), usbGpibEnabled);
    QCOMPARE(win->rdbGpib->isEnabled(), usbGpibEnabled);
    QVERIFY(win->cbxComNo->isEnabled() && win->cbxBaudrate->isEnabled());
    QVERIFY(!win->cbxGpibAddr->isEnabled() && !win->labGpibAddr->isEnabled());
    QCOMPARE(itemsOf(win->cbxBaudrate), bauds);
    QCOMPARE(win->cbxBaudrate->currentText(), QString::number(rate));
    QCOMPARE(theLink.rs232_baud, rate);
    QCOMPARE(theLink.mode, 1);
    QCOMPARE(win->cbxComNo->currentText(), QStringLiteral("COM5")); // the port entry stays
    QCOMPARE(commandSet, p->commandSet);
    QCOMPARE(gridLayout, p->gridLayout);
    QCOMPARE(vFormat, p->vFormat);
    QCOMPARE(iFormat, p->iFormat);
    QCOMPARE(theLink.id_query, p->idQuery);
    QCOMPARE(theLink.id_match, p->idMatch);
    QVERIFY(boxes.isEmpty());
}

// A model entry that names no profile: the box, and only steps 1 to 3 take effect.
void TestSetup::unknownModelText()
{
    // Starting from the DVX-6480 on GPIB makes leftovers visible: mode 0 and the match text "6480"
    // differ from what start-up sets.
    choose(win->cbxModel, "DVX-6480");
    win->rdbGpib->click();
    // The entry is added to the list so that it can be chosen like any other, though no profile
    // belongs to it.
    win->cbxModel->addItem("PSU-9000");
    choose(win->cbxModel, "PSU-9000");
    QCOMPARE(boxes, QStringList{"OOB-cbxModelChange():model"});
    QCOMPARE(commandSet, CommandSet::Normal);
    QCOMPARE(gridLayout, 0);
    QVERIFY(win->btnConnect->isEnabled());
    // The baud list is emptied while rs232_baud keeps 19200, so in this state the box and the
    // link's settings don't agree.
    QCOMPARE(win->cbxBaudrate->count(), 0);
    QCOMPARE(vFormat, QStringLiteral("0.000")); // the DVX-6480's stay
    QCOMPARE(theLink.id_match, QStringLiteral("6480"));
    QCOMPARE(theLink.mode, 0);
    QCOMPARE(theLink.rs232_baud, 19200);
    QVERIFY(win->rdbGpib->isChecked());
}

// The interface buttons and the baud box on the KTR-720N.
void TestSetup::interfaceButtons_data()
{
    // The actions are carried out from left to right on one window, so a later one meets the state
    // the earlier ones left.
    QTest::addColumn<QStringList>("actions"); // "USB", "RS-232", "GPIB", "baud:N"
    QTest::addColumn<QStringList>("bauds");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("mode");
    // USB brings a list with the single rate 38400. The mode stays 1, because the adapter is used
    // as a serial port.
    QTest::newRow("USB") << QStringList{"USB"} << QStringList{"38400"} << 38400 << 1;
    QTest::newRow("USB, then RS-232") << QStringList{"USB", "RS-232"} << kFiveBauds << 19200 << 1;
    // RS-232 is already selected here, so clicking it again is no change of interface and must not
    // bring back the default of 19200.
    QTest::newRow("RS-232 again keeps 9600") << QStringList{"baud:9600", "RS-232"} << kFiveBauds << 9600 << 1;
    QTest::newRow("GPIB keeps the baud list") << QStringList{"baud:4800", "GPIB"} << kFiveBauds << 4800 << 0;
}

void TestSetup::interfaceButtons()
{
    QFETCH(QStringList, actions);
    QFETCH(QStringList, bauds);
    QFETCH(int, rate);
    QFETCH(int, mode);
    choose(win->cbxModel, "KTR-720N");
    for (const QString &a : actions) {
        // Five characters are cut off, the length of "baud:", so "baud:9600" chooses "9600".
        if (a.startsWith("baud:"))
            choose(win->cbxBaudrate, a.mid(5));
        else if (a == "USB")
            win->rdbUsbComPort->click();
        else if (a == "GPIB")
            win->rdbGpib->click();
        else
            win->rdbComPort->click();
    }
    QCOMPARE(itemsOf(win->cbxBaudrate), bauds);
    QCOMPARE(win->cbxBaudrate->currentText(), QString::number(rate));
    QCOMPARE(theLink.rs232_baud, rate);
    QCOMPARE(theLink.mode, mode);
    // The USB flag follows the interface selected last; leaving USB has to clear it again.
    QCOMPARE(theLink.rs232_usb, actions.last() == "USB" ? 1 : 0);
    verifyOfflineState();
}

// Connect: the identity check over each interface, accepted or refused.
void TestSetup::connectIdentity_data()
{
    // The log column holds the complete log of the attempt, from opening the link to closing it,
    // so an extra or a missing line fails the row.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("where"); // COM entry or GPIB address entry
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("log"); // without time stamps
    const QString idn = "CORVANE,KTR-720N,SN000123,V2.01";
    QTest::newRow("KTR-150 accepts \"er\"")
        << "KTR-150"
        << "RS-232"
        << "COM2" << true << QStringList{"COM2 initial ok", "COM2 > VERSION", "COM2 < KTR-150 Version 1.20"};
    // The same instrument type, but its reply has "VERSION" in capitals. It contains no "er", so a
    // check that ignored case would wrongly accept it.
    QTest::newRow("KTR-150 refuses \"ER\"")
        << "KTR-150"
        << "RS-232"
        << "COM3" << false
        << QStringList{"COM3 initial ok", "COM3 > VERSION", "COM3 < KTR-150 VERSION 1.20", "COM3 offline ok"};
    // A port number with two digits: the part after "COM" has to be read as 12, not as 1.
    QTest::newRow("KTR-720N on COM12") << "KTR-720N"
                                       << "RS-232"
                                       << "COM12" << true
                                       << QStringList{"COM12 initial ok", "COM12 > *IDN?", "COM12 < " + idn};
    // The same simulator as on RS-232: a link ports/COM1 is used for either interface, ahead of
    // the device name the number would give.
    QTest::newRow("KTR-720N on USB") << "KTR-720N"
                                     << "USB"
                                     << "COM1" << true
                                     << QStringList{"COM1 initial ok", "COM1 > *IDN?", "COM1 < " + idn};
    QTest::newRow("KTR-720N on GPIB address 30")
        << "KTR-720N"
        << "GPIB"
        << "30" << true << QStringList{"Gpib addr#30 initial ok", "Gpib0#30 > *IDN?", "Gpib0#30 < " + idn};
    // The reply is complete and well formed, but "6480" does not occur in it. A refusal closes the
    // link again, hence the last line.
    QTest::newRow("DVX-6480 chosen, KTR-720N answers")
        << "DVX-6480"
        << "RS-232"
        << "COM1" << false << QStringList{"COM1 initial ok", "COM1 > *IDN?", "COM1 < " + idn, "COM1 offline ok"};
    // Silence is logged as an empty reply, not as an error. The empty text contains no match, so
    // the link is refused like one with a wrong identity.
    QTest::newRow("silent instrument") << "KTR-720N"
                                       << "RS-232"
                                       << "COM4" << false
                                       << QStringList{"COM4 initial ok", "COM4 > *IDN?", "COM4 < ", "COM4 offline ok"};
    QTest::newRow("KTR-720N chosen, DVX-6480 answers on GPIB")
        << "KTR-720N"
        << "GPIB"
        << "7" << false
        << QStringList{"Gpib addr#7 initial ok", "Gpib0#7 > *IDN?", "Gpib0#7 < CORVANE,DVX-6480,SN004807,V1.10",
                       "Gpib addr#7 offline ok"};
    if (board->adapter()) // no write handshake: the read finds nobody, and the adapter tried is named
        QTest::newRow("no instrument at address 9")
            << "KTR-720N"
            << "GPIB"
            << "9" << false
            << QStringList{"Gpib addr#9 initial ok", "Gpib0#9 > *IDN?", "ibrd error",
                           "Gpib addr#9 (" + board->busLabel() + "): no answer", "Gpib addr#9 offline ok"};
    else
        QTest::newRow("no instrument at address 9")
            << "KTR-720N"
            << "GPIB"
            << "9" << false
            << QStringList{"Gpib addr#9 initial ok", "Gpib0#9 > *IDN?", "ibwrt error", "Gpib addr#9 offline ok"};
    // There is no link for COM40, so the device name is derived from the number, which counts from
    // 1 while the devices count from 0: COM40 is ttyS39. Nothing was opened, so there is no
    // "offline ok" line.
    QTest::newRow("no device: open fails")
        << "KTR-720N"
        << "RS-232"
        << "COM40" << false << QStringList{"COM40 initial fail (-21)", "COM40 (/dev/ttyS39): no such device"};
}

void TestSetup::connectIdentity()
{
    QFETCH(QString, model);
    QFETCH(QString, iface);
    QFETCH(QString, where);
    QFETCH(bool, accepted);
    QFETCH(QStringList, log);
    pick(model, iface);
    const bool gpib = iface == "GPIB";
    // This comes after pick, since the box for the port or the address is enabled by the interface
    // chosen there.
    choose(gpib ? win->cbxGpibAddr : win->cbxComNo, where);
    win->btnConnect->click();

    // The window is new in each row, so its whole log belongs to this one attempt.
    QCOMPARE(unstampedLog(), log);
    if (gpib) {
        QCOMPARE(theLink.mode, 0);
        QCOMPARE(theLink.gpib_addr, where.toInt());
    } else {
        QCOMPARE(theLink.mode, 1);
        // The first three characters are "COM"; "COM12" gives 12.
        QCOMPARE(theLink.rs232_port, where.mid(3).toInt());
    }
    QCOMPARE(theLink.rs232_usb, iface == "USB" ? 1 : 0);
    if (accepted) {
        verifyConnectedState(gpib);
        QCOMPARE(theLink.term, gpib ? 0 : 1);
        // The query must also have arrived at the instrument, not merely in the log. A serial
        // simulator has served earlier rows, so its last command counts; address 30 is used by one
        // row, where the first command is the one sent by Connect.
        if (gpib)
            QCOMPARE(gpibReceived(where.toInt()).value(0), theLink.id_query);
        else
            QCOMPARE(sims.at(where.mid(3).toInt())->commands().last(), theLink.id_query);
    } else {
        verifyOfflineState();
        // The first line tells the two kinds of failure apart: the link could not be opened, or it
        // was opened and the identity was refused.
        const bool opened = log.first().endsWith(QLatin1String(" initial ok"));
        // Red means that an instrument was asked and did not prove to be the chosen model. If the
        // port didn't open, nothing was learned about the model and the colour stays normal.
        QCOMPARE(modelBoxColour(), opened ? kRed : normalColour());
        QCOMPARE(win->rdbUsbComPort->isEnabled(), model != "KTR-150");
        QCOMPARE(win->rdbGpib->isEnabled(), model != "KTR-150");
    }
    QVERIFY(boxes.isEmpty());
}

// A KTR-150 ("er" in its identity) on a port that hangs up after its first command:
// the failure text names an error, yet the exchange failed, so Connect refuses.
void TestSetup::failedIdentityExchangeRefuses()
{
    // COM5 has no shared simulator, so this one, which hangs up, can live inside the test without
    // disturbing the others.
    SerialSim sim(exeDir, 5, QStringLiteral("KTR-150"), {"--hangup-after", "1"});
    QVERIFY(sim.start());
    pick("KTR-150", "RS-232");
    choose(win->cbxComNo, "COM5");
    win->btnConnect->click();
    const QStringList log = unstampedLog();
    // The number of lines is checked first, because the lines below access entries up to index 3.
    QCOMPARE(log.size(), 4);
    QCOMPARE(log.mid(0, 2), (QStringList{"COM5 initial ok", "COM5 > VERSION"}));
    // The second half keeps the test meaningful: "error" contains "er", so a check of the text
    // alone would accept the failure as an identity. If the message lost those letters, this test
    // would no longer prove anything.
    QVERIFY2(log.at(2).startsWith("COM5 error: ") && log.at(2).contains(theLink.id_match), qPrintable(log.at(2)));
    QCOMPARE(log.at(3), QStringLiteral("COM5 offline ok"));
    verifyOfflineState();
    QCOMPARE(win->btnConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(modelBoxColour(), kRed);
    QVERIFY(boxes.isEmpty());
}

// Red after a refused identity, through model changes; lime once connected; normal
// after Offline.
void TestSetup::colours()
{
    pick("DVX-6480", "RS-232");
    choose(win->cbxComNo, "COM1"); // a KTR-720N answers there
    win->btnConnect->click();
    QCOMPARE(modelBoxColour(), kRed);
    QCOMPARE(unstampedLog().last(), QStringLiteral("COM1 offline ok"));
    // Choosing another model is not a successful check, so the red of the refusal stays until
    // Connect has a result.
    choose(win->cbxModel, "KTR-720N");
    QCOMPARE(modelBoxColour(), kRed);
    win->btnConnect->click();
    QVERIFY(connected());
    QCOMPARE(modelBoxColour(), kLime);
    // The box is disabled while connected and is then painted with the disabled colours, so lime
    // has to be set in that group as well or the operator wouldn't see it.
    QCOMPARE(win->cbxModel->palette().color(QPalette::Disabled, QPalette::Base), kLime); // as shown, disabled
    win->btnConnect->click();
    QVERIFY(!connected());
    QCOMPARE(modelBoxColour(), normalColour());
    QCOMPARE(unstampedLog().last(), QStringLiteral("COM1 offline ok"));
}

// Offline on the KTR-720N gives the interface back with its default baud rate.
void TestSetup::offline_data()
{
    // The last two columns describe the page after Offline, not during the connection.
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("baud");  // chosen before Connect ("" none)
    QTest::addColumn<QString>("where"); // COM or address entry
    QTest::addColumn<QStringList>("bauds");
    QTest::addColumn<int>("rate");
    // A rate other than the default is used for the connection, so the row shows that Offline goes
    // back to 19200 instead of keeping 9600.
    QTest::newRow("RS-232 at 9600") << "RS-232"
                                    << "9600"
                                    << "COM12" << kFiveBauds << 19200;
    QTest::newRow("USB") << "USB"
                         << ""
                         << "COM1" << QStringList{"38400"} << 38400;
    QTest::newRow("GPIB address 5") << "GPIB"
                                    << ""
                                    << "5" << kFiveBauds << 19200;
}

void TestSetup::offline()
{
    QFETCH(QString, iface);
    QFETCH(QString, baud);
    QFETCH(QString, where);
    QFETCH(QStringList, bauds);
    QFETCH(int, rate);
    pick("KTR-720N", iface);
    const bool gpib = iface == "GPIB";
    if (!baud.isEmpty())
        choose(win->cbxBaudrate, baud);
    choose(gpib ? win->cbxGpibAddr : win->cbxComNo, where);
    // The address box is disabled on a serial interface, so choose() would fail on it and the
    // index is set directly. Index 16 is address 17, as the entries start at 1.
    if (!gpib)
        win->cbxGpibAddr->setCurrentIndex(16); // "17": the other box's entry comes back too
    win->btnConnect->click();
    QVERIFY(connected());
    // While connected the link runs at the chosen rate; the return to the default belongs to
    // Offline and must not come earlier.
    if (!baud.isEmpty())
        QCOMPARE(theLink.rs232_baud, baud.toInt());
    win->btnConnect->click();

    QVERIFY(!connected());
    QCOMPARE(win->rdbComPort->isChecked(), iface == "RS-232");
    QCOMPARE(win->rdbUsbComPort->isChecked(), iface == "USB");
    QCOMPARE(win->rdbGpib->isChecked(), gpib);
    QCOMPARE(theLink.mode, gpib ? 0 : 1);
    QCOMPARE(itemsOf(win->cbxBaudrate), bauds);
    QCOMPARE(win->cbxBaudrate->currentText(), QString::number(rate));
    QCOMPARE(theLink.rs232_baud, rate);
    // Both boxes keep their entries: the one that was used, and the one that belonged to the other
    // interface.
    QCOMPARE((gpib ? win->cbxGpibAddr : win->cbxComNo)->currentText(), where);
    if (!gpib)
        QCOMPARE(win->cbxGpibAddr->currentText(), QStringLiteral("17"));
    QCOMPARE(modelBoxColour(), normalColour());
    verifyOfflineState();
    QCOMPARE(unstampedLog().last(),
             gpib ? QStringLiteral("Gpib addr#5 offline ok") : "COM" + where.mid(3) + " offline ok");
    QVERIFY(boxes.isEmpty());
}

// Query and Write of a command framed by blanks: the trimmed command goes out.
void TestSetup::manualCommands_data()
{
    QTest::addColumn<QString>("iface");
    QTest::addColumn<bool>("query");
    QTest::addColumn<QStringList>("log");
    const QString idn = "CORVANE,KTR-720N,SN000123,V2.01";
    // A Query logs the command and the reply, a Write the command alone.
    QTest::newRow("Query over RS-232") << "RS-232" << true << QStringList{"COM1 > *IDN?", "COM1 < " + idn};
    QTest::newRow("Write over RS-232") << "RS-232" << false << QStringList{"COM1 > *IDN?"};
    QTest::newRow("Query over GPIB") << "GPIB" << true << QStringList{"Gpib0#12 > *IDN?", "Gpib0#12 < " + idn};
    QTest::newRow("Write over GPIB") << "GPIB" << false << QStringList{"Gpib0#12 > *IDN?"};
}

void TestSetup::manualCommands()
{
    QFETCH(QString, iface);
    QFETCH(bool, query);
    QFETCH(QStringList, log);
    pick("KTR-720N", iface);
    choose(iface == "GPIB" ? win->cbxGpibAddr : win->cbxComNo, iface == "GPIB" ? "12" : "COM1");
    win->btnConnect->click();
    QVERIFY(connected());
    // Empties the log, so that the lines of Connect don't appear in the comparison below.
    showMsg(QString(), -1);
    // The identity query of Connect is in this file too. Once it is removed, what gpibReceived
    // reads comes from the click under test.
    QFile::remove(tmp->path() + "/gpib-12.log");
    // A serial simulator's history can't be cut, so its length is remembered and the commands
    // after it are compared.
    const int before = sims.at(1)->commands().size();
    // The blanks must show up neither in the log nor at the instrument, and both are checked
    // below.
    win->lbedCmd->setText(" *IDN? ");
    (query ? win->btnMcmd_Query : win->btnMcmd_Write)->click();
    QCOMPARE(unstampedLog(), log);
    // A GPIB adapter passes a write on a moment after it returns.
    QTRY_COMPARE(iface == "GPIB" ? gpibReceived(12) : sims.at(1)->commands().mid(before), QStringList{"*IDN?"});
}

// Connect takes only entries of the lists: other text in the boxes the interface uses
// is refused with a box naming the control; nothing is opened, no entry is added.
void TestSetup::typedTextIsRefused_data()
{
    // The box column holds an object name, by which the test finds the widget in the window.
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("message");
    QTest::newRow("port") << "RS-232"
                          << "cbxComNo"
                          << "COM99" << true
                          << "Port No: \"COM99\" is not one of the entries of the list. Choose an entry.";
    // A blank inside the name is enough for a refusal; the text is not tidied up into "COM1".
    // Without Enter the edit isn't finished, yet Connect has to judge the text as it stands.
    QTest::newRow("USB port, Enter not pressed")
        << "USB"
        << "cbxComNo"
        << "COM 1" << false << "Port No: \"COM 1\" is not one of the entries of the list. Choose an entry.";
    QTest::newRow("baud rate") << "RS-232"
                               << "cbxBaudrate"
                               << "9601" << true
                               << "Baud rate: \"9601\" is not one of the entries of the list. Choose an entry.";
    QTest::newRow("address") << "GPIB"
                             << "cbxGpibAddr"
                             << "31" << true
                             << "Address: \"31\" is not one of the entries of the list. Choose an entry.";
    // An emptied box is refused as well, and must not fall back to the entry that was chosen
    // before.
    QTest::newRow("address deleted") << "GPIB"
                                     << "cbxGpibAddr"
                                     << "" << false
                                     << "Address: \"\" is not one of the entries of the list. Choose an entry.";
}

void TestSetup::typedTextIsRefused()
{
    QFETCH(QString, iface);
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(bool, enter);
    QFETCH(QString, message);
    pick("KTR-720N", iface);
    auto *combo = win->findChild<QComboBox *>(box);
    QVERIFY(combo);
    // An editable combo box normally adds typed text to its list when Enter is pressed. The
    // entries are noted here to show that this doesn't happen, since an added entry would make the
    // bad text pass as valid.
    const QStringList entries = itemsOf(combo);
    const int rate = theLink.rs232_baud;
    type(combo, text, enter);
    // Makes sure that the text is really in the box and wasn't corrected or dropped while typing;
    // otherwise the refusal below would be about something else.
    QCOMPARE(combo->currentText(), text);
    win->btnConnect->click();
    QCOMPARE(boxes, QStringList{message});
    // An empty log shows that the refusal came before any attempt to open the link.
    QCOMPARE(logLines(), QStringList{});
    QCOMPARE(itemsOf(combo), entries);
    QCOMPARE(theLink.rs232_baud, rate);
    QCOMPARE(modelBoxColour(), normalColour());
    verifyOfflineState();
}

// Text that names an entry is that entry: typed "COM12" and "9600" are used.
void TestSetup::typedEntryIsTaken()
{
    pick("KTR-720N", "RS-232");
    // This changes the text but not the current index, which still points at COM1. Connect has to
    // go by the text.
    win->cbxComNo->setEditText("COM12"); // typed, not chosen from the list
    win->cbxBaudrate->setEditText("9600");
    win->btnConnect->click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(connected());
    QCOMPARE(theLink.rs232_port, 12);
    QCOMPARE(theLink.rs232_baud, 9600);
    // Connect moved the index to the entry that was typed: COM12 is the twelfth entry and so index
    // 11.
    QCOMPARE(win->cbxComNo->currentIndex(), 11);
}

// The port box tells which device the entry reaches.
void TestSetup::portTooltip_data()
{
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("tip"); // "@" stands for exeDir, "*" for the terminal's name
    QTest::newRow("simulator link") << "RS-232"
                                    << "COM12"
                                    << "COM12 reaches @ports/COM12 \u2192 *";
    // Without a link the number gives the device, counted from 0: COM7 is ttyS6 on RS-232 and
    // ttyUSB6 on USB.
    QTest::newRow("RS-232 device") << "RS-232"
                                   << "COM7"
                                   << "COM7 reaches /dev/ttyS6";
    QTest::newRow("USB device") << "USB"
                                << "COM7"
                                << "COM7 reaches /dev/ttyUSB6";
}

void TestSetup::portTooltip()
{
    QFETCH(QString, iface);
    QFETCH(QString, entry);
    QFETCH(QString, tip);
    pick("KTR-720N", iface);
    choose(win->cbxComNo, entry);
    // The folder's name isn't known until the test runs, so the rows carry a placeholder for it.
    tip.replace("@", exeDir);
    // The pointer rests on the box's text field; the help event goes up to the box.
    QLineEdit *field = win->cbxComNo->lineEdit();
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    // sendEvent delivers at once, without the delay of a real pointer, so the tooltip can be read
    // on the next line.
    QApplication::sendEvent(field, &hover);
    const QString shown = win->cbxComNo->toolTip();
    QToolTip::hideText();
    // The number of the pseudo-terminal differs from run to run. The star is cut off, and the text
    // has to go on with "/dev/pts/" and any number.
    if (tip.endsWith("*")) {
        QVERIFY2(shown.startsWith(tip.chopped(1) + "/dev/pts/"), qPrintable(shown));
    } else {
        // The third word of the tip is the path: "COM7 reaches /dev/ttyS6" gives "/dev/ttyS6".
        // Whether it exists depends on the machine, so the expected ending is decided here.
        const QString path = tip.section(' ', 2, 2);
        if (!QFileInfo::exists(path))
            tip += " (not present)";
        QCOMPARE(shown, tip);
    }
}

// While the identity reply is awaited the link's settings cannot change and a second
// Connect click is not taken; a refusal gives the controls back.
void TestSetup::clicksDuringTheIdentityCheck()
{
    pick("DVX-6480", "RS-232");
    choose(win->cbxComNo, "COM1"); // a KTR-720N: refused
    QStringList lockedDuring;
    // The timer fires while the click on Connect below is still waiting for the reply and handling
    // events. That is how a test on one thread can look at the page in the middle of the exchange.
    QTimer::singleShot(50, this, [&] {
        for (QWidget *w : std::initializer_list<QWidget *>{win->cbxModel, win->rdbComPort, win->rdbUsbComPort,
                                                           win->rdbGpib, win->cbxComNo, win->cbxBaudrate})
            if (!w->isEnabled())
                lockedDuring << w->objectName();
        // A second click at this moment must have no effect. If it were taken, the log would show
        // another attempt or an early "offline ok".
        win->btnConnect->click();
    });
    win->btnConnect->click();
    // The names come in the order of the loop above, and a control that stayed enabled would be
    // missing from the list.
    QCOMPARE(lockedDuring,
             (QStringList{"cbxModel", "rdbComPort", "rdbUsbComPort", "rdbGpib", "cbxComNo", "cbxBaudrate"}));
    QCOMPARE(unstampedLog(), (QStringList{"COM1 initial ok", "COM1 > *IDN?", "COM1 < CORVANE,KTR-720N,SN000123,V2.01",
                                          "COM1 offline ok"}));
    QCOMPARE(modelBoxColour(), kRed);
    verifyOfflineState();
    QVERIFY(win->rdbUsbComPort->isEnabled() && win->rdbGpib->isEnabled());
}

// Offline clicked while a Query waits for its reply: the Query ends first.
void TestSetup::offlineDuringAQueryFollowsIt()
{
    pick("KTR-720N", "RS-232");
    choose(win->cbxComNo, "COM1");
    win->btnConnect->click();
    QVERIFY(connected());
    showMsg(QString(), -1);
    // Arrives while the Query below waits. The link must not be closed under it, so the reply has
    // to be logged before "offline ok".
    QTimer::singleShot(50, this, [&] { win->btnConnect->click(); });
    win->btnMcmd_Query->click();
    QCOMPARE(unstampedLog(),
             (QStringList{"COM1 > *IDN?", "COM1 < CORVANE,KTR-720N,SN000123,V2.01", "COM1 offline ok"}));
    verifyOfflineState();
}

// The address box's tooltip names the controller that board 0 is; an adapter that cannot
// be reached fails Connect as a missing library does, and the next line says why.
void TestSetup::gpibControllerTooltipAndUnreachableAdapter()
{
    pick("KTR-720N", "GPIB");
    QLineEdit *field = win->cbxGpibAddr->lineEdit();
    QHelpEvent hover(QEvent::ToolTip, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(field, &hover);
    const QString shown = win->cbxGpibAddr->toolTip();
    QToolTip::hideText();
    // The expected text depends on the kind of board this run uses. Parts that change between
    // runs, the terminal's number and the TCP port, are left out by comparing the beginning of the
    // text.
    switch (board->kind) {
    case simtest::GpibBoard::Library:
        QCOMPARE(shown, QStringLiteral("Gpib0: the GPIB library (libgpib.so.0)"));
        break;
    case simtest::GpibBoard::AdapterPty:
        QVERIFY2(shown.startsWith("Gpib0: a USB GPIB adapter on " + exeDir + "ports/GPIB0 \u2192 " + exeDir
                                  + "gpib-adapter-tty \u2192 /dev/pts/"),
                 qPrintable(shown));
        break;
    case simtest::GpibBoard::AdapterTcp:
        QVERIFY2(shown.startsWith("Gpib0: an Ethernet GPIB adapter at 127.0.0.1:") && shown.endsWith(" (ports/GPIB0)"),
                 qPrintable(shown));
        break;
    }
    // The rest is about an adapter that can't be reached, and the library has none to unplug.
    if (!board->adapter())
        return;
    board->stop(); // unplugged
    choose(win->cbxGpibAddr, "12");
    win->btnConnect->click();
    const QStringList log = unstampedLog();
    // Two lines, the failure code and the reason. The link wasn't opened, so no "offline ok"
    // follows, and the size is checked before the lines are accessed.
    QCOMPARE(log.size(), 2);
    QCOMPARE(log.at(0), QStringLiteral("Gpib addr#12 initial fail (-11)"));
    QVERIFY2(log.at(1).startsWith(QStringLiteral("GPIB adapter ")), qPrintable(log.at(1)));
    verifyOfflineState();
    QVERIFY(boxes.isEmpty());
    // Brings the board back with its instruments, as the tests that follow need addresses on it.
    QVERIFY(board->setDevices(kGpibDevices));
}

// Clicks while a Query over GPIB waits for its slow reply (300 ms): inside the exchange's
// first short wait (at 0 ms) and inside the wait for the driver (later), one nested in
// the other. Each is carried out after the exchange it arrived in, in the order of the
// clicks; no exchange is cut into and nothing is freed under a waiting exchange.
void TestSetup::gpibClicksDuringAQuery_data()
{
    // The time counts from just before the Query that each row starts with. A command may contain
    // blanks and semicolons, but no colon, as that separates the fields.
    QTest::addColumn<QStringList>("clicks"); // "ms:Query:command", "ms:Write:command", "ms:Offline"
    QTest::addColumn<QStringList>("log");
    const QString idn = "CORVANE,KTR-720N,SN000123,V2.01";
    // The Query that is interrupted. Its two lines stand together at the start of each expected
    // log, so a click that cut into it would show up between them.
    const QStringList first{"Gpib0#20 > *IDN?", "Gpib0#20 < " + idn};
    QTest::newRow("Query in the first short wait")
        << QStringList{"0:Query:VOUT1?;"} << first + QStringList{"Gpib0#20 > VOUT1?;", "Gpib0#20 < 0.00V"};
    QTest::newRow("two Queries 100 ms apart")
        << QStringList{"100:Query:VOUT1?;"} << first + QStringList{"Gpib0#20 > VOUT1?;", "Gpib0#20 < 0.00V"};
    QTest::newRow("three Queries, each inside the one before")
        << QStringList{"100:Query:VOUT1?;", "200:Query:IOUT1?;"}
        << first + QStringList{"Gpib0#20 > VOUT1?;", "Gpib0#20 < 0.00V", "Gpib0#20 > IOUT1?;", "Gpib0#20 < 0.000A"};
    // The answer 2.00V proves the order: had the Query overtaken the Write, output 2 would not yet
    // have been set to 2 V.
    QTest::newRow("Write, then a Query") << QStringList{"100:Write:VSET2 2;ISET2 1;OUT2 1", "150:Query:VOUT2?;"}
                                         << first
                                                + QStringList{"Gpib0#20 > VSET2 2;ISET2 1;OUT2 1", "Gpib0#20 > VOUT2?;",
                                                              "Gpib0#20 < 2.00V"};
    QTest::newRow("Offline") << QStringList{"100:Offline"} << first + QStringList{"Gpib addr#20 offline ok"};
    QTest::newRow("a Query, then Offline")
        << QStringList{"100:Query:VOUT1?;", "200:Offline"}
        << first + QStringList{"Gpib0#20 > VOUT1?;", "Gpib0#20 < 0.00V", "Gpib addr#20 offline ok"};
}

void TestSetup::gpibClicksDuringAQuery()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, log);
    pick("KTR-720N", "GPIB");
    choose(win->cbxGpibAddr, "20");
    win->btnConnect->click();
    QVERIFY(connected());
    showMsg(QString(), -1);
    QFile::remove(tmp->path() + "/gpib-20.log");
    // What the instrument has to receive, in this order. Offline adds nothing, because it sends no
    // command.
    QStringList sent{"*IDN?"};
    int handled = 0;
    for (const QString &c : clicks) {
        const int ms = c.section(':', 0, 0).toInt();
        const QString what = c.section(':', 1, 1);
        // Takes all from the third field on; "100:Offline" has none and gives an empty text.
        const QString cmd = c.section(':', 2);
        if (what != "Offline")
            sent << cmd;
        // The command is copied into the lambda because the loop's variables are gone when the
        // timer fires. The counter can be taken by reference, as the Query below returns after the
        // clicks.
        QTimer::singleShot(ms, this, [this, what, cmd, &handled] {
            ++handled;
            if (what == "Offline") {
                win->btnConnect->click();
                return;
            }
            // The field is overwritten while an earlier exchange is still running, so each click
            // has to take its command at the moment it arrives. Otherwise the instrument would
            // receive the last text several times.
            win->lbedCmd->setText(cmd);
            (what == "Query" ? win->btnMcmd_Query : win->btnMcmd_Write)->click();
        });
    }
    win->lbedCmd->setText("*IDN?");
    win->btnMcmd_Query->click(); // returns once every click inside it is carried out
    // Without this count, a timer that fired too late would simply leave its lines out, and the
    // failure would be harder to explain.
    QCOMPARE(handled, clicks.size());
    QCOMPARE(unstampedLog(), log);
    QCOMPARE(gpibReceived(20), sent);
    // Rows that end with Offline leave the page offline; in the others the link must have survived
    // the nested clicks.
    if (log.last().endsWith("offline ok"))
        verifyOfflineState();
    else
        verifyConnectedState(true);
    QVERIFY(boxes.isEmpty());
}

// Offline over GPIB waits for the driver's ibonl (400 ms here), handling events: Query,
// Write and Test are locked meanwhile, so no click runs an exchange on the released
// descriptor; afterwards the page is offline as usual.
void TestSetup::gpibOfflineLocksTheLinkButtons()
{
    pick("KTR-720N", "GPIB");
    choose(win->cbxGpibAddr, "20");
    win->btnConnect->click();
    QVERIFY(connected());
    showMsg(QString(), -1);
    QFile::remove(tmp->path() + "/gpib-20.log");
    // The list starts with an entry that the timer clears. If the timer didn't fire during
    // Offline, the entry stays and the comparison with an empty list fails, so the test can't pass
    // without having looked.
    QStringList enabledDuring{"(not looked at)"};
    // 150 ms lies well inside the 400 ms that the instrument at address 20 takes for its ibonl.
    QTimer::singleShot(150, this, [&] {
        enabledDuring.clear();
        for (QPushButton *b : {win->btnMcmd_Query, win->btnMcmd_Write, win->btnTest}) {
            if (b->isEnabled())
                enabledDuring << b->objectName();
            // The click is tried even on a locked button, so that the log and the instrument's
            // file show that nothing came of it.
            b->click();
        }
    });
    win->btnConnect->click();
    QCOMPARE(enabledDuring, QStringList());
    QCOMPARE(unstampedLog(), QStringList{"Gpib addr#20 offline ok"});
    // Nothing reached the instrument after its file was removed, neither from the clicks nor from
    // Offline itself.
    QCOMPARE(gpibReceived(20), QStringList());
    verifyOfflineState();
    QVERIFY(boxes.isEmpty());
}

// The tests use real widgets, so unlike the tooltip test they need a full QApplication.
QTEST_MAIN(TestSetup)
#include "test_setup.moc"
