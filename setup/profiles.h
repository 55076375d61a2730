#pragma once
// The supply models and what choosing one sets: number formats, identity check, command
// set, grid layout, the interfaces offered and the baud-rate lists. A model is one row of
// the table in profiles.cpp.
#include "setup/commandset.h"

#include <QList>
#include <QString>
#include <QStringList>

// What a model gives a procedure run: its command set and number patterns.
struct RunProfile {
    CommandSet commandSet = CommandSet::Normal;
    QString vFormat = QStringLiteral("0.00");  // number pattern for voltages
    QString iFormat = QStringLiteral("0.000"); // number pattern for currents
};

struct ModelProfile {
    QString name; // the entry of the model list
    // Recognition: a model text containing one of these (case-sensitive) is this model;
    // among the models a text names, the one of the highest precedence.
    QStringList recognisedBy;
    int precedence = 0;
    QString vFormat; // number pattern for voltages
    QString iFormat; // number pattern for currents
    QString idQuery; // identity query sent at Connect
    QString idMatch; // text the identity reply must contain (case-sensitive)
    CommandSet commandSet = CommandSet::Normal;
    int gridLayout = 0;       // column layout mode of the step grid
    bool usbOffered = false;  // rdbUsbComPort enabled
    bool gpibOffered = false; // rdbGpib enabled
    QStringList baudList;     // baud list the model change sets
    int baudIndex = 0;        // its selected entry
    // Lists the RS-232 and USB buttons set when turned on, with the entry to select;
    // empty: the buttons leave the baud list and rate alone.
    QStringList rs232Bauds;
    int rs232BaudIndex = 0;
    QStringList usbBauds;
    int usbBaudIndex = 0;

    RunProfile runProfile() const { return RunProfile{commandSet, vFormat, iFormat}; }
};

// The profiles in the order of the model list: KTR-150, KTR-720N, DVX-6480.
const QList<ModelProfile> &modelProfiles();

// The profile a model text selects by the profiles' recognition rules: a text containing
// "KTR-720" or "DVX-6480" is a three-output model (the DVX-6480 where both occur), else
// one containing "KTR-150" is the KTR-150; nullptr for any other text. Case-sensitive.
const ModelProfile *profileForModelText(const QString &text);

// The model list as a sentence: "KTR-150, KTR-720N or DVX-6480".
QString modelNamesText();
