// The step grid, the script files and the timing bars driven through the real window.
#include "core/globals.h"
#include "core/seams.h"
#include "procedure/script.h"
#include "procedure/steps.h"
#include "smallfs.h"
#include "ui/Main.h"
#include "ui/dialogseam.h"
#include "ui/log.h"
#include "ui/procedure_page.h"
#include "ui/widgets.h"
#include "ui/windowstate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// Column names in grid order, so an index here is the column number used throughout: 1 is Period,
// 4 is Vo1_H, 15 is Iset3, 19 is Io3_L. The grid keeps this row as row 0, and a script file
// carries it as its first line.
const QStringList kHeaderRow = {"Step",  "Period", "Vset1", "Iset1", "Vo1_H", "Vo1_L", "Io1_H",
                                "Io1_L", "Vset2",  "Iset2", "Vo2_H", "Vo2_L", "Io2_H", "Io2_L",
                                "Vset3", "Iset3",  "Vo3_H", "Vo3_L", "Io3_H", "Io3_L"};

using Grid = QVector<QStringList>;

// Snapshot of the grid as rows of cells. The indexes swap on the way: cells() takes column then
// row, while a Grid is read as g[row][column].
Grid gridNow()
{
    // 301 rows are the header and steps 1 to 300. The rows start as empty lists, so the column
    // loop has to append from left to right.
    Grid g(301);
    for (int r = 0; r < 301; ++r)
        for (int c = 0; c < 20; ++c)
            g[r] << frmMain->sgStep->cells(c, r);
    return g;
}

// Writes straight into the cells, without New, Load or a lock change. The grid passed in must have
// 301 rows of 20 cells, because the indexes are not checked.
void setGrid(const Grid &g)
{
    for (int r = 0; r < 301; ++r)
        for (int c = 0; c < 20; ++c)
            frmMain->sgStep->setCells(c, r, g[r][c]);
}

// The grid "New" gives.
Grid newGrid()
{
    // Starts with 301 empty rows; each is filled by assignment or by appending, so column 0 must
    // go in before the stars.
    Grid g(301);
    g[0] = kHeaderRow;
    for (int r = 1; r < 301; ++r) {
        // Pads the step number to three digits with zeros: 7 becomes "007" and 300 stays "300".
        g[r] << QStringLiteral("%1").arg(r, 3, 10, QLatin1Char('0'));
        for (int c = 1; c < 20; ++c)
            g[r] << QStringLiteral("*");
    }
    return g;
}

// A procedure with a few steps and odd but loadable texts.
Grid sampleGrid()
{
    // Changes nothing in column 0, so a test that needs a wrong step number has to set one itself.
    Grid g = newGrid();
    g[1][1] = "5sec";
    g[1][2] = "12";
    g[1][3] = "1.5";
    g[1][8] = "5";
    g[1][9] = "0.5";
    g[2][1] = "500ms";
    g[2][2] = "0";
    g[2][3] = "0";
    g[3][1] = "2min";
    // "-9999" and "*" both parse to -9999.0, but as texts they must survive a save and a load
    // unchanged.
    g[3][15] = "-9999";
    // A quote in the middle of a cell: a save has to quote and double it, while a hand-written
    // file may hold it bare. It is no number, so a test that expects this grid to parse replaces
    // it first.
    g[3][19] = "a\"b";
    // The very last cell of the table. If a load stopped early or slipped by one field, this text
    // would be missing or misplaced.
    g[300][19] = "last";
    return g;
}

// A cell editor is open on the current cell.
bool editorOpen(const TStringGrid *g) { return g->indexWidget(g->currentIndex()) != nullptr; }

// Checks colours, edit state, edit triggers and selection mode together, so a lock that changed
// just some of them fails. Reads through frmMain, so a window has to exist.
bool lockedLook()
{
    const TStringGrid *g = frmMain->sgStep;
    return g->cellColor() == QColor(0, 0, 0) && g->fixedColor() == QColor(128, 0, 0)
           && g->fontColor() == QColor(255, 255, 0) && !g->isEditing()
           && g->editTriggers() == QAbstractItemView::NoEditTriggers
           && g->selectionBehavior() == QAbstractItemView::SelectRows;
}

// Not the plain opposite of lockedLook(): a half-switched grid fails both. Any trigger set other
// than NoEditTriggers is accepted here.
bool editableLook()
{
    const TStringGrid *g = frmMain->sgStep;
    return g->cellColor() == QColor(255, 251, 240) && g->fixedColor() == QColor(160, 160, 164)
           && g->fontColor() == QColor(0, 0, 128) && g->isEditing()
           && g->editTriggers() != QAbstractItemView::NoEditTriggers
           && g->selectionBehavior() == QAbstractItemView::SelectItems;
}

// Builds script bytes independently of the program's own writer, so that loader and writer are not
// tested against each other alone. Cells are joined as they are, without quoting, so a cell with a
// blank inside reads back as two fields. The line end also follows the last row.
QByteArray fileText(const Grid &g, const QByteArray &sep, const QByteArray &eol)
{
    QByteArray out;
    for (const QStringList &row : g) {
        QByteArrayList cells;
        for (const QString &c : row)
            cells << c.toUtf8();
        out += cells.join(sep) + eol;
    }
    return out;
}

} // namespace

// Drives one real TfrmMain by clicks, key presses and direct calls, then checks the grid, the
// stepTable filled by parseStepGrid(), the written files, the log and the timing values. Message
// boxes and file dialogs are replaced by handlers that record them in m_boxes and m_dialogs and
// answer with m_answer, so nothing waits for a user. Window, grid and script folder are shared by
// the tests, which is why most tests start with a click on "New". Qt Test runs the slots in the
// order they are declared.
class TestProcedureWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls these four by name: the first two once around the whole run, init() and
    // cleanup() around each test function and each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // Has to stay the first test, since it looks at the grid as the window's construction left it.
    void startsAsNew();
    void newResetsAndUnlocks();
    void editUnlocksKeepingCells();
    void lockedGridTakesNoTyping();
    void lockCommitsTypedText();

    void parseConvertsEveryRow();
    void parseFailsOnRow250();
    void parseFailureKeepsLaterFields();
    void parseCommaLocale();
    void failingCellShown_data();
    void failingCellShown();
    void boundColumnTips();

    void saveAfterNewIsExact();
    void saveMarksBlankCells();
    void saveThenLoadGivesSameGrid();
    void saveKeepsBlanksAndQuotes();
    void saveTwiceKeepsTheLastTable();
    void saveFailureIsLogged();
    void saveOnAFullDisk();
    void saveIntoFolderNamedTxt();

    void handWrittenFilesLoadTheSame_data();
    void handWrittenFilesLoadTheSame();
    void stepNumbersAreRewritten();
    void loadErrorsLeaveGrid_data();
    void loadErrorsLeaveGrid();
    void loadLatin1File();
    void cancelledDialogsDoNothing();

    void layoutToggle();
    void timingBars_data();
    void timingBars();
    void loopEnable();

