/*
 * Turns a table of cell texts into the bytes of a script file and back. Going out,
 * normaliseScriptTable fills the blank cells, scriptText quotes and joins them, and
 * writeScriptFile stores the bytes. Coming in, readScriptFile yields the bytes, readScriptFields
 * splits them into one flat list, and scriptTableFromFields cuts that list into rows of 20. Line
 * ends only separate fields on loading, so a cell's place depends on how many fields come before
 * it, not on its line. The functions share no state.
 */
#include "procedure/script.h"

#include "core/textfmt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLatin1String>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void normaliseScriptTable(ScriptTable &rows)
{
    for (int r = 0; r < rows.size(); ++r) {
        QStringList &row = rows[r];
        // Row 0 holds the column headers and keeps its first cell; a row without cells has no
        // column 0 to write.
        if (r > 0 && !row.isEmpty())
            row[0] = formatNumber(r, QStringLiteral("000"));
        for (QString &cell : row) {
            // An empty cell would be written as nothing between two TABs. The reader skips runs of
            // separators, so every later field would move one place forward; "*" holds the place.
            // A cell with other text keeps its outer blanks, as only the test is trimmed.
            if (trimCtl(cell).isEmpty())
                cell = QStringLiteral("*");
        }
    }
}

QString scriptFieldText(const QString &cell)
{
    bool quote = false;
    for (const QChar c : cell) {
        if ((c.unicode() >= 1 && c.unicode() <= 32) || c == QLatin1Char('"')) {
            quote = true;
            break;
        }
    }
    if (!quote)
        return cell;
    QString inner = cell;
    inner.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QByteArray scriptText(const ScriptTable &rows)
{
    QString text;
    for (const QStringList &row : rows) {
        for (int c = 0; c < row.size(); ++c) {
            if (c > 0)
                text += QLatin1Char('\t');
            text += scriptFieldText(row.at(c));
        }
        text += QLatin1String("\r\n");
    }
    return text.toUtf8();
}

_saveResult writeScriptFile(const QString &path, const QByteArray &text) { return saveWholeFile(path, text); }

QString scriptSaveName(const QString &chosen, const QDateTime &now)
{
    QString name = chosen;
    const int fileStart = name.lastIndexOf(QLatin1Char('/')) + 1;
    // Searching from the file name on leaves folders alone: in "/d.txt/run.txt" the last slash is
    // at 6, so the search starts at 7 and finds the second ".txt". Without a slash lastIndexOf
    // gives -1 and the search starts at 0.
    const int at = name.indexOf(QLatin1String(".txt"), fileStart); // case-sensitive, file name only
    if (at >= 0)
        name.remove(at, 4);
    return name + fileTimeStamp(now) + QLatin1String(".txt");
}

QStringList scriptLookupPaths(const QString &given, const QString &dataDir, const QString &examplesDir)
{
    QStringList paths{QFileInfo(given).absoluteFilePath()};
    // An empty name is excluded because it would add the bare folders as candidates.
    if (QFileInfo(given).isRelative() && !given.isEmpty()) {
        if (!dataDir.isEmpty())
            paths << QDir::cleanPath(dataDir + QStringLiteral("script/") + given);
        if (!examplesDir.isEmpty())
            paths << QDir::cleanPath(examplesDir + given);
    }
    return paths;
}

bool readScriptFile(const QString &path, QByteArray *data)
{
    // The type first: opening a named pipe for reading would wait for a writer.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kScriptFileLimit)
        return false;
    // Opened without blocking all the same (the path may have changed since), and the
    // open file checked again.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat st;
    // fstat asks about the open descriptor, so the answer holds for the file that is read,
    // whatever the path names by now.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kScriptFileLimit;
    QByteArray bytes;
    if (ok) {
        // Read at most one byte past the limit: a file that grew since is refused too.
        bytes.resize(qsizetype(st.st_size) + 1);
        qsizetype got = 0;
        // The spare byte lets an unchanged file finish without growing the buffer: for 100 bytes
        // the buffer is 101, the first full read leaves got at 100, and the next returns 0. A full
        // buffer therefore means the file grew; the buffer doubles, up to the limit plus one, and
        // filling that is a refusal.
        while (ok) {
            if (got == bytes.size()) {
                if (bytes.size() > kScriptFileLimit) {
                    ok = false;
                    break;
                }
                bytes.resize(qMin<qsizetype>(bytes.size() * 2, kScriptFileLimit + 1));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0) {
                // A signal interrupted the read before any byte came; it is simply tried again.
                if (errno == EINTR)
                    continue;
                ok = false;
            } else if (n == 0) {
                break;
            } else {
                got += n;
            }
        }
        bytes.truncate(got);
    }
    ::close(fd);
    // The descriptor is closed by now on success and failure alike, and `data` is assigned only
    // past this check.
    if (!ok)
        return false;
    *data = bytes;
    return true;
}

QString scriptFileText(const QByteArray &data)
{
    // A byte-order mark stays in the text, as it always did.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = utf8.decode(data);
    // The error state is known only after decode has run. Being stateless, the decoder also counts
    // a sequence cut off at the end as an error. Latin-1 maps each byte to one character, so the
    // fallback cannot fail.
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(data);
}

QString boxFieldText(const QString &field)
{
    constexpr int kShown = 60;
    if (field.size() <= kShown)
        return field;
    int cut = kShown;
    // Index 60 exists here because the field is longer than 60. A surrogate pair at 59 and 60
    // moves the cut to 59.
    if (field.at(cut - 1).isHighSurrogate() && field.at(cut).isLowSurrogate())
        --cut; // never half a character
    return field.left(cut) + QLatin1String("...");
}

namespace {

// True when every character of `s` has a code of 32 or less (or there is none).
bool onlyBlanks(QStringView s)
{
    for (const QChar c : s)
        if (c.unicode() > 32)
            return false;
    return true;
}

// Appends the fields of one line (no line ends inside) to `out`.
void readLineFields(QStringView line, QStringList &out, int maxFields)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    // `out` collects the fields of all lines, so the limit counts the whole script and not this
    // line.
    while (out.size() < maxFields) {
        while (i < n && line.at(i).unicode() <= 32)
            ++i;
        if (i >= n)
            return;
        QString field;
        if (line.at(i) == QLatin1Char('"')) {
            ++i;
            // `start` marks the first character not yet copied, and -1 says the closing quote was
            // found. For "a""b" in the file, a is copied, one quote is added, start moves to b,
            // and the last quote copies b and ends the field. Text directly after a closing quote
            // begins a new field.
            qsizetype start = i;
            while (i < n) {
                if (line.at(i) == QLatin1Char('"')) {
                    field += line.mid(start, i - start);
                    if (i + 1 < n && line.at(i + 1) == QLatin1Char('"')) {
                        field += QLatin1Char('"'); // a doubled quote reads as one
                        i += 2;
                        start = i;
                        continue;
                    }
                    start = -1;
                    ++i; // the closing quote
                    break;
                }
                ++i;
            }
            if (start >= 0) // no closing quote: the rest of the line
                field += line.mid(start, i - start);
        } else {
            const qsizetype start = i;
            while (i < n && line.at(i).unicode() > 32)
                ++i;
            field = line.mid(start, i - start).toString();
        }
        // Quoted fields can be empty or blank too, and they become "*" here.
        if (onlyBlanks(field))
            out << QStringLiteral("*");
        else
            out << field;
    }
}

} // namespace

