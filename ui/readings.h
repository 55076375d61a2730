#pragma once
// The "Readings" page: a live chart of the run's readings (voltages on the left axis,
// currents on the right, one colour per output, step boundaries, the current step's
// bounds), the verdict of every step of the current loop and the run verdict, and
// "Save chart". It listens to the run like every other consumer of its readings.
#include "run/minmax.h"
#include "run/sample.h"
#include "run/verdict.h"
#include "ui/Main.h"

#include <QAbstractTableModel>
#include <QChartView>
#include <QElapsedTimer>
#include <QWidget>

#include <vector>

class QFileDialog;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableView;
class QTimer;
class QValueAxis;

// A step boundary on the chart.
struct _stepMark {
    double tMs;
    int loop;
    int step;
};

// The chart view: draws the step marks and the readings over the plot. The readings are
// drawn here rather than by line series, so that a line breaks where an output was not
// read (a line series would join its points across the gap).
class TReadingsChartView : public QChartView
{
public:
    explicit TReadingsChartView(QChart *chart, QWidget *parent = nullptr);
    struct _trace {
        QList<QPointF> pts;  // axis units
        QList<int> starts;   // indexes of the points that begin a piece of line
        QPen pen;
        QValueAxis *axis = nullptr;
    };
    _trace traces[kQuantities];
    const std::vector<_stepMark> *marks = nullptr;
    double tScale = 0.001; // ms -> axis unit
    QValueAxis *timeAxis = nullptr;

protected:
    void drawForeground(QPainter *painter, const QRectF &rect) override;
};

// The verdict table: one row per step of the current loop.
class TStepVerdictModel : public QAbstractTableModel
{
public:
    enum Column { ColStep, ColCycles, ColFirstQuantity, ColVerdict = ColFirstQuantity + kQuantities, ColCount };
    explicit TStepVerdictModel(QObject *parent = nullptr);
    void setRows(const std::vector<_stepResult> &rows, const QString &vFormat, const QString &iFormat);
    const _stepResult &row(int r) const { return rows_.at(size_t(r)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    // "4.98 – 5.02", "5.00" when both ends agree, "n/a(*)" when the quantity was read but
    // gave no number, "" when it was not read.
    static QString rangeText(const _stepResult &r, int q, const QString &pattern);
    static QColor verdictColor(Verdict v);

private:
    std::vector<_stepResult> rows_;
    QString vFormat_, iFormat_;
};

class TReadingsPage : public QWidget, public RunObserver
{
    Q_OBJECT
public:
    explicit TReadingsPage(QWidget *parent = nullptr);
    ~TReadingsPage() override;

    // The tab text: "          ◆Readings          ", with " ✔" or " ✘" after the word
    // once a run has ended with a verdict.
    static QString tabText(Verdict v = Verdict::None, bool ended = false);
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

    // Controls.
    QLabel *lbRunVerdict = nullptr;
    QLabel *lbReadingsInfo = nullptr;
    QPushButton *btnSaveChart = nullptr;
    TReadingsChartView *chvReadings = nullptr; // built when the page is first shown
    QTableView *tvStepVerdicts = nullptr;
    TStepVerdictModel *mdlStepVerdicts = nullptr;
    TLazyFileDialog sdlgChart; // built when first used
    QTimer *tmrRedraw = nullptr;

    void btnSaveChartClick(QObject *Sender);

    // What the page shows (tests, benchmarks).
    const VerdictTally &tally() const { return tally_; }
    const MinMaxSeries &series(int q) const { return data_[q]; }
    // The chart's parts (built first if the page was never shown).
    QLineSeries *lineSeries(int q) { ensureChart(); return lines_[q]; } // legend and axes only
    const QList<QPointF> &drawnPoints(int q) { ensureChart(); return chvReadings->traces[q].pts; }
    const QList<int> &drawnStarts(int q) { ensureChart(); return chvReadings->traces[q].starts; }
    QLineSeries *boundSeries(int q, bool high) { ensureChart(); return bounds_[q * 2 + (high ? 0 : 1)]; }
    QValueAxis *timeAxis() { ensureChart(); return axTime_; }
    QValueAxis *voltageAxis() { ensureChart(); return axVolt_; }
    QValueAxis *currentAxis() { ensureChart(); return axCurr_; }
    bool chartBuilt() const { return chart_ != nullptr; }
    void ensureChart();
    const std::vector<_stepMark> &marks() const { return marks_; }
    int redrawCount() const { return redraws_; }
    int64_t cycles() const { return cycles_; }
    // Redraws now (if shown), as the redraw timer does.
    void redraw();
    // A range around [lo, hi] with round ends and steps of 1, 2, 2.5 or 5 times a power of
    // ten, at most 8 steps; `ticks` counts the tick marks (steps + 1).
    static void niceRange(double lo, double hi, double *niceLo, double *niceHi, int *ticks);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildControls();
    void scheduleRedraw();
    void updateTabText();
    void updateVerdictLabel();
    void updateChart();
    void setAxisRange(QValueAxis *axis, double lo, double hi);

    VerdictTally tally_;
    MinMaxSeries data_[kQuantities];
    uint64_t drawnVersion_[kQuantities] = {};
    std::vector<_stepMark> marks_;
    _stepBounds stepBounds_{};
    bool stepRead_[3] = {false, false, false};
    double stepStartMs_ = 0;
    double lastMs_ = 0;
    int64_t cycles_ = 0;
    int loop_ = 0, step_ = 0;
    bool dirty_ = false;
    int redraws_ = 0;
    QElapsedTimer sinceRedraw_;

    QChart *chart_ = nullptr;
    QValueAxis *axTime_ = nullptr;
    QValueAxis *axVolt_ = nullptr;
    QValueAxis *axCurr_ = nullptr;
    QLineSeries *lines_[kQuantities] = {};
    QLineSeries *bounds_[2 * kQuantities] = {};
};
