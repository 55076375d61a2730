// psu-sim, driven as a separate process and spoken to over its
// pseudo-terminal with plain POSIX calls: the link, latency, the fault
// options, the log and state files, hang-up and the end on a signal.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time is cut down to whole milliseconds. The steady clock keeps the latency checks
// independent of changes to the system time.
qint64 msSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

QString simPath()
{
    // An unset and an empty variable both fall back to the test program's own folder. That
    // fallback needs the application object, so call this only from within a running test.
    const QByteArray dir = qgetenv("PSU_BUILD_DIR");
    return QDir(dir.isEmpty() ? QCoreApplication::applicationDirPath() : QString::fromLocal8Bit(dir))
        .filePath("psu-sim");
}

// The tool's side of the line, with nothing but open/read/write/termios.
class Port
{
public:
    ~Port() { close(); }
    bool open(const QString &path)
    {
        // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
        // O_NONBLOCK leaves all waiting to poll() in read(). The old descriptor is overwritten, so
        // close() has to come before a second open().
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return false;
        // Raw mode turns off echo, line buffering and CR/LF translation; otherwise the simulator's
        // replies could be echoed back to it and "\r\n" would not arrive byte for byte. If a step
        // fails, fd_ stays set and close() releases it.
        termios t{};
        if (::tcgetattr(fd_, &t) != 0)
            return false;
        ::cfmakeraw(&t);
        return ::tcsetattr(fd_, TCSANOW, &t) == 0;
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Makes a second close() harmless, such as the destructor's after an explicit one.
        fd_ = -1;
    }
    bool send(const QByteArray &command) { return sendRaw(command + "\r\n"); }
    bool sendRaw(const QByteArray &bytes)
    {
        // A partial write counts as failure; nothing is retried.
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until `want` bytes have come (or, with want 0, until ms pass).
    QByteArray read(int ms, int want = 0)
    {
        QByteArray got;
        const auto t0 = Clock::now();
        for (;;) {
            // The remaining time is worked out anew on each turn, so ms limits the whole call and
            // not each wait. Because `want` is checked only between reads, the result can be
            // longer than `want` when more bytes arrive together.
            const qint64 left = ms - msSince(t0);
            if (left <= 0 || (want > 0 && got.size() >= want))
                return got;
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the remaining time
            // decides whether to stop.
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char buf[8192];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0)
                got.append(buf, int(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file, or an error other than "nothing there yet" or "interrupted", means
                // the other side is gone. Bytes collected before that are still returned.
                hungUp_ = true;
                return got;
            }
        }
    }
    // Reads until the data ends with `end` or ms pass.
    QByteArray readUntil(const QByteArray &end, int ms)
    {
        QByteArray got;
        const auto t0 = Clock::now();
        // Asking for one byte makes read() return with the first chunk, so the ending is tested
        // after each arrival. It must be the very end of the data: with "\r\n", a reply of two
        // lines may stop after the first, and bytes behind the ending in the same chunk prevent a
        // match. Without the hungUp_ test a dead line would be polled in a busy loop until ms
        // pass. On timeout the incomplete data is returned.
        while (!got.endsWith(end) && msSince(t0) < ms && !hungUp_)
            got += read(int(std::max<qint64>(1, ms - msSince(t0))), 1);
        return got;
    }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    // Set only by read() and kept across close() and open(), so a test has to read before it asks
    // hungUp().
    bool hungUp_ = false;
};

// One psu-sim process in a temporary folder, with its link at ports/COM1
// (the folder does not exist beforehand) and its log and state files.
class Sim
{
public:
    explicit Sim(const QStringList &extra)
    {
        link = dir.filePath("ports/COM1");
        log = dir.filePath("sim.log");
        state = dir.filePath("sim.state");
        proc.setProgram(simPath());
        proc.setArguments(QStringList{"--link", link, "--log", log, "--state", state} + extra);
        // Error output goes straight to the test's own stderr, which keeps it out of the "ready"
        // line parsed from stdout.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~Sim()
    {
        // SIGTERM comes first to give the simulator 3 s to clean up, then it is killed. Waiting
        // for the end here means the process is gone before the members, and with them the
        // temporary folder, are destroyed.
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(3000))
                proc.kill();
            proc.waitForFinished(1000);
        }
    }
    // Starts it and waits for its "ready <slave>" line.
    bool start()
    {
        proc.start();
        if (!proc.waitForStarted(5000))
            return false;
        // The line may arrive in pieces. The 5 s limit applies to each wait for more output, not
        // to the whole loop.
        while (!out.contains('\n')) {
            if (!proc.waitForReadyRead(5000))
                return false;
            out += proc.readAllStandardOutput();
        }
        return out.startsWith("ready /dev/");
    }
    // Valid only after start() has returned true. For "ready /dev/pts/7\n" the newline is at index
    // 16, so the 10 characters from index 6 are taken: "/dev/pts/7".
    QString slave() const { return QString::fromLocal8Bit(out.mid(6, out.indexOf('\n') - 6)); }
    QStringList logLines() const
    {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The newline at the end of the log yields one empty last element, which is dropped so
        // that the size equals the number of logged commands. A log that does not exist yet gives
        // an empty list, which lets callers poll the size.
        QStringList lines = QString::fromLatin1(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
    QString stateValue(const QString &key) const
    {
        QFile f(state);
        if (!f.open(QIODevice::ReadOnly))
            return "<no state file>";
        // The '=' is part of the match, so "out1.v" does not pick up the line of "out1.vset". A
        // missing file or key returns a marker text that shows up in the failed comparison.
        for (const QByteArray &l : f.readAll().split('\n'))
            if (l.startsWith(key.toLatin1() + '='))
                return QString::fromLatin1(l.mid(key.size() + 1));
        return "<no " + key + ">";
    }
    // Needs a running process: processId() is 0 otherwise, and kill() with 0 signals the caller's
    // whole process group. A simulator that dies from the signal itself reports CrashExit, so true
    // means that it handled the signal and returned 0.
    bool endsCleanly(int signal)
    {
        ::kill(pid_t(proc.processId()), signal);
        return proc.waitForFinished(5000) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    }

    // Declared before proc and therefore destroyed after it, so the folder outlives the process
    // object that works in it.
    QTemporaryDir dir;
    QString link, log, state;
    QProcess proc;
    QByteArray out;
};

} // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of the slot with the same
// name plus "_data", where there is one. Each test starts its own process in its own temporary
// folder, so no state passes from one to the next.
class TestSimSerial : public QObject
{
    Q_OBJECT
private slots:
    void linkAnswerAndCleanEnd_data();
    void linkAnswerAndCleanEnd();
    void answersWithinTheLatency();
    void portCanBeClosedAndReopened();
    void closedPortReceivesNothing();
    void logsEveryCommandOnOneLine();
    void stateFileFollowsTheCommands();
    void legacyModel();
    void splitReply();
    void silent();
    void garbage();
    void flood();
    void fixedReply_data();
    void fixedReply();
    void hangUpAfterCommands();
    void silentAfterCommands();
    void staleLinkIsReplaced();
    void readyFileAndLogOnStdout();
    void badOptions_data();
    void badOptions();
};

// The link appears, leads to the pseudo-terminal and answers; each of the
// ending signals removes it and exits with 0.
void TestSimSerial::linkAnswerAndCleanEnd_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestSimSerial::linkAnswerAndCleanEnd()
{
    QFETCH(int, signal);
    Sim sim({"--model", "KTR-720N"});
    QVERIFY(sim.start());
    const QFileInfo link(sim.link);
    QVERIFY(link.isSymLink());
    QCOMPARE(link.symLinkTarget(), sim.slave());
    QVERIFY(sim.slave().startsWith("/dev/pts/"));

    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("*IDN?"));
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("CORVANE,KTR-720N,SN000123,V2.01\r\n"));

    QVERIFY(sim.endsCleanly(signal));
    // A new QFileInfo is needed because `link` caches what it saw earlier. exists() follows the
    // link and is false for a dangling one too, so isSymLink() has to be asked as well.
    QVERIFY(!QFileInfo::exists(sim.link) && !QFileInfo(sim.link).isSymLink());
    // This read also notices the closed terminal and sets the flag checked next.
    QVERIFY(port.read(500).isEmpty());
    QVERIFY(port.hungUp());
}

