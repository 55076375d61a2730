/*
 * Builds the main window of a DC power supply program in code, with fixed pixel positions, and
 * ties its start, clock and closing together. The constructor first creates all controls through
 * buildControls, because the later steps work on the member pointers set there; then it attaches
 * the logs, binds the handlers and lets FormCreate prepare the folders, lists, font and final
 * size. The two script dialogs are only described at the start and are built when first used.
 * While a run is timed, Timer1 refreshes the clock in the status bar from the shared startTime.
 * Closing asks first whether the run allows it.
 */
#include "ui/Main.h"

#include "core/globals.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/readings.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

namespace {

const QColor kNavy(0, 0, 128);
const QColor kMaroon(128, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kCream(255, 251, 240);
const QColor kMoneyGreen(192, 220, 192);
// Default family for pxFont. Where it isn't installed Qt substitutes another, so the window still
// opens but its texts may have other widths.
const QString kUiFont = QStringLiteral("Bitstream Vera Sans");

// Gives a control its object name and its fixed place, measured from the parent's top left corner.
// It returns the same pointer with its own type, so a control can be created, placed and stored in
// one expression. The name is what findChild looks for, so it should match the member.
template <typename W>
W *place(W *w, const char *name, int x, int y, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

// Sizes are in pixels, not points, because the controls have fixed pixel sizes: text in points
// would grow with the screen's resolution and no longer fit.
QFont pxFont(int px, bool bold = false, const QString &family = kUiFont)
{
    QFont f(family);
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

// Sets three palette roles because widgets take their text colour from different ones: labels from
// WindowText, edit fields from Text and buttons from ButtonText. One helper then serves all kinds.
void setTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// Colours the background of an edit field. It starts from the widget's current palette, as
// setTextColor does, so the two can be called in either order without undoing each other.
void setBaseColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Base, c);
    w->setPalette(p);
}

// The box is editable, so its text can differ from all its entries. Code that needs what the user
// typed must read the text, not the current index.
QComboBox *comboBox(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *box = place(new QComboBox(parent), name, x, y, w, h);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert); // typed text never adds entries
    return box;
}

// Read-only output field. Long lines aren't wrapped, the vertical scroll bar is always there so
// the text area keeps its width, and no undo history is kept for text the program writes.
QPlainTextEdit *memo(QWidget *parent, const char *name, int x, int y, int w, int h)
{
    auto *m = place(new QPlainTextEdit(parent), name, x, y, w, h);
    m->setReadOnly(true);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setUndoRedoEnabled(false);
    return m;
}

QScrollBar *hBar(QWidget *parent, const char *name, int x, int y, int min, int max, int pos, int large)
{
    auto *b = place(new QScrollBar(Qt::Horizontal, parent), name, x, y, 129, 9);
    // The range must come before the value. A new scroll bar ends at 99, so a start position of
    // 300 set first would be cut to 99.
    b->setRange(min, max);
    b->setValue(pos);
    b->setSingleStep(1);
    b->setPageStep(large);
    return b;
}

// The label doesn't grow with its text, and what doesn't fit is cut off. Labels whose text changes
// later are therefore made wider after this call.
QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h)
{
    auto *l = place(new QLabel(text, parent), name, x, y, w, h);
    return l;
}

// Draws the icon at run time, a yellow bolt on a navy plate, so no image file has to be found at
// the start.
QIcon appIcon()
{
    QPixmap pm(32, 32);
    // A new pixmap has undefined contents, so without this the corners outside the plate could
    // show anything.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kNavy);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(2, 4, 28, 24, 4, 4);
    p.setBrush(QColor(255, 255, 0));
    QPolygon bolt;
    bolt << QPoint(18, 7) << QPoint(10, 17) << QPoint(15, 17) << QPoint(13, 25) << QPoint(22, 14) << QPoint(17, 14);
    p.drawPolygon(bolt);
    return QIcon(pm);
}

} // namespace

