#pragma once
// SVG drawing lives in a module of its own (psutool-svg.so), loaded on the first SVG file
// written: the program does not load Qt Svg when it starts. The module is looked for
// beside the executable (the build folder), then in the installed program's private
// library folder.
#include <QPaintDevice>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;

// The module's one entry point: a paint device that writes an SVG drawing of
// `width` x `height` (its view box the same) to `out` when painting on it ends, with
// `title` and `description` in the drawing. The caller deletes the device.
extern "C" QPaintDevice *psutool_svg_device(QIODevice *out, int width, int height, const QString *title,
                                            const QString *description);
#define PSUTOOL_SVG_ENTRY "psutool_svg_device"

// The module's file name.
extern const char *const kSvgWriterModule;

// The places the module is looked for, in order: `appDir`/psutool-svg.so, then
// `appDir`/../<private library folder>/psutool-svg.so (`appDir` without a trailing '/').
QStringList svgWriterPlaces(const QString &appDir);

// A device as psutool_svg_device() gives it, the module loaded on first use; null with
// what is wrong in *why when the module is missing or cannot be loaded.
std::unique_ptr<QPaintDevice> newSvgDevice(QIODevice *out, int width, int height, const QString &title,
                                           const QString &description, QString *why);

// Where the module was found, or why not ("svg writer: PATH" or "svg writer: missing
// (looked in ...)"), for the start-up report of an installation check.
QString svgWriterReport();

// Tests: look only in `dirs` (empty: the usual places) and forget a module already loaded.
void setSvgWriterDirsForTest(const QStringList &dirs);
