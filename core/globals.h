#pragma once
// Program-wide state of the tool. Every item exists once for the whole process.
#include <QString>
#include <cstdint>

// The window's run state (model formats and command set, timing, Stop, run clock) is in
// ui/windowstate.h; a run reads its own context (run/runcontext.h).
extern QString exeDir; // folder of the executable, trailing '/' included
extern int gridLayout; // column layout mode of the step grid

extern int fontId; // the registered private font; -1 when none

// Where an installed copy keeps script/, output/ and ports/: $XDG_DATA_HOME/psutool/
// (trailing '/'); empty for a copy that is not installed, which keeps them in exeDir.
extern QString userDataDir;

// Sets exeDir from the executable's path and, for an installed copy, userDataDir, creating
// its script/, output/ and ports/ (used by the entry point; tests set exeDir themselves).
void initExeDir();

// The folder of script/, output/ and ports/, trailing '/': userDataDir for an installed
// copy, else exeDir.
QString dataDir();

// True when the executable's folder `binDir` is <prefix>/bin of an installation, that is
// <prefix>/share/psutool/ exists beside it. Write permission plays no part.
bool isInstalledLayout(const QString &binDir);

// The example scripts an installation brings (<prefix>/share/psutool/examples/, trailing
// '/'); empty for a copy that is not installed.
QString installedExamplesDir();

// userDataDir for an executable in `binDir`: empty unless installed; else
// `xdgDataHome` + "/psutool/" when that is an absolute path, or `home` +
// "/.local/share/psutool/".
QString userDataDirFor(const QString &binDir, const QString &xdgDataHome, const QString &home);

// The font file to register: Vera.ttf beside the executable, else the one of the
// installed ttf-bitstream-vera package, else (missing) the name beside the executable.
QString fontFile();
extern const char *const kSystemVeraTtf;

// For checking an installation: the data folder with its three subfolders and the font
// the window registered, one item a line.
QString startupReport();
