#pragma once

// Helpers shared by the main window's GUI tests: find a menu entry by the
// path a person would follow ("File>Export Larkspan File…").

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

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

} // namespace larkspan::test
