// The "Communication Setting" page: model choice, interface, Connect / Offline with
// the identity check, and single commands.
#include "ui/Main.h"

#include "core/globals.h"
#include "core/seams.h"
#include "core/textfmt.h"
#include "link/comm.h"
#include "procedure/steps.h"
#include "setup/connect.h"
#include "setup/porttip.h"
#include "setup/profiles.h"
#include "ui/guards.h"
#include "ui/log.h"
#include "ui/procedure_page.h"
#include "ui/windowstate.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <functional>
#include <iterator>

namespace {

const QColor kLime(0, 255, 0);
const QColor kRed(255, 0, 0);

// The model box's background: lime, red, or (invalid colour) the normal one.
void setModelBoxColour(QComboBox *box, const QColor &c)
{
    const QPalette normal = QApplication::palette(box);
    QPalette p = box->palette();
    for (QPalette::ColorRole role : {QPalette::Base, QPalette::Button}) {
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, role, c.isValid() ? c : normal.color(group, role));
    }
    box->setPalette(p);
    if (box->lineEdit())
        box->lineEdit()->setPalette(p);
}

// The text of the selected entry; empty when no entry is selected.
QString selectedText(const QComboBox *box)
{
    return box->currentIndex() >= 0 ? box->itemText(box->currentIndex()) : QString();
}

// Empties a baud box and fills it with `list`, selecting entry `index`; returns its rate.
int32_t fillBauds(QComboBox *box, const QStringList &list, int index)
{
    box->clear();
    box->addItems(list);
    box->setCurrentIndex(index);
    int32_t rate = 0;
    parseIntStrict(list.value(index), &rate);
    return rate;
}

// What the COM entry reaches, for the operator: the device path, where a link leads,
// and the adapter behind it.
QString comPortTip(const QComboBox *box, bool usb)
{
    const int index = box->findText(box->currentText());
    if (index < 0)
        return QStringLiteral("\"%1\" is not a port of the list").arg(box->currentText());
    return ::comPortTip(box->itemText(index), index + 1, usb);
}

// Keeps a box's tooltip current: it is worked out each time it is about to show (a link
// in ports/ may come and go while the tool runs), and only then, since looking up a
// serial adapter walks the system's serial devices. The port box names the device its
// entry reaches; the address box names the GPIB controller that board 0 is (the library
// or a "++" adapter named by ports/GPIB0).
class HoverTip : public QObject
{
public:
    HoverTip(QComboBox *box, const QString &name, std::function<QString()> text)
        : QObject(box), box_(box), text_(std::move(text))
    {
        setObjectName(name);
        box->installEventFilter(this);
    }
    void refresh() { box_->setToolTip(text_()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip)
            refresh();
        return QObject::eventFilter(watched, event);
    }

private:
    QComboBox *box_;
    std::function<QString()> text_;
};

// A box whose shown text must be one of its entries for Connect. Text that names an
// entry selects it (true, *changed says whether the selection moved); any other text
// is refused with a box that names the control.
bool takeShownEntry(QComboBox *box, const QLabel *label, bool *changed)
{
    *changed = false;
    const int index = box->findText(box->currentText());
    if (index < 0) {
        seams::messageBox(QStringLiteral("%1: \"%2\" is not one of the entries of the list. Choose an entry.")
                              .arg(label->text(), box->currentText()));
        return false;
    }
    if (index != box->currentIndex()) {
        box->setCurrentIndex(index);
        *changed = true;
    }
    return true;
}

// Guards btnConnectClick against a second click while its exchange waits.
bool connectRunning = false;

// Connect's check of the boxes the link is taken from: only an entry of the list counts,
// and typed text must name one.
bool takeLinkEntries(TfrmMain *w)
{
    const bool serial = theLink.mode != 0;
    bool changed = false;
    if (serial) {
        if (!takeShownEntry(w->cbxComNo, w->labPortNo, &changed))
            return false;
        if (!takeShownEntry(w->cbxBaudrate, w->labBaudrate, &changed))
            return false;
        if (changed)
            w->cbxBaudrateChange(w->cbxBaudrate);
    } else if (!takeShownEntry(w->cbxGpibAddr, w->labGpibAddr, &changed)) {
        return false;
    }
    return true;
}