private:
    // exeDir ends with a slash, so the folder name is appended directly.
    QString scriptDir() const { return exeDir + QStringLiteral("script"); }
    // Names without their path, sorted, so two listings can be compared as lists.
    QStringList scriptFiles() const { return QDir(scriptDir()).entryList(QDir::Files, QDir::Name); }
    QString saveAs(const QString &chosen); // returns the one new file's path
    void loadFrom(const QString &path);
    QString lastLogLine() const;

    // Declared before the window, so that it is destroyed after it and the folder outlives the
    // window that uses it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TfrmMain> m_window;
    // Texts of the message boxes shown since the current test, or data row, began.
    QStringList m_boxes;
    QString m_answer;               // what the next file dialog returns
    QList<QFileDialog *> m_dialogs; // dialogs shown
};

// The order matters: folder and handlers first, then the window, then focus. The tests rely on the
// visible procedure page and on an active window for their key presses.
void TestProcedureWindow::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Must be set before the window is built. The test does not create the script folder itself,
    // yet expects it to exist below this path once the window is up.
    exeDir = m_dir->path() + QLatin1Char('/');
    // Installed before the window is constructed, so a box raised during start-up is recorded
    // instead of blocking the run.
    seams::setMessageBoxHandler([this](const QString &t) { m_boxes << t; });
    // The returned text stands for the file chosen in the dialog; an empty text stands for a
    // cancelled one.
    seams::setFileDialogHandler([this](QFileDialog *d) {
        m_dialogs << d;
        return m_answer;
    });
    m_window = std::make_unique<TfrmMain>();
    m_window->show();
    // The page must be the current tab, or its grid would be hidden and could neither take focus
    // nor report cell positions.
    m_window->pcMain->setCurrentWidget(m_window->pcMain_shTestProcedureSetup);
    QApplication::setActiveWindow(m_window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QVERIFY(QDir(scriptDir()).exists());
}

// The window goes first, while boxes and dialogs are still caught. The handlers hold a pointer to
// this object, so they are taken out before it ends.
void TestProcedureWindow::cleanupTestCase()
{
    m_window.reset();
    seams::setMessageBoxHandler(nullptr);
    seams::setFileDialogHandler(nullptr);
}

// Clears the records so a test sees just its own boxes and dialogs. With m_answer empty, a dialog
// that a test did not prepare counts as cancelled.
void TestProcedureWindow::init()
{
    m_boxes.clear();
    m_dialogs.clear();
    m_answer.clear();
}

// Some tests switch the default locale to German. Resetting it here also works when a check fails,
// because a failed QCOMPARE leaves the test function early but cleanup() still runs.
void TestProcedureWindow::cleanup() { QLocale::setDefault(QLocale::c()); }

// The program puts a time stamp into the name, so the path cannot be known beforehand; it is found
// by comparing folder listings. An empty result means that no new file, or more than one,
// appeared. A save outside the script folder, or over an existing file, also gives an empty
// result.
QString TestProcedureWindow::saveAs(const QString &chosen)
{
    const QStringList before = scriptFiles();
    m_answer = chosen;
    m_window->btnTPeditor_Save->click();
    QStringList added;
    for (const QString &f : scriptFiles())
        if (!before.contains(f))
            added << f;
    return added.size() == 1 ? scriptDir() + QLatin1Char('/') + added.first() : QString();
}

// Checks nothing itself: a caller looks at m_boxes, the grid and the log to see whether the load
// worked.
void TestProcedureWindow::loadFrom(const QString &path)
{
    m_answer = path;
    m_window->btnTPeditor_Load->click();
}

// Flushes first, because a line may still be waiting to reach the window. Splitting an empty text
// still yields one empty string, so last() has an element to return.
QString TestProcedureWindow::lastLogLine() const
{
    flushLogs();
    const QStringList lines = m_window->mmSysMsg->toPlainText().split(QLatin1Char('\n'));
    return lines.last();
}

void TestProcedureWindow::startsAsNew()
{
    // The window was built in initTestCase: the start-up preparation reset the grid.
    QCOMPARE(gridNow(), newGrid());
    QVERIFY(editableLook());
}

// sampleGrid() leaves the step numbers alone, so one is spoiled separately, and the grid is locked
// by hand. That way the click has cells, numbers and lock state to put right.
void TestProcedureWindow::newResetsAndUnlocks()
{
    setGrid(sampleGrid());
    m_window->sgStep->setCells(0, 7, QStringLiteral("x"));
    setGridEditMode(false);
    m_window->btnClrCell->click();
    QCOMPARE(gridNow(), newGrid());
    QVERIFY(editableLook());
    QVERIFY(m_boxes.isEmpty()); // no confirmation
}

// Same start as for "New", but here the cells must survive: "Edit" changes the lock and nothing
// else.
void TestProcedureWindow::editUnlocksKeepingCells()
{
    setGrid(sampleGrid());
    setGridEditMode(false);
    QVERIFY(lockedLook());
    m_window->btnEdit->click();
    QVERIFY(editableLook());
    QCOMPARE(gridNow(), sampleGrid());
}

// Sends the same key twice, first locked and then unlocked. The second half proves that the key
// does reach the grid, so the silence of the first half is due to the lock.
void TestProcedureWindow::lockedGridTakesNoTyping()
{
    TStringGrid *g = m_window->sgStep;
    m_window->btnClrCell->click();
    g->setFocus();
    // setCurrentCell() takes row then column and does not count the header row or the step column,
    // so each index is one less than in cells(), and the order is swapped.
    g->setCurrentCell(0, 0); // grid cell (1, 1)

    setGridEditMode(false);
    QTest::keyClick(g, Qt::Key_X);
    QVERIFY(!editorOpen(g));
    QCOMPARE(g->cells(1, 1), QStringLiteral("*"));

    m_window->btnEdit->click();
    QTest::keyClick(g, Qt::Key_X);
    QVERIFY(editorOpen(g));
    QWidget *editor = g->indexWidget(g->currentIndex());
    QVERIFY(editor);
    // Return ends the editing and hands the text over, but the cell changes later from the event
    // loop, hence the waiting comparison below.
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(g->cells(1, 1), QStringLiteral("x")); // the delegate commits queued
}

void TestProcedureWindow::lockCommitsTypedText()
{
    // Locking while a cell is being typed into keeps the typed text (the parse that
    // follows a click on "Test" sees it).
    TStringGrid *g = m_window->sgStep;
    m_window->btnClrCell->click();
    g->setFocus();
    g->setCurrentCell(1, 0); // grid cell (1, 2)
    // The first key opens the editor and is passed on to it, so the editor already holds "7" when
    // the rest is typed: "7" and "sec" make "7sec", which is 7000 ms.
    QTest::keyClick(g, Qt::Key_7);
    QVERIFY(editorOpen(g));
    QTest::keyClicks(g->indexWidget(g->currentIndex()), QStringLiteral("sec"));
    QVERIFY(editorOpen(g));
    // Plain comparisons follow, not waiting ones: the parse itself must close the editor and take
    // over its text before it reads the cells.
    QCOMPARE(parseStepGrid(), 0);
    QVERIFY(!editorOpen(g));
    QCOMPARE(g->cells(1, 2), QStringLiteral("7sec"));
    QCOMPARE(stepTable[2].periodMs, 7000);
}

