#pragma once
// The few places where the tool meets the operator or the clock in a way tests must
// control: modal message boxes and the millisecond tick. (The file dialogs, which need
// widgets, have their seam in ui/dialogseam.h.)
#include <QString>
#include <cstdint>
#include <functional>

namespace seams {

// A modal box with the text and an OK button; returns when the operator closed it.
void messageBox(const QString &text);
// Tests: replace the box (nullptr restores the real one).
using MessageBoxHandler = std::function<void(const QString &text)>;
void setMessageBoxHandler(MessageBoxHandler handler);
// The real box: the window's front end installs one that shows a widget; without one,
// the text goes to standard error.
void setDefaultMessageBox(MessageBoxHandler box);

// Milliseconds since start as an unsigned 32-bit counter that wraps.
uint32_t tickCount();
// Tests: make tickCount() read `value` now (e.g. just below 2^32 to cross the wrap).
void setTickCount(uint32_t value);

} // namespace seams