// The reply comes after the latency, well within the tool's default
// read-back time of 200 ms.
void TestSimSerial::answersWithinTheLatency()
{
    Sim sim({"--model", "DVX-6480", "--latency", "60"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    // Sets the output up without causing a reply. The expected readings match a 10 ohm load: 12 V
    // would drive 1.2 A, above the 0.512 A limit, so the voltage settles at 0.512 x 10 = 5.12 V.
    QVERIFY(port.send("VSET2 12.000;ISET2 0.5120;OUT2 1;"));
    for (const char *query : {"VOUT2?;", "IOUT2?;"}) {
        // The clock starts before the write, so the measured time covers the full round trip. The
        // reply is read completely before the next query, which keeps the two measurements apart.
        const auto t0 = Clock::now();
        QVERIFY(port.send(query));
        QVERIFY(port.read(40).isEmpty()); // not before the latency
        const QByteArray reply = port.readUntil("\r\n", 2000);
        const qint64 ms = msSince(t0);
        QCOMPARE(reply, QByteArray(query[0] == 'V' ? "5.120V\r\n" : "0.5120A\r\n"));
        QVERIFY2(ms >= 55 && ms < 200, qPrintable(QString::number(ms)));
    }
}

// The tool's Offline and Connect close and reopen the port; the simulator
// keeps serving.
void TestSimSerial::portCanBeClosedAndReopened()
{
    Sim sim({"--model", "KTR-720N", "--latency", "5"});
    QVERIFY(sim.start());
    for (int i = 0; i < 3; ++i) {
        // The port lives for one turn only; its destructor closes the line before the next turn
        // opens it again.
        Port port;
        QVERIFY(port.open(sim.link));
        QVERIFY(port.send("*IDN?"));
        QVERIFY(port.readUntil("\r\n", 2000).contains("KTR-720N"));
    }
    QCOMPARE(sim.proc.state(), QProcess::Running);
}

// As on a real line, a reply that falls due while the port is closed is
// lost; one that falls due after the next open arrives. Bytes that were
// already waiting, unread, when the port closed are still there after the
// next open.
void TestSimSerial::closedPortReceivesNothing()
{
    Sim sim({"--model", "KTR-720N", "--latency", "150"});
    QVERIFY(sim.start());
    {
        Port port;
        QVERIFY(port.open(sim.link));
        QVERIFY(port.send("*IDN?"));
        // Waits until the log proves that the command was received, so that only the reply, due
        // 150 ms later, is affected by the close.
        QTRY_COMPARE_WITH_TIMEOUT(sim.logLines().size(), 1, 2000);
    } // closed long before the reply is due
    // Longer than the 150 ms latency, so the reply falls due while no one has the port open.
    QTest::qWait(250);
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.read(100).isEmpty());
    QVERIFY(port.send("IOUT1?;"));
    port.close();
    QVERIFY(port.open(sim.link)); // reopened before the reply is due
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("0.000A\r\n"));

    QVERIFY(port.send("VOUT1?;"));
    QTest::qWait(300); // the reply waits, unread ...
    port.close();
    QVERIFY(port.open(sim.link));
    QCOMPARE(port.read(100), QByteArray("0.00V\r\n")); // ... and is still there
}