// Covers the accepted texts: units, signs, exponents, blanks around a value, empty cells and
// stars. One successful parse fills stepTable, whose index is the grid row, so entry 0 is not
// looked at here.
void TestProcedureWindow::parseConvertsEveryRow()
{
    m_window->btnClrCell->click();
    setGrid(sampleGrid());
    // sampleGrid() has a"b and "last" in these two cells; either would make the parse return -1.
    m_window->sgStep->setCells(19, 3, QStringLiteral("*")); // texts that are no numbers
    m_window->sgStep->setCells(19, 300, QStringLiteral("*"));
    // Blanks around a text are dropped before it is converted: " 1hr\t" is stored as "1hr" and
    // gives 3600000 ms.
    m_window->sgStep->setCells(1, 4, QStringLiteral(" 1hr\t"));
    m_window->sgStep->setCells(2, 4, QStringLiteral(" 1e3 "));
    // A cell of blanks counts like "*" and becomes -9999.0.
    m_window->sgStep->setCells(3, 4, QStringLiteral("   "));
    // A number without a unit is no error for a period but yields 0 ms, while the negative period
    // in the next row keeps its sign and gives -5000.
    m_window->sgStep->setCells(1, 5, QStringLiteral("5"));
    m_window->sgStep->setCells(1, 6, QStringLiteral("-5sec"));
    QCOMPARE(parseStepGrid(), 0);
    QVERIFY(m_boxes.isEmpty());
    // The parse itself locks the grid; no button was clicked here.
    QVERIFY(lockedLook());

    QCOMPARE(stepTable[1].periodMs, 5000);
    QCOMPARE(stepTable[1].periodText, QStringLiteral("5sec"));
    QCOMPARE(stepTable[1].Vset1, 12.0);
    QCOMPARE(stepTable[1].Iset1, 1.5);
    QCOMPARE(stepTable[1].Vo1_H, -9999.0);
    QCOMPARE(stepTable[1].Vset2, 5.0);
    QCOMPARE(stepTable[1].Iset2, 0.5);
    QCOMPARE(stepTable[2].periodMs, 500);
    QCOMPARE(stepTable[3].periodMs, 120000);
    QCOMPARE(stepTable[3].Iset3, -9999.0);
    QCOMPARE(stepTable[4].periodMs, 3600000);
    QCOMPARE(stepTable[4].periodText, QStringLiteral("1hr"));
    QCOMPARE(stepTable[4].Vset1, 1000.0);
    QCOMPARE(stepTable[4].Iset1, -9999.0);
    QCOMPARE(stepTable[5].periodMs, 0); // no unit: no error
    QCOMPARE(stepTable[6].periodMs, -5000);
    // Rows after the last step are parsed too.
    QCOMPARE(stepTable[7].periodText, QStringLiteral("-9999"));
    QCOMPARE(stepTable[7].periodMs, 0);
    QCOMPARE(stepTable[300].Io3_L, -9999.0);
    // The texts of the grid are not touched by a parse.
    QCOMPARE(m_window->sgStep->cells(1, 4), QStringLiteral(" 1hr\t"));
}

// Three kinds of bad text: no number, a blank between number and unit, and a time that is too
// long. 597 hours are 2,149,200,000 ms, above the 32-bit limit of 2,147,483,647, while 596 hours
// would fit. A row far behind the last step still fails the parse.
void TestProcedureWindow::parseFailsOnRow250()
{
    for (const char *bad : {"abc", "10 sec", "597hr"}) {
        m_window->btnClrCell->click();
        m_boxes.clear();
        m_window->sgStep->setCells(1, 1, QStringLiteral("5sec"));
        m_window->sgStep->setCells(1, 2, QStringLiteral("*")); // the procedure ends at row 2
        // "abc" goes into a value column; the other two are period texts and belong in column 1.
        m_window->sgStep->setCells(QByteArray(bad) == "abc" ? 3 : 1, 250, QString::fromLatin1(bad));
        QCOMPARE(parseStepGrid(), -1);
        QCOMPARE(m_boxes, QStringList{QStringLiteral("Incorrect Data!")});
        // The grid ends up locked after a failed parse as well.
        QVERIFY2(lockedLook(), bad);
    }
}

void TestProcedureWindow::failingCellShown_data()
{
    // col and row are grid coordinates as in cells(). layout is the argument of setGridLayout(): 0
    // hides the bound columns, 1 shows all columns.
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("layout");
    QTest::newRow("value far down") << 3 << 250 << "abc" << 0;
    QTest::newRow("period") << 1 << 120 << "10 sec" << 0;
    QTest::newRow("last column, all shown") << 19 << 300 << "1,2,3" << 1;
    // Column 5 has width 0 in layout 0, so the cell itself cannot be seen; the test then asks for
    // its row to be in view.
    QTest::newRow("hidden bound column") << 5 << 40 << "x" << 0;
}

// After "Incorrect Data!" the failing cell is the current, selected cell and in view;
// the box, its text and the column widths are as before.
void TestProcedureWindow::failingCellShown()
{
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(int, layout);
    m_window->show();
    // Positions are reliable once the window is laid out on screen, so the test waits for that
    // before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->pcMain->setCurrentWidget(m_window->pcMain_shTestProcedureSetup);
    m_window->btnClrCell->click();
    setGridLayout(layout);
    QList<int> widthsBefore;
    for (int c = 0; c < 20; ++c)
        widthsBefore << m_window->sgStep->colWidth(c);
    m_window->sgStep->setCells(1, 1, QStringLiteral("5sec"));
    m_window->sgStep->setCells(col, row, text);
    TStringGrid *g = m_window->sgStep;
    // Starts at the top left, away from the failing cell, so that the later position must come
    // from the parse.
    g->setCurrentCell(0, 0);
    g->scrollToTop();
    // Starts as true so that a box that is never shown fails the check below; the handler has to
    // run and find the old position.
    bool movedBeforeBox = true;
    m_boxes.clear();
    // Records the text as usual and also notes where the current cell is at the moment the box
    // appears.
    seams::setMessageBoxHandler([&](const QString &t) {
        m_boxes << t;
        movedBeforeBox = g->currentRow() == row - 1;
    });
    QCOMPARE(parseStepGrid(), -1);
    QCOMPARE(m_boxes, QStringList{QStringLiteral("Incorrect Data!")});
    // The order is box first, then the jump to the cell.
    QVERIFY(!movedBeforeBox);
    // Back to indexes without the header row and the step column: grid row 250 is row 249 here.
    QCOMPARE(g->currentRow(), row - 1);
    QCOMPARE(g->currentColumn(), col - 1);
    QVERIFY(g->item(row - 1, col - 1)->isSelected());
    // Lets pending scrolling and layout finish before the cell rectangle is read.
    QCoreApplication::processEvents();
    const QRect vp = g->viewport()->rect();
    QRect cell = g->visualItemRect(g->item(row - 1, col - 1));
    // A hidden column gives a rectangle without width. It is replaced by one that is a pixel wide
    // at the left edge, so the check depends on the row's vertical position alone.
    if (g->colWidth(col) == 0) // a hidden column: its row is in view
        cell = QRect(0, cell.top(), 1, cell.height());
    QVERIFY2(
        vp.contains(cell),
        qPrintable(QStringLiteral("%1,%2 %3x%4").arg(cell.x()).arg(cell.y()).arg(cell.width()).arg(cell.height())));
    QList<int> widthsAfter;
    for (int c = 0; c < 20; ++c)
        widthsAfter << g->colWidth(c);
    // Showing the failing cell must not open a hidden column or switch the layout.
    QCOMPARE(widthsAfter, widthsBefore);
    QCOMPARE(gridLayout, layout);
    seams::setMessageBoxHandler([this](const QString &t) { m_boxes << t; });
}

