#include "ui/Main.h"

// Placeholders until the instrument setup lands; nothing is bound to them.
void TfrmMain::bindSetupHandlers() {}
void TfrmMain::prepareModelList() {}
void TfrmMain::cbxModelChange(QObject *) {}
void TfrmMain::rdbComPortClick(QObject *) {}
void TfrmMain::cbxBaudrateChange(QObject *) {}
void TfrmMain::btnConnectClick(QObject *) {}
void TfrmMain::btnMcmd_QueryClick(QObject *) {}