// Only stores the function; nothing is built here. A builder set after the dialog exists has no
// effect, because get builds only while there is none.
void TLazyFileDialog::setBuilder(std::function<QFileDialog *()> b) { build = std::move(b); }

// Works before and after the dialog is built: the folder is kept for get to apply, and a dialog
// that already exists is changed at once.
void TLazyFileDialog::setInitialDirectory(const QString &dir)
{
    initialDir = dir;
    if (dialog)
        dialog->setDirectory(dir);
}

// Builds the dialog on the first call and returns the same one from then on. Without a builder the
// result is null, and if the builder itself returns null the next call tries again. This object
// doesn't delete the dialog; its parent widget, given by the builder, does.
QFileDialog *TLazyFileDialog::get() const
{
    if (!dialog && build) {
        dialog = build();
        // A null folder means none was ever set; the dialog then keeps Qt's own start folder.
        if (dialog && !initialDir.isNull())
            dialog->setDirectory(initialDir);
    }
    return dialog;
}

QString mainWindowCaption() { return QStringLiteral("Corvane DC Power Supply "); }

// Centres a window in the usable area of a screen. The area's own left and top are added, since
// they aren't 0 beside a panel or on a second screen. A window larger than the area would get a
// negative offset; qMax turns it into 0, so the top left corner stays in view and only the right
// or bottom edge runs out.
QPoint centredTopLeft(const QSize &size, const QRect &available)
{
    const int x = available.left() + qMax(0, (available.width() - size.width()) / 2);
    const int y = available.top() + qMax(0, (available.height() - size.height()) / 2);
    return QPoint(x, y);
}

// The window built last, or null when that one is gone. It doesn't own the window.
TfrmMain *frmMain = nullptr;

// The order of the steps matters. attachLogs and the Timer1 connection need controls that exist,
// and the window is centred last because the position depends on the size FormCreate sets.
TfrmMain::TfrmMain(QWidget *parent) : QMainWindow(parent)
{
    // Set before anything else, so code called during the construction can already reach the
    // window through it.
    frmMain = this;
    seams::installWidgetMessageBox();
    setObjectName(QStringLiteral("frmMain"));
    buildControls();
    attachLogs(mmSysMsg, mmOut, {sbMainPanel0});
    // With this as the context object the connection ends when the window is destroyed, so a late
    // timeout can't call into a deleted window.
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(Timer1); });
    bindSetupHandlers();
    bindProcedureHandlers();
    bindRunHandlers();
    FormCreate(this);
    bindLimits();
    bindKeys();
    // In the centre of the screen, with the size FormCreate gave.
    if (QScreen *s = screen())
        move(centredTopLeft(frameGeometry().size(), s->availableGeometry()));
}

// Clears the global pointer only if it still means this window. If another one was built later,
// the pointer belongs to that one and must stay.
TfrmMain::~TfrmMain()
{
    if (frmMain == this)
        frmMain = nullptr;
}

// Creates the frame of the window first and fills the pages afterwards, since the fill functions
// use the page widgets as parents. No handlers are bound yet, so the values set here don't trigger
// any of them.
void TfrmMain::buildControls()
{
    setWindowTitle(mainWindowCaption());
    setWindowIcon(appIcon());
    // Controls without a font of their own inherit this one.
    setFont(pxFont(13));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("frmMainClient"));
    setCentralWidget(central);
    // Only a first size; FormCreate sets the final one from the size of the page control.
    resize(820, 578 + 19);

    pcMain = place(new QTabWidget(central), "pcMain", 0, 0, 817, 553);
    // Created without a parent, because addTab below hands the page over to the tab widget, which
    // then deletes it.
    pcMain_shCommSetup = new QWidget();
    pcMain_shCommSetup->setObjectName(QStringLiteral("pcMain_shCommSetup"));
    pcMain_shTestProcedureSetup = new QWidget();
    pcMain_shTestProcedureSetup->setObjectName(QStringLiteral("pcMain_shTestProcedureSetup"));
    pcMain->addTab(pcMain_shCommSetup,
                   QStringLiteral("          ") + QChar(0x25C6) + QStringLiteral("Communication Setting         "));
    pcMain->addTab(pcMain_shTestProcedureSetup,
                   QStringLiteral("          ") + QChar(0x25C6) + QStringLiteral("Test Procedure Setting          "));
    pcMain_shReadings = new TReadingsPage();
    pcMain->addTab(pcMain_shReadings, TReadingsPage::tabText());

    buildSetupPage();
    buildProcedurePage();
    buildOutsidePageControl(central);
}