// The bound columns say what they hold; the period-unit label says how to show them.
void TestProcedureWindow::boundColumnTips()
{
    // Header sections count from 0 without the step column, so grid column 4 is section 3.
    auto tip = [&](int col) {
        return m_window->sgStep->model()->headerData(col - 1, Qt::Horizontal, Qt::ToolTipRole).toString();
    };
    QCOMPARE(tip(4), QStringLiteral("Vo1_H: highest Vout1 that passes; -9999 or * = not checked"));
    QCOMPARE(tip(5), QStringLiteral("Vo1_L: lowest Vout1 that passes; -9999 or * = not checked"));
    QCOMPARE(tip(12), QStringLiteral("Io2_H: highest Iout2 that passes; -9999 or * = not checked"));
    QCOMPARE(tip(19), QStringLiteral("Io3_L: lowest Iout3 that passes; -9999 or * = not checked"));
    // These are the period and the set values; they carry no limits and so no tip.
    for (int c : {1, 2, 3, 8, 9, 14, 15})
        QCOMPARE(tip(c), QString());
    QVERIFY(
        m_window->lbPeriodUnit->toolTip().contains(QStringLiteral("Double-click shows or hides the bound columns")));
    // the texts themselves are as they were
    QCOMPARE(m_window->lbPeriodUnit->text(), QStringLiteral("Period unit: hr/min/sec/ms"));
    QCOMPARE(m_window->sgStep->cells(4, 0), QStringLiteral("Vo1_H"));
    // "New" keeps the tips
    m_window->btnClrCell->click();
    QCOMPARE(tip(4), QStringLiteral("Vo1_H: highest Vout1 that passes; -9999 or * = not checked"));
}

void TestProcedureWindow::parseFailureKeepsLaterFields()
{
    // A first parse fills the table; a second one fails in row 10: earlier cells hold
    // their new values, the failing field and all later ones keep the earlier ones.
    m_window->btnClrCell->click();
    // First pass: 1 everywhere, so that old and new values can be told apart after the second pass
    // writes 2.
    for (int r = 1; r <= 300; ++r) {
        m_window->sgStep->setCells(1, r, QStringLiteral("1sec"));
        m_window->sgStep->setCells(2, r, QStringLiteral("1"));
        m_window->sgStep->setCells(3, r, QStringLiteral("1"));
    }
    QCOMPARE(parseStepGrid(), 0);
    for (int r = 1; r <= 300; ++r) {
        m_window->sgStep->setCells(1, r, QStringLiteral("2sec"));
        m_window->sgStep->setCells(2, r, QStringLiteral("2"));
        m_window->sgStep->setCells(3, r, QStringLiteral("2"));
    }
    // Two bad cells are set. Rows are read from the top and cells from the left, so the parse
    // stops at row 10, column 2 and does not get to row 11.
    m_window->sgStep->setCells(2, 10, QStringLiteral("x"));
    m_window->sgStep->setCells(1, 11, QStringLiteral("3 sec"));
    QCOMPARE(parseStepGrid(), -1);
    QCOMPARE(stepTable[9].periodMs, 2000);
    QCOMPARE(stepTable[9].Iset1, 2.0);
    // The period stands left of the failing cell, so it already has the new value; Vset1 and Iset1
    // of the same row still hold the old one.
    QCOMPARE(stepTable[10].periodMs, 2000);
    QCOMPARE(stepTable[10].Vset1, 1.0);
    QCOMPARE(stepTable[10].Iset1, 1.0);
    QCOMPARE(stepTable[11].periodMs, 1000);
    QCOMPARE(stepTable[300].Vset1, 1.0);

    // A failing period cell: its text is stored, its milliseconds are not.
    m_window->btnEdit->click();
    // Repairs row 10 so that the next parse gets as far as the bad period in row 11.
    m_window->sgStep->setCells(2, 10, QStringLiteral("2"));
    QCOMPARE(parseStepGrid(), -1);
    // The text is stored before it is converted, so after this failure periodText and periodMs of
    // one row do not belong together: "3 sec" stands beside the 1000 ms of the first parse.
    QCOMPARE(stepTable[11].periodText, QStringLiteral("3 sec"));
    QCOMPARE(stepTable[11].periodMs, 1000);
    QCOMPARE(stepTable[11].Vset1, 1.0);
    QCOMPARE(stepTable[10].Iset1, 2.0);
}

// Numbers follow the default locale. In German the comma is the decimal sign, so "2,5" gives 2.5;
// the dot groups thousands, and "2.5" is refused because one digit is no such group.
void TestProcedureWindow::parseCommaLocale()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    m_window->btnClrCell->click();
    m_window->sgStep->setCells(1, 1, QStringLiteral("1sec"));
    m_window->sgStep->setCells(2, 1, QStringLiteral("2,5"));
    QCOMPARE(parseStepGrid(), 0);
    QCOMPARE(stepTable[1].Vset1, 2.5);
    m_window->sgStep->setCells(2, 1, QStringLiteral("2.5"));
    QCOMPARE(parseStepGrid(), -1);
}

void TestProcedureWindow::saveAfterNewIsExact()
{
    m_window->btnClrCell->click();
    // The time is taken before and after the click, since the clock may move on to the next second
    // during the save; the name may carry either stamp.
    const QDateTime before = QDateTime::currentDateTime();
    const QString path = saveAs(scriptDir() + QStringLiteral("/fresh.txt"));
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(!path.isEmpty());
    // The dialog came through the seam with the script folder and the filter.
    QCOMPARE(m_dialogs.size(), 1);
    QCOMPARE(m_dialogs.first(), m_window->sdlgStepScript);
    QCOMPARE(QDir(m_dialogs.first()->directory()).absolutePath(), QDir(scriptDir()).absolutePath());
    QCOMPARE(m_dialogs.first()->nameFilters(), QStringList{QStringLiteral("Script (*.txt)")});

    const QString name = QFileInfo(path).fileName();
    QVERIFY2(name == QStringLiteral("fresh") + before.toString("_yyyyMMdd_HHmmss") + ".txt"
                 || name == QStringLiteral("fresh") + after.toString("_yyyyMMdd_HHmmss") + ".txt",
             qPrintable(name));

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QByteArray expected = "Step\tPeriod\tVset1\tIset1\tVo1_H\tVo1_L\tIo1_H\tIo1_L\tVset2\tIset2\tVo2_H\tVo2_L\t"
                          "Io2_H\tIo2_L\tVset3\tIset3\tVo3_H\tVo3_L\tIo3_H\tIo3_L\r\n";
    // A step line is the three-digit number, 19 times a TAB and a star, then CR LF.
    for (int r = 1; r <= 300; ++r)
        expected += QByteArray::number(r).rightJustified(3, '0') + QByteArray("\t*").repeated(19) + "\r\n";
    QCOMPARE(bytes, expected);
    QCOMPARE(bytes.count("\r\n"), 301);
    // The header line is 121 bytes: 100 for the names, 19 TABs and 2 for the line end. A step line
    // is 3 + 38 + 2 = 43 bytes, so the file has 121 + 300 * 43 = 13021.
    QCOMPARE(bytes.size(), 121 + 300 * (3 + 19 * 2 + 2));

    QCOMPARE(lastLogLine(), QStringLiteral("File: ") + path + QStringLiteral(" saved."));
    QVERIFY(lockedLook());
    QVERIFY(m_boxes.isEmpty());
}

