#pragma once
// The three supply models and what choosing one sets: number formats, identity check,
// command set, grid layout, the interfaces offered and the baud-rate lists.
#include <QList>
#include <QString>
#include <QStringList>

struct ModelProfile {
    QString name;          // the entry of the model list
    QString fragment;      // recognised by the model text containing this
    QString vFormat;       // number pattern for voltages
    QString iFormat;       // number pattern for currents
    QString idQuery;       // identity query sent at Connect
    QString idMatch;       // text the identity reply must contain (case-sensitive)
    bool legacyCmdSet;     // one command per exchange
    int gridLayout;        // column layout mode of the step grid
    bool usbOffered;       // rdbUsbComPort enabled
    bool gpibOffered;      // rdbGpib enabled
    QStringList baudList;  // baud list the model change sets
    int baudIndex;         // its selected entry
    // Lists the RS-232 and USB buttons set when turned on, with the entry to select;
    // empty: the buttons leave the baud list and rate alone.
    QStringList rs232Bauds;
    int rs232BaudIndex;
    QStringList usbBauds;
    int usbBaudIndex;
};

// The profiles in the order of the model list: KTR-150, KTR-720N, DVX-6480.
const QList<ModelProfile> &modelProfiles();

// The profile a model text selects: a text containing "KTR-720" or "DVX-6480" is a
// three-output model (the DVX-6480 where both occur), else one containing "KTR-150" is
// the KTR-150; nullptr for any other text. Case-sensitive.
const ModelProfile *profileForModelText(const QString &text);