// Page 1: the instrument, its interface and a command to send.
void TfrmMain::buildSetupPage()
{
    QWidget *p1 = pcMain_shCommSetup;
    gbxCommSetup = place(new QGroupBox(p1), "gbxCommSetup", 0, 0, 793, 185);
    Label1 = label(gbxCommSetup, "Label1", QStringLiteral("Device"), 16, 24, 57, 15);
    // Stays empty here; the entries are added later in the construction.
    cbxModel = comboBox(gbxCommSetup, "cbxModel", 72, 24, 553, 23);
    cbxModel->setFont(pxFont(13, true));
    setTextColor(cbxModel, kNavy);
    btnConnect = place(new QPushButton(QStringLiteral("Connect"), gbxCommSetup), "btnConnect", 632, 24, 153, 23);
    btnConnect->setFont(pxFont(12, true));
    gbxInterface = place(new QGroupBox(QStringLiteral("Mode"), gbxCommSetup), "gbxInterface", 8, 48, 777, 129);
    rdbComPort =
        place(new QRadioButton(QStringLiteral("RS-232 COM Port"), gbxInterface), "rdbComPort", 24, 32, 169, 17);
    rdbUsbComPort =
        place(new QRadioButton(QStringLiteral("USB COM Port"), gbxInterface), "rdbUsbComPort", 216, 32, 169, 17);
    rdbGpib = place(new QRadioButton(QStringLiteral("GPIB"), gbxInterface), "rdbGpib", 440, 32, 65, 17);
    // Belongs to the window, not to the group box, and makes sure that at most one mode is
    // checked.
    auto *modeGroup = new QButtonGroup(this);
    modeGroup->setObjectName(QStringLiteral("grpMode"));
    modeGroup->setExclusive(true);
    for (QRadioButton *b : {rdbComPort, rdbUsbComPort, rdbGpib}) {
        // No mode can be chosen yet; which ones become available depends on the model.
        b->setEnabled(false);
        modeGroup->addButton(b);
    }
    labPortNo = label(gbxInterface, "labPortNo", QStringLiteral("Port No"), 112, 64, 73, 15);
    cbxComNo = comboBox(gbxInterface, "cbxComNo", 184, 64, 81, 23);
    // Entry i - 1 holds port i, so index 0 chosen below is COM1.
    for (int i = 1; i <= 50; ++i)
        cbxComNo->addItem(QStringLiteral("COM%1").arg(i));
    cbxComNo->setCurrentIndex(0);
    cbxComNo->setEnabled(false);
    labBaudrate = label(gbxInterface, "labBaudrate", QStringLiteral("Baud rate"), 112, 88, 73, 15);
    cbxBaudrate = comboBox(gbxInterface, "cbxBaudrate", 184, 88, 81, 23);
    cbxBaudrate->setEnabled(false);
    labGpibAddr = label(gbxInterface, "labGpibAddr", QStringLiteral("Address"), 464, 64, 73, 15);
    cbxGpibAddr = comboBox(gbxInterface, "cbxGpibAddr", 536, 64, 65, 23);
    for (int i = 1; i <= 30; ++i)
        cbxGpibAddr->addItem(QString::number(i));
    // Addresses start at 1, so index 11 is address 12.
    cbxGpibAddr->setCurrentIndex(11);
    cbxGpibAddr->setEnabled(false);

    gbxMcmd = place(new QGroupBox(QStringLiteral("Send a command"), p1), "gbxMcmd", 0, 184, 793, 57);
    lbedCmd = place(new QLineEdit(QStringLiteral("*IDN?"), gbxMcmd), "lbedCmd", 96, 24, 529, 23);
    lbedCmdLabel = new QLabel(QStringLiteral("Command   "), gbxMcmd);
    lbedCmdLabel->setObjectName(QStringLiteral("lbedCmdLabel"));
    // The size must be known before the move, which uses it. The label ends at 96 - 3 = 93, three
    // pixels before the edit field, and is centred on the field's height of 23: a label 15 px high
    // gets y = 24 + (23 - 15) / 2 = 28.
    lbedCmdLabel->adjustSize();
    lbedCmdLabel->move(96 - 3 - lbedCmdLabel->width(), 24 + (23 - lbedCmdLabel->height()) / 2);
    lbedCmdLabel->setBuddy(lbedCmd);
    btnMcmd_Query = place(new QPushButton(QStringLiteral("&Query"), gbxMcmd), "btnMcmd_Query", 632, 24, 73, 23);
    btnMcmd_Query->setEnabled(false);
    btnMcmd_Write = place(new QPushButton(QStringLiteral("&Write"), gbxMcmd), "btnMcmd_Write", 712, 24, 73, 23);
    btnMcmd_Write->setEnabled(false);
    mmSysMsg = memo(p1, "mmSysMsg", 0, 248, 793, 273);
    setBaseColor(mmSysMsg, kCream);
    setTextColor(mmSysMsg, kNavy);
    mmSysMsg->setFont(pxFont(11));
}

