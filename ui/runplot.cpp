/*
 * Draws a run's chart with a TReadingsPage that no one sees and saves it to a file. runPlotCommand
 * sets up the application and the message handler, then calls plotRunChart, which opens the run,
 * lays the second one over it, picks the step, redraws and saves. The first stage that fails ends
 * the work, and its reason travels back through the message string to standard error.
 */
#include "ui/runplot.h"

#include "core/seams.h"
#include "ui/readings.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

PlotOutcome plotRunChart(const PlotRequest &request, QString *message)
{
    TReadingsPage page;
    page.resize(793, 527);
    page.show();
    QString error;
    if (!page.openRun(request.run, &error)) {
        *message = error;
        return PlotOutcome::BadRun;
    }
    if (!request.compare.isEmpty() && !page.compareWith(request.compare, &error)) {
        *message = error;
        return PlotOutcome::BadRun;
    }
    // Delivers the events that showing the page and loading the runs have queued, before a step is
    // picked and the chart is drawn.
    QCoreApplication::processEvents();
    // Step 0 skips this and keeps the whole run; a step the page cannot show counts as BadRun, and
    // no image is written.
    if (request.step > 0 && !page.showStep(request.step)) {
        *message = QStringLiteral("--step: the run %1 has no step %2")
                       .arg(QFileInfo(page.openedRun()->base()).fileName())
                       .arg(request.step);
        return PlotOutcome::BadRun;
    }
    page.redraw();
    if (!page.saveChart(request.output)) {
        *message = QStringLiteral("the chart could not be written to %1").arg(request.output);
        return PlotOutcome::NotWritten;
    }
    *message = QStringLiteral("Chart written: %1").arg(QFileInfo(request.output).absoluteFilePath());
    return PlotOutcome::Written;
}

PlotOutcome runPlotCommand(int argc, char **argv, const PlotRequest &request)
{
    // No display is needed, nor used when there is one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is constructed, so the variable has to be set
    // by now.
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    // A box would have no one to answer it: its text goes to standard error.
    seams::setMessageBoxHandler(
        [](const QString &text) { std::fprintf(stderr, "psutool: %s\n", text.toLocal8Bit().constData()); });
    QString message;
    const PlotOutcome outcome = plotRunChart(request, &message);
    if (outcome == PlotOutcome::Written)
        std::printf("%s\n", message.toLocal8Bit().constData());
    else
        std::fprintf(stderr, "psutool: %s\n", message.toLocal8Bit().constData());
    seams::setMessageBoxHandler(nullptr);
    return outcome;
}
