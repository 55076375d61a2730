// The keys of the main actions. Each does what a click on its control does, and nothing
// while that control is disabled; the captions stay as they are and the tooltips name
// the keys. Ctrl+Tab and Ctrl+Shift+Tab leave the step grid, where Tab moves between
// cells, for the next and the previous control.
#include "ui/Main.h"

#include "ui/readings.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>

namespace {

// The control that Tab (next) or Shift+Tab would reach from `from` if `from` let it go:
// the nearest one in the focus chain that takes focus by Tab, is shown and enabled, and
// is not inside `from`.
QWidget *controlBeside(QWidget *from, bool next)
{
    QWidget *window = from->window();
    for (QWidget *w = next ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (from->isAncestorOf(w) || w->window() != window || w->focusProxy())
            continue;
        if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || !w->isEnabled() || !w->isVisibleTo(window))
            continue;
        return w;
    }
    return nullptr;
}

// The buttons' keys: the button, the key as the tooltip names it, the key sequences.
struct KeyBinding {
    const char *control;
    const char *text;
    QList<QKeySequence> keys;
};
const QList<KeyBinding> &keyBindings()
{
    static const QList<KeyBinding> keys{
        {"btnTest", "F5", {QKeySequence(Qt::Key_F5)}},
        {"btnStop", "Shift+F5", {QKeySequence(Qt::SHIFT | Qt::Key_F5)}},
        {"btnClrCell", "Ctrl+N", {QKeySequence(Qt::CTRL | Qt::Key_N)}},
        {"btnEdit", "Ctrl+E", {QKeySequence(Qt::CTRL | Qt::Key_E)}},
        {"btnTPeditor_Load", "Ctrl+O", {QKeySequence(Qt::CTRL | Qt::Key_O)}},
        {"btnTPeditor_Save", "Ctrl+S", {QKeySequence(Qt::CTRL | Qt::Key_S)}},
        {"btnMcmd_Query",
         "Ctrl+Enter",
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}},
        {"btnMcmd_Write",
         "Ctrl+Shift+Enter",
         {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)}},
    };
    return keys;
}

// The window's keys come before the keys of the text field that has the focus: on X11 a
// line edit takes Ctrl+E for "end of line" (its ShortcutOverride), which would swallow
// Edit's key while the command field or a grid cell is being typed into. Such an
// override is left unanswered here, so the window's key acts.
class KeysBeforeTextFields : public QObject
{
public:
    KeysBeforeTextFields(QWidget *window, QList<QKeySequence> keys)
        : QObject(window), window(window), keys(std::move(keys))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        auto *w = qobject_cast<QWidget *>(watched);
        if (!w || w->window() != window)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
        return keys.contains(pressed); // not accepted: the window's shortcut takes the key
    }

private:
    QWidget *window;
    QList<QKeySequence> keys;
};

} // namespace

void TfrmMain::bindKeys()
{
    // The buttons: a click, when the button is enabled (wherever the focus is in the window).
    const QMap<QString, QString> tips{
        {"btnTest", "Runs the procedure"},
        {"btnStop", "Stops the run"},
        {"btnClrCell", "Empties the grid and unlocks it"},
        {"btnEdit", "Unlocks the grid, its cells as they are"},
        {"btnTPeditor_Load", "Loads a procedure script into the grid"},
        {"btnTPeditor_Save", "Saves the grid as a procedure script"},
        {"btnMcmd_Query", "Sends the command and reads the reply"},
        {"btnMcmd_Write", "Sends the command"},
    };
    QList<QKeySequence> all;
    for (const KeyBinding &k : keyBindings()) {
        all << k.keys;
        auto *button = findChild<QAbstractButton *>(QLatin1String(k.control));
        if (!button)
            continue;
        auto *key = new QShortcut(this);
        key->setObjectName(QStringLiteral("key_") + QLatin1String(k.control));
        key->setKeys(k.keys);
        key->setAutoRepeat(false);
        connect(key, &QShortcut::activated, button, [button] {
            if (button->isEnabled())
                button->click();
        });
        button->setToolTip(QStringLiteral("%1 (%2)").arg(tips.value(QLatin1String(k.control)), QLatin1String(k.text)));
    }
    lbedCmd->setToolTip(QStringLiteral("Ctrl+Enter: Query; Ctrl+Shift+Enter: Write"));
    // The Readings page's Stop is this Stop.
    pcMain_shReadings->btnReadingsStop->setToolTip(pcMain_shReadings->btnReadingsStop->toolTip()
                                                   + QStringLiteral(" (Shift+F5)"));

    new KeysBeforeTextFields(this, all);

    // The pages: Ctrl+1, Ctrl+2, Ctrl+3, as a click on their tab.
    for (int i = 0; i < pcMain->count(); ++i) {
        auto *key = new QShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)), this);
        key->setObjectName(QStringLiteral("key_page%1").arg(i + 1));
        key->setAutoRepeat(false);
        connect(key, &QShortcut::activated, this, [this, i] {
            if (pcMain->isEnabled() && pcMain->isTabEnabled(i))
                pcMain->setCurrentIndex(i);
        });
        pcMain->setTabToolTip(i, QStringLiteral("Ctrl+%1").arg(i + 1));
    }

    // Out of the grid, whose Tab and Shift+Tab move between cells (a cell being typed into
    // keeps its text: it is taken when the focus leaves it).
    auto leave = [this](bool next) {
        if (QWidget *w = controlBeside(sgStep, next))
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    };
    auto *nextKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), sgStep);
    nextKey->setObjectName(QStringLiteral("key_leaveGridNext"));
    nextKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(nextKey, &QShortcut::activated, this, [leave] { leave(true); });
    auto *prevKey = new QShortcut(sgStep);
    prevKey->setObjectName(QStringLiteral("key_leaveGridPrevious"));
    prevKey->setKeys(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab)});
    prevKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(prevKey, &QShortcut::activated, this, [leave] { leave(false); });
    sgStep->setToolTip(
        QStringLiteral("Tab and Shift+Tab move between cells; Ctrl+Tab and Ctrl+Shift+Tab go to the next "
                       "and the previous control"));
}
