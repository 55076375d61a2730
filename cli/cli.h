#pragma once
// Command-line runs: psutool --run SCRIPT --model M (--com N [--baud B] | --usb N |
// --gpib ADDR [--gpib-adapter DEVICE|HOST[:PORT]]) [--loops N|infinite] [--delay MS]
// [--meas MS] [--rback MS] [--output DIR] [--junit FILE] [--give-up N] [--quiet], and
// --help, --version. A core application, no window and no display: the same script
// reader, grid rules, model profile, identity check, run engine and report as the window.
#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/run.h"
