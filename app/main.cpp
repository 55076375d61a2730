#include "cli/cli.h"
#include "ui/window_main.h"

int main(int argc, char *argv[])
{
    // psutool --run ...: no window and no display.
    if (wantsCommandLine(argc, argv))
        return runCommandLine(argc, argv);
    return runWindow(argc, argv);
}
