#include "cli/cli.h"
#include "core/quitsignals.h"
#include "ui/window_main.h"

int main(int argc, char *argv[])
{
    // SIGINT, SIGTERM and SIGHUP before anything else: one that comes while the program
    // starts is kept for the front end (the window then ends at once, exit 0), never the
    // default death by the signal.
    catchQuitSignals();
    // psutool --run ...: no window and no display.
    if (wantsCommandLine(argc, argv))
        return runCommandLine(argc, argv);
    return runWindow(argc, argv);
}