QStringList readScriptFields(const QByteArray &data, int maxFields)
{
    // The cut comes before decoding, so bytes after the NUL cannot turn the text before it into
    // Latin-1.
    const int nul = data.indexOf('\0');
    const QString text = scriptFileText(nul < 0 ? data : data.left(nul));
    const QStringView all(text);
    QStringList fields;
    // Only an estimate from the text length, capped so that a large `maxFields` reserves no more
    // than a whole script needs.
    fields.reserve(qMin<qsizetype>(qMin(maxFields, kScriptFields), (all.size() + 1) / 2));
    const qsizetype n = all.size();
    qsizetype start = 0;
    while (start < n && fields.size() < maxFields) {
        qsizetype end = start;
        while (end < n && all.at(end) != QLatin1Char('\r') && all.at(end) != QLatin1Char('\n'))
            ++end;
        readLineFields(all.mid(start, end - start), fields, maxFields);
        // CR LF is stepped over as one line end. Blank lines add no field.
        if (end < n && all.at(end) == QLatin1Char('\r') && end + 1 < n && all.at(end + 1) == QLatin1Char('\n'))
            ++end;
        start = end + 1;
    }
    return fields;
}

bool scriptTableFromFields(const QStringList &fields, ScriptTable *table, QString *error)
{
    ScriptTable rows(301, QStringList());
    for (int i = 0; i < kScriptFields; ++i) {
        // Field 45 lands in row 2, column 5. Fields beyond kScriptFields are ignored.
        const int r = i / 20;
        const int c = i % 20;
        if (c == 0)
            rows[r].reserve(20);
        // Checked as each field is reached, so a bad step number further up is reported before a
        // missing field.
        if (i >= fields.size()) {
            *error = QStringLiteral("List index out of bounds (%1)").arg(fields.size());
            return false;
        }
        QString cell = fields.at(i);
        // The corner cell of the header row is copied as text; the number in other rows is not
        // compared with the row's position.
        if (r > 0 && c == 0) {
            int32_t step = 0;
            if (!parseIntStrict(cell, &step)) {
                *error = QStringLiteral("'%1' is not a valid integer value").arg(boxFieldText(cell));
                return false;
            }
            cell = formatNumber(step, QStringLiteral("000"));
        }
        rows[r] << cell;
    }
    *table = rows;
    return true;
}
