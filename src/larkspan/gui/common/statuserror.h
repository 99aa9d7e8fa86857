#pragma once

#include <QString>
#include <exception>
#include <functional>

class QStatusBar;
class QWidget;

namespace larkspan {

// How long a failure stays on the status bar: long enough to read a sentence
// with its reason.
constexpr int ERROR_STATUS_MS = 8000;

// Tells the author on the status bar what did not happen and why ("<what>:
// <the error's text>"), and writes the same line to standard error. A null
// status bar (a window being torn down) leaves only the line.
void showStatusError(QStatusBar *statusBar, const QString &what, const std::exception &error);
// The same through an area's status hook (text, milliseconds); an unset hook
// leaves only the line.
void showStatusError(const std::function<void(const QString &, int)> &showStatus, const QString &what,
                     const std::exception &error);
// The same on the status bar of the main window that holds `inWindow` (an
// editor, a panel, a menu or dialog parented to the window), for code that
// has a widget but no status bar of its own.
void showWindowStatusError(const QWidget *inWindow, const QString &what, const std::exception &error);
// A failure sentence on that window's status bar, for a failure whose detail
// the service that met it has logged already.
void showWindowStatusMessage(const QWidget *inWindow, const QString &sentence);

} // namespace larkspan
