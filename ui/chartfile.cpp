/*
 * Draws a title block and a chart into memory as SVG or PNG, then hands the finished bytes to
 * saveWholeFile in one go. Both formats share one painting routine, so their layout is the same
 * and only the paint device differs. A failure while drawing or encoding returns before the save,
 * so the target path is not touched.
 */
#include "ui/chartfile.h"

#include "ui/svgwriter.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace {

constexpr int kTitlePx = 12; // font size of the title lines
constexpr int kLineHeight = 16;
constexpr int kTitleMargin = 6;

QFont titleFont(bool bold)
{
    QFont f(QStringLiteral("Bitstream Vera Sans"));
    f.setPixelSize(kTitlePx);
    f.setBold(bold);
    return f;
}

void paintAll(QPainter *p, const QSize &chartSize, const QStringList &title,
              const std::function<void(QPainter *, const QRectF &)> &drawChart)
{
    const int titleH = chartTitleHeight(int(title.size()));
    p->fillRect(QRectF(0, 0, chartSize.width(), titleH + chartSize.height()), Qt::white);
    p->setPen(QColor(0, 0, 128));
    for (int k = 0; k < title.size(); ++k) {
        p->setFont(titleFont(k == 0));
        const QFontMetrics fm(p->font());
        p->drawText(QPointF(kTitleMargin + 2, kTitleMargin + k * kLineHeight + fm.ascent()), title[k]);
    }
    p->setPen(QColor(160, 160, 164));
    // Half a pixel up puts the line in the last pixel row of the title block, clear of the chart;
    // with no title it falls above the picture.
    p->drawLine(QPointF(0, titleH - 0.5), QPointF(chartSize.width(), titleH - 0.5));
    p->save();
    drawChart(p, QRectF(0, titleH, chartSize.width(), chartSize.height()));
    p->restore();
}

} // namespace

// Two title lines give 2 * 6 + 2 * 16 = 44 pixels, so an 800 x 400 chart starts at y = 44 in an
// 800 x 444 picture. No lines give 0, and the chart starts at the top.
int chartTitleHeight(int lines) { return lines > 0 ? 2 * kTitleMargin + lines * kLineHeight : 0; }

bool writeChartFile(const QString &path, ChartFormat format, const QSize &chartSize, const QStringList &title,
                    const std::function<void(QPainter *, const QRectF &)> &drawChart, _saveResult *result)
{
    const QSize full(chartSize.width(), chartSize.height() + chartTitleHeight(int(title.size())));
    auto fail = [&](const QString &reason) {
        if (result) {
            result->stage = _saveResult::NotWritten;
            result->reason = reason;
        }
        return false;
    };
    // Drawn into memory, then saved whole.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (format == ChartFormat::Svg) {
        // Qt Svg is loaded here, on the first SVG drawing, not when the program starts.
        QString why;
        const std::unique_ptr<QPaintDevice> svg =
            newSvgDevice(&buffer, full.width(), full.height(), title.value(0), title.join(QLatin1Char('\n')), &why);
        if (!svg)
            return fail(why);
        QPainter p;
        if (!p.begin(svg.get()))
            return fail(QStringLiteral("cannot draw"));
        paintAll(&p, chartSize, title, drawChart);
        // Ended here so that the drawing is complete in the buffer before its bytes are saved.
        p.end();
    } else {
        QImage img(full, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintAll(&p, chartSize, title, drawChart);
        p.end();
        // An empty size makes a null image, which save() refuses, so that case is reported here.
        if (!img.save(&buffer, "PNG"))
            return fail(QStringLiteral("cannot encode"));
    }
    buffer.close();
    const _saveResult saved = saveWholeFile(path, bytes);
    if (result)
        *result = saved;
    return saved.ok();
}