void TestSimSerial::logsEveryCommandOnOneLine()
{
    Sim sim({"--model", "KTR-720N", "--latency", "5"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    // Two commands in one write, an empty command, control bytes, a bare CR.
    const QByteArray raw = QByteArray("VOUT1?;\r\nOUT1 0;\r\n\r\nA\tB\x01\r\nC\rD\r\n");
    // Only "\r\n" ends a command, which makes five of these bytes: the bare CR stays inside the
    // last one and the empty line counts too. Just the voltage query is answered.
    QVERIFY(port.sendRaw(raw));
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("0.00V\r\n"));
    QTRY_COMPARE(sim.logLines().size(), 5);
    const QStringList lines = sim.logLines();
    // Tab, CR and other control bytes are expected as visible escapes, so a command can neither
    // break its log line nor be confused with the tab after the time.
    const QStringList commands{"VOUT1?;", "OUT1 0;", "", "A\\tB\\x01", "C\\rD"};
    for (int i = 0; i < lines.size(); ++i) {
        QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\t").match(lines[i]).hasMatch(),
                 qPrintable(lines[i]));
        // The time "hh:mm:ss.zzz" takes 12 characters and the tab one, so the command starts at
        // index 13.
        QCOMPARE(lines[i].mid(13), commands[i]);
    }
}

