/*
 * Answers the chart's questions about an opened run from the document behind it and fills the
 * chart content that does not depend on the view. Whether a quantity exists and its value range
 * come from the block summaries; points are reduced by the document, then converted for drawing.
 * The source holds no readings itself.
 */
#include "run/documentchart.h"

#include <algorithm>
#include <cmath>
#include <limits>

bool DocumentSeriesSource::has(int q) const
{
    if (q < 0 || q >= kQuantities)
        return false;
    for (const SeriesSummary::_block &b : doc_.summary(q).blocks()) {
        if (b.numbers > 0)
            return true;
    }
    return false;
}

void DocumentSeriesSource::points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                                  QList<int> *starts) const
{
    _drawSeries d;
    doc_.drawPoints(q, t0Ms, t1Ms, std::max(1, columns), &d);
    drawSeriesPoints(d, tScale, pts, starts);
}

bool DocumentSeriesSource::valueRange(int q, double *lo, double *hi) const
{
    if (q < 0 || q >= kQuantities)
        return false;
    return doc_.summary(q).range(lo, hi);
}

// The generation moves in steps of 2^40, far above the reading count added to it, so replaced
// readings give a new version even when their count stays equal or drops.
uint64_t DocumentSeriesSource::version(int) const { return generation_ + uint64_t(doc_.readings().size()); }

void fillDocumentContent(const RunDocument &doc, const ChartSeriesSource *source, const _stepResult *shown,
                         int maxMarks, ChartContent *c)
{
    c->source = source;
    c->marks.clear();
    for (const _runStep &s : doc.steps())
        addStepMark(&c->marks, _stepMark{s.startMs, s.loop, s.step}, maxMarks);
    const VerdictTally &tally = doc.tally();
    for (int k = 0; k < 3; ++k)
        c->outputUsed[k] = tally.outputUsed(k);
    const std::vector<double> &time = doc.readings().timeMs();
    c->lastMs = time.empty() ? 0 : time.back();
    c->failedStretches = doc.failedStretches();
    failingQuantities(tally, c->failing);
    c->vFormat = doc.info().vFormat;
    c->iFormat = doc.info().iFormat;

    c->showBounds = shown || !doc.steps().empty();
    if (shown) {
        c->bounds = shown->bounds;
        std::copy_n(shown->read, 3, c->boundRead);
        c->boundFromMs = double(shown->startMs);
        c->boundToMs = double(shown->endMs);
    } else if (!doc.steps().empty()) {
        // Without a chosen step the bounds run from the last step's start to lastMs, which must
        // therefore be set above. With no steps either, the bound fields are left untouched.
        const _runStep &last = doc.steps().back();
        const _stepDef &def = doc.stepDef(last.step);
        c->bounds = def.bounds;
        std::copy_n(def.read, 3, c->boundRead);
        c->boundFromMs = last.startMs;
        c->boundToMs = c->lastMs;
    }
}
