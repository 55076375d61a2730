#pragma once
// The window as a program: the application object, the window, the stop signals.

#include <QString>

// Starts the application and its window; returns the exit code when the window closes
// (2 at once when there is no display). `openRun`, when given, is one of a run's files:
// the window starts with that run shown on the Readings page.
int runWindow(int argc, char **argv, const QString &openRun = QString());

// False when the window could not be shown: no display (DISPLAY, WAYLAND_DISPLAY) and no
// window system chosen (QT_QPA_PLATFORM, -platform). runWindow then says so and returns 2.
bool windowCanShow(int argc, char **argv);
