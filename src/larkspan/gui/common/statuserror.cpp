#include "gui/common/statuserror.h"

#include "utils/errorlog.h"

#include <QMainWindow>
#include <QStatusBar>

namespace larkspan {

void showStatusError(QStatusBar *statusBar, const QString &what, const std::exception &error) {
    const QString sentence = logError(what, error);
    if (statusBar)
        statusBar->showMessage(sentence, ERROR_STATUS_MS);
}

void showStatusError(const std::function<void(const QString &, int)> &showStatus, const QString &what,
                     const std::exception &error) {
    const QString sentence = logError(what, error);
    if (showStatus)
        showStatus(sentence, ERROR_STATUS_MS);
}

namespace {

QStatusBar *windowStatusBar(const QWidget *inWindow) {
    // Up through the parents, so a menu or a dialog of the window finds it
    // too; findChild, not statusBar(), which would make a bar where none is.
    const QMainWindow *window = nullptr;
    for (const QWidget *widget = inWindow; widget && !window; widget = widget->parentWidget())
        window = qobject_cast<const QMainWindow *>(widget);
    return window ? window->findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

} // namespace

void showWindowStatusError(const QWidget *inWindow, const QString &what, const std::exception &error) {
    showStatusError(windowStatusBar(inWindow), what, error);
}

void showWindowStatusMessage(const QWidget *inWindow, const QString &sentence) {
    if (QStatusBar *bar = windowStatusBar(inWindow))
        bar->showMessage(sentence, ERROR_STATUS_MS);
}

} // namespace larkspan
