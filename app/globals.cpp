/*
 * Holds the process-wide run settings with their start values; initExeDir() needs an existing
 * QCoreApplication, because applicationDirPath() has no answer without one.
 */
#include "app/globals.h"

#include <QCoreApplication>
#include <QDir>

QString exeDir;
QString vFormat = QStringLiteral("0.00");
QString iFormat = QStringLiteral("0.000");
bool legacyCmdSet = false;
int gridLayout = 0;
QDateTime startTime;
int32_t delayTime = 300;
int32_t measTime = 0;
int32_t rbackTime = 200;
bool userBreak = false;
TfrmMain *frmMain = nullptr;

void initExeDir()
{
    exeDir = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
}
