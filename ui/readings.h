#pragma once
// The "Readings" page: a live chart of the run's readings (voltages above, currents below,
// one hue per output, voltage solid and current dashed, step boundaries, the shown step's
// bounds as bands, the failed stretches marked), the unit under test, the operator and the
// station (fields the next run records), the verdict of every step of every loop
// (newest loop first), the run verdict and state, a Stop button that does what the
// procedure page's Stop does, and "Save chart" (PNG or SVG with a title block). The chart
// zooms by dragging and returns by a double click; selecting a table row shows that step.
// It listens to the run like every other consumer of its readings, and feeds its parts:
// the chart (ui/readingschart.h) a ChartContent, the verdict table (ui/verdictmodel.h)
// the tally.
//
// "Open run..." shows a run from its files instead (run/runload.h), as the page showed it
// at its end; a run whose files are still being written is followed as they grow (file
// notifications and a slow poll), never written or locked. "Compare with..." lays a
// second run over the opened one, aligned by run time or by step start. The next run
// started returns the page to the live run.
#include "run/chartdata.h"
#include "run/chartscale.h"
#include "run/minmax.h"
#include "run/runcompare.h"
#include "run/runrecord.h"
#include "run/sample.h"
#include "run/verdict.h"
#include "ui/Main.h"
#include "ui/readingschart.h"
#include "ui/verdictmodel.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class DocumentSeriesSource;
class QComboBox;
class QFileDialog;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QLineSeries;
class QPushButton;
class QTableView;
class QTimer;
class QValueAxis;

class TReadingsPage : public QWidget, public RunObserver
{
    Q_OBJECT
public:
    explicit TReadingsPage(QWidget *parent = nullptr);
    ~TReadingsPage() override;

    // The tab text: "          ◆Readings          ", with " ✔" or " ✘" after the word
    // once a run has ended with a verdict (never a ✔ for a run that ended before its last
    // step).
    static QString tabText(Verdict v = Verdict::None, bool ended = false, bool incomplete = false)
    {
        return readingsTabText(v, ended, incomplete);
    }
    // At most this many redraws a second, none while the page is hidden.
    static constexpr int kRedrawIntervalMs = 100;
    // Points kept per series.
    static constexpr int kMaxPoints = 2000;
    // Step marks kept (every second one is dropped when there are more).
    static constexpr int kMaxMarks = 1000;

    void runStarted(const _runInfo &info) override;
    void loopStarted(int loop) override;
    void stepStarted(int loop, int step, const _stepRec &rec, const bool active[3]) override;
    void sample(const _readingSample &s) override;
    void runEnded(bool userBreak) override;
    // How the run that just ended ended, as its front end knows it (a Stop, a close or a
    // signal, the link, given up); anything but Finished makes the run incomplete.
    void setRunEnd(RunEndedBy how);
    // The last run ended before its last step.
    bool runIncomplete() const { return incomplete_; }

    // Controls.
    QLabel *lbRunVerdict = nullptr; // "Run verdict: PASS", "... INCOMPLETE (stopped)"
    QLabel *lbRunState = nullptr;   // "Running", "Stopping", "Finished", "Stopped" (", link lost")
    QLabel *lbReadingsInfo = nullptr;
    QPushButton *btnReadingsStop = nullptr; // clicks the procedure page's Stop
    QPushButton *btnSaveChart = nullptr;
    // The unit under test, the operator, the station: what the next run records (empty:
    // not recorded); the station starts as the host name. Locked while a run goes on.
    QLabel *lbDut = nullptr;
    QLineEdit *edDut = nullptr;
    QLabel *lbOperator = nullptr;
    QLineEdit *edOperator = nullptr;
    QLabel *lbStation = nullptr;
    QLineEdit *edStation = nullptr;
    TReadingsChartView *chvReadings = nullptr; // built when the page is first shown
    QTableView *tvStepVerdicts = nullptr;
    TStepVerdictModel *mdlStepVerdicts = nullptr;
    TLazyFileDialog sdlgChart; // built when first used
    QTimer *tmrRedraw = nullptr;
    // An opened run, and a run compared with it.
    QPushButton *btnOpenRun = nullptr;    // disabled while a run goes on in this window
    QPushButton *btnCompareRun = nullptr; // enabled while an opened run is shown
    QComboBox *cbCompareAlign = nullptr;  // "Align by run time", "Align by step start"
    QLabel *lbShownRun = nullptr;         // the opened run's name, and the compared run's
    TLazyFileDialog odlgRun;              // built when first used
    TLazyFileDialog odlgCompare;
    QTimer *tmrFollow = nullptr;          // the slow poll of a followed run
    QTimer *tmrFollowSoon = nullptr;      // a change noticed: read it soon, at a bounded rate
    QFileSystemWatcher *fswRun = nullptr; // built when a run is followed
    // The poll of a followed run, and the least time between two reads of it (ms): each read
    // that finds new readings repaints the page, which is what following costs.
    static constexpr int kFollowPollMs = 2000;
    static constexpr int kFollowMinMs = 1000;

    void btnSaveChartClick(QObject *Sender);
    // Writes the chart with its title block to `chosen` (PNG, or SVG for a name ending in
    // ".svg"; ".png" is added to other names) and says so in the system message log.
    bool saveChart(const QString &chosen);

