#include "setup/profiles.h"

namespace {

const QStringList kRs232Bauds{QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"),
                              QStringLiteral("9600"), QStringLiteral("19200")};
const QStringList kUsbBauds{QStringLiteral("38400")};

} // namespace

const QList<ModelProfile> &modelProfiles()
{
    // name, fragment, vFormat, iFormat, idQuery, idMatch, legacyCmdSet, gridLayout, USB, GPIB,
    // model-change bauds + entry, RS-232 bauds + entry, USB bauds + entry
    static const QList<ModelProfile> profiles{
        {QStringLiteral("KTR-150"), QStringLiteral("KTR-150"), QStringLiteral("0.00"), QStringLiteral("0.000"),
         QStringLiteral("VERSION"), QStringLiteral("er"), true, 3, false, false, QStringList{QStringLiteral("2400")},
         0, QStringList(), 0, QStringList(), 0},
        {QStringLiteral("KTR-720N"), QStringLiteral("KTR-720"), QStringLiteral("0.00"), QStringLiteral("0.000"),
         QStringLiteral("*IDN?"), QStringLiteral("720"), false, 0, true, true, kRs232Bauds, 4, kRs232Bauds, 4,
         kUsbBauds, 0},
        {QStringLiteral("DVX-6480"), QStringLiteral("DVX-6480"), QStringLiteral("0.000"), QStringLiteral("0.0000"),
         QStringLiteral("*IDN?"), QStringLiteral("6480"), false, 0, true, true, kRs232Bauds, 4, kRs232Bauds, 4,
         kUsbBauds, 0},
    };
    return profiles;
}

const ModelProfile *profileForModelText(const QString &text)
{
    const QList<ModelProfile> &p = modelProfiles();
    if (text.contains(p[1].fragment) || text.contains(p[2].fragment))
        return text.contains(p[2].fragment) ? &p[2] : &p[1];
    if (text.contains(p[0].fragment))
        return &p[0];
    return nullptr;
}