// Page 2: the procedure's buttons, loop and times, the step grid, progress and output.
void TfrmMain::buildProcedurePage()
{
    QWidget *p2 = pcMain_shTestProcedureSetup;
    btnClrCell = place(new QPushButton(QStringLiteral("New"), p2), "btnClrCell", 16, 24, 75, 25);
    btnEdit = place(new QPushButton(QStringLiteral("Edit"), p2), "btnEdit", 96, 24, 75, 25);
    btnTPeditor_Load = place(new QPushButton(QStringLiteral("Load"), p2), "btnTPeditor_Load", 176, 24, 75, 25);
    btnTPeditor_Save = place(new QPushButton(QStringLiteral("Save as"), p2), "btnTPeditor_Save", 256, 24, 75, 25);
    btnTest = place(new QPushButton(QStringLiteral("Test"), p2), "btnTest", 336, 24, 75, 25);
    btnTest->setFont(pxFont(12));
    // Test starts disabled, while Stop beside it is usable from the beginning.
    btnTest->setEnabled(false);
    btnStop = place(new QPushButton(QStringLiteral("Stop"), p2), "btnStop", 416, 24, 75, 25);
    gbxLoop = place(new QGroupBox(QStringLiteral("Loop"), p2), "gbxLoop", 504, 0, 89, 73);
    ckbxEnableLoop = place(new QCheckBox(QStringLiteral("Enable"), gbxLoop), "ckbxEnableLoop", 8, 20, 73, 17);
    cbxLoopTimes = comboBox(gbxLoop, "cbxLoopTimes", 8, 44, 73, 23);
    // With this as entry 0, index n stands for n loops, and index 0 for a run without a limit.
    cbxLoopTimes->addItem(QStringLiteral("Infinite"));
    for (int i = 1; i <= 9; ++i)
        cbxLoopTimes->addItem(QString::number(i));
    cbxLoopTimes->setCurrentIndex(0);
    // Matches the unchecked Enable box above; the two start states must be changed together.
    cbxLoopTimes->setEnabled(false);

    // The three texts repeat the start positions of the bars below them, here 300 ms. No handler
    // is bound yet that could correct a label, so both values must be changed together.
    lbDelayTime = label(p2, "lbDelayTime", QStringLiteral("Delay time: 300ms"), 600, 2, 118, 13);
    sbDelayTime = hBar(p2, "sbDelayTime", 600, 16, 0, 3000, 300, 10);
    lbMeasTime = label(p2, "lbMeasTime", QStringLiteral("Meas. time: 0ms"), 600, 26, 104, 13);
    // The upper limit is 30 minutes in milliseconds, 30 * 60 * 1000 = 1800000.
    sbMeasTime = hBar(p2, "sbMeasTime", 600, 40, 0, 1800000, 0, 100);
    lbRbackTime = label(p2, "lbRbackTime", QStringLiteral("Rback time: 200ms"), 600, 50, 120, 13);
    // Starts at 1, so unlike the other two times this one can't be set to 0.
    sbRbackTime = hBar(p2, "sbRbackTime", 600, 64, 1, 1000, 200, 10);
    for (QLabel *l : {lbDelayTime, lbMeasTime, lbRbackTime}) {
        l->setFont(pxFont(11, true));
        setTextColor(l, kGreen);
        // Replaces the widths given above, which only suit the first texts.
        l->resize(190, 13); // room for the longest texts ("Meas. time: 30min 0sec 0ms")
    }

    lbPeriodUnit =
        place(new TDblClickLabel(QStringLiteral("Period unit: hr/min/sec/ms"), p2), "lbPeriodUnit", 0, 64, 265, 13);
    lbPeriodUnit->setFont(pxFont(11, true));
    setTextColor(lbPeriodUnit, kMaroon);

    sgStep = place(new TStringGrid(20, 301, p2), "sgStep", 0, 80, 793, 193);
    sgStep->setFont(pxFont(11));
    sgStep->horizontalHeader();
    sgStep->setGridColors(kCream, QColor(160, 160, 164), kNavy);

    pgbProcedure = place(new QProgressBar(p2), "pgbProcedure", 0, 280, 745, 9);
    // 10000 steps on a bar 745 px wide are about 13 steps to a pixel, so progress moves without
    // visible jumps.
    pgbProcedure->setRange(0, 10000);
    pgbProcedure->setValue(0);
    // A bar 9 px high has no room for a percentage; lbProcess beside it shows the progress as
    // text.
    pgbProcedure->setTextVisible(false);
    lbProcess = label(p2, "lbProcess", QStringLiteral("(X/Y)"), 752, 274, 25, 14);
    lbProcess->setFont(pxFont(11, true, QStringLiteral("Arial")));
    setTextColor(lbProcess, kNavy);
    lbProcess->resize(60, 14); // room for "(12/999999999)" style captions
    mmOut = memo(p2, "mmOut", 0, 292, 793, 229);
    setBaseColor(mmOut, kMoneyGreen);
    setTextColor(mmOut, kNavy);
    // In a fixed-width font, columns in the output line up.
    mmOut->setFont(pxFont(12, false, QStringLiteral("Bitstream Vera Sans Mono")));
}

