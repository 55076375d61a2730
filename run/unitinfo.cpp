#include "run/unitinfo.h"

#include <QSysInfo>

namespace {

// Characters that may not stand in a field: they would change what a terminal, an editor
// or a viewer shows around them, or are not text at all.
bool refusedCharacter(char32_t c, const char **kind)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
        *kind = "a control character";
        return true;
    }
    if (c == 0x2028 || c == 0x2029) {
        *kind = "a line or paragraph separator";
        return true;
    }
    if (c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069)) {
        *kind = "a bidirectional control";
        return true;
    }
    if ((c >= 0xfdd0 && c <= 0xfdef) || (c & 0xfffe) == 0xfffe) {
        *kind = "a noncharacter";
        return true;
    }
    return false;
}

} // namespace

bool takeUnitField(const QString &given, QString *value, QString *why)
{
    // Blanks at the ends only: any other character at an end is looked at as inside.
    qsizetype from = 0, to = given.size();
    while (from < to && given.at(from) == QLatin1Char(' '))
        ++from;
    while (to > from && given.at(to - 1) == QLatin1Char(' '))
        --to;
    const QString text = given.mid(from, to - from);
    int position = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        ++position;
        const QChar ch = text.at(i);
        char32_t c = ch.unicode();
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, text.at(i + 1));
            ++i;
        } else if (ch.isSurrogate()) {
            *why = QStringLiteral("the text at position %1 is not a valid character").arg(position);
            return false;
        }
        const char *kind = nullptr;
        if (refusedCharacter(c, &kind)) {
            *why = QStringLiteral("the character U+%1 at position %2 is %3")
                       .arg(QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0')))
                       .arg(position)
                       .arg(QLatin1String(kind));
            return false;
        }
    }
    if (position > kUnitFieldMaxLength) {
        *why = QStringLiteral("%1 characters are more than the %2 allowed").arg(position).arg(kUnitFieldMaxLength);
        return false;
    }
    *value = text;
    return true;
}

QString defaultStation()
{
    QString station, why;
    return takeUnitField(QSysInfo::machineHostName(), &station, &why) ? station : QString();
}
