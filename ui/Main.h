#pragma once
// The main window: every control of the tool as a named member. The handlers live in
// the folder of their subsystem (setup/, procedure/, run/) and are bound there.
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
class RunEngine;
class TDblClickLabel;
class TReadingsPage;
class TStringGrid;

// A file dialog that is built when it is first used, so that the window starts without
// it. It reads as a QFileDialog pointer (`dlg->...`, `seams::chooseFile(dlg)`).
class TLazyFileDialog
{
public:
    // `build` makes the dialog (owned by its parent widget); runs at the first use.
    void setBuilder(std::function<QFileDialog *()> build);
    // The folder the dialog opens in: applied now if the dialog exists, else when it is built.
    void setInitialDirectory(const QString &dir);
    bool isBuilt() const { return !dialog.isNull(); }
    QFileDialog *get() const;
    QFileDialog *operator->() const { return get(); }
    operator QFileDialog *() const { return get(); }

private:
    std::function<QFileDialog *()> build;
    QString initialDir;
    mutable QPointer<QFileDialog> dialog;
};

// The window's caption, exactly (with its trailing blank).
QString mainWindowCaption();
// The top left corner that centres a window of `size` on `available` (a screen's
// available geometry); a window larger than that keeps its top and left edges on it.
QPoint centredTopLeft(const QSize &size, const QRect &available);

class TfrmMain : public QMainWindow
{
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Page control and pages.
    QTabWidget *pcMain = nullptr;
    QWidget *pcMain_shCommSetup = nullptr;
    QWidget *pcMain_shTestProcedureSetup = nullptr;
    TReadingsPage *pcMain_shReadings = nullptr; // the third page: live chart and verdicts

    // Page 1: "Communication Setting".
    QGroupBox *gbxCommSetup = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *cbxModel = nullptr;
    QPushButton *btnConnect = nullptr;
    QGroupBox *gbxInterface = nullptr;
    QRadioButton *rdbComPort = nullptr;
    QRadioButton *rdbUsbComPort = nullptr;
    QRadioButton *rdbGpib = nullptr;
    QLabel *labPortNo = nullptr;
    QComboBox *cbxComNo = nullptr;
    QLabel *labBaudrate = nullptr;
    QComboBox *cbxBaudrate = nullptr;
    QLabel *labGpibAddr = nullptr;
    QComboBox *cbxGpibAddr = nullptr;
    QGroupBox *gbxMcmd = nullptr;
    QLabel *lbedCmdLabel = nullptr; // the label on the left of lbedCmd
    QLineEdit *lbedCmd = nullptr;
    QPushButton *btnMcmd_Query = nullptr;
    QPushButton *btnMcmd_Write = nullptr;
    QPlainTextEdit *mmSysMsg = nullptr;

    // Page 2: "Test Procedure Setting".
    QPushButton *btnClrCell = nullptr;
    QPushButton *btnEdit = nullptr;
    QPushButton *btnTPeditor_Load = nullptr;
    QPushButton *btnTPeditor_Save = nullptr;
    QPushButton *btnTest = nullptr;
    QPushButton *btnStop = nullptr;
    QGroupBox *gbxLoop = nullptr;
    QCheckBox *ckbxEnableLoop = nullptr;
    QComboBox *cbxLoopTimes = nullptr;
    QLabel *lbDelayTime = nullptr;
    QScrollBar *sbDelayTime = nullptr;
    QLabel *lbMeasTime = nullptr;
    QScrollBar *sbMeasTime = nullptr;
    QLabel *lbRbackTime = nullptr;
    QScrollBar *sbRbackTime = nullptr;
    TDblClickLabel *lbPeriodUnit = nullptr;
    TStringGrid *sgStep = nullptr;
    QProgressBar *pgbProcedure = nullptr;
    QLabel *lbProcess = nullptr;
    QPlainTextEdit *mmOut = nullptr;

    // Outside the page control.
    QStatusBar *sbMain = nullptr;
    QLabel *sbMainPanel0 = nullptr; // the one status-bar panel
    QListWidget *ListBox1 = nullptr;
    TLazyFileDialog sdlgStepScript;
    TLazyFileDialog odlgStepScript;
    QTimer *Timer1 = nullptr;

    // Shell (ui/).
    void FormCreate(QObject *Sender);
    void FormClose(QObject *Sender);
    void Timer1Timer(QObject *Sender);

    // Instrument setup (setup/).
    void prepareModelList();
    void cbxModelChange(QObject *Sender);
    void rdbComPortClick(QObject *Sender);
    void cbxBaudrateChange(QObject *Sender);
    void btnConnectClick(QObject *Sender);
    void btnMcmd_QueryClick(QObject *Sender);

    // Procedure editing (procedure/).
    void prepareStepGrid();
    void btnClrCellClick(QObject *Sender);
    void btnEditClick(QObject *Sender);
    void lbPeriodUnitDblClick(QObject *Sender);
    void btnTPeditor_LoadClick(QObject *Sender);
    void btnTPeditor_SaveClick(QObject *Sender);
    void sbDelayTimeChange(QObject *Sender);
    void ckbxEnableLoopClick(QObject *Sender);

    // Procedure execution (run/).
    void btnTestClick(QObject *Sender);
    void btnStopClick(QObject *Sender);
    // Asked when the window is to close; false defers the close (a run is ending first).
    bool runAllowsClose();
    // The engine that runs the window's procedures (observers of its runs attach here).
    RunEngine &runEngine();
    // The status bar's message while a close waits for the run to end.
    static const QString kRunStoppingText;
    // What the run record tells of a run: the identity reply the last Connect accepted,
    // the script last loaded or saved (its path, the SHA-256 of its bytes and its table
    // as saved, to tell whether the grid was edited since), and whether a stop signal
    // (SIGTERM, SIGINT, SIGHUP) asked the window to close.
    QString identityReply;
    QString scriptPath;
    QString scriptSha256;
    QVector<QStringList> scriptTable;
    bool quitSignalled = false;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The controls, in the order they are created (the order of the focus chain).
    void buildControls();
    void buildSetupPage();
    void buildProcedurePage();
    void buildOutsidePageControl(QWidget *central);
    // Each subsystem connects its own handlers.
    void bindSetupHandlers();
    void bindProcedureHandlers();
    void bindRunHandlers();
    // The operator's guards: the limits (ui/guards.cpp) and the keys (ui/keys.cpp).
    void bindLimits();
    void bindKeys();
};

extern TfrmMain *frmMain; // the one main window
