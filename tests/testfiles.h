#pragma once
// What tests without a window share: the lines of a CR LF file, the rows of a CSV file,
// and a step record with no bound given.
#include "procedure/steps.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// The lines of a file whose lines all end in CR LF (the report); "<unreadable>" when it
// cannot be opened.
inline QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    QString all = QString::fromUtf8(f.readAll());
    if (all.isEmpty())
        return {};
    all.chop(2);
    return all.split(QStringLiteral("\r\n"));
}

// The bytes of a file; empty when it cannot be read.
inline QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The rows of a CSV file without quoted fields (none of ours needs quotes), CR LF checked.
inline QList<QStringList> csvRows(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {{QStringLiteral("<missing>")}};
    QByteArray all = f.readAll();
    if (!all.endsWith("\r\n") || all.count('\n') != all.count("\r\n"))
        return {{QStringLiteral("<bad line ends>")}};
    all.chop(2);
    QList<QStringList> rows;
    for (const QByteArray &line : all.split('\n')) {
        QString l = QString::fromUtf8(line);
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        rows << l.split(QLatin1Char(','));
    }
    return rows;
}

// A step of 1 s with no setting and no bound given.
inline _stepRec blankRec()
{
    _stepRec r;
    for (double *b : {&r.Vo1_H, &r.Vo1_L, &r.Io1_H, &r.Io1_L, &r.Vo2_H, &r.Vo2_L, &r.Io2_H, &r.Io2_L, &r.Vo3_H,
                      &r.Vo3_L, &r.Io3_H, &r.Io3_L})
        *b = NO_VALUE;
    r.periodMs = 1000;
    return r;
}
