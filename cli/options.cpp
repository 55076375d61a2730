/*
 * Turns an argument list into a CliOptions and an action, or into one error text. Reading goes in
 * two passes: readArguments walks the list once and takeValue either stores a value in CliOptions
 * or keeps its raw text in GivenOptions, then parseCliOptions chooses between help, version,
 * viewer and run. The run path needs the model before the interface, because the offered
 * interfaces and baud rates come from its profile. The first problem found ends the parse, leaving
 * CliOptions partly filled. Two further functions scan the raw argv for a quick yes or no and do
 * not validate it.
 */
#include "cli/options.h"

#include "link/gpibadapter.h"

#include "procedure/steps.h"
#include "run/runtext.h"

#include <cstring>

namespace {

// The baud list of a model on an interface, and its default entry, as the window's
// model change and interface buttons set them.
QStringList baudList(const ModelProfile &p, bool usb, int *defaultIndex)
{
    // An interface without a list of its own falls back to the model's common list. The default
    // index is taken from the same source as the list, since an index of one list means nothing in
    // another.
    const QStringList &list = usb ? p.usbBauds : p.rs232Bauds;
    if (list.isEmpty()) {
        *defaultIndex = p.baudIndex;
        return p.baudList;
    }
    *defaultIndex = usb ? p.usbBaudIndex : p.rs232BaudIndex;
    return list;
}

// Digits only: no sign, no blanks.
bool wholeNumber(const QString &text, int lo, int hi, int *out)
{
    // Ten digits are enough for the largest int, 2147483647. Leading zeros count towards the ten,
    // so "007" gives 7 but eleven zeros are refused.
    if (text.isEmpty() || text.size() > 10)
        return false;
    // toInt alone would accept "+5" and " 5", hence the check of each character first.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const int v = text.toInt(&ok);
    // Ten digits can still overflow: 9999999999 clears ok. *out is written only on success, so a
    // refused value leaves the caller's default in place.
    if (!ok || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

} // namespace

// Matches the name exactly, including case. The result points at an entry of modelProfiles(), so
// the caller must not delete it; nullptr means no such model.
const ModelProfile *profileNamed(const QString &name)
{
    for (const ModelProfile &p : modelProfiles()) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

QString cliUsage()
{
    // The ranges in this text repeat the bounds checked in takeInterface and takeNumbers, so a
    // change to one needs the other. %1 is the place arg() fills with the model names; a percent
    // sign followed by a digit elsewhere in the text would be taken as a place marker as well.
    return QStringLiteral("Usage: psutool --run SCRIPT --model MODEL (--com N [--baud B] | --usb N | --gpib ADDR\n"
                          "               [--gpib-adapter DEVICE|HOST[:PORT]])\n"
                          "               [--loops N|infinite] [--delay MS] [--meas MS] [--rback MS]\n"
                          "               [--output DIR] [--junit FILE] [--give-up N] [--quiet]\n"
                          "               [--max-v N=VOLTS]... [--max-i N=AMPERES]...\n"
                          "               [--dut SERIAL] [--operator NAME] [--station NAME]\n"
                          "       psutool --open RUN [--max-v N=VOLTS]... [--max-i N=AMPERES]...\n"
                          "       psutool --plot RUN --output FILE.svg|FILE.png [--step N] [--compare RUN2]\n"
                          "       psutool --help | --version\n"
                          "       psutool [--max-v N=VOLTS]... [--max-i N=AMPERES]...   (the window)\n"
                          "\n"
                          "Runs a procedure script without a window, as Test does in the window: the script is\n"
                          "read as Load reads it, its cells with the grid's rules; Connect's identity check; the\n"
                          "same report file (and the files beside it: the CSV files of the readings and the run\n"
                          "record <report>.json); the used outputs are switched off at the end.\n"
                          "\n"
                          "  --run SCRIPT      the procedure script to run (when not found as given: in the\n"
                          "                    data folder's script/)\n"
                          "  --model MODEL     %1\n"
                          "  --com N           RS-232 port COMN (1 to 50)\n"
                          "  --usb N           USB virtual COM port COMN (1 to 50)\n"
                          "  --baud B          baud rate from the model's list (default: the window's)\n"
                          "  --gpib ADDR       GPIB address (1 to 30)\n"
                          "  --gpib-adapter DEVICE|HOST[:PORT]\n"
                          "                    reach GPIB through a \"++\" adapter: a USB one on the serial\n"
                          "                    DEVICE, or an Ethernet one at HOST (port 1234 by default);\n"
                          "                    without it, ports/GPIB0 of the data folder decides\n"
                          "  --loops N         number of passes from 1, or \"infinite\" (default 1)\n"
                          "  --delay MS        delay time, 0 to 3000 (default 300)\n"
                          "  --meas MS         measurement time, 0 to 1800000 (default 0)\n"
                          "  --rback MS        read-back time, 1 to 1000 (default 200)\n"
                          "  --output DIR      folder of the report, created when missing (its parent must\n"
                          "                    exist; default: output/ in the data folder)\n"
                          "  --junit FILE      also write the result as JUnit XML for CI servers (one test\n"
                          "                    case per loop and step)\n"
                          "  --give-up N       end the run after N read-back cycles in a row in which no\n"
                          "                    reading was a number (default 10, 0 = never)\n"
                          "  --quiet           print only the result\n"
                          "  --max-v N=VOLTS   the highest voltage output N (1 to 3) may be programmed to, in\n"
                          "                    place of max_vN of limits.conf in the data folder; once per output\n"
                          "  --max-i N=AMPERES the highest current output N may be programmed to (max_iN)\n"
                          "  --dut SERIAL      the serial number of the unit under test, for the run record and\n"
                          "                    the JUnit file (at most 200 characters, no control character)\n"
                          "  --operator NAME   who runs the test (recorded as --dut is)\n"
                          "  --station NAME    the test station (default: this computer's host name; \"\" for none)\n"
                          "\n"
                          "A run's files (its report .txt, readings .csv, steps _steps.csv or record .json; the\n"
                          "others are found beside it) can be shown again:\n"
                          "  --open RUN        start the window with the run shown on the Readings page, as the page\n"
                          "                    showed it at its end; a run still being written is followed\n"
                          "  --plot RUN        write the run's chart with its title block to the --output file,\n"
                          "                    without a display (exit 2 for a run file that cannot be read)\n"
                          "  --output FILE     with --plot: the image, SVG or PNG by its ending\n"
                          "  --step N          with --plot: the stretch of step N (in the last loop that ran it)\n"
                          "  --compare RUN2    with --plot: a second run laid over the first, aligned by run time\n"
                          "\n"
                          "Before anything is sent, every setting of the steps is checked against the limits\n"
                          "(limits.conf: one name = value a line, max_v1 ... max_v3 in volts, max_i1 ... max_i3 in\n"
                          "amperes); the window takes --max-v and --max-i too.\n"
                          "\n"
                          "Progress goes to standard error, each line with the verdict so far; the last line gives\n"
                          "the verdict with the failing steps, the report and every other file written and,\n"
                          "when it is not 0, the exit status and why.\n"
                          "A run whose link is lost (the port fails or hangs up, the GPIB device is gone) ends at\n"
                          "once: the outputs are switched off where the link allows, the files are closed.\n"
                          "Exit status (the first that applies, in this order):\n"
                          "  130  ended by a signal (SIGINT, SIGTERM, SIGHUP) after the outputs were switched off\n"
                          "    2  not started (bad option, script, cell, port or identity, a step beyond a limit,\n"
                          "       a bad limits.conf; nothing was run)\n"
                          "    4  a result file (report, CSV, run record, JUnit) could not be created or was not\n"
                          "       written in full\n"
                          "    3  an exchange failed during the run (port error, hang-up, time-out, no reply),\n"
                          "       a reading was not a number (n/a), the link was lost, or the run gave up\n"
                          "       (--give-up)\n"
                          "    1  the device failed its bounds\n"
                          "    0  passed, or no bound given\n")
        .arg(modelNamesText()); // the model list of the profile table
}

// True as soon as one argument asks for something other than the plain window. Limit options are
// stepped over because they are valid there too: "--max-v 1=5" alone gives false, while "--max-v
// 1=5 --run x" gives true.
bool wantsCommandLine(int argc, char **argv)
{
    // Qt's own options (-platform, -style, ...) have one dash; every option of ours two.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (isLimitArgument(arg)) { // the window's too; its value follows unless given with '='
            // The next argument is skipped as the value only when it does not start with two
            // dashes. In "--max-v --run x" the value is missing, and --run must still be seen so
            // that the parser gets to report the mistake.
            if (!arg.contains(QLatin1Char('=')) && i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0)
                ++i;
            continue;
        }
        // -h is the one option with a single dash that counts here; "-platform offscreen" falls
        // through to false.
        if (std::strncmp(argv[i], "--", 2) == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

// Tells whether --open or --plot occurs, with its value either attached by '=' or following. It
// says nothing about whether the value is present or the combination allowed; parseCliOptions
// decides that.
bool wantsRunViewer(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        for (const char *name : {"--open", "--plot"}) {
            const size_t n = std::strlen(name);
            // The character after the name must end the argument or be '=', so "--plotter" does
            // not match --plot. Reading argv[i][n] stays inside the string because the first n
            // characters have just matched, leaving at least the terminator.
            if (std::strncmp(argv[i], name, n) == 0 && (argv[i][n] == '\0' || argv[i][n] == '='))
                return true;
        }
    }
    return false;
}

namespace {

// The options as given, before the checks that need the model or the other options.
struct GivenOptions {
    // haveRun is set by takeValue once a script that is not empty has been stored.
    bool wantHelp = false, wantVersion = false, haveRun = false;
    // Later checks test isNull rather than isEmpty, so an option given with an empty value still
    // counts as given and is refused by its range check instead of silently taking the default.
    QString com, usb, gpib, baud, loops, delay, meas, rback, gpibAdapter, giveUp; // null: not given
    // Needed because an empty station is a valid choice meaning none; the text alone could not
    // tell that from an option left out.
    bool haveStation = false;
    QString step;      // --step; null: not given
    // takeViewerOptions checks these names, which catches an option that does not belong even when
    // its value equals the default.
    QStringList names; // the options given, each once (--max-v and --max-i as often as given)
};

// Sets the error text; false.
bool refuse(QString *error, const QString &text)
{
    *error = text;
    // The fixed result lets a caller set the text and leave in one statement.
    return false;
}

// The value of --dut, --operator or --station, into *field; "" records none.
bool takeUnitOption(const QString &name, const QString &value, QString *field, QString *error)
{
    QString why;
    // The option's name is put in front of the reason, since the three unit options share this
    // check.
    if (!takeUnitField(value, field, &why))
        return refuse(error, QStringLiteral("%1: %2").arg(name, why));
    return true;
}

// One option that takes a value, with its value: kept as given for the later checks, or
// checked at once (--run, --junit, --max-v, --max-i, --dut, --operator, --station).
bool takeValue(const QString &name, const QString &value, CliOptions *o, GivenOptions *g, QString *error)
{
    // The chain has no final else: a name without a branch would be accepted and its value
    // dropped. An option that takes a value therefore needs an entry in withValue of readArguments
    // as well as a branch here.
    if (name == QLatin1String("--run")) {
        if (value.isEmpty())
            return refuse(error, QStringLiteral("--run needs a script: --run SCRIPT"));
        o->script = value;
        g->haveRun = true;
    } else if (name == QLatin1String("--model")) {
        // Kept unchecked, as the lookup in parseCliOptions reports an unknown name together with
        // the list of models.
        o->model = value;
    } else if (name == QLatin1String("--com")) {
        g->com = value;
    } else if (name == QLatin1String("--usb")) {
        g->usb = value;
    } else if (name == QLatin1String("--gpib")) {
        g->gpib = value;
    } else if (name == QLatin1String("--gpib-adapter")) {
        g->gpibAdapter = value;
    } else if (name == QLatin1String("--baud")) {
        g->baud = value;
    } else if (name == QLatin1String("--loops")) {
        g->loops = value;
    } else if (name == QLatin1String("--delay")) {
        g->delay = value;
    } else if (name == QLatin1String("--meas")) {
        g->meas = value;
    } else if (name == QLatin1String("--rback")) {
        g->rback = value;
    } else if (name == QLatin1String("--output")) {
        // The same field serves two meanings until the action is known: a folder for a run, an
        // image file for --plot. takeViewerOptions moves it to plotOutput in the second case.
        o->outputDir = value;
    } else if (name == QLatin1String("--junit")) {
        if (value.isEmpty())
            return refuse(error, QStringLiteral("--junit: no file given"));
        o->junit = value;
    } else if (name == QLatin1String("--give-up")) {
        g->giveUp = value;
    } else if (name == QLatin1String("--open")) {
        // An empty name has to be refused at this point, because parseCliOptions reads an empty
        // openRun or plotRun as the option not being given.
        if (value.isEmpty())
            return refuse(error, QStringLiteral("--open needs a run file: --open RUN"));
        o->openRun = value;
    } else if (name == QLatin1String("--plot")) {
        if (value.isEmpty())
            return refuse(error, QStringLiteral("--plot needs a run file: --plot RUN"));
        o->plotRun = value;
    } else if (name == QLatin1String("--step")) {
        g->step = value;
    } else if (name == QLatin1String("--compare")) {
        // Likewise an empty plotCompare later stands for no comparison, so the mistake would go
        // unnoticed.
        if (value.isEmpty())
            return refuse(error, QStringLiteral("--compare needs a run file: --compare RUN2"));
        o->plotCompare = value;
    } else if (name == QLatin1String("--dut")) {
        return takeUnitOption(name, value, &o->unit.dut, error);
    } else if (name == QLatin1String("--operator")) {
        return takeUnitOption(name, value, &o->unit.operatorName, error);
    } else if (name == QLatin1String("--station")) {
        // Set even when the value is empty, which keeps parseCliOptions from putting the default
        // station over a deliberate "".
        g->haveStation = true;
        return takeUnitOption(name, value, &o->unit.station, error);
    } else if (name == kMaxVOption || name == kMaxIOption) {
        QString limitError;
        // Repeated options are parsed into the same limits object, so "--max-v 1=5 --max-v 2=12"
        // is two calls on o->limits.
        if (!parseLimitOption(name == kMaxVOption ? LimitKind::Voltage : LimitKind::Current, value, &o->limits,
                              &limitError))
            return refuse(error, limitError);
    }
    return true;
}

// Reads the arguments in order: an unknown option, an option given twice, a value given
// to a flag or missing are refused at once.
bool readArguments(const QStringList &args, CliOptions *o, GivenOptions *g, QString *error)
{
    // These names take a value; the four flags are tested separately below. A name in neither
    // group is unknown.
    const QStringList withValue{"--run",          "--model", "--com",     "--usb",     "--baud",   "--gpib",
                                "--loops",        "--delay", "--meas",    "--rback",   "--output", "--give-up",
                                "--gpib-adapter", "--junit", kMaxVOption, kMaxIOption, "--dut",    "--operator",
                                "--station",      "--open",  "--plot",    "--step",    "--compare"};
    QStringList given; // every option once
    for (int i = 0; i < args.size(); ++i) {
        QString name = args.at(i);
        QString value;
        bool inlineValue = false;
        // Splits at the first '=' only, which leaves later ones in the value: "--max-v=1=5"
        // becomes the name --max-v and the value "1=5". An argument with one dash is not split, so
        // "-h=1" is refused as unknown.
        if (name.startsWith(QLatin1String("--")) && name.contains(QLatin1Char('='))) {
            // The value must be cut out before name is shortened, since both are taken from the
            // same text.
            value = name.mid(name.indexOf(QLatin1Char('=')) + 1);
            name = name.left(name.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        const bool flag = name == QLatin1String("--help") || name == QLatin1String("-h")
                          || name == QLatin1String("--version") || name == QLatin1String("--quiet");
        // The message quotes the argument as typed, with any "=value" part that was cut from name.
        if (!flag && !withValue.contains(name))
            return refuse(error, QStringLiteral("unknown option '%1'").arg(args.at(i)));
        // The limit options may repeat because one occurrence covers one output.
        const bool perOutput = name == kMaxVOption || name == kMaxIOption; // once per output
        if (given.contains(name) && !perOutput)
            return refuse(error, QStringLiteral("option %1 is given twice").arg(name));
        given << name;
        g->names << name;
        if (flag) {
            // "--quiet=no" is refused rather than read as --quiet, which would do the opposite of
            // what was typed.
            if (inlineValue)
                return refuse(error, QStringLiteral("option %1 takes no value").arg(name));
            if (name == QLatin1String("--version"))
                g->wantVersion = true;
            else if (name == QLatin1String("--quiet"))
                o->quiet = true;
            else
                g->wantHelp = true;
            continue;
        }
        if (!inlineValue) {
            // The next argument is the value, unless it is an option itself.
            if (i + 1 >= args.size() || args.at(i + 1).startsWith(QLatin1String("--"))) {
                if (name == QLatin1String("--run"))
                    return refuse(error, QStringLiteral("--run needs a script: --run SCRIPT"));
                if (name == QLatin1String("--open") || name == QLatin1String("--plot"))
                    return refuse(error, QStringLiteral("%1 needs a run file: %1 RUN").arg(name));
                return refuse(error, QStringLiteral("option %1 needs a value").arg(name));
            }
            // Advancing i uses up the value, so the loop does not read it again as an option.
            value = args.at(++i);
        }
        if (!takeValue(name, value, o, g, error))
            return false;
    }
    return true;
}

// The interface: exactly one of --com, --usb and --gpib, one the model offers, with its
// port or address, baud rate and adapter.
bool takeInterface(const ModelProfile &p, const GivenOptions &g, CliOptions *o, QString *error)
{
    // None gives 0 and "--com 3 --usb 4" gives 2; both are refused, which lets the code below rely
    // on a single interface.
    const int interfaces = int(!g.com.isNull()) + int(!g.usb.isNull()) + int(!g.gpib.isNull());
    if (interfaces != 1)
        return refuse(error, QStringLiteral("give exactly one of --com, --usb and --gpib"));
    // GPIB is settled completely in this block and returns, so what follows deals with serial
    // ports alone, RS-232 and USB.
    if (!g.gpib.isNull()) {
        if (!p.gpibOffered)
            return refuse(error, QStringLiteral("--gpib: the %1 has no GPIB interface").arg(p.name));
        if (!wholeNumber(g.gpib, 1, 30, &o->gpibAddr))
            return refuse(error, QStringLiteral("--gpib: '%1' is not an address from 1 to 30").arg(g.gpib));
        // Refused instead of ignored, so that a rate meant for a serial port does not vanish
        // unnoticed.
        if (!g.baud.isNull())
            return refuse(error, QStringLiteral("--baud: GPIB has no baud rate"));
        if (!g.gpibAdapter.isNull()) {
            // The adapter is parsed here for its error only; what is stored is the text itself,
            // without surrounding blanks.
            const gpib::Controller c = gpib::controllerFromSpec(g.gpibAdapter);
            if (c.kind == gpib::Controller::Unusable)
                return refuse(error, QStringLiteral("--gpib-adapter: ") + c.error);
            o->gpibAdapter = g.gpibAdapter.trimmed();
        }
        // Mode 0 is GPIB and 1 is a serial port; o->usb then tells the two serial kinds apart.
        o->mode = 0;
        return true;
    }
    // Reached with --com or --usb, where an adapter would have no effect.
    if (!g.gpibAdapter.isNull())
        return refuse(error, QStringLiteral("--gpib-adapter: only with --gpib"));
    // From here on one flag chooses the port text, the option name used in messages and the baud
    // list.
    o->usb = !g.usb.isNull();
    const QString port = o->usb ? g.usb : g.com;
    const QString opt = o->usb ? QStringLiteral("--usb") : QStringLiteral("--com");
    if (o->usb && !p.usbOffered)
        return refuse(error, QStringLiteral("--usb: the %1 has no USB interface").arg(p.name));
    if (!wholeNumber(port, 1, 50, &o->port))
        return refuse(error, QStringLiteral("%1: '%2' is not a port number from 1 to 50").arg(opt, port));
    int def = 0;
    const QStringList bauds = baudList(p, o->usb, &def);
    if (g.baud.isNull()) {
        // value() yields an empty string for an index outside the list, and that converts to 0, so
        // a profile's default index has to fit its list.
        o->baud = bauds.value(def).toInt();
    } else if (!bauds.contains(g.baud)) {
        return refuse(error, QStringLiteral("--baud: %1 is not a rate of the %2 on this interface (%3)")
                                 .arg(g.baud, p.name, bauds.join(QStringLiteral(", "))));
    } else {
        o->baud = g.baud.toInt();
    }
    o->mode = 1;
    return true;
}

// The loop count, the three times and the give-up count, each within its range.
bool takeNumbers(const GivenOptions &g, CliOptions *o, QString *error)
{
    // Only these two spellings of the word are known. The number's upper bound is kInfiniteLoops
    // itself, so typing that number means the same as "infinite".
    if (!g.loops.isNull()) {
        if (g.loops == QLatin1String("infinite") || g.loops == QLatin1String("Infinite"))
            o->loops = kInfiniteLoops;
        else if (!wholeNumber(g.loops, 1, kInfiniteLoops, &o->loops))
            return refuse(error,
                          QStringLiteral("--loops: '%1' is neither a whole number from 1 nor 'infinite'").arg(g.loops));
    }
    // In this and the checks below, an option not given skips wholeNumber and keeps the default
    // from CliOptions. A bad value stops at once, so the first in this order is the one reported.
    if (!g.delay.isNull() && !wholeNumber(g.delay, 0, 3000, &o->delay))
        return refuse(error, QStringLiteral("--delay: '%1' is not a time from 0 to 3000 ms").arg(g.delay));
    if (!g.meas.isNull() && !wholeNumber(g.meas, 0, 1800000, &o->meas))
        return refuse(error, QStringLiteral("--meas: '%1' is not a time from 0 to 1800000 ms").arg(g.meas));
    if (!g.rback.isNull() && !wholeNumber(g.rback, 1, 1000, &o->rback))
        return refuse(error, QStringLiteral("--rback: '%1' is not a time from 1 to 1000 ms").arg(g.rback));
    // Zero is allowed here, unlike for the loops, because it means the run does not give up.
    if (!g.giveUp.isNull() && !wholeNumber(g.giveUp, 0, 1000000000, &o->giveUp))
        return refuse(error, QStringLiteral("--give-up: '%1' is not a whole number of cycles from 0").arg(g.giveUp));
    return true;
}

// --open and --plot: a run shown or plotted, and only the options that go with them.
CliAction takeViewerOptions(const GivenOptions &g, CliOptions *o, QString *error)
{
    // takeValue refuses empty names for both options, so text in the field proves the option was
    // given.
    const bool open = !o->openRun.isEmpty();
    const bool plot = !o->plotRun.isEmpty();
    if (open && plot) {
        *error = QStringLiteral("--open and --plot: give one of them");
        return CliAction::Error;
    }
    // The lists name what is allowed, so an option added for runs is refused here until it is
    // entered. --quiet and --model, for example, fit neither action.
    const QStringList allowed = open ? QStringList{"--open", kMaxVOption, kMaxIOption}
                                     : QStringList{"--plot", "--output", "--step", "--compare"};
    for (const QString &name : g.names) {
        if (!allowed.contains(name)) {
            *error = open
                         ? QStringLiteral("%1: not an option of --open (only --max-v and --max-i go with it)").arg(name)
                         : QStringLiteral("%1: not an option of --plot (only --output, --step and --compare go "
                                          "with it)")
                               .arg(name);
            return CliAction::Error;
        }
    }
    // --open needs nothing more: the limits were already parsed while the arguments were read.
    if (open)
        return CliAction::Open;
    if (o->outputDir.isEmpty()) {
        *error = QStringLiteral("--plot needs the image to write: --output FILE.svg or --output FILE.png");
        return CliAction::Error;
    }
    // Lower case is for the comparison only: "Run.SVG" is accepted and plotOutput keeps the
    // spelling as typed.
    const QString lower = o->outputDir.toLower();
    if (!lower.endsWith(QLatin1String(".svg")) && !lower.endsWith(QLatin1String(".png"))) {
        *error = QStringLiteral("--output: '%1' ends in neither .svg nor .png").arg(o->outputDir);
        return CliAction::Error;
    }
    // Moved, not copied, so the image's name cannot later be taken for a report folder.
    o->plotOutput = o->outputDir;
    o->outputDir.clear();
    // Without --step, plotStep keeps its default. The upper bound is the size of the step table,
    // not the length of the run being plotted, which is not known at this point.
    if (!g.step.isNull() && !wholeNumber(g.step, 1, kStepCount, &o->plotStep)) {
        *error = QStringLiteral("--step: '%1' is not a step number from 1 to %2").arg(g.step).arg(kStepCount);
        return CliAction::Error;
    }
    return CliAction::Plot;
}

} // namespace

// The order of the checks decides which message or action wins. Reading errors come first, so
// "--help --bogus" is an error; then help wins over version, and both win over a missing script or
// a bad model. *error is set whenever the result is Error.
CliAction parseCliOptions(const QStringList &args, CliOptions *o, QString *error)
{
    *o = CliOptions();
    GivenOptions given;
    if (!readArguments(args, o, &given, error))
        return CliAction::Error;
    if (given.wantHelp)
        return CliAction::Help;
    if (given.wantVersion)
        return CliAction::Version;
    // Must come before the script and model checks, since a viewer command has neither and would
    // be refused by them.
    if (!o->openRun.isEmpty() || !o->plotRun.isEmpty())
        return takeViewerOptions(given, o, error);
    // No viewer action is left by now, so these two have nothing to apply to. With both given, the
    // message names --step.
    if (!given.step.isNull() || !o->plotCompare.isEmpty()) {
        *error = QStringLiteral("%1: only with --plot")
                     .arg(given.step.isNull() ? QStringLiteral("--compare") : QStringLiteral("--step"));
        return CliAction::Error;
    }
    if (!given.haveRun || o->script.isEmpty()) {
        *error = QStringLiteral("--run: no script given");
        return CliAction::Error;
    }

    // A missing --model ends here too: unless CliOptions has a default model, the lookup fails and
    // the message lists the choices.
    const ModelProfile *p = profileNamed(o->model);
    if (!p) {
        QStringList names;
        for (const ModelProfile &m : modelProfiles())
            names << m.name;
        *error = QStringLiteral("--model: '%1' is not one of %2").arg(o->model, names.join(QStringLiteral(", ")));
        return CliAction::Error;
    }
    // The interface is checked before the numbers, and || stops at the first failure so that its
    // text in *error is not overwritten.
    if (!takeInterface(*p, given, o, error) || !takeNumbers(given, o, error))
        return CliAction::Error;
    // Filled in last and for a run only; the test is on the option being given, not on the text
    // being empty.
    if (!given.haveStation)
        o->unit.station = defaultStation();
    return CliAction::Run;
}