// Connect: open the link and check the identity; the model box turns lime and the
// link's controls are locked, or it turns red and they are as they were.
void connectLink(TfrmMain *w)
{
    // The link's settings must not change while the link opens (a GPIB open waits for
    // the driver, handling events) and while the identity reply is awaited.
    QWidget *const locked[] = {w->cbxModel, w->rdbComPort,  w->rdbUsbComPort, w->rdbGpib,
                               w->cbxComNo, w->cbxBaudrate, w->cbxGpibAddr};
    bool wasEnabled[std::size(locked)];
    for (size_t i = 0; i < std::size(locked); ++i) {
        wasEnabled[i] = locked[i]->isEnabled();
        locked[i]->setEnabled(false);
    }
    const ConnectOutcome outcome = connectAndIdentify(&theLink);
    if (outcome.result == ConnectResult::Connected) {
        w->identityReply = outcome.reply;
        w->cbxModel->setEnabled(false);
        setModelBoxColour(w->cbxModel, kLime);
        w->btnConnect->setText(QStringLiteral("Offline"));
        w->btnMcmd_Query->setEnabled(true);
        w->btnMcmd_Write->setEnabled(true);
        w->btnTest->setEnabled(true);
        for (QWidget *c : {static_cast<QWidget *>(w->rdbComPort), static_cast<QWidget *>(w->rdbUsbComPort),
                           static_cast<QWidget *>(w->rdbGpib), static_cast<QWidget *>(w->cbxComNo),
                           static_cast<QWidget *>(w->cbxBaudrate), static_cast<QWidget *>(w->cbxGpibAddr)})
            c->setEnabled(false);
        return;
    }
    for (size_t i = 0; i < std::size(locked); ++i)
        locked[i]->setEnabled(wasEnabled[i]);
    if (outcome.result == ConnectResult::Refused)
        setModelBoxColour(w->cbxModel, kRed);
}

// Offline: close the link, then the model change sets the page up again with the
// interface, port, baud rate and address that were chosen.
void goOffline(TfrmMain *w)
{
    // The close waits (for an exchange ahead of it, for the driver), handling events:
    // no exchange and no run may start on the link meanwhile.
    QWidget *const onLink[] = {w->btnMcmd_Query, w->btnMcmd_Write, w->btnTest};
    for (QWidget *c : onLink)
        c->setEnabled(false);
    if (comm_open(&theLink, false) <= 0) {
        for (QWidget *c : onLink) // still connected
            c->setEnabled(true);
        return;
    }
    w->cbxModel->setEnabled(true);
    setModelBoxColour(w->cbxModel, QColor());
    w->btnConnect->setText(QStringLiteral("Connect"));
    w->btnMcmd_Query->setEnabled(false);
    w->btnMcmd_Write->setEnabled(false);
    w->btnTest->setEnabled(false);

    QRadioButton *const radios[] = {w->rdbComPort, w->rdbUsbComPort, w->rdbGpib};
    bool wasOn[3];
    for (int i = 0; i < 3; ++i)
        wasOn[i] = radios[i]->isChecked();
    const int comIndex = w->cbxComNo->currentIndex();
    const int baudIndex = w->cbxBaudrate->currentIndex();
    const int gpibIndex = w->cbxGpibAddr->currentIndex();

    w->cbxModelChange(w);

    for (int i = 0; i < 3; ++i)
        radios[i]->setChecked(wasOn[i]); // turning one on runs rdbComPortClick
    w->cbxComNo->setCurrentIndex(comIndex);
    w->cbxBaudrate->setCurrentIndex(baudIndex);
    w->cbxGpibAddr->setCurrentIndex(gpibIndex);
    int first = 0;
    while (first < 3 && !wasOn[first])
        ++first;
    if (first < 3)
        w->rdbComPortClick(radios[first]);
    else
        seams::messageBox(QStringLiteral("OOB-btnConnectClick():Offline"));
}

} // namespace

void TfrmMain::bindSetupHandlers()
{
    theLink.timing = &windowTiming; // every exchange waits the Rback time of the timing bar
    connect(cbxModel, &QComboBox::activated, this, [this] { cbxModelChange(cbxModel); });
    for (QRadioButton *b : {rdbComPort, rdbUsbComPort, rdbGpib}) {
        connect(b, &QRadioButton::toggled, this, [this, b](bool on) {
            if (on)
                rdbComPortClick(b);
        });
    }
    connect(cbxBaudrate, &QComboBox::activated, this, [this] { cbxBaudrateChange(cbxBaudrate); });
    connect(btnConnect, &QPushButton::clicked, this, [this] { btnConnectClick(btnConnect); });
    connect(btnMcmd_Query, &QPushButton::clicked, this, [this] { btnMcmd_QueryClick(btnMcmd_Query); });
    connect(btnMcmd_Write, &QPushButton::clicked, this, [this] { btnMcmd_QueryClick(btnMcmd_Write); });

    new HoverTip(cbxComNo, QStringLiteral("cbxComNoTip"),
                 [box = cbxComNo, usb = rdbUsbComPort] { return comPortTip(box, usb->isChecked()); });
    auto *gpibTip = new HoverTip(cbxGpibAddr, QStringLiteral("cbxGpibAddrTip"), [] { return gpibBoardTip(); });
    gpibTip->refresh();
}

