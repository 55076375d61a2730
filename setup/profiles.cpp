/*
 * Describes each supply model by a function that fills in one profile, and gathers the results in
 * a table built once. Choosing a model by text walks that table, tests the recognition fragments
 * and keeps the match of highest precedence. Callers get references and pointers into the table,
 * which stays in place until the program ends.
 */
#include "setup/profiles.h"

namespace {

const QStringList kRs232Bauds{QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                              QStringLiteral("9600"), QStringLiteral("19200")};
const QStringList kUsbBauds{QStringLiteral("38400")};

ModelProfile ktr150()
{
    ModelProfile p;
    p.name = QStringLiteral("KTR-150");
    p.recognisedBy = QStringList{QStringLiteral("KTR-150")};
    p.precedence = 0;
    p.vFormat = QStringLiteral("0.00");
    p.iFormat = QStringLiteral("0.000");
    p.idQuery = QStringLiteral("VERSION");
    p.idMatch = QStringLiteral("er");
    p.commandSet = CommandSet::Legacy;
    p.gridLayout = 3;
    p.usbOffered = false;
    p.gpibOffered = false;
    p.baudList = QStringList{QStringLiteral("2400")};
    p.baudIndex = 0;
    return p; // the interface buttons leave its baud list alone
}

ModelProfile ktr720n()
{
    ModelProfile p;
    p.name = QStringLiteral("KTR-720N");
    p.recognisedBy = QStringList{QStringLiteral("KTR-720")};
    p.precedence = 1; // before the KTR-150 in a text that names both
    p.vFormat = QStringLiteral("0.00");
    p.iFormat = QStringLiteral("0.000");
    p.idQuery = QStringLiteral("*IDN?");
    p.idMatch = QStringLiteral("720");
    p.commandSet = CommandSet::Normal;
    p.gridLayout = 0;
    p.usbOffered = true;
    p.gpibOffered = true;
    p.baudList = kRs232Bauds;
    // Counted from 0 in the list above: entry 4 is 19200, so inserting a rate before it means
    // changing both RS-232 indexes.
    p.baudIndex = 4;
    p.rs232Bauds = kRs232Bauds;
    p.rs232BaudIndex = 4;
    p.usbBauds = kUsbBauds;
    p.usbBaudIndex = 0;
    return p;
}

// Interfaces, baud rates, identity query and command set as the KTR-720N's.
ModelProfile dvx6480()
{
    // Starts from a copy, so a change to the KTR-720N carries over here unless the field is set
    // again below.
    ModelProfile p = ktr720n();
    p.name = QStringLiteral("DVX-6480");
    p.recognisedBy = QStringList{QStringLiteral("DVX-6480")};
    p.precedence = 2; // before the KTR-720N in a text that names both
    p.vFormat = QStringLiteral("0.000");
    p.iFormat = QStringLiteral("0.0000");
    p.idMatch = QStringLiteral("6480");
    return p;
}

bool recognises(const ModelProfile &p, const QString &text)
{
    for (const QString &fragment : p.recognisedBy) {
        if (text.contains(fragment))
            return true;
    }
    return false;
}

} // namespace

const QList<ModelProfile> &modelProfiles()
{
    static const QList<ModelProfile> profiles{ktr150(), ktr720n(), dvx6480()};
    return profiles;
}

const ModelProfile *profileForModelText(const QString &text)
{
    const ModelProfile *best = nullptr;
    for (const ModelProfile &p : modelProfiles()) {
        // For a text with both "KTR-150" and "DVX-6480", the match of precedence 0 gives way to
        // the one of 2. The comparison is strict, so of two equal ones the earlier would stay.
        if (recognises(p, text) && (!best || p.precedence > best->precedence))
            best = &p;
    }
    return best;
}

QString modelNamesText()
{
    QStringList names;
    for (const ModelProfile &p : modelProfiles())
        names << p.name;
    // takeLast needs a non-empty list, which the fixed table gives. With a single model nothing
    // would remain to join and its name would stand alone.
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