// Outside the page control: the status bar, the hidden list box, the file dialogs, the timer.
void TfrmMain::buildOutsidePageControl(QWidget *central)
{
    auto *bar = new TStatusBar(this);
    sbMain = bar;
    sbMain->setObjectName(QStringLiteral("sbMain"));
    sbMain->setSizeGripEnabled(false);
    sbMain->setFixedHeight(19);
    setStatusBar(sbMain);
    sbMainPanel0 = new QLabel(sbMain);
    sbMainPanel0->setObjectName(QStringLiteral("sbMainPanel0"));
    sbMainPanel0->setFixedWidth(50 + 30); // 50 px panel; Qt's default font needs a little more for "[25:03:04]"
    sbMainPanel0->setFixedHeight(14);     // the height the bar gives it: a new text each second then lays nothing out
    bar->addLeftPanel(sbMainPanel0);      // in view also while the bar says the run is stopping

    ListBox1 = place(new QListWidget(central), "ListBox1", 16, 464, 105, 41);
    // A hidden child stays hidden when the window is shown, so the list box never covers the page
    // unless something shows it explicitly.
    ListBox1->hide();

    // The two file dialogs are built when first used (building them is a large part
    // of the start-up time).
    sdlgStepScript.setBuilder([this] {
        // The window is the parent, so it deletes the dialog, and findChild can find it by name
        // once it is built.
        auto *d = new QFileDialog(this);
        d->setObjectName(QStringLiteral("sdlgStepScript"));
        d->setAcceptMode(QFileDialog::AcceptSave);
        d->setFileMode(QFileDialog::AnyFile);
        // Qt doesn't ask before an existing file is chosen, so an accepted name may be that of a
        // file already there.
        d->setOption(QFileDialog::DontConfirmOverwrite, true);
        d->setNameFilter(QStringLiteral("Script (*.txt)"));
        return d;
    });
    odlgStepScript.setBuilder([this] {
        auto *d = new QFileDialog(this);
        d->setObjectName(QStringLiteral("odlgStepScript"));
        d->setAcceptMode(QFileDialog::AcceptOpen);
        // Only a file that exists can be accepted, whereas the save dialog above also takes new
        // names.
        d->setFileMode(QFileDialog::ExistingFile);
        d->setNameFilter(QStringLiteral("Script (*.txt)"));
        return d;
    });

    // Created but not started: the clock stands still until something calls start.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    // Qt's default timer type may be off by about 5 percent, 50 ms in a second, and a tick that
    // came early could still show the previous second.
    Timer1->setTimerType(Qt::PreciseTimer);
}

