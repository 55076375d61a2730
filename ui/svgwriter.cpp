/*
 * Finds the SVG module, loads it once and makes paint devices through its entry point. The
 * loaded() state, shared by the functions here, holds the entry point, the libraries behind it and
 * the test folders. newSvgDevice fills that state on first success, while svgWriterReport only
 * looks for the file and loads nothing.
 */
#include "ui/svgwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <vector>

#ifndef PSU_PRIVATE_LIB_DIR
// Relative to the parent of the executable's folder: with the default, a program in /usr/bin looks
// for /usr/lib/psutool/psutool-svg.so. The build may define another folder.
#define PSU_PRIVATE_LIB_DIR "lib/psutool"
#endif

const char *const kSvgWriterModule = "psutool-svg.so";

namespace {

using DeviceFn = decltype(&psutool_svg_device);

struct Loaded {
    QStringList dirsForTest;
    // Kept loaded once found (the devices' code lives in them); never unloaded.
    std::vector<std::unique_ptr<QLibrary>> libraries;
    // Null until a load succeeds. A failure is not remembered, so the next request searches again.
    DeviceFn device = nullptr;
};

Loaded &loaded()
{
    static Loaded l;
    return l;
}

QStringList places()
{
    const Loaded &l = loaded();
    if (l.dirsForTest.isEmpty())
        return svgWriterPlaces(QCoreApplication::applicationDirPath());
    QStringList files;
    for (const QString &dir : l.dirsForTest)
        files << QDir(dir).filePath(QLatin1String(kSvgWriterModule));
    return files;
}

// The first existing place, or empty.
QString foundPlace()
{
    // The order of places() decides: a module beside the executable wins over the installed one.
    for (const QString &file : places()) {
        if (QFileInfo::exists(file))
            return file;
    }
    return QString();
}

QString missingText() { return QStringLiteral("looked in ") + places().join(QStringLiteral(", ")); }

} // namespace

QStringList svgWriterPlaces(const QString &appDir)
{
    const QString name = QLatin1String(kSvgWriterModule);
    return {QDir::cleanPath(appDir + QLatin1Char('/') + name),
            QDir::cleanPath(appDir + QStringLiteral("/../") + QLatin1String(PSU_PRIVATE_LIB_DIR) + QLatin1Char('/')
                            + name)};
}

std::unique_ptr<QPaintDevice> newSvgDevice(QIODevice *out, int width, int height, const QString &title,
                                           const QString &description, QString *why)
{
    Loaded &l = loaded();
    if (!l.device) {
        const QString file = foundPlace();
        if (file.isEmpty()) {
            if (why)
                *why = QStringLiteral("the SVG writer %1 is not installed; %2")
                           .arg(QLatin1String(kSvgWriterModule), missingText());
            return nullptr;
        }
        auto library = std::make_unique<QLibrary>(file);
        // resolve() loads the library if needed, so null means either that the file would not load
        // or that it lacks the entry point.
        auto device = reinterpret_cast<DeviceFn>(library->resolve(PSUTOOL_SVG_ENTRY));
        if (!device) {
            if (why)
                *why = QStringLiteral("the SVG writer %1 cannot be loaded: %2").arg(file, library->errorString());
            library->unload();
            return nullptr;
        }
        l.libraries.push_back(std::move(library));
        l.device = device;
    }
    // The caller owns the device, and `out` has to stay usable until painting on it ends, as the
    // drawing is written then.
    return std::unique_ptr<QPaintDevice>(l.device(out, width, height, &title, &description));
}

QString svgWriterReport()
{
    const QString file = foundPlace();
    return QStringLiteral("svg writer: ")
           + (file.isEmpty() ? QStringLiteral("missing (") + missingText() + QLatin1Char(')') : file);
}

void setSvgWriterDirsForTest(const QStringList &dirs)
{
    Loaded &l = loaded();
    l.dirsForTest = dirs;
    // Clearing the pointer makes the next newSvgDevice search again; the old library stays because
    // devices already handed out still run its code.
    l.device = nullptr; // a module loaded before stays loaded
}
