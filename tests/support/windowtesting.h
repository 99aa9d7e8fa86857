#pragma once

// Helpers shared by the main window's GUI tests: find a menu entry by the
// path a person would follow ("File>Export Larkspan File…"), and any other
// part of the window by the object name it carries.

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

namespace larkspan::test {

inline QMenu *topMenu(QMenuBar *bar, const QString &title) {
    for (QAction *action : bar->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

inline QAction *menuEntry(QMenuBar *bar, const QString &path) {
    const QStringList parts = path.split(QLatin1Char('>'));
    QMenu *menu = topMenu(bar, parts.first());
    QAction *found = nullptr;
    for (int i = 1; i < parts.size() && menu; ++i) {
        found = nullptr;
        for (QAction *action : menu->actions())
            if (!action->isSeparator() && action->text() == parts.at(i)) {
                found = action;
                break;
            }
        if (!found)
            return nullptr;
        menu = i + 1 < parts.size() ? found->menu() : menu;
    }
    return found;
}

// The entries of a menu as shown: texts, "—" for a separator.
inline QStringList entryTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("\u2014") : action->text());
    return texts;
}

// The window's part of this type and object name ("leftSplitter",
// "restorePointTimer"); a missing one stops the run with its name, since
// every check after it would only crash.
template <typename T = QWidget> T *windowPart(const QObject &window, const QString &name) {
    T *part = window.findChild<T *>(name);
    if (!part)
        qFatal("the window has no part named %s", qPrintable(name));
    return part;
}

} // namespace larkspan::test
