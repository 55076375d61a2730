// Connect without a window (setup/connect.h): the link opened, the identity query sent
// and its reply checked, against psu-sim on pseudo-terminals linked at ports/COMn of a
// temporary exeDir; the system message log caught by a message sink.
#include "core/globals.h"
#include "core/msglog.h"
#include "core/seams.h"
#include "link/comm.h"
#include "link/simproc.h"
#include "setup/connect.h"
#include "setup/profiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using simtest::SerialSim;

Q_DECLARE_METATYPE(ConnectResult)

namespace {

// The system message log's lines, without their time stamps.
class LogSink : public MessageSink
{
public:
    void clearLogs() override { lines.clear(); }
    void systemLine(const QString &text, bool) override { lines << simtest::unstamped(text); }
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}
    QStringList lines;
};

const QString kIdn720 = QStringLiteral("CORVANE,KTR-720N,SN000123,V2.01");

} // namespace

class TestConnect : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;
    std::map<int, std::unique_ptr<SerialSim>> sims; // by COM number
    LogSink sink;
    QStringList boxes;

private slots:
    void initTestCase()
    {
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        exeDir = tmp->path() + QLatin1Char('/');
        setMessageSink(&sink);
        seams::setMessageBoxHandler([this](const QString &t) { boxes << t; });
        // A KTR-720N at COM1, a KTR-150 at COM2, a silent KTR-720N at COM4, a KTR-150
        // that hangs up after its first command at COM5.
        const std::pair<int, QStringList> serial[] = {
            {1, {"KTR-720N"}},
            {2, {"KTR-150"}},
            {4, {"KTR-720N", "--silent"}},
            {5, {"KTR-150", "--hangup-after", "1"}},
        };
        for (const auto &s : serial) {
            auto sim = std::make_unique<SerialSim>(exeDir, s.first, s.second.at(0), s.second.mid(1));
            QVERIFY(sim->start());
            sims[s.first] = std::move(sim);
        }
    }
    void cleanupTestCase()
    {
        setMessageSink(nullptr);
        sims.clear();
    }

    void connectAndIdentify_data();
    void connectAndIdentify();
};

// Each outcome: the reply that names the model is taken and the link stays open; a reply
// that does not, no reply, and an exchange that failed although its text holds the
// identity text are refused and the link is closed again; a port that cannot be opened
// sends nothing.
void TestConnect::connectAndIdentify_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("port");
    QTest::addColumn<ConnectResult>("result");
    QTest::addColumn<QString>("reply"); // empty: only checked to hold the model's match text
    QTest::addColumn<QStringList>("log");
    QTest::newRow("KTR-720N answers") << "KTR-720N" << 1 << ConnectResult::Connected << kIdn720
                                      << QStringList{"COM1 initial ok", "COM1 > *IDN?", "COM1 < " + kIdn720};
    QTest::newRow("KTR-150 answers") << "KTR-150" << 2 << ConnectResult::Connected
                                     << QStringLiteral("KTR-150 Version 1.20")
                                     << QStringList{"COM2 initial ok", "COM2 > VERSION", "COM2 < KTR-150 Version 1.20"};
    QTest::newRow("DVX-6480 chosen, KTR-720N answers")
        << "DVX-6480" << 1 << ConnectResult::Refused << kIdn720
        << QStringList{"COM1 initial ok", "COM1 > *IDN?", "COM1 < " + kIdn720, "COM1 offline ok"};
    QTest::newRow("silent instrument") << "KTR-720N" << 4 << ConnectResult::Refused << QString()
                                       << QStringList{"COM4 initial ok", "COM4 > *IDN?", "COM4 < ", "COM4 offline ok"};
    QTest::newRow("hang-up: the error text holds \"er\"")
        << "KTR-150" << 5 << ConnectResult::Refused << QString() << QStringList();
    QTest::newRow("no device") << "KTR-720N" << 40 << ConnectResult::NotOpened << QString()
                               << QStringList{"COM40 initial fail (-21)", "COM40 (/dev/ttyS39): no such device"};
}

void TestConnect::connectAndIdentify()
{
    QFETCH(QString, model);
    QFETCH(int, port);
    QFETCH(ConnectResult, result);
    QFETCH(QString, reply);
    QFETCH(QStringList, log);
    const ModelProfile *p = profileForModelText(model);
    QVERIFY(p);
    theLink = _comm();
    theLink.mode = 1;
    theLink.rs232_port = port;
    theLink.rs232_baud = 19200;
    theLink.id_query = p->idQuery;
    theLink.id_match = p->idMatch;
    sink.lines.clear();
    boxes.clear();
    const int sentBefore = sims.count(port) ? int(sims.at(port)->commands().size()) : 0;

    const ConnectOutcome out = ::connectAndIdentify(&theLink);

    QCOMPARE(out.result, result);
    QCOMPARE(out.opened > 0, result != ConnectResult::NotOpened);
    if (!log.isEmpty()) {
        QCOMPARE(sink.lines, log);
        QCOMPARE(out.reply, reply);
    } else { // the exchange failed: its error text, which holds the match text, is refused
        QCOMPARE(sink.lines.size(), 4);
        QVERIFY2(sink.lines.at(2).startsWith(QStringLiteral("COM%1 error: ").arg(port)), qPrintable(sink.lines.at(2)));
        QVERIFY2(out.reply.contains(theLink.id_match), qPrintable(out.reply));
        QCOMPARE(sink.lines.at(3), QStringLiteral("COM%1 offline ok").arg(port));
    }
    if (sims.count(port)) // the identity query, and nothing else, was sent
        QTRY_COMPARE(sims.at(port)->commands().mid(sentBefore), QStringList{p->idQuery});
    if (result == ConnectResult::Connected) { // still open: the front end closes it
        QVERIFY(comm_open(&theLink, false) > 0);
        QCOMPARE(sink.lines.last(), QStringLiteral("COM%1 offline ok").arg(port));
    }
    QVERIFY(boxes.isEmpty());
}

QTEST_GUILESS_MAIN(TestConnect)
#include "test_connect.moc"
