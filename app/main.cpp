#include "app/globals.h"
#include "app/seams.h"
#include "ui/Main.h"

#include <QApplication>
#include <exception>

namespace {
// An error that escapes an event handler is shown in a box and the program goes on.
class TApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            seams::messageBox(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            seams::messageBox(QString());
        }
        return false;
    }
};
} // namespace

int main(int argc, char *argv[])
{
    TApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane DC Power Supply"));
    initExeDir();
    try {
        TfrmMain window;
        window.show();
        app.exec();
    } catch (const std::exception &e) {
        seams::messageBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        seams::messageBox(QString());
    }
    return 0;
}