void TestSimSerial::stateFileFollowsTheCommands()
{
    Sim sim({"--model", "KTR-720N", "--load", "2=5", "--latency", "1"});
    QVERIFY(sim.start());
    QCOMPARE(sim.stateValue("model"), QString("KTR-720N"));
    QCOMPARE(sim.stateValue("commands"), QString("0"));
    QCOMPARE(sim.stateValue("out2.load"), QString("5"));
    Port port;
    QVERIFY(port.open(sim.link));
    // Output 2 has a 5 ohm load, where 12 V would need 2.4 A. The 1 A limit holds it at 5 V,
    // although 12 V is set.
    QVERIFY(port.send("VSET1 5.00;ISET1 1.000;OUT1 1;VSET2 12.00;ISET2 1.000;OUT2 1;"));
    QVERIFY(port.send("VOUT2?;"));
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("5.00V\r\n")); // CC: 1 A into 5 ohm
    // Counts lines received, not the parts between semicolons: two writes, two commands. The reply
    // read just before shows that both were processed, so no polling is needed here.
    QCOMPARE(sim.stateValue("commands"), QString("2"));
    QCOMPARE(sim.stateValue("out1.on"), QString("1"));
    QCOMPARE(sim.stateValue("out2.v"), QString("5"));
    QVERIFY(port.send("OUT1 0;OUT2 0;"));
    // These commands send no reply to wait for, so the state file is polled. Once it shows output
    // 2 off, the remaining values are expected to be there as well. Switching off keeps the set
    // voltage.
    QTRY_COMPARE(sim.stateValue("out2.on"), QString("0"));
    QCOMPARE(sim.stateValue("out1.on"), QString("0"));
    QCOMPARE(sim.stateValue("out1.vset"), QString("5"));
    QCOMPARE(sim.stateValue("last"), QString("OUT1 0;OUT2 0;"));
}

void TestSimSerial::legacyModel()
{
    Sim sim({"--model", "KTR-150", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("VERSION"));
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("KTR-150 Version 1.20\r\n"));
    // This model confirms each set command with "OK", which must be read before the next command
    // or it would mix with the later reply.
    for (const char *c : {"VSET1 5.00", "ISET1 1.000", "OUT1", "VDD5"}) {
        QVERIFY(port.send(c));
        QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("OK\r\n"));
    }
    QVERIFY(port.send("IOUT1?;"));
    // A query gives two lines, the value without a unit and then "OK". Waiting for "\r\n" alone
    // could stop after the first.
    QCOMPARE(port.readUntil("OK\r\n", 2000), QByteArray("0.500\r\nOK\r\n"));
    QCOMPARE(sim.stateValue("vdd"), QString("5"));
}

