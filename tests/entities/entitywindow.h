#pragma once

// Driving the entity dialogs through the running window: open them from the
// Entity menu, type into their fields and move on as an author would.

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/resizableimagetextedit.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "support/windowtesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QtTest>

namespace larkspan::test {

// Focus moves only inside the active window; the window behind may have
// taken the activation back while its own events were still arriving.
inline void ensureActive(QWidget *widget) {
    QWidget *window = widget->window();
    for (int attempt = 0; attempt < 20 && !window->isActiveWindow(); ++attempt) {
        window->activateWindow();
        QTest::qWait(5);
    }
}

// Triggers the menu entry and gives the dialog it showed beside the window,
// made active so focus moves as it would on a desktop.
template <typename D = QDialog> D *openShownDialog(MainWindow &window, ScriptedUserPrompts &prompts,
                                                   const QString &menuPath) {
    QPointer<QDialog> shown;
    prompts.shownDialogHandler = [&shown](QDialog &dialog) { shown = &dialog; };
    QAction *entry = menuEntry(window.menuBar(), menuPath);
    if (!entry || !entry->isEnabled())
        return nullptr;
    entry->trigger();
    prompts.shownDialogHandler = {};
    if (!shown)
        return nullptr;
    QCoreApplication::processEvents();
    ensureActive(shown.data());
    if (!shown->isActiveWindow())
        return nullptr;
    return qobject_cast<D *>(shown.data());
}

template <typename T = QWidget> T *field(QWidget *dialog, const QString &name) {
    return windowPart<T>(*dialog, name);
}

// Focus into the field, its text replaced by typing.
inline void typeInto(QWidget *widget, const QString &text) {
    ensureActive(widget);
    widget->setFocus(Qt::TabFocusReason);
    if (auto *line = qobject_cast<QLineEdit *>(widget))
        line->selectAll();
    else if (auto *edit = qobject_cast<QTextEdit *>(widget))
        edit->selectAll();
    QTest::keyClick(widget, Qt::Key_Delete);
    if (!text.isEmpty())
        QTest::keyClicks(widget, text);
}

// Leaving a field the way a click elsewhere does.
inline void moveFocusTo(QWidget *widget) {
    ensureActive(widget);
    widget->setFocus(Qt::MouseFocusReason);
}

} // namespace larkspan::test
