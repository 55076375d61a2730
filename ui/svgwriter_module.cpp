// The SVG writer module (psutool-svg.so): the only part of the program that links Qt Svg.
#include "ui/svgwriter.h"

#include <QRect>
#include <QSvgGenerator>

extern "C" Q_DECL_EXPORT QPaintDevice *psutool_svg_device(QIODevice *out, int width, int height, const QString *title,
                                                          const QString *description)
{
    auto *svg = new QSvgGenerator;
    svg->setOutputDevice(out);
    svg->setSize(QSize(width, height));
    svg->setViewBox(QRect(0, 0, width, height));
    if (title)
        svg->setTitle(*title);
    if (description)
        svg->setDescription(*description);
    return svg;
}
