#include "ui/Main.h"

// Placeholders until the procedure run lands; nothing is bound to them.
void TfrmMain::bindRunHandlers() {}
void TfrmMain::btnTestClick(QObject *) {}
void TfrmMain::btnStopClick(QObject *) {}
bool TfrmMain::runAllowsClose() { return true; }
