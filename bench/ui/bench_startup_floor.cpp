// The floor of bench_startup: the least a Qt Widgets program does to paint a window of
// the main window's size on this machine (application object, Fusion style, one label,
// show), linked with Qt Widgets alone. Started by bench_startup beside each start of the
// tool's window; reports as its child does.
#include "bench/ui/firstpaint.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    FirstPaint watcher;
    app.installEventFilter(&watcher);
    QWidget window;
    window.resize(800, 600);
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("floor")));
    window.show();
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    app.exec();
    return watcher.seen ? 0 : 1;
}
