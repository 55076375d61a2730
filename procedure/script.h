#pragma once
// Procedure script files: the text "Save as" writes, the name it writes it under, and
// the field reader of "Load". None of this needs the window.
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

// The file text: the cells of each row separated by one TAB, every line ended by CR LF.
QByteArray scriptText(const ScriptTable &rows);

// The file "Save as" writes for the chosen path: the first ".txt" anywhere in the path
// removed (case-sensitive), then the time stamp "_yyyyMMdd_HHmmss" and ".txt".
QString scriptSaveName(const QString &chosen, const QDateTime &now);

// The flat field sequence of a script file, at most `maxFields` of them. Lines end at
// CR LF, LF or CR; a NUL ends the text. Fields are runs of characters above the blank,
// separated by codes 1 to 32; a field that begins with a double quote runs to the next
// single double quote and reads doubled double quotes as one (without a closing quote
// it takes the rest of the line). An empty or blank field reads as "*".
QStringList readScriptFields(const QByteArray &data, int maxFields = kScriptFields);

// Fills a whole table from the field sequence as "Load" does: row by row, step numbers
// of rows 1 to 300 read as integers and written in three digits ("7" -> "007"), every
// other field copied. On the first failure returns false and the error text: a step
// number that is not an integer ("'x' is not a valid integer value") or a missing field
// ("List index out of bounds (n)", n the number of fields there are).
bool scriptTableFromFields(const QStringList &fields, ScriptTable *table, QString *error);
