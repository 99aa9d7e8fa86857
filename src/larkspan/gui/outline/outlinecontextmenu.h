#pragma once

#include "services/store/nodetype.h"

#include <QMetaType>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

class QAction;
class QMenu;
class QWidget;

namespace larkspan {

class OutlineCommands;

// What an entry of the outline's context menu runs: a member of the outline
// commands, named by pointer so the compiler checks it, with the node and
// the argument the entry was built for.
class OutlineMenuCommand {
public:
    using Plain = void (OutlineCommands::*)();
    using OnNode = void (OutlineCommands::*)(const NodeRef &);
    using OnNodeBy = void (OutlineCommands::*)(const NodeRef &, int);
    using OnNodeWith = void (OutlineCommands::*)(const NodeRef &, const QString &);
    using WithText = void (OutlineCommands::*)(const QString &);

    OutlineMenuCommand() = default;
    explicit OutlineMenuCommand(Plain slot) : m_slot(slot) {}
    OutlineMenuCommand(OnNode slot, const NodeRef &node) : m_slot(slot), m_node(node) {}
    OutlineMenuCommand(OnNodeBy slot, const NodeRef &node, int by) : m_slot(slot), m_node(node), m_by(by) {}
    OutlineMenuCommand(OnNodeWith slot, const NodeRef &node, const QString &text)
        : m_slot(slot), m_node(node), m_text(text) {}
    OutlineMenuCommand(WithText slot, const QString &text) : m_slot(slot), m_text(text) {}

    bool isEmpty() const { return std::holds_alternative<std::monostate>(m_slot); }
    void runOn(OutlineCommands &commands) const;
    bool operator==(const OutlineMenuCommand &other) const = default;

private:
    std::variant<std::monostate, Plain, OnNode, OnNodeBy, OnNodeWith, WithText> m_slot;
    NodeRef m_node;
    int m_by = 0;
    QString m_text;
};

// Builds the outline's context menu for one node. Every command entry
// carries its command as its data, so the caller runs whatever was chosen
// with one call and tests read the menu without a window.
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
    // The command of an entry (empty for separators and submenus).
    static OutlineMenuCommand commandOf(const QAction *action);
    // "front_cover" -> "Front_cover"; "chapter" when empty.
    static QString specialLabel(const QString &specialType);

private:
    static QAction *addCommand(QMenu *menu, const QString &text, const OutlineMenuCommand &command);
    static void appendStatusMenu(QMenu *menu, const Context &context);
    static void appendWordTarget(QMenu *menu, const Context &context);
};

} // namespace larkspan

Q_DECLARE_METATYPE(larkspan::OutlineMenuCommand)
