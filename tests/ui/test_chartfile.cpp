// A chart written to a file without any window: PNG and SVG with the title block above
// the chart, the chart drawn where it is told, and a file that cannot be written left
// alone. SVG drawing is a module loaded on the first SVG file: Qt Svg is not loaded
// before, the tool does not need it at start, and a missing or broken module is said.
#include "core/msglog.h"
#include "smallfs.h"
#include "ui/chartfile.h"
#include "ui/readings.h"
#include "ui/svgwriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <elf.h>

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

// The libraries an ELF file (64-bit, this machine's byte order) names as needed, from
// its dynamic section; empty when the file cannot be read as one.
QStringList neededLibraries(const QString &path)
{
    const QByteArray f = readAll(path);
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(f.constData());
    if (f.size() < qsizetype(sizeof(Elf64_Ehdr)) || memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0
        || eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_shentsize != sizeof(Elf64_Shdr)
        || eh->e_shoff + quint64(eh->e_shnum) * sizeof(Elf64_Shdr) > quint64(f.size()))
        return {};
    const auto *sh = reinterpret_cast<const Elf64_Shdr *>(f.constData() + eh->e_shoff);
    QStringList needed;
    for (int k = 0; k < eh->e_shnum; ++k) {
        if (sh[k].sh_type != SHT_DYNAMIC || sh[k].sh_link >= eh->e_shnum)
            continue;
        const Elf64_Shdr &strtab = sh[sh[k].sh_link];
        if (sh[k].sh_offset + sh[k].sh_size > quint64(f.size())
            || strtab.sh_offset + strtab.sh_size > quint64(f.size()))
            return {};
        const auto *dyn = reinterpret_cast<const Elf64_Dyn *>(f.constData() + sh[k].sh_offset);
        for (quint64 d = 0; d < sh[k].sh_size / sizeof(Elf64_Dyn) && dyn[d].d_tag != DT_NULL; ++d) {
            if (dyn[d].d_tag == DT_NEEDED && dyn[d].d_un.d_val < strtab.sh_size)
                needed << QString::fromLatin1(f.constData() + strtab.sh_offset + dyn[d].d_un.d_val);
        }
    }
    return needed;
}

// Whether a library whose file name starts with `name` is mapped into this process.
bool mapped(const QByteArray &name)
{
    for (const QByteArray &line : readAll(QStringLiteral("/proc/self/maps")).split('\n')) {
        if (line.mid(line.lastIndexOf('/') + 1).startsWith(name))
            return true;
    }
    return false;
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
    // Nothing of the program loads Qt Svg before its first SVG file. (A window does meet
    // it at its first paint: the Fusion style reads a PNG for its group boxes, and Qt's
    // image reader loads every image-format plugin for that, the SVG one too. Nothing
    // has been painted here yet.)
    void qtSvgLoadedByTheFirstSvg()
    {
        QVERIFY(!mapped("libQt6Svg.so"));
        QVERIFY(writeChartFile(tmp.filePath(QStringLiteral("first.svg")), ChartFormat::Svg, QSize(100, 50), kTitle,
                               drawChart));
        QVERIFY(mapped("libQt6Svg.so"));
    }

    // The tool itself does not need Qt Svg (the module does), so it does not load it at
    // start.
    void toolDoesNotNeedQtSvg()
    {
        const QString build = QCoreApplication::applicationDirPath() + QLatin1Char('/');
        const QStringList tool = neededLibraries(build + QStringLiteral("psutool"));
        QVERIFY2(tool.contains(QStringLiteral("libQt6Widgets.so.6")), qPrintable(tool.join(QLatin1Char(' '))));
        QVERIFY2(!tool.contains(QStringLiteral("libQt6Svg.so.6")), qPrintable(tool.join(QLatin1Char(' '))));
        const QStringList module = neededLibraries(build + QLatin1String(kSvgWriterModule));
        QVERIFY2(module.contains(QStringLiteral("libQt6Svg.so.6")), qPrintable(module.join(QLatin1Char(' '))));
    }

    // The module's places: beside the executable first, then the installed private folder.
    void svgWriterPlaces()
    {
        const QStringList places = ::svgWriterPlaces(QStringLiteral("/opt/x/bin"));
        QCOMPARE(places.size(), 2);
        QCOMPARE(places[0], QStringLiteral("/opt/x/bin/psutool-svg.so"));
        QVERIFY2(places[1].startsWith(QLatin1String("/opt/x/lib/")), qPrintable(places[1]));
        QVERIFY2(places[1].endsWith(QLatin1String("/psutool/psutool-svg.so")), qPrintable(places[1]));
    }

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

    // "Save chart" as SVG without a working SVG writer: the log says why in place of
    // " saved.", no file is left, PNG still works, and with the module back SVG works again.
    void svgWriterMissing_data()
    {
        QTest::addColumn<QByteArray>("module"); // the file put in the module's place
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << QByteArray() << "the SVG writer psutool-svg.so is not installed; looked in %1";
        QTest::newRow("not a library") << QByteArray("not an ELF file\n") << "the SVG writer %1 cannot be loaded: ";
        QTest::newRow("another library") << readAll(QCoreApplication::applicationDirPath()
                                                    + QStringLiteral("/gpibsim/libgpib.so.0"))
                                         << "the SVG writer %1 cannot be loaded: ";
    }
    void svgWriterMissing()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString modulePath = dir.filePath(QLatin1String(kSvgWriterModule));
        if (!module.isEmpty()) {
            QFile f(modulePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(module);
        }
        setSvgWriterDirsForTest({dir.path()});
        SysLines sys;
        setMessageSink(&sys);
        TReadingsPage page;
        page.resize(600, 400);
        page.show();
        const QString svg = dir.filePath(QStringLiteral("chart.svg"));
        const bool saved = page.saveChart(svg);
        const QString line = sys.lines.value(sys.lines.size() - 1);
        const bool png = page.saveChart(tmp.filePath(QStringLiteral("still.png")));
        const QString pngLine = sys.lines.value(sys.lines.size() - 1);
        setMessageSink(nullptr);
        setSvgWriterDirsForTest({});
        QVERIFY(!saved);
        const QString start =
            QStringLiteral("File: ") + svg + QStringLiteral(" could not be written (") + reason.arg(modulePath);
        QVERIFY2(line.startsWith(start) && line.endsWith(QLatin1String(").")), qPrintable(line));
        QVERIFY(!QFile::exists(svg));
        QVERIFY2(png, qPrintable(pngLine));
        QVERIFY(page.saveChart(svg));
        QVERIFY(readAll(svg).contains("<svg"));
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