    void btnOpenRunClick(QObject *Sender);
    void btnCompareRunClick(QObject *Sender);
    // Shows the run that `path` is one of the files of (.txt, .csv, _steps.csv or .json);
    // false when it cannot be read, after a box naming the file and the line (or with that
    // text in *error, without a box); the page then keeps what it showed.
    bool openRun(const QString &path, QString *error = nullptr);
    // Lays the run of `path` over the opened one (false as openRun, or when no run is
    // opened).
    bool compareWith(const QString &path, QString *error = nullptr);
    // Shows the stretch and the bounds of step `step` in the last loop the shown run has
    // it in; false when it has none.
    bool showStep(int step);
    void setCompareAlign(CompareAlign align);
    // Back to the live run (the last run of this window, or none).
    void showLiveRun();
    const RunDocument *openedRun() const { return doc_.get(); }
    const RunDocument *comparedRun() const { return cmpDoc_.get(); }
    bool following() const;
    // Reads what the followed run's files gained, and shows it.
    void followRun();
    // What the chart shows now.
    ChartContent shownContent() const { return chartContent(); }
    // The verdicts the page shows: the opened run's, else the live run's.
    const VerdictTally &shownTally() const;

    // The unit fields as a run records them (each taken by takeUnitField): false, after a
    // box that names the field and why, when one is refused; the run is then not started.
    bool takeUnit(UnitInfo *unit) const;

    // Set by the window: whether the link failed under the last run, and what the title
    // block of a saved chart names (the identity reply, the script, the unit).
    std::function<bool()> linkLost;
    void setRunContext(const QString &identity, const QString &script, const UnitInfo &unit = UnitInfo());
    QStringList chartTitle() const;
    QString runStateText() const;

    // Zoom: the time range (ms of run time) and the value ranges given (volts, amperes);
    // the values of an axis not given are fitted to what is in view.
    void zoomTo(double t0Ms, double t1Ms, const double *vRange = nullptr, const double *iRange = nullptr);
    void resetZoom();
    bool isZoomed() const { return zoomed_; }
    // The step whose bounds the chart shows (0: the step in progress).
    uint64_t shownStep() const { return shownSerial_; }

    // What the page shows (tests, benchmarks).
    const VerdictTally &tally() const { return tally_; }
    const MinMaxSeries &series(int q) const { return data_[q]; }
    // The chart's parts (built first if the page was never shown).
    QLineSeries *lineSeries(int q) { return view()->lineSeries(q); } // legend and axes only
    const QList<QPointF> &drawnPoints(int q) { return view()->traces[q].pts; }
    const QList<int> &drawnStarts(int q) { return view()->traces[q].starts; }
    QLineSeries *boundSeries(int q, bool high) { return view()->boundSeries(q, high); }
    QValueAxis *timeAxis() { return view()->timeAxis(); }
    QValueAxis *voltageAxis() { return view()->voltageAxis(); }
    QValueAxis *currentAxis() { return view()->currentAxis(); }
    bool chartBuilt() const { return chvReadings != nullptr; }
    void ensureChart();
    const std::vector<_stepMark> &marks() const { return marks_; }
    int redrawCount() const { return redraws_; }
    int64_t cycles() const { return cycles_; }
    // Redraws now (if shown), as the redraw timer does.
    void redraw();
    // The legend marker of a series is shown (outputs the run used).
    bool legendShows(int q);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The chart view, built first if need be.
    TReadingsChartView *view()
    {
        ensureChart();
        return chvReadings;
    }
    void buildControls();
    void buildUnitFields();
    void setUnitFieldsEnabled(bool enabled);
    void buildVerdictTable();
    void buildRunControls();
    void setFollowing(bool on);
    void watchRunFiles();
    void refreshCompare();
    void refreshDifferences();
    void updateShownRun();
    void contentChanged();
    void showDocument(std::unique_ptr<RunDocument> doc);
    void scheduleRedraw();
    void updateTabText();
    void updateVerdictLabel();
    void updateStateAndInfo();
    // What the chart is to show now.
    ChartContent chartContent() const;
    void setView(ChartContent *c) const;
    void showSelectedStep();

    VerdictTally tally_;
    MinMaxSeries data_[kQuantities];
    MinMaxSeriesSource source_{data_};
    std::vector<_stepMark> marks_;
    _stepBounds stepBounds_{};
    bool stepRead_[3] = {false, false, false};
    double stepStartMs_ = 0;
    double lastMs_ = 0;
    int64_t cycles_ = 0;
    int loop_ = 0, step_ = 0;
    bool incomplete_ = false; // the last run ended before its last step
    QString endWord_;         // how: "stopped", "signal", ...
    bool dirty_ = false;
    int redraws_ = 0;
    QElapsedTimer sinceRedraw_;
    QString identity_, script_;
    UnitInfo unit_; // of the last run
    bool zoomed_ = false;
    bool zoomValue_[2] = {false, false}; // value ranges (volts, amperes) fixed by a drag
    double zoomT_[2] = {0, 0};           // ms
    double zoomY_[2][2] = {{0, 1}, {0, 1}};
    uint64_t shownSerial_ = 0;
    bool selecting_ = false; // a selection made by the page, not the operator
    // The opened run and the one compared with it.
    std::unique_ptr<RunDocument> doc_;
    std::unique_ptr<DocumentSeriesSource> docSource_;
    std::unique_ptr<RunDocument> cmpDoc_;
    std::unique_ptr<AlignedSeriesSource> cmpSource_;
    QString followError_; // the last read of the followed run that failed
    QElapsedTimer sinceFollow_;
};