// Second half of the start, run once the controls exist: it makes the working folders, sets the
// dialogs' folder, fills the model list and the step grid, loads the font and sets the final size.
void TfrmMain::FormCreate(QObject *)
{
    QDir dir(dataDir());
    for (const char *sub : {"script", "output"}) {
        // An existing folder is left alone with its contents. mkdir creates one level only, so
        // dataDir() itself must already exist.
        if (!dir.exists(QLatin1String(sub)))
            dir.mkdir(QLatin1String(sub));
    }
    // Both dialogs start in the script folder. This only stores the path, so neither dialog is
    // built at the start.
    sdlgStepScript.setInitialDirectory(dataDir() + QStringLiteral("script"));
    odlgStepScript.setInitialDirectory(dataDir() + QStringLiteral("script"));

    prepareModelList();
    prepareStepGrid();

    // Returns -1 when the font can't be loaded. The start goes on with a substitute, and FormClose
    // checks for this value.
    fontId = QFontDatabase::addApplicationFont(fontFile());

    // The window ends 30 px wider and 50 px higher than the page control.
    resize(pcMain->width() + 30, pcMain->height() + 50);
    // Makes the communication page the first one seen, whatever the steps above did to the tabs.
    pcMain->setCurrentWidget(pcMain_shCommSetup);
}

// Gives back the font registered by FormCreate. Setting the id to -1 afterwards makes a second
// call harmless, as does a font that never loaded.
void TfrmMain::FormClose(QObject *)
{
    if (fontId >= 0)
        QFontDatabase::removeApplicationFont(fontId);
    fontId = -1;
}

// Works out the elapsed time anew from startTime on each tick instead of counting ticks, so a late
// or missed one doesn't make the clock lag. msecsTo compares points in time, so a start time in
// local time and a current time in UTC give the right difference.
void TfrmMain::Timer1Timer(QObject *)
{
    setStatus(runClockText(startTime.msecsTo(QDateTime::currentDateTimeUtc())), 0);
}

// While runAllowsClose says no, the event is ignored and the window stays open with its font still
// registered. FormClose runs only when the window really closes.
void TfrmMain::closeEvent(QCloseEvent *event)
{
    if (!runAllowsClose()) {
        event->ignore();
        return;
    }
    FormClose(this);
    event->accept();
}
