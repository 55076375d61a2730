// The Readings chart redrawn after a zoom or a pan over a run of 10^6 read-back cycles:
// six series generated here, drawn from a source that decimates every reading of the
// stretch in view to the plot's pixel columns (as a run opened from its files is drawn),
// in a chart view of the Readings page's size, shown offscreen. 50 zooms and pans, each a
// new content and a grab of the view; the median and the worst, beside a floor run in the
// same process (filling an image of the view's size, and grabbing the view with nothing to
// draw). Prints figures; asserts nothing.
//
//   bench_chartredraw [--cycles N] [--compare] [--save PREFIX]
//     --compare      a second run of as many readings laid over the first
//     --save PREFIX  PREFIX1.png ... : a few of the views
#include "run/chartdata.h"
#include "run/decimate.h"
#include "ui/readingschart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// Every reading of a run held in memory, decimated for each request.
class AllReadingsSource : public ChartSeriesSource
{
public:
    AllReadingsSource(size_t n, unsigned seed, double offset)
    {
        t_.resize(n);
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, 1.0);
        const double base[kQuantities] = {5.0, 0.5, 12.0, 0.5, 3.3, 0.25};
        for (int q = 0; q < kQuantities; ++q)
            v_[q].resize(n);
        for (size_t k = 0; k < n; ++k) {
            t_[k] = double(k) * 100.0;              // a cycle every 100 ms
            const bool read3 = (k / 5000) % 4 != 3; // output 3 not read in every fourth step
            for (int q = 0; q < kQuantities; ++q) {
                double v =
                    base[q] * (1.0 + offset + 0.002 * noise(rng)) + base[q] * 0.01 * std::sin(double(k) / 3000.0);
                if (k % 97331 == 0)
                    v *= 1.3; // a spike now and then
                v_[q][k] = (q >= 4 && !read3) ? std::nan("") : v;
            }
        }
        for (int q = 0; q < kQuantities; ++q) {
            summary_[q].extend(v_[q].data(), n);
            lo_[q] = std::numeric_limits<double>::infinity();
            hi_[q] = -lo_[q];
            for (double x : v_[q]) {
                if (!std::isnan(x)) {
                    lo_[q] = std::min(lo_[q], x);
                    hi_[q] = std::max(hi_[q], x);
                }
            }
        }
    }
    double lastMs() const { return t_.back(); }
    bool has(int) const override { return true; }
    void points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                QList<int> *starts) const override
    {
        _drawSeries d;
        decimateSeries(t_.data(), v_[q].data(), t_.size(), t0Ms, t1Ms, columns, &d, &summary_[q]);
        drawSeriesPoints(d, tScale, pts, starts);
    }
    bool valueRange(int q, double *lo, double *hi) const override
    {
        *lo = lo_[q];
        *hi = hi_[q];
        return true;
    }
    uint64_t version(int) const override { return 1; }

