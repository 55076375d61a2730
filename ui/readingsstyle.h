#pragma once
// The look the parts of the Readings page share: one hue per output, the verdict colours,
// the page's font at a pixel size, and a named control at its place.
#include <QColor>
#include <QFont>
#include <QString>

namespace readings_style {

inline const QColor kOutputColor[3] = {QColor(31, 100, 200), QColor(230, 120, 0), QColor(150, 60, 190)};
inline const QColor kPassColor{0, 150, 0};
inline const QColor kFailColor{210, 0, 0};
inline const QColor kNoneColor{160, 160, 164};
inline const QColor kIncompleteColor{240, 170, 0}; // amber: not a result either way
inline const QColor kNavy{0, 0, 128};

inline QFont pxFont(int px, bool bold = false)
{
    QFont f(QStringLiteral("Bitstream Vera Sans"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

template <typename W>
W *place(W *w, const char *name, int x, int y, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(x, y, width, height);
    return w;
}

} // namespace readings_style
