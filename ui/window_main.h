#pragma once
// The window as a program: the application object, the window, the stop signals.

// Starts the application and its window; returns the exit code when the window closes
// (2 at once when there is no display).
int runWindow(int argc, char **argv);

// False when the window could not be shown: no display (DISPLAY, WAYLAND_DISPLAY) and no
// window system chosen (QT_QPA_PLATFORM, -platform). runWindow then says so and returns 2.
bool windowCanShow(int argc, char **argv);
