#pragma once
// A chart written to a file with a title block above it: PNG or SVG, replaced whole or
// not at all. Needs no window: the chart is drawn by the caller's function.
#include "core/wholefile.h"
#include "run/chartscale.h"

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QPainter;

// The height of the title block for `lines` lines.
int chartTitleHeight(int lines);

// Writes `title` (one line each, the first in bold) above a chart of `chartSize` that
// `drawChart` paints into the rectangle it is given; the file is saved whole or not at
// all (core/wholefile.h). False, with what failed in *result, when the file could not be
// written (a file that was there is then left as it was).
bool writeChartFile(const QString &path, ChartFormat format, const QSize &chartSize, const QStringList &title,
                    const std::function<void(QPainter *, const QRectF &)> &drawChart, _saveResult *result = nullptr);
