#include "ui/Main.h"

// Placeholders until procedure editing lands; nothing is bound to them.
void TfrmMain::bindProcedureHandlers() {}
void TfrmMain::prepareStepGrid() {}
void TfrmMain::btnClrCellClick(QObject *) {}
void TfrmMain::btnEditClick(QObject *) {}
void TfrmMain::lbPeriodUnitDblClick(QObject *) {}
void TfrmMain::btnTPeditor_LoadClick(QObject *) {}
void TfrmMain::btnTPeditor_SaveClick(QObject *) {}
void TfrmMain::sbDelayTimeChange(QObject *) {}
void TfrmMain::ckbxEnableLoopClick(QObject *) {}
