#pragma once
// A run opened from its files on the Readings chart: its readings as a chart source (every
// reading of the stretch in view, or each pixel column's lowest and highest), and the chart
// content that shows it as the live page showed the run at its end: the step marks, the
// outputs used, the bounds of the last step (or of a chosen one), the stretches where a
// step failed and the quantities that failed a bound.
#include "run/chartdata.h"
#include "run/decimate.h"
#include "run/runload.h"

#include <QList>
#include <QPointF>

#include <cstdint>

// The readings of a document as a chart source. The document must outlive it; version()
// changes when the document read more (call touch() after an update that replaced them).
class DocumentSeriesSource : public ChartSeriesSource
{
public:
    explicit DocumentSeriesSource(const RunDocument &doc) : doc_(doc) {}
    bool has(int q) const override;
    void points(int q, double t0Ms, double t1Ms, int columns, double tScale, QList<QPointF> *pts,
                QList<int> *starts) const override;
    bool valueRange(int q, double *lo, double *hi) const override;
    uint64_t version(int q) const override;
    // The readings may have changed in a way their count does not tell.
    void touch() { generation_ += uint64_t(1) << 40; }

private:
    const RunDocument &doc_;
    uint64_t generation_ = 0;
};

// Fills a fresh *c (all but the view: zoom and value ranges stay as they are) with what the
// Readings page shows of `doc`: its readings from `source`, at most `maxMarks` step marks,
// the outputs used, the failed stretches and quantities, and the bounds of `shown` (a row
// of doc.tally()) over its stretch, or without one those of the last step from its start
// to the latest reading, as the live page shows them at the run's end.
void fillDocumentContent(const RunDocument &doc, const ChartSeriesSource *source, const _stepResult *shown,
                         int maxMarks, ChartContent *c);
