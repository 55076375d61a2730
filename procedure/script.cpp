#include "procedure/script.h"

#include "app/textfmt.h"

#include <QLatin1String>

void normaliseScriptTable(ScriptTable &rows)
{
    for (int r = 0; r < rows.size(); ++r) {
        QStringList &row = rows[r];
        if (r > 0 && !row.isEmpty())
            row[0] = formatNumber(r, QStringLiteral("000"));
        for (QString &cell : row) {
            if (trimCtl(cell).isEmpty())
                cell = QStringLiteral("*");
        }
    }
}

QByteArray scriptText(const ScriptTable &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        text += row.join(QLatin1Char('\t'));
        text += QLatin1String("\r\n");
    }
    return text.toUtf8();
}

QString scriptSaveName(const QString &chosen, const QDateTime &now)
{
    QString name = chosen;
    const int at = name.indexOf(QLatin1String(".txt")); // case-sensitive, anywhere in the path
    if (at >= 0)
        name.remove(at, 4);
    return name + fileTimeStamp(now) + QLatin1String(".txt");
}

namespace {

// Appends the fields of one line (no line ends inside) to `out`.
void readLineFields(const QString &line, QStringList &out, int maxFields)
{
    const int n = line.size();
    int i = 0;
    while (out.size() < maxFields) {
        while (i < n && line.at(i).unicode() <= 32)
            ++i;
        if (i >= n)
            return;
        QString field;
        if (line.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (line.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i; // the closing quote
                    break;
                }
                field += line.at(i++);
            }
        } else {
            const int start = i;
            while (i < n && line.at(i).unicode() > 32)
                ++i;
            field = line.mid(start, i - start);
        }
        out << (trimCtl(field).isEmpty() ? QStringLiteral("*") : field);
    }
}

} // namespace

QStringList readScriptFields(const QByteArray &data, int maxFields)
{
    const int nul = data.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? data : data.left(nul));
    QStringList fields;
    const int n = text.size();
    int start = 0;
    while (start < n && fields.size() < maxFields) {
        int end = start;
        while (end < n && text.at(end) != QLatin1Char('\r') && text.at(end) != QLatin1Char('\n'))
            ++end;
        readLineFields(text.mid(start, end - start), fields, maxFields);
        if (end < n && text.at(end) == QLatin1Char('\r') && end + 1 < n && text.at(end + 1) == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return fields;
}

bool scriptTableFromFields(const QStringList &fields, ScriptTable *table, QString *error)
{
    ScriptTable rows(301, QStringList());
    for (int i = 0; i < kScriptFields; ++i) {
        const int r = i / 20;
        const int c = i % 20;
        if (i >= fields.size()) {
            *error = QStringLiteral("List index out of bounds (%1)").arg(fields.size());
            return false;
        }
        QString cell = fields.at(i);
        if (r > 0 && c == 0) {
            int32_t step = 0;
            if (!parseIntStrict(cell, &step)) {
                *error = QStringLiteral("'%1' is not a valid integer value").arg(cell);
                return false;
            }
            cell = formatNumber(step, QStringLiteral("000"));
        }
        rows[r] << cell;
    }
    *table = rows;
    return true;
}
