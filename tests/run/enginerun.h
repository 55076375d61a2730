#pragma once
// Runs of the real engine without a window, against the simulated GPIB library (on the
// library path: LD_LIBRARY_PATH set by CTest), with the run's own writers of the readings
// files and the record: runs whose files a test then opens.
#include "core/globals.h"
#include "core/msglog.h"
#include "link/comm.h"
#include "procedure/script.h"
#include "run/csvlog.h"
#include "run/engine.h"
#include "run/runrecord.h"
#include "testfiles.h"

#include <QDir>
#include <QString>

namespace enginerun {

constexpr double N = -9999.0; // no setting, no bound

// A run's messages go nowhere.
struct QuietSink : MessageSink {
    void clearLogs() override {}
    void systemLine(const QString &, bool) override {}
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}
    bool keepsExchangeLines() const override { return false; }
};

// A step of `ms` milliseconds with the outputs' settings (N: the output is not driven).
inline _stepRec step(int32_t ms, double v1, double i1, double v2 = N, double i2 = N, double v3 = N, double i3 = N)
{
    _stepRec r = blankRec();
    r.periodText = QStringLiteral("%1ms").arg(ms);
    r.periodMs = ms;
    r.Vset1 = v1;
    r.Iset1 = i1;
    r.Vset2 = v2;
    r.Iset2 = i2;
    r.Vset3 = v3;
    r.Iset3 = i3;
    return r;
}

// Opens the simulated KTR-720N at GPIB address 12.
inline bool openGpib(TimingSettings *timing)
{
    qputenv("PSU_GPIBSIM_DEVICES", "12=KTR-720N");
    qputenv("PSU_GPIBSIM_TIMEOUT_MS", "60");
    theLink.mode = 0;
    theLink.term = 0;
    theLink.gpib_addr = 12;
    theLink.timing = timing;
    return comm_open(&theLink, true) > 0;
}

// Runs the step table `loops` times, its files written into `dir`; the report's path
// ("" when the instrument could not be opened).
inline QString runSteps(const _stepRec *table, int loops, const QString &dir, TimingSettings *timing, StopToken &stop)
{
    if (!openGpib(timing))
        return QString();
    QDir().mkpath(dir);
    _runSetup s;
    s.table = table;
    const _stepRange r = findSteps(table, kStepGridRows);
    s.endRow = r.endRow;
    s.totalPeriod = r.totalPeriod;
    s.loopCount = loops;
    s.model = QStringLiteral("KTR-720N");
    s.outputDir = dir + QLatin1Char('/');
    _recordFacts facts;
    facts.toolVersion = QStringLiteral("1.0.0");
    facts.frontEnd = QStringLiteral("command line");
    facts.identity = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");
    facts.interfaceKind = QStringLiteral("gpib");
    facts.gpibAddress = 12;
    CsvLog csv([](const QString &) {});
    RunRecord record(facts, [](const QString &) {});
    RunEngine engine;
    engine.addObserver(&csv);
    engine.addObserver(&record);
    engine.run(s, RunContext{RunProfile{}, *timing, stop});
    comm_open(&theLink, false);
    return engine.reportPath();
}

} // namespace enginerun