private:
    std::vector<double> t_;
    std::vector<double> v_[kQuantities];
    SeriesSummary summary_[kQuantities];
    double lo_[kQuantities] = {}, hi_[kQuantities] = {};
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    size_t cycles = 1000000;
    QString savePrefix;
    bool compare = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--cycles") == 0 && i + 1 < argc)
            cycles = size_t(std::max(10L, atol(argv[++i])));
        else if (qstrcmp(argv[i], "--compare") == 0)
            compare = true;
        else if (qstrcmp(argv[i], "--save") == 0 && i + 1 < argc)
            savePrefix = QString::fromLocal8Bit(argv[++i]);
    }

    QElapsedTimer gen;
    gen.start();
    const AllReadingsSource source(cycles, 7, 0.0);
    std::unique_ptr<AllReadingsSource> other;
    if (compare)
        other = std::make_unique<AllReadingsSource>(cycles, 11, 0.03);
    std::printf("readings: %zu cycles x 6 quantities%s, generated and summarised in %.0f ms\n", cycles,
                compare ? " (and a compared run as long)" : "", double(gen.nsecsElapsed()) / 1e6);

    // The content a run of this length shows: a step every 500 cycles, one of them failed
    // now and then, output 2's voltage failing, the bounds of the last step.
    ChartContent c;
    c.source = &source;
    c.compare = other.get();
    if (other)
        c.compareName = QStringLiteral("Compared run");
    for (bool &u : c.outputUsed)
        u = true;
    c.lastMs = source.lastMs();
    for (size_t k = 0; k < cycles; k += 500)
        addStepMark(&c.marks, _stepMark{double(k) * 100, int(k / 5000) + 1, int(k / 500 % 10) + 1}, 1000);
    for (size_t k = 20000; k < cycles; k += 150000)
        c.failedStretches.emplace_back(double(k) * 100, double(k + 500) * 100);
    c.failing[2] = true;
    c.showBounds = true;
    for (int q = 0; q < kQuantities; ++q)
        c.bounds.high[q] = c.bounds.low[q] = double(NO_VALUE);
    c.bounds.high[0] = 5.1;
    c.bounds.low[0] = 4.9;
    c.bounds.high[2] = 12.5;
    c.bounds.low[2] = 11.5;
    c.bounds.high[1] = 0.6;
    for (bool &r : c.boundRead)
        r = true;
    c.boundFromMs = c.lastMs - 50000;
    c.boundToMs = c.lastMs;
    c.vFormat = QStringLiteral("0.00");
    c.iFormat = QStringLiteral("0.000");

    TReadingsChartView view;
    view.resize(793, 286); // the Readings page's chart
    view.show();
    view.showContent(c);
    QApplication::processEvents();
    (void)view.grab(); // laid out and painted once

    // 50 zooms and pans: spans from the whole run down to a few seconds, at moving places.
    const double whole = c.lastMs;
    std::vector<double> redraw;
    int saved = 0;
    for (int k = 0; k < 50; ++k) {
        const int depth = k % 10; // 0: the whole run
        const double span = whole / std::pow(4.0, depth);
        const double mid = whole * (0.1 + 0.8 * std::fmod(k * 0.37, 1.0));
        c.zoomed = depth > 0;
        c.zoomT[0] = std::max(0.0, mid - span / 2);
        c.zoomT[1] = std::min(whole, c.zoomT[0] + span);
        QElapsedTimer t;
        t.start();
        view.showContent(c);
        const QPixmap shot = view.grab();
        redraw.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!savePrefix.isEmpty() && (depth == 0 || depth == 4 || depth == 9) && saved < 3)
            shot.save(savePrefix + QString::number(++saved) + QStringLiteral(".png"));
    }

    // The floor: an image of the view's size filled, and the view grabbed with nothing to draw.
    std::vector<double> fill, empty;
    QImage img(view.size(), QImage::Format_ARGB32_Premultiplied);
    TReadingsChartView bare;
    bare.resize(view.size());
    bare.show();
    bare.showContent(ChartContent());
    QApplication::processEvents();
    (void)bare.grab();
    for (int k = 0; k < 50; ++k) {
        QElapsedTimer t;
        t.start();
        img.fill(QColor(255 - k, 255, 255));
        fill.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        (void)bare.grab();
        empty.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    const double med = median(redraw), worst = *std::max_element(redraw.begin(), redraw.end());
    const double fillMed = median(fill), emptyMed = median(empty);
    std::printf("redraw after a zoom or pan (%d x %d, 50 times): median %.1f ms, worst %.1f ms (target <= 50 ms)\n",
                view.width(), view.height(), med, worst);
    std::printf("floor, filling an image of that size: median %.3f ms -> redraw x%.0f (worst x%.0f)\n", fillMed,
                med / fillMed, worst / fillMed);
    std::printf("floor, the chart view with nothing to draw: median %.1f ms -> redraw x%.1f (worst x%.1f)\n", emptyMed,
                med / emptyMed, worst / emptyMed);
    std::printf("points asked for: %d times\n", view.pointRequests());
    return 0;
}
