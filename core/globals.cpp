/*
 * Works out from the executable's path where the tool keeps its data, stores the result in two
 * strings and answers later questions from them. initExeDir needs the application object and comes
 * before the other calls that read exeDir and userDataDir. Both strings end in '/' once filled, so
 * a name is appended directly.
 */
#include "core/globals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

#include <cstdio>

QString exeDir;
int gridLayout = 0;
int fontId = -1;
QString userDataDir;

const char *const kSystemVeraTtf = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";

namespace {
const char *const kDataFolders[] = {"script", "output", "ports"};
}

void initExeDir()
{
    exeDir = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    userDataDir = userDataDirFor(exeDir, qEnvironmentVariable("XDG_DATA_HOME"), QDir::homePath());
    if (userDataDir.isEmpty())
        return;
    // mkpath also makes missing parents and succeeds on an existing folder; a failure is reported
    // and the remaining folders are still tried.
    for (const char *sub : kDataFolders) {
        const QString path = userDataDir + QLatin1String(sub);
        if (!QDir().mkpath(path))
            std::fprintf(stderr, "psutool: cannot create the folder %s\n", qPrintable(path));
    }
}

QString dataDir() { return userDataDir.isEmpty() ? exeDir : userDataDir; }

bool isInstalledLayout(const QString &binDir)
{
    // QDir drops the trailing '/' that exeDir carries, so "/usr/bin/" also gives the name "bin".
    const QDir bin(binDir);
    if (bin.dirName() != QLatin1String("bin"))
        return false;
    return QFileInfo(bin.absoluteFilePath(QStringLiteral("../share/psutool"))).isDir();
}

QString installedExamplesDir()
{
    if (userDataDir.isEmpty() || !isInstalledLayout(exeDir))
        return QString();
    // "/usr/bin/" becomes "/usr/share/psutool/examples/"; cleanPath resolves the ".." and leaves
    // no final '/', hence the one added.
    return QDir::cleanPath(exeDir + QStringLiteral("../share/psutool/examples")) + QLatin1Char('/');
}

QString userDataDirFor(const QString &binDir, const QString &xdgDataHome, const QString &home)
{
    if (!isInstalledLayout(binDir))
        return QString();
    // A relative XDG_DATA_HOME is invalid and ignored, as the base directory rules say.
    const QString base = QDir::isAbsolutePath(xdgDataHome) ? xdgDataHome : home + QStringLiteral("/.local/share");
    // An unset variable arrives empty, which is not absolute, so home "/home/u" gives
    // "/home/u/.local/share/psutool/".
    return QDir::cleanPath(base + QStringLiteral("/psutool")) + QLatin1Char('/');
}

QString fontFile()
{
    const QString beside = exeDir + QStringLiteral("Vera.ttf");
    if (QFileInfo::exists(beside))
        return beside;
    const QString system = QString::fromLatin1(kSystemVeraTtf);
    return QFileInfo::exists(system) ? system : beside;
}

QString startupReport()
{
    QStringList lines;
    const QString data = dataDir();
    lines << QStringLiteral("data: ") + data;
    for (const char *sub : kDataFolders) {
        const QString path = data + QLatin1String(sub);
        lines << QStringLiteral("%1: %2 %3")
                     .arg(QLatin1String(sub), path,
                          QFileInfo(path).isDir() ? QStringLiteral("present") : QStringLiteral("missing"));
    }
    // The families come from the registered id but the path is looked up anew, so an existing file
    // can still show as "not registered".
    const QStringList families = fontId >= 0 ? QFontDatabase::applicationFontFamilies(fontId) : QStringList();
    lines << QStringLiteral("font: ") + fontFile() + QStringLiteral(" (")
                 + (families.isEmpty() ? QStringLiteral("not registered") : families.join(QStringLiteral(", ")))
                 + QLatin1Char(')');
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
