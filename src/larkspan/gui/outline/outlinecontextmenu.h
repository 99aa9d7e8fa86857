#pragma once

#include "services/store/nodetype.h"

#include <QSet>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;

namespace larkspan {

// Builds the outline's context menu for one node. Every command entry
// carries, as its data, a list of the command's name (a slot of the outline
// commands) and its arguments, so the caller runs whatever was chosen with one
// connection and tests read the menu without a window.
class OutlineContextMenu {
public:
    struct MoveInfo {
        QString parentId;
        int position = 0;
        int siblingCount = 0;
    };
    struct Context {
        NodeType nodeType = NodeType::MANUSCRIPT;
        QString nodeId;
        bool isSpecial = false;
        QString specialType;
        QString itemText;
        int childCount = 0; // normal chapters for the manuscript
        std::optional<MoveInfo> moveInfo;
        QSet<QString> existingSpecialTypes;
        QString bibliographyLabel;
        // Builds the "Set Status" submenu in place of the plain command entries
        // (for example StatusSubmenu::add over the window's status service).
        std::function<void(QMenu *)> addStatusMenu;
    };

    static QMenu *build(const Context &context, QWidget *parent = nullptr);
    // The front- and back-matter entries the manuscript may still receive.
    static void appendSpecialChapterAddItems(QMenu *menu, const QSet<QString> &existingSpecialTypes);
    // The command list of an entry (empty for separators and submenus).
    static QVariantList commandOf(const QAction *action);
    // "front_cover" -> "Front_cover"; "chapter" when empty.
    static QString specialLabel(const QString &specialType);

private:
    static QAction *addCommand(QMenu *menu, const QString &text, const QVariantList &command);
    static void appendStatusMenu(QMenu *menu, const Context &context);
    static void appendWordTarget(QMenu *menu, const Context &context);
};

} // namespace larkspan