void TfrmMain::prepareModelList()
{
    cbxModel->clear();
    for (const ModelProfile &p : modelProfiles())
        cbxModel->addItem(p.name);
    cbxModel->setCurrentIndex(0);
    cbxModelChange(this);
}

void TfrmMain::cbxModelChange(QObject *)
{
    const QString model = selectedText(cbxModel);
    commandSet = CommandSet::Normal;
    setGridLayout(0);
    btnConnect->setEnabled(true);
    cbxBaudrate->clear();

    const ModelProfile *p = profileForModelText(model);
    if (!p) {
        seams::messageBox(QStringLiteral("OOB-cbxModelChange():model"));
        return;
    }
    vFormat = p->vFormat;
    iFormat = p->iFormat;
    theLink.id_query = p->idQuery;
    theLink.id_match = p->idMatch;
    commandSet = p->commandSet;
    if (p->gridLayout != 0)
        setGridLayout(p->gridLayout);
    labGpibAddr->setEnabled(false);
    labPortNo->setEnabled(true);
    labBaudrate->setEnabled(true);
    rdbComPort->setEnabled(true);
    rdbUsbComPort->setEnabled(p->usbOffered);
    rdbGpib->setEnabled(p->gpibOffered);
    rdbComPort->setChecked(true); // runs rdbComPortClick when it was off
    theLink.mode = 1;
    theLink.rs232_baud = fillBauds(cbxBaudrate, p->baudList, p->baudIndex);
}

void TfrmMain::rdbComPortClick(QObject *Sender)
{
    const ModelProfile *p = profileForModelText(selectedText(cbxModel));
    if (Sender == rdbComPort || Sender == rdbUsbComPort) {
        const bool usb = Sender == rdbUsbComPort;
        (usb ? rdbUsbComPort : rdbComPort)->setEnabled(true);
        labGpibAddr->setEnabled(false);
        labPortNo->setEnabled(true);
        labBaudrate->setEnabled(true);
        cbxComNo->setEnabled(true);
        cbxBaudrate->setEnabled(true);
        cbxGpibAddr->setEnabled(false);
        theLink.mode = 1;
        theLink.rs232_usb = usb ? 1 : 0;
        if (p) { // a three-output model sets the interface's baud list; the KTR-150 keeps its own
            const QStringList &bauds = usb ? p->usbBauds : p->rs232Bauds;
            if (!bauds.isEmpty())
                theLink.rs232_baud = fillBauds(cbxBaudrate, bauds, usb ? p->usbBaudIndex : p->rs232BaudIndex);
        }
    } else if (Sender == rdbGpib) {
        rdbGpib->setEnabled(true);
        labGpibAddr->setEnabled(true);
        labPortNo->setEnabled(false);
        labBaudrate->setEnabled(false);
        cbxComNo->setEnabled(false);
        cbxBaudrate->setEnabled(false);
        cbxGpibAddr->setEnabled(true);
        theLink.mode = 0;
    } else {
        seams::messageBox(QStringLiteral("OOB-rdbComPortClick():Sender"));
    }
}

void TfrmMain::cbxBaudrateChange(QObject *)
{
    int32_t rate = 0;
    if (parseIntStrict(selectedText(cbxBaudrate), &rate))
        theLink.rs232_baud = rate;
}

void TfrmMain::btnConnectClick(QObject *)
{
    // A click while this handler waits for the identity reply (or for an exchange ahead
    // of its close) is not taken: the first one is still being carried out.
    if (connectRunning)
        return;
    connectRunning = true;
    struct Done {
        ~Done() { connectRunning = false; }
    } done;

    const QString caption = btnConnect->text();
    if (caption == QLatin1String("Connect") && !takeLinkEntries(this))
        return;

    theLink.gpib_addr = cbxGpibAddr->currentIndex() + 1;
    theLink.rs232_port = cbxComNo->currentIndex() + 1;

    if (caption == QLatin1String("Connect"))
        connectLink(this);
    else if (caption == QLatin1String("Offline"))
        goOffline(this);
    else
        seams::messageBox(QStringLiteral("OOB-btnConnectClick():btnConnect->Caption"));
}

void TfrmMain::btnMcmd_QueryClick(QObject *Sender)
{
    const QString command = trimCtl(lbedCmd->text());
    int op;
    if (Sender == btnMcmd_Query) {
        op = 1;
    } else if (Sender == btnMcmd_Write) {
        op = 0;
    } else {
        showMsg(QStringLiteral("OOB-btnMcmd_QueryClick():op"), 0);
        return;
    }
    if (!typedCommandAllowed(command)) // programs an output beyond the operator's limits
        return;
    comm_io(&theLink, command, op);
}
