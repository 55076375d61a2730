#pragma once
// The window as a program: the application object, the window, the stop signals.

// Starts the application and its window; returns the exit code when the window closes.
int runWindow(int argc, char **argv);