void TestSimSerial::splitReply()
{
    Sim sim({"--model", "KTR-720N", "--latency", "10", "--split-gap", "250"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("*IDN?"));
    const QByteArray whole = "CORVANE,KTR-720N,SN000123,V2.01\r\n";
    const QByteArray first = port.read(2000, 1);
    QVERIFY(!first.isEmpty());
    // Collects stragglers of the first part and shows that the second does not come early. The
    // whole reply has 33 bytes, so the first part is 33 / 2 = 16 bytes, "CORVANE,KTR-720N", which
    // already looks like a finished identity.
    const QByteArray more = port.read(100); // well inside the gap
    QCOMPARE(first + more, whole.left(whole.size() / 2));
    const QByteArray rest = port.readUntil("\r\n", 2000);
    QCOMPARE(first + more + rest, whole);
}

void TestSimSerial::silent()
{
    Sim sim({"--model", "KTR-720N", "--silent", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("*IDN?"));
    QVERIFY(port.send("VOUT1?;"));
    QVERIFY(port.read(300).isEmpty());
    QCOMPARE(sim.logLines().size(), 2); // heard, logged, not answered
}

void TestSimSerial::garbage()
{
    Sim sim({"--model", "KTR-720N", "--garbage", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    for (const char *query : {"*IDN?", "VOUT1?;", "IOUT1?;"}) {
        QVERIFY(port.send(query));
        const QByteArray reply = port.readUntil("\r\n", 2000);
        QVERIFY(reply.endsWith("\r\n"));
        const QByteArray body = reply.chopped(2);
        QVERIFY(!body.isEmpty());
        // Each byte must be printable, not a blank and not a digit, so no number can be read out
        // of the reply. Bytes above 127 fail whether char is signed or not.
        for (const char c : body)
            QVERIFY2(c > 32 && c < 127 && !(c >= '0' && c <= '9'), reply.constData());
        QVERIFY(!body.contains("720"));
    }
    QVERIFY(port.send("OUT1 0;")); // a set text still gets nothing
    QVERIFY(port.read(150).isEmpty());
}

void TestSimSerial::flood()
{
    Sim sim({"--model", "KTR-720N", "--flood", "5000", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("VSET1 5.00;ISET1 1.000;OUT1 1;")); // no answer: not the flood's turn
    QVERIFY(port.send("VOUT1?;"));
    // Returns as soon as 5000 bytes are there. The extra read after it catches any surplus, so the
    // size check fails for too many bytes as well as too few.
    QByteArray flood = port.read(3000, 5000);
    flood += port.read(150);
    QCOMPARE(flood.size(), 5000);
    QVERIFY(flood.startsWith("ABCDEFGHIJKLMNOPQRSTUVWXYZABC"));
    QVERIFY(!flood.contains('\r') && !flood.contains('\n'));
    // The flood replaces one answer only; the same query now gets its normal reply.
    QVERIFY(port.send("VOUT1?;"));
    QCOMPARE(port.readUntil("\r\n", 2000), QByteArray("5.00V\r\n"));
}

void TestSimSerial::fixedReply_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QByteArray>("reply");

    // The second column is the option text with its backslash escapes, since a program argument
    // cannot hold a zero byte; the third is the bytes expected on the line. The length 7 is given
    // because the constructor would otherwise stop at the zero byte.
    QTest::newRow("zero byte") << "KTR-720N"
                               << "ab\\0cd\\r\\n"
                               << QByteArray("ab\0cd\r\n", 7);
    QTest::newRow("upper case identity") << "KTR-150"
                                         << "KTR-150 VERSION\\r\\n"
                                         << QByteArray("KTR-150 VERSION\r\n");
    // Shows that the simulator adds no line end of its own.
    QTest::newRow("no line end") << "KTR-720N"
                                 << "CORVANE,KTR-720N" << QByteArray("CORVANE,KTR-720N");
    QTest::newRow("blanks") << "DVX-6480"
                            << "  12.000V \\t\\r\\n"
                            << QByteArray("  12.000V \t\r\n");
}

void TestSimSerial::fixedReply()
{
    QFETCH(QString, model);
    QFETCH(QString, fixed);
    QFETCH(QByteArray, reply);

    Sim sim({"--model", model, "--fixed-reply", fixed, "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    // Asking twice shows that the text is sent for every command and not just for the first. It is
    // read by size because one row has no line end to wait for.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(port.send(model == "KTR-150" ? "VERSION" : "*IDN?"));
        QCOMPARE(port.read(2000, reply.size()), reply);
    }
    QVERIFY(port.read(100).isEmpty());
}

// After the N-th command the terminal is closed (that command gets no
// answer), the link removed and the program ends with 0.
void TestSimSerial::hangUpAfterCommands()
{
    Sim sim({"--model", "KTR-720N", "--hangup-after", "2", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("*IDN?"));
    QVERIFY(port.readUntil("\r\n", 2000).contains("KTR-720N"));
    QVERIFY(port.send("*IDN?"));
    // No signal is sent; the simulator has to end by itself after the second command.
    QVERIFY(sim.proc.waitForFinished(3000));
    QCOMPARE(sim.proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.proc.exitCode(), 0);
    QVERIFY(port.read(300).isEmpty());
    QVERIFY(port.hungUp());
    QVERIFY(!QFileInfo(sim.link).isSymLink());
    QCOMPARE(sim.logLines().size(), 2);
}

// The first N commands are answered, none after them (still logged).
void TestSimSerial::silentAfterCommands()
{
    Sim sim({"--model", "KTR-720N", "--silent-after", "1", "--latency", "1"});
    QVERIFY(sim.start());
    Port port;
    QVERIFY(port.open(sim.link));
    QVERIFY(port.send("*IDN?"));
    QVERIFY(port.readUntil("\r\n", 2000).contains("KTR-720N"));
    QVERIFY(port.send("*IDN?"));
    QVERIFY(port.send("VOUT1?;"));
    QVERIFY(port.read(300).isEmpty());
    QCOMPARE(sim.logLines().size(), 3);
}

// A link left behind by a killed simulator is taken over; at the end only a
// link that still leads to this simulator's terminal is removed.
void TestSimSerial::staleLinkIsReplaced()
{
    Sim sim({"--model", "KTR-720N"});
    QVERIFY(QDir().mkpath(QFileInfo(sim.link).path()));
    // The target does not exist, so the link is dangling, as it would be after its terminal has
    // gone. The simulator must replace it although a plain existence check would not find it.
    QVERIFY(QFile::link("/dev/pts/nonexistent", sim.link));
    QVERIFY(sim.start());
    QCOMPARE(QFileInfo(sim.link).symLinkTarget(), sim.slave());

    // Removes the link itself, not the terminal it leads to.
    QVERIFY(QFile::remove(sim.link));
    QVERIFY(QFile::link("/dev/null", sim.link)); // someone else's now
    QVERIFY(sim.endsCleanly(SIGTERM));
    QCOMPARE(QFileInfo(sim.link).symLinkTarget(), QString("/dev/null"));
}

// Without --log the log follows the ready line on stdout; --ready-file gets
// the ready line too. No link is needed.
void TestSimSerial::readyFileAndLogOnStdout()
{
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready");
    QProcess p;
    p.start(simPath(), {"--model", "DVX-6480", "--ready-file", ready, "--latency", "1"});
    QVERIFY(p.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 5000);
    QFile f(ready);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Read once, as soon as the file is visible, so the test expects the complete line to be in it
    // by then.
    const QByteArray line = f.readAll();
    QVERIFY(line.startsWith("ready /dev/pts/") && line.endsWith('\n'));
    Port port;
    QVERIFY(port.open(QString::fromLocal8Bit(line.mid(6).trimmed())));
    QVERIFY(port.send("*IDN?"));
    QVERIFY(port.readUntil("\r\n", 2000).contains("DVX-6480"));
    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 0);
    // Nothing was read from stdout before, so it holds the ready line and one logged command. The
    // final newline adds an empty third element.
    const QList<QByteArray> out = p.readAllStandardOutput().split('\n');
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0] + '\n', line);
    QVERIFY(out[1].endsWith("\t*IDN?"));
}

void TestSimSerial::badOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("model") << QStringList{"--model", "KTR-999"};
    QTest::newRow("load syntax") << QStringList{"--load", "1:5"};
    QTest::newRow("load zero") << QStringList{"--load", "1=0"};
    // The output number is valid or not depending on the model, so the two options have to be
    // checked together.
    QTest::newRow("load output 3 of KTR-150") << QStringList{"--model", "KTR-150", "--load", "3=5"};
    QTest::newRow("latency") << QStringList{"--latency", "-1"};
    QTest::newRow("flood") << QStringList{"--flood", "x"};
    QTest::newRow("silent-after zero") << QStringList{"--silent-after", "0"};
    // The argument is "ab" followed by a single backslash, an escape with nothing after it.
    QTest::newRow("escape") << QStringList{"--fixed-reply", "ab\\"};
    QTest::newRow("argument") << QStringList{"extra"};
}

void TestSimSerial::badOptions()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    QProcess p;
    // Merged so that the message is found whichever channel it is written to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(simPath(), args + QStringList{"--link", dir.filePath("ports/COM1")});
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAll().contains("psu-sim"));
    // A refused start must leave no link behind.
    QVERIFY(!QFileInfo(dir.filePath("ports/COM1")).isSymLink());
}

// Creates a QCoreApplication without a GUI, which simPath() needs and which lets the tests run
// without a display. The moc file is included because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(TestSimSerial)
#include "test_sim_serial.moc"
