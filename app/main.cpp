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
    // The window system shows a window's title followed by " \u2014 " and the display name
    // unless the title already ends with that name: the display name is the caption itself,
    // so the title bar reads exactly the caption.
    QApplication::setApplicationDisplayName(mainWindowCaption());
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
