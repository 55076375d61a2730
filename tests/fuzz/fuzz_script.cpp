// Fuzz target: the script reader and the table filler of "Load", and the writer of
// "Save as".
//
// The input is used twice:
// 1. As a script file: its fields and, when there are enough of them, the filled table.
//    A filled table is complete (301 rows of 20 cells, step numbers in three digits or
//    more) or, on failure, the caller's table is untouched and the error is one of the
//    two box texts with the field cut to a readable length. A table that filled is
//    saved and loaded again and gives back the same cells.
// 2. As cell texts, one per line (LF), laid out in rows of 20: saving them and reading
//    the fields back gives the same cells (after the save's own changes: step numbers
//    and "*" for blank cells), and a table without blanks, quotes or control characters
//    is written exactly as its cells joined by TAB with CR LF line ends.
#include "fuzzcheck.h"

#include "core/textfmt.h"
#include "procedure/script.h"

#include <QRegularExpression>

namespace {

QString describe(const QStringList &a, const QStringList &b)
{
    for (int i = 0; i < qMin(a.size(), b.size()); ++i)
        if (a.at(i) != b.at(i))
            return QStringLiteral("field %1: [%2] vs [%3]").arg(i).arg(a.at(i), b.at(i));
    return QStringLiteral("sizes %1 vs %2").arg(a.size()).arg(b.size());
}

QStringList flat(const ScriptTable &t)
{
    QStringList out;
    for (const QStringList &row : t)
        out += row;
    return out;
}

bool isPlainCell(const QString &cell)
{
    for (const QChar c : cell)
        if (c.unicode() <= 32 || c == QLatin1Char('"'))
            return false;
    return true;
}

void checkFields(const QStringList &fields)
{
    FUZZ_CHECK(fields.size() <= kScriptFields, QString::number(fields.size()));
    for (const QString &f : fields) {
        // Never empty, never only blanks, never across a line end or past a NUL.
        FUZZ_CHECK(!trimCtl(f).isEmpty(), f);
        FUZZ_CHECK(!f.contains(QLatin1Char('\r')) && !f.contains(QLatin1Char('\n')) && !f.contains(QChar(0)), f);
    }
}

void checkFill(const QStringList &fields)
{
    const ScriptTable sentinel(2, QStringList{QStringLiteral("untouched")});
    ScriptTable table = sentinel;
    QString error;
    if (!scriptTableFromFields(fields, &table, &error)) {
        FUZZ_CHECK(table == sentinel, error);
        static const QRegularExpression box(
            QStringLiteral(
                "^(List index out of bounds \\(\\d+\\)|'.{0,60}(\\.\\.\\.)?' is not a valid integer value)\\z"),
            QRegularExpression::DotMatchesEverythingOption);
        FUZZ_CHECK(box.match(error).hasMatch(), error);
        FUZZ_CHECK(error.size() <= 100, error);
        return;
    }
    FUZZ_CHECK(error.isEmpty(), error);
    FUZZ_CHECK(table.size() == 301, QString::number(table.size()));
    for (int r = 0; r < 301; ++r) {
        FUZZ_CHECK(table[r].size() == 20, QString::number(r));
        for (int c = 0; c < 20; ++c) {
            const QString &cell = table[r][c];
            if (r > 0 && c == 0) {
                int32_t n = 0;
                FUZZ_CHECK(parseIntStrict(cell, &n) && cell.size() >= 3, cell);
                FUZZ_CHECK(parseIntStrict(fields.at(r * 20), &n) && formatNumber(n, QStringLiteral("000")) == cell,
                           cell);
            } else {
                FUZZ_CHECK(cell == fields.at(r * 20 + c), cell);
            }
        }
    }

    // Save what was loaded and load it again.
    ScriptTable saved = table;
    normaliseScriptTable(saved);
    const QByteArray text = scriptText(saved);
    ScriptTable again;
    FUZZ_CHECK(scriptTableFromFields(readScriptFields(text), &again, &error), error);
    FUZZ_CHECK(again == saved, describe(flat(again), flat(saved)));
}

void checkCells(const QByteArray &bytes)
{
    // Cells as the grid may hold them: any text without line ends or NUL (those cannot
    // be in a cell that a script was loaded into, and an editor line has none).
    QStringList cells = scriptFileText(bytes).split(QLatin1Char('\n'));
    for (QString &c : cells) {
        c.remove(QLatin1Char('\r'));
        c.remove(QChar(0));
    }
    if (cells.size() > 200)
        cells = cells.mid(0, 200);
    ScriptTable rows;
    for (int i = 0; i < cells.size(); i += 20) {
        QStringList row = cells.mid(i, 20);
        while (row.size() < 20)
            row << QStringLiteral("x");
        rows << row;
    }
    normaliseScriptTable(rows);
    const QByteArray text = scriptText(rows);
    const QStringList back = readScriptFields(text, 1 << 20);
    FUZZ_CHECK(back == flat(rows), describe(back, flat(rows)));

    bool plain = true;
    for (const QStringList &row : rows)
        for (const QString &c : row)
            plain = plain && isPlainCell(c);
    if (plain) {
        QString joined;
        for (const QStringList &row : rows)
            joined += row.join(QLatin1Char('\t')) + QLatin1String("\r\n");
        FUZZ_CHECK(text == joined.toUtf8(), joined);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    const QStringList fields = readScriptFields(bytes);
    checkFields(fields);
    // A limit gives a prefix of the same sequence.
    const QStringList first = readScriptFields(bytes, 7);
    FUZZ_CHECK(first == fields.mid(0, 7), describe(first, fields.mid(0, 7)));
    checkFill(fields);

    checkCells(bytes);
    return 0;
}
