// A chart written to a file without any window: PNG and SVG with the title block above
// the chart, the chart drawn where it is told, and a file that cannot be written left
// alone.
#include "core/msglog.h"
#include "smallfs.h"
#include "ui/chartfile.h"
#include "ui/readings.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QStringList kTitle{QStringLiteral("Model: KTR-720N    Identity: CORVANE,KTR-720N,SN1,1.0"),
                         QStringLiteral("Script: /s/burnin.txt"), QStringLiteral("Start: 2026-12-16T10:20:30+00:00"),
                         QStringLiteral("Verdict: FAIL, 1 failed step (Stopped)")};

// A chart of a red frame and a blue line, so that its place can be found again.
void drawChart(QPainter *p, const QRectF &r)
{
    p->fillRect(r, QColor(255, 0, 0));
    p->setPen(QPen(QColor(0, 0, 255), 2));
    p->drawLine(r.topLeft() + QPointF(10, 10), r.bottomRight() - QPointF(10, 10));
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of the system message log.
struct SysLines : MessageSink {
    QStringList lines;
    void clearLogs() override { lines.clear(); }
    void systemLine(const QString &text, bool) override { lines << text; }
    void outputLine(const QString &) override {}
    void status(const QString &, int) override {}
};
} // namespace

class TestChartFile : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void png()
    {
        const QString path = tmp.filePath(QStringLiteral("c.png"));
        QRectF given;
        QVERIFY(writeChartFile(path, ChartFormat::Png, QSize(400, 200), kTitle, [&](QPainter *p, const QRectF &r) {
            given = r;
            drawChart(p, r);
        }));
        const int th = chartTitleHeight(int(kTitle.size()));
        QVERIFY(th >= 4 * 12);
        QCOMPARE(given, QRectF(0, th, 400, 200));
        QImage img(path);
        QCOMPARE(img.format() == QImage::Format_Invalid, false);
        QCOMPARE(img.size(), QSize(400, 200 + th));
        QCOMPARE(img.pixelColor(50, th + 150), QColor(255, 0, 0)); // the chart below the title
        QCOMPARE(img.pixelColor(399, 2), QColor(Qt::white));       // the title block is white ...
        bool ink = false;                                          // ... with text in it
        for (int y = 0; y < th && !ink; ++y)
            for (int x = 0; x < 200 && !ink; ++x)
                ink = img.pixelColor(x, y) != QColor(Qt::white);
        QVERIFY(ink);
    }

    void svg()
    {
        const QString path = tmp.filePath(QStringLiteral("c.svg"));
        QVERIFY(writeChartFile(path, ChartFormat::Svg, QSize(400, 200), kTitle, drawChart));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString svg = QString::fromUtf8(f.readAll());
        QVERIFY(svg.startsWith(QLatin1String("<?xml")));
        QVERIFY(svg.contains(QLatin1String("<svg")));
        const int th = chartTitleHeight(int(kTitle.size()));
        QVERIFY2(svg.contains(QStringLiteral("viewBox=\"0 0 400 %1\"").arg(200 + th)), qPrintable(svg.left(600)));
        for (const QString &line : kTitle)
            QVERIFY2(svg.contains(line.toHtmlEscaped()), qPrintable(line));
        QVERIFY(svg.contains(QLatin1String("<title>Model: KTR-720N")));
        QVERIFY(svg.contains(QLatin1String("#ff0000"))); // the chart is in it, drawn as vectors
        QVERIFY(svg.contains(QLatin1String("#0000ff")));
    }

    // A folder that does not exist: false with a reason; an existing file stays as it was.
    void notWritable()
    {
        _saveResult why;
        QVERIFY(!writeChartFile(tmp.filePath(QStringLiteral("missing/c.png")), ChartFormat::Png, QSize(100, 50), kTitle,
                                drawChart, &why));
        QVERIFY(!why.ok());
        QVERIFY(!why.reason.isEmpty());
        QVERIFY(!QFile::exists(tmp.filePath(QStringLiteral("missing/c.png"))));
    }

    // "Save chart" of the Readings page on a full disk: the log says what failed in place
    // of " saved.", the chart saved before under that name stays as it was, and no
    // temporary file is left. With room again the same save succeeds.
    void saveChartOnAFullDisk_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("PNG") << "c.png";
        QTest::newRow("SVG") << "c.svg";
    }
    void saveChartOnAFullDisk()
    {
        QFETCH(QString, name);
        SmallFs fs(256);
        if (!fs.ok())
            QSKIP(qPrintable(fs.skipReason()));
        SysLines sys;
        setMessageSink(&sys);
        TReadingsPage page;
        page.resize(600, 400);
        page.show();
        const QString path = fs.path() + name;
        QVERIFY(page.saveChart(path));
        QCOMPARE(sys.lines.last(), QStringLiteral("File: ") + path + QStringLiteral(" saved."));
        const QByteArray good = readAll(path);
        QVERIFY(!good.isEmpty());
        fs.fill();
        QVERIFY(!page.saveChart(path));
        setMessageSink(nullptr);
        QCOMPARE(sys.lines.last(),
                 QStringLiteral("File: ") + path + QStringLiteral(" could not be written (No space left on device)."));
        QCOMPARE(readAll(path), good);
        QCOMPARE(QDir(fs.path()).entryList(QDir::Files), QStringList{name});
        fs.makeRoom();
        setMessageSink(&sys);
        QVERIFY(page.saveChart(path));
        setMessageSink(nullptr);
        QCOMPARE(sys.lines.last(), QStringLiteral("File: ") + path + QStringLiteral(" saved."));
    }
};

QTEST_MAIN(TestChartFile)
#include "test_chartfile.moc"
