#pragma once
// Procedure script files: the text "Save as" writes, the name it writes it under, and
// the field reader of "Load". None of this needs the window.
#include "core/wholefile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// The grid as texts: rows 0 to 300, each with the 20 cell texts of columns 0 to 19.
using ScriptTable = QVector<QStringList>;

// Fields of a whole script (301 rows of 20).
constexpr int kScriptFields = 301 * 20;

// What "Save as" does to the grid before writing: rows 1 to 300 get their number in
// three digits in column 0, and every cell that is empty after trimming becomes "*".
void normaliseScriptTable(ScriptTable &rows);

// How one cell is written: as it is, unless it holds a character the reader takes as a
// separator (codes 1 to 32: blank, TAB, control characters) or a double quote; such a
// cell is written between double quotes with each inner double quote doubled, so that it
// loads back as one field ("sec 5" -> "\"sec 5\"", a"b -> "\"a\"\"b\"").
QString scriptFieldText(const QString &cell);

// The file text: the cells of each row (see scriptFieldText) separated by one TAB, every
// line ended by CR LF. UTF-8.
QByteArray scriptText(const ScriptTable &rows);

// Writes the script file `path` with `text` (see scriptText) whole or not at all: a
// file that was there stays as it was when the new one cannot be written whole.
_saveResult writeScriptFile(const QString &path, const QByteArray &text);

// The file "Save as" writes for the chosen path: the first ".txt" of the file name
// removed (case-sensitive; the folders are never touched), then the time stamp
// "_yyyyMMdd_HHmmss" and ".txt".
QString scriptSaveName(const QString &chosen, const QDateTime &now);

// The largest file "Load" reads, far above any script (a full script is about 50 kB).
constexpr qint64 kScriptFileLimit = 16 * 1024 * 1024;

// Reads the file "Load" was given. Refuses (false) anything that is not a regular file
// (a folder, a named pipe, a device), a file larger than kScriptFileLimit and a file that
// cannot be opened or read. The type is checked before the file is opened, and it is
// opened without blocking, so a named pipe never makes the caller wait.
bool readScriptFile(const QString &path, QByteArray *data);

// Where the command line looks for the script it was named: the path as given; for a
// relative path, then the data folder's script/ (`dataDir`, trailing '/'), then the
// examples an installation brings (`examplesDir`, trailing '/'; empty for none). The
// first that is a file is read; a refusal names them all.
QStringList scriptLookupPaths(const QString &given, const QString &dataDir, const QString &examplesDir);

// The bytes of a script as text: UTF-8 when they are valid UTF-8, else Latin-1 (older
// editors write such files).
QString scriptFileText(const QByteArray &data);

// A field as an error box quotes it: at most 60 characters, longer ones cut to 60
// followed by "...".
QString boxFieldText(const QString &field);

// The flat field sequence of a script file, at most `maxFields` of them. A NUL ends the
// text; the bytes before it are read as scriptFileText does. Lines end at CR LF, LF or CR. Fields are runs of characters above the blank,
// separated by codes 1 to 32; a field that begins with a double quote runs to the next
// single double quote and reads doubled double quotes as one (without a closing quote
// it takes the rest of the line). An empty or blank field reads as "*".
QStringList readScriptFields(const QByteArray &data, int maxFields = kScriptFields);

// Fills a whole table from the field sequence as "Load" does: row by row, step numbers
// of rows 1 to 300 read as integers and written in three digits ("7" -> "007"), every
// other field copied. On the first failure returns false and the error text: a step
// number that is not an integer ("'x' is not a valid integer value") or a missing field
// ("List index out of bounds (n)", n the number of fields there are). The step number
// in the error text is cut as boxFieldText does. `table` is written only on success.
bool scriptTableFromFields(const QStringList &fields, ScriptTable *table, QString *error);