// A save tidies the grid as well as the file: blank and empty cells become "*" and step numbers
// are rewritten. The chosen name has no ".txt" here, and a file must still turn up.
void TestProcedureWindow::saveMarksBlankCells()
{
    m_window->btnClrCell->click();
    m_window->sgStep->setCells(2, 1, QStringLiteral("  "));
    m_window->sgStep->setCells(3, 1, QString());
    m_window->sgStep->setCells(0, 5, QStringLiteral("junk"));
    m_window->sgStep->setCells(4, 1, QStringLiteral("10 sec"));
    const QString path = saveAs(scriptDir() + QStringLiteral("/blank"));
    QVERIFY(!path.isEmpty());
    QCOMPARE(m_window->sgStep->cells(2, 1), QStringLiteral("*"));
    QCOMPARE(m_window->sgStep->cells(3, 1), QStringLiteral("*"));
    QCOMPARE(m_window->sgStep->cells(0, 5), QStringLiteral("005"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Splitting at LF leaves the CR at the end of each line, which is why the expected line ends
    // in "\r".
    const QList<QByteArray> lines = f.readAll().split('\n');
    // The blank inside is kept; the cell is quoted so that it loads back as one field.
    QCOMPARE(lines.at(1), QByteArray("001\t*\t*\t*\t\"10 sec\"") + QByteArray("\t*").repeated(15) + "\r");
    QVERIFY(lines.at(5).startsWith("005\t"));
}

void TestProcedureWindow::saveThenLoadGivesSameGrid()
{
    m_window->btnClrCell->click();
    setGrid(sampleGrid());
    // The top left cell is free text, not a fixed name, and has to come back from the file too.
    m_window->sgStep->setCells(0, 0, QStringLiteral("Schritt"));
    // Taken before the save. This grid has no blank cells and proper step numbers, so the save has
    // nothing to change in it.
    const Grid saved = gridNow();
    const QString path = saveAs(scriptDir() + QStringLiteral("/round.txt"));
    QVERIFY(!path.isEmpty());
    // Clears the grid, so the cells compared below can come from nowhere but the file.
    m_window->btnClrCell->click();
    QVERIFY(editableLook());
    loadFrom(path);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(gridNow(), saved);
    QCOMPARE(lastLogLine(), QStringLiteral("File: ") + path + QStringLiteral(" loaded."));
    QVERIFY(lockedLook());
    QCOMPARE(m_dialogs.last(), m_window->odlgStepScript);
    // One entry per field: 301 rows of 20 cells are 6020.
    QCOMPARE(m_window->ListBox1->count(), 6020);
}

void TestProcedureWindow::saveKeepsBlanksAndQuotes()
{
    // A valid period with a blank inside and texts with quotes and TABs are written
    // quoted and load back unchanged; the run parses the loaded period as before.
    m_window->btnClrCell->click();
    setGrid(sampleGrid());
    // Unit before number, with a blank between, is accepted as a period, unlike "10 sec".
    m_window->sgStep->setCells(1, 1, QStringLiteral("sec 5"));
    m_window->sgStep->setCells(4, 1, QStringLiteral("say \"hi\""));
    m_window->sgStep->setCells(5, 1, QStringLiteral("\t1 \t"));
    m_window->sgStep->setCells(0, 0, QStringLiteral("My steps"));
    const Grid saved = gridNow();
    const QString path = saveAs(scriptDir() + QStringLiteral("/quoted.txt"));
    QVERIFY(!path.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    QVERIFY2(lines.at(0).startsWith("\"My steps\"\tPeriod\t"), lines.at(0).constData());
    // A cell with a blank, TAB or quote is put in quotes and its own quotes are doubled: say "hi"
    // becomes "say ""hi""". The plain cells 12 and 1.5 stay bare.
    QVERIFY2(lines.at(1).startsWith("001\t\"sec 5\"\t12\t1.5\t\"say \"\"hi\"\"\"\t\"\t1 \t\"\t*\t*\t5\t"),
             lines.at(1).constData());
    QVERIFY2(lines.at(3).endsWith("\t\"a\"\"b\"\r"), lines.at(3).constData());                     // sampleGrid's a"b
    QCOMPARE(lines.at(2), QByteArray("002\t500ms\t0\t0") + QByteArray("\t*").repeated(16) + "\r"); // as before

    m_window->btnClrCell->click();
    loadFrom(path);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(gridNow(), saved);
    int32_t ms = 0;
    // Converts the loaded cell directly; a parse of the whole grid would fail on the texts that
    // are no numbers.
    QCOMPARE(parsePeriod(stepCellText(m_window->sgStep->cells(1, 1)), &ms), PeriodParse::Ok);
    QCOMPARE(ms, 5000);
}

void TestProcedureWindow::saveTwiceKeepsTheLastTable()
{
    // Two saves within one second under one chosen name go to one file, which holds
    // exactly the table saved last; loading it gives that table.
    QString path;
    // The two saves may still fall into different seconds and then make two files. In that case
    // path stays empty and another attempt runs under a new name, five at most.
    for (int attempt = 0; attempt < 5 && path.isEmpty(); ++attempt) {
        // Waits for the first half of a second, which leaves about 500 ms for both saves.
        while (QTime::currentTime().msec() > 500)
            QTest::qWait(20);
        m_window->btnClrCell->click();
        setGrid(sampleGrid());
        const QStringList before = scriptFiles();
        m_answer = scriptDir() + QStringLiteral("/twice%1.txt").arg(attempt);
        m_window->btnTPeditor_Save->click();
        m_window->btnClrCell->click();
        m_window->btnTPeditor_Save->click();
        QStringList added;
        for (const QString &f : scriptFiles())
            if (!before.contains(f))
                added << f;
        // One new file after two saves means the second save replaced the first.
        if (added.size() == 1)
            path = scriptDir() + QLatin1Char('/') + added.first();
    }
    QVERIFY(!path.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The first table is longer than the second, so bytes left over from it would show up here.
    QCOMPARE(f.readAll(), fileText(newGrid(), "\t", "\r\n"));
    QCOMPARE(lastLogLine(), QStringLiteral("File: ") + path + QStringLiteral(" saved."));
    setGrid(sampleGrid());
    loadFrom(path);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(gridNow(), newGrid());
}

void TestProcedureWindow::saveFailureIsLogged()
{
    // The file cannot be created: the log says so, the grid is not locked, and the
    // step numbers and the "*" of blank cells are in the grid all the same.
    m_window->btnClrCell->click();
    m_window->sgStep->setCells(2, 1, QStringLiteral(" "));
    m_window->sgStep->setCells(3, 7, QString());
    m_window->sgStep->setCells(0, 9, QStringLiteral("junk"));
    // A fresh grid is the right result: both blank cells become "*" and "junk" becomes "009" even
    // though no file is written.
    Grid expected = newGrid();
    const QStringList before = scriptFiles();
    m_answer = scriptDir() + QStringLiteral("/no/such/folder/x.txt");
    m_window->btnTPeditor_Save->click();
    QCOMPARE(scriptFiles(), before);
    const QString line = lastLogLine();
    // Start and end are checked apart because the time stamp stands between them.
    QVERIFY2(line.startsWith(QStringLiteral("File: ") + scriptDir() + QStringLiteral("/no/such/folder/x_"))
                 && line.endsWith(QStringLiteral(".txt could not be created.")),
             qPrintable(line));
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(editableLook()); // not saved: not locked
    QCOMPARE(gridNow(), expected);
}

// A full disk: the save is not reported saved but says what failed, a file that was
// there under the name stays as it was, no temporary file is left, and the grid is not
// locked (it was not saved).
void TestProcedureWindow::saveOnAFullDisk()
{
    // A small file system of its own, so that it can be filled without touching the real disk.
    // Where it cannot be set up, the test is skipped, not failed.
    SmallFs fs;
    if (!fs.ok())
        QSKIP(qPrintable(fs.skipReason()));
    const QString chosen = fs.path() + QStringLiteral("p.txt");
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray good = "an earlier save\r\n";
    QStringList names;
    for (int sec = 0; sec < 10; ++sec) { // whichever second the save takes, its name holds a good file
        names << scriptSaveName(chosen, now.addSecs(sec));
        QFile f(names.last());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(good);
    }
    // Filled after the earlier files are written, so just the save under test runs out of space.
    fs.fill();
    m_window->btnClrCell->click();
    m_answer = chosen;
    m_window->btnTPeditor_Save->click();
    const QString line = lastLogLine();
    // Takes the second word of "File: <path> could not ...", which works as long as the path has
    // no blank.
    const QString name = line.section(QLatin1Char(' '), 1, 1);
    QVERIFY2(names.contains(name), qPrintable(line));
    QCOMPARE(line,
             QStringLiteral("File: ") + name + QStringLiteral(" could not be written (No space left on device)."));
    for (const QString &n : names) {
        QFile f(n);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), good);
    }
    // The same number of files as before shows that no partial or temporary file stayed behind.
    QCOMPARE(QDir(fs.path()).entryList(QDir::Files).size(), names.size());
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(editableLook()); // not saved: not locked
}

void TestProcedureWindow::saveIntoFolderNamedTxt()
{
    // ".txt" is taken off the file name only: a folder called a.txt.d stays as it is.
    const QString folder = scriptDir() + QStringLiteral("/a.txt.d");
    QVERIFY(QDir().mkpath(folder));
    m_window->btnClrCell->click();
    const QDateTime before = QDateTime::currentDateTime();
    m_answer = folder + QStringLiteral("/p.txt");
    // Clicks directly instead of using saveAs(), which lists the script folder itself and would
    // not see a file in a folder below it.
    m_window->btnTPeditor_Save->click();
    const QDateTime after = QDateTime::currentDateTime();
    const QStringList inside = QDir(folder).entryList(QDir::Files);
    QCOMPARE(inside.size(), 1);
    const QString name = inside.first();
    QVERIFY2(name == QStringLiteral("p") + before.toString("_yyyyMMdd_HHmmss") + ".txt"
                 || name == QStringLiteral("p") + after.toString("_yyyyMMdd_HHmmss") + ".txt",
             qPrintable(name));
    // Taking ".txt" out of the whole path would have turned a.txt.d into a.d.
    QVERIFY(!QDir(scriptDir() + QStringLiteral("/a.d")).exists());
    QCOMPARE(lastLogLine(), QStringLiteral("File: ") + folder + QLatin1Char('/') + name + QStringLiteral(" saved."));
}

void TestProcedureWindow::handWrittenFilesLoadTheSame_data()
{
    // Each row is a different spelling of sampleGrid(), and each must load to that same grid.
    QTest::addColumn<QByteArray>("content");

    const Grid g = sampleGrid();
    QTest::newRow("as saved") << fileText(g, "\t", "\r\n");
    QByteArray oneLine;
    {
        QByteArrayList all;
        for (const QStringList &row : g)
            for (const QString &c : row)
                all << c.toUtf8();
        // Without line ends the loader can rely on nothing but the count: 20 fields make a row,
        // 6020 the table.
        oneLine = all.join('\t');
    }
    QTest::newRow("all 6020 fields on one line") << oneLine;
    // A run of TABs and blanks separates two fields just once, and empty lines add no fields.
    QTest::newRow("runs of tabs and spaces") << fileText(g, " \t\t  \t", "\t \r\n\r\n");
    QTest::newRow("lone LF") << fileText(g, "\t", "\n");
    QTest::newRow("lone CR") << fileText(g, "\t", "\r");
    QTest::newRow("no final line end") << fileText(g, "\t", "\r\n").chopped(2);
    QByteArray quoted;
    for (const QStringList &row : g) {
        QByteArrayList cells;
        // Quotes around each cell, with inner quotes doubled, so a"b is written as "a""b".
        for (const QString &c : row)
            cells << '"' + c.toUtf8().replace("\"", "\"\"") + '"';
        quoted += cells.join('\t') + "\r\n";
    }
    QTest::newRow("quoted fields") << quoted;
    // The second table lies behind the first 6020 fields and must not overwrite the first.
    QTest::newRow("two tables") << fileText(g, "\t", "\r\n") + fileText(newGrid(), "\t", "\r\n");
    // The length of 10 is given because the text starts with a NUL, at which a plain C string
    // would end.
    QTest::newRow("NUL ends the text") << fileText(g, "\t", "\r\n") + QByteArray("\0junk\tmore", 10);
}

void TestProcedureWindow::handWrittenFilesLoadTheSame()
{
    QFETCH(QByteArray, content);
    const QString path = scriptDir() + QStringLiteral("/hand.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    // Closed before the load, so the content has left the buffer and is in the file.
    f.close();
    // Resets the grid so that rows left by an earlier data row cannot pass for loaded ones.
    m_window->btnClrCell->click();
    loadFrom(path);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(gridNow(), sampleGrid());
    QVERIFY(lockedLook());
}

// Step numbers are read as integers and written back with at least three digits: "7" gives "007",
// "+0012" gives "012", "-4" gives "-004". The corner cell is not converted. The loader takes the
// numbers as they come and does not compare them with the row.
void TestProcedureWindow::stepNumbersAreRewritten()
{
    Grid g = sampleGrid();
    g[1][0] = "7";
    g[2][0] = "+0012";
    g[3][0] = "-4";
    g[0][0] = "notanumber";
    const QString path = scriptDir() + QStringLiteral("/numbers.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(fileText(g, "\t", "\r\n"));
    f.close();
    loadFrom(path);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(m_window->sgStep->cells(0, 1), QStringLiteral("007"));
    QCOMPARE(m_window->sgStep->cells(0, 2), QStringLiteral("012"));
    QCOMPARE(m_window->sgStep->cells(0, 3), QStringLiteral("-004"));
    QCOMPARE(m_window->sgStep->cells(0, 0), QStringLiteral("notanumber"));
}

void TestProcedureWindow::loadErrorsLeaveGrid_data()
{
    QTest::addColumn<QString>("file"); // written under script/ unless "missing"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("box"); // %1: the path
    QTest::addColumn<bool>("locked"); // lock state before the load

    Grid badStep = newGrid();
    // Ends in the letter O, not a zero, so it is no integer.
    badStep[150][0] = "15O";
    Grid tenSec = newGrid();
    tenSec[5][1] = "10 sec"; // saved as typed: every later field shifts by one
    const QByteArray full = fileText(newGrid(), "\t", "\r\n");

    QTest::newRow("missing file") << "missing" << QByteArray() << "Cannot open file %1" << false;
    QTest::newRow("missing file, locked") << "missing" << QByteArray() << "Cannot open file %1" << true;
    QTest::newRow("folder") << "afolder" << QByteArray() << "Cannot open file %1" << false;
    QTest::newRow("non-integer step") << "badstep.txt" << fileText(badStep, "\t", "\r\n")
                                      << "'15O' is not a valid integer value" << false;
    // "10" and "sec" load as two fields, so the last "*" of row 5 lands where the step number of
    // row 6 is expected.
    QTest::newRow("shifted by a blank") << "shift.txt" << fileText(tenSec, "\t", "\r\n")
                                        << "'*' is not a valid integer value" << true;
    // Cutting three bytes removes the last "*" and its CR LF. That leaves 6019 fields, numbered 0
    // to 6018, so number 6019 is the one not found.
    QTest::newRow("one field short") << "short.txt" << full.left(full.size() - 3) << "List index out of bounds (6019)"
                                     << false;
    QTest::newRow("empty file") << "empty.txt" << QByteArray() << "List index out of bounds (0)" << true;
    QTest::newRow("named pipe") << "fifo" << QByteArray() << "Cannot open file %1" << false;
    QTest::newRow("over 16 MB (sparse)") << "oversized" << QByteArray() << "Cannot open file %1" << true;
    QTest::newRow("/dev/zero") << "/dev/zero" << QByteArray() << "Cannot open file %1" << false;
    QByteArray bigField = full;
    // Puts 1,048,576 sevens and an "x" in place of step number 001. The box must quote the first
    // 60 characters and then "...", not the whole field.
    bigField.replace("\r\n001\t", "\r\n" + QByteArray(1 << 20, '7') + "x\t");
    QTest::newRow("1 MB step number") << "bigfield.txt" << bigField
                                      << "'" + QString(60, QLatin1Char('7')) + "...' is not a valid integer value"
                                      << false;
}

// Prepares the path for the data row, then checks that a failed load changes neither cells, lock
// state nor log and shows exactly one box.
void TestProcedureWindow::loadErrorsLeaveGrid()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, box);
    QFETCH(bool, locked);

    QString path = scriptDir() + QLatin1Char('/') + file;
    if (file == QLatin1String("afolder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (file == QLatin1String("fifo")) {
        // mkfifo() fails when the name exists, so a leftover is removed first. Opening a pipe
        // without a writer would normally block, so the load must turn it down instead of hanging.
        QFile::remove(path);
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (file == QLatin1String("oversized")) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One byte above 16 MB.
        QVERIFY(f.resize(16 * 1024 * 1024 + 1)); // a hole: no disk space used
    } else if (file.startsWith(QLatin1Char('/'))) {
        path = file;
    } else if (file != QLatin1String("missing")) {
        // This file object ends with the block, which closes the file and writes it out before the
        // load.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    m_window->btnClrCell->click();
    setGrid(sampleGrid());
    // The argument is true for an editable grid, hence the negation.
    setGridEditMode(!locked);
    // Brings waiting lines into the window first; otherwise they would appear during the load and
    // look like its output.
    flushLogs();
    const QString logBefore = m_window->mmSysMsg->toPlainText();

    loadFrom(path);
    // Some texts have no place for the path, so it is filled in just where "%1" occurs.
    QCOMPARE(m_boxes, QStringList{box.contains(QLatin1String("%1")) ? box.arg(path) : box});
    QCOMPARE(gridNow(), sampleGrid());
    QVERIFY(locked ? lockedLook() : editableLook());
    flushLogs();
    QCOMPARE(m_window->mmSysMsg->toPlainText(), logBefore); // no "loaded" line
}

void TestProcedureWindow::loadLatin1File()
{
    // A script written by an older editor in Latin-1 (not valid UTF-8) keeps its
    // characters instead of turning them into replacement characters.
    Grid g = sampleGrid();
    // In Latin-1 these two characters are single bytes, 0xE4 and 0xB5. Followed by a TAB or a line
    // end they form no valid UTF-8, so the loader has to notice and read the file the other way.
    g[0][0] = QStringLiteral("Schritt") + QChar(0xE4);
    g[1][19] = QStringLiteral("5") + QChar(0xB5);
    QByteArray content;
    // Joined here instead of with fileText(), which writes UTF-8.
    for (const QStringList &row : g)
        content += row.join(QLatin1Char('\t')).toLatin1() + "\r\n";
    const QString path = scriptDir() + QStringLiteral("/latin1.txt");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    m_window->btnClrCell->click();
    loadFrom(path);
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(gridNow(), g);
}

void TestProcedureWindow::cancelledDialogsDoNothing()
{
    m_window->btnClrCell->click();
    setGrid(sampleGrid());
    // A save that goes ahead would turn this blank cell into "*". It must stay blank, so the
    // tidying may not start before a file is chosen.
    m_window->sgStep->setCells(2, 1, QStringLiteral(" "));
    const Grid before = gridNow();
    const QStringList files = scriptFiles();
    flushLogs();
    const QString logBefore = m_window->mmSysMsg->toPlainText();
    m_answer.clear();
    m_window->btnTPeditor_Save->click();
    m_window->btnTPeditor_Load->click();
    // Both buttons did ask, so the unchanged state below comes from the cancelled dialogs and not
    // from clicks without effect.
    QCOMPARE(m_dialogs.size(), 2);
    QCOMPARE(gridNow(), before);
    QCOMPARE(scriptFiles(), files);
    flushLogs();
    QCOMPARE(m_window->mmSysMsg->toPlainText(), logBefore);
    QVERIFY(editableLook());
    QVERIFY(m_boxes.isEmpty());
}

void TestProcedureWindow::layoutToggle()
{
    const TStringGrid *g = m_window->sgStep;
    auto widths = [g] {
        QList<int> w;
        for (int c = 0; c < 20; ++c)
            w << g->colWidth(c);
        return w;
    };
    // Step and period are 47 wide, the set values 109, and the bound columns 0, which hides them.
    // Mode 3 differs by also hiding column 15, and mode 1 gives each of the 20 columns 47.
    const QList<int> mode0 = {47, 47, 109, 109, 0, 0, 0, 0, 109, 109, 0, 0, 0, 0, 109, 109, 0, 0, 0, 0};
    QList<int> mode3 = mode0;
    mode3[15] = 0;
    const QList<int> mode1(20, 47);

    setGridLayout(3);
    QCOMPARE(gridLayout, 3);
    QCOMPARE(widths(), mode3);
    // A double click goes from 0 to 1 and from the other modes tried here to 0: 3 to 0, 0 to 1, 1
    // to 0, and 7 to 0 further down.
    QTest::mouseDClick(m_window->lbPeriodUnit, Qt::LeftButton);
    QCOMPARE(gridLayout, 0);
    QCOMPARE(widths(), mode0);
    QTest::mouseDClick(m_window->lbPeriodUnit, Qt::LeftButton);
    QCOMPARE(gridLayout, 1);
    QCOMPARE(widths(), mode1);
    QTest::mouseDClick(m_window->lbPeriodUnit, Qt::LeftButton);
    QCOMPARE(gridLayout, 0);
    QCOMPARE(widths(), mode0);

    // An unknown mode is stored but changes no width; the double click then goes to 0.
    setGridLayout(1);
    // Mode 1 is set just before, so that widths kept by mode 7 can be told from those of mode 0.
    setGridLayout(7);
    QCOMPARE(gridLayout, 7);
    QCOMPARE(widths(), mode1);
    QTest::mouseDClick(m_window->lbPeriodUnit, Qt::LeftButton);
    QCOMPARE(gridLayout, 0);

    // Hidden columns keep their cells.
    m_window->btnClrCell->click();
    // The clicks above ended in mode 0, where column 5 is hidden; the parse must read it all the
    // same.
    m_window->sgStep->setCells(5, 1, QStringLiteral("3.3"));
    m_window->sgStep->setCells(1, 1, QStringLiteral("1sec"));
    QCOMPARE(parseStepGrid(), 0);
    QCOMPARE(stepTable[1].Vo1_L, 3.3);
}

void TestProcedureWindow::timingBars_data()
{
    // bar is the object name of the scroll bar and page the page step expected at that value.
    // comma selects the German locale.
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("comma");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("page");

    // Delay and rback times switch from ms to seconds with three decimals at 1000, using the
    // decimal sign of the locale.
    QTest::newRow("delay 1500") << "sbDelayTime" << 1500 << false << "Delay time: 1.500s" << 10;
    QTest::newRow("delay 1500, comma") << "sbDelayTime" << 1500 << true << "Delay time: 1,500s" << 10;
    QTest::newRow("delay 999") << "sbDelayTime" << 999 << false << "Delay time: 999ms" << 10;
    QTest::newRow("meas 999") << "sbMeasTime" << 999 << false << "Meas. time: 999ms" << 100;
    QTest::newRow("meas 59999") << "sbMeasTime" << 59999 << false << "Meas. time: 59sec 999ms" << 1000;
    // 65536 ms is split into 1 * 60000 + 5 * 1000 + 536. The page step follows the largest unit
    // shown: 100 below a second, 1000 below a minute, 60000 from there on.
    QTest::newRow("meas 65536") << "sbMeasTime" << 65536 << false << "Meas. time: 1min 5sec 536ms" << 60000;
    QTest::newRow("meas 1800000") << "sbMeasTime" << 1800000 << false << "Meas. time: 30min 0sec 0ms" << 60000;
    QTest::newRow("rback 1") << "sbRbackTime" << 1 << false << "Rback time: 1ms" << 10;
    QTest::newRow("rback 1000") << "sbRbackTime" << 1000 << false << "Rback time: 1.000s" << 10;
}

void TestProcedureWindow::timingBars()
{
    QFETCH(QString, bar);
    QFETCH(int, value);
    QFETCH(bool, comma);
    QFETCH(QString, label);
    QFETCH(int, page);
    // Set before the bar moves, because the label text is made when the value changes.
    if (comma)
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));

    QScrollBar *sb = m_window->findChild<QScrollBar *>(bar);
    QVERIFY(sb);
    QLabel *lb = bar == "sbDelayTime"  ? m_window->lbDelayTime
                 : bar == "sbMeasTime" ? m_window->lbMeasTime
                                       : m_window->lbRbackTime;
    int32_t *global = bar == "sbDelayTime"  ? &windowTiming.delayMs
                      : bar == "sbMeasTime" ? &windowTiming.measMs
                                            : &windowTiming.rbackMs;
    // A scroll bar reports a value only when it changes. Moving it elsewhere first, to the minimum
    // or to value + 1 if value is the minimum, makes sure the next line triggers an update.
    sb->setValue(sb->minimum() == value ? value + 1 : sb->minimum());
    sb->setValue(value);
    QCOMPARE(*global, value);
    QCOMPARE(lb->text(), label);
    QCOMPARE(sb->pageStep(), page);

    if (bar == "sbMeasTime") {
        // A page click moves by the unit the label shows.
        sb->setValue(500);
        sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(windowTiming.measMs, 600);
        sb->setValue(5000);
        sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCOMPARE(windowTiming.measMs, 6000);
        // Downwards from two minutes: 120000 - 60000 = 60000, which is still shown in minutes.
        sb->setValue(120000);
        sb->triggerAction(QAbstractSlider::SliderPageStepSub);
        QCOMPARE(windowTiming.measMs, 60000);
        QCOMPARE(m_window->lbMeasTime->text(), QStringLiteral("Meas. time: 1min 0sec 0ms"));
    }
}

// The box can be used just while the check box is ticked. Relies on the start state, so a test
// that touches these two widgets has to come later or restore it.
void TestProcedureWindow::loopEnable()
{
    QCheckBox *ck = m_window->ckbxEnableLoop;
    QComboBox *box = m_window->cbxLoopTimes;
    QVERIFY(!ck->isChecked());
    QVERIFY(!box->isEnabled());
    QCOMPARE(box->currentText(), QStringLiteral("Infinite"));
    ck->click();
    QVERIFY(box->isEnabled());
    // A typed text must outlast the box being disabled and enabled again, and not fall back to
    // "Infinite".
    box->setEditText(QStringLiteral("25"));
    ck->click();
    QVERIFY(!box->isEnabled());
    ck->click();
    QVERIFY(box->isEnabled());
    QCOMPARE(box->currentText(), QStringLiteral("25"));
}

// Supplies main(), which creates the application object and runs the slots. The include below it
// brings in the generated code that Q_OBJECT needs for a class declared in a .cpp file.
QTEST_MAIN(TestProcedureWindow)
#include "test_procedure_window.moc"
