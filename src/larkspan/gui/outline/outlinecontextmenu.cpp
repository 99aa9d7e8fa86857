/*
 * Turns a snapshot of one outline node into a QMenu without touching the store. build() picks one
 * of three layouts (manuscript, special chapter, ordinary node) and fills it through small append
 * helpers, which funnel each command through addCommand(). That function stores the member pointer
 * and its arguments in the action's data. After a choice, commandOf() takes the command back out
 * and runOn() calls the member on the commands object, so the menu needs no signal connections of
 * its own.
 */
#include "gui/outline/outlinecontextmenu.h"

#include "gui/common/windowconstants.h"
#include "gui/outline/outlinecommands.h"
#include "services/store/specialchapters.h"

#include <QAction>
#include <QMenu>
#include <type_traits>

namespace larkspan {

namespace {

QString capitalised(NodeType type) { return nodeLevel(type).title; }

// Every level's word takes a plain "s" in the plural.
QString pluralTitle(NodeType type) { return nodeLevel(type).title + QLatin1Char('s'); }

} // namespace

// The alternatives are distinct pointer types, so the type of the stored slot alone decides which
// arguments are passed. An empty command holds std::monostate, matches no branch and does nothing.
void OutlineMenuCommand::runOn(OutlineCommands &commands) const {
    std::visit(
        [&](auto slot) {
            using Slot = decltype(slot);
            // The tests must be "if constexpr": the lambda is compiled once per alternative, and a
            // call with the wrong arguments for that slot would not compile.
            if constexpr (std::is_same_v<Slot, Plain>)
                (commands.*slot)();
            else if constexpr (std::is_same_v<Slot, OnNode>)
                (commands.*slot)(m_node);
            else if constexpr (std::is_same_v<Slot, OnNodeBy>)
                (commands.*slot)(m_node, m_by);
            else if constexpr (std::is_same_v<Slot, OnNodeWith>)
                (commands.*slot)(m_node, m_text);
            else if constexpr (std::is_same_v<Slot, WithText>)
                (commands.*slot)(m_text);
        },
        m_slot);
}

// The command travels by value inside a QVariant, which works because the header declares it as a
// metatype. The menu owns the returned action; callers use the pointer just to enable or check it.
QAction *OutlineContextMenu::addCommand(QMenu *menu, const QString &text, const OutlineMenuCommand &command) {
    QAction *action = menu->addAction(text);
    action->setData(QVariant::fromValue(command));
    return action;
}

// A null action, which QMenu::exec() returns when the menu is dismissed, gives an empty command.
// So does an action whose data holds no command, because QVariant::value() then returns a
// default-constructed one.
OutlineMenuCommand OutlineContextMenu::commandOf(const QAction *action) {
    return action ? action->data().value<OutlineMenuCommand>() : OutlineMenuCommand();
}

QString OutlineContextMenu::specialLabel(const QString &specialType) {
    // The fallback word also guarantees that there is a first character for the next line to
    // index. Underscores stay as they are.
    QString label = specialType.isEmpty() ? QStringLiteral("chapter") : specialType.toLower();
    label[0] = label[0].toUpper();
    return label;
}

// Filters two fixed tables by what the manuscript already has, keeps their order, and puts front
// matter before back matter with a separator between them.
void OutlineContextMenu::appendSpecialChapterAddItems(QMenu *menu, const QSet<QString> &existing) {
    // Types can share a group of which the manuscript may hold one member. Collecting the groups
    // in use first lets one existing type hide its whole group, not just itself.
    QSet<QString> claimedGroups;
    for (const QString &type : existing)
        if (const auto config = specialChapterConfig(type); config && !config->uniqueGroup.isEmpty())
            claimedGroups.insert(config->uniqueGroup);
    // A type without a configuration is not offered, and one that is not unique is offered however
    // many exist. A unique type needs both itself and its group, if it has one, to be absent.
    auto available = [&](const QString &type) {
        const auto config = specialChapterConfig(type);
        if (!config)
            return false;
        if (!config->unique)
            return true;
        return !existing.contains(type) && (config->uniqueGroup.isEmpty() || !claimedGroups.contains(config->uniqueGroup));
    };
    using Entry = std::pair<QString, QString>;
    QList<Entry> front;
    QList<Entry> back;
    const QList<Entry> frontTable = {
        {QStringLiteral("front_cover"), QStringLiteral("Add Front Cover")},
        {QStringLiteral("title"), QStringLiteral("Add Title")},
        {QStringLiteral("prologue"), QStringLiteral("Add Prologue")},
        {QStringLiteral("foreword"), QStringLiteral("Add Foreword")},
        {QStringLiteral("preface"), QStringLiteral("Add Preface")},
        {QStringLiteral("dedication"), QStringLiteral("Add Dedication")},
        {QStringLiteral("epigraph_front"), QStringLiteral("Add Epigraph (Front)")},
        {QStringLiteral("contents"), QStringLiteral("Add Contents Page")}};
    const QList<Entry> backTable = {
        {QStringLiteral("epilogue"), QStringLiteral("Add Epilogue")},
        {QStringLiteral("acknowledgments"), QStringLiteral("Add Acknowledgments")},
        {QStringLiteral("epigraph_back"), QStringLiteral("Add Epigraph (Back)")},
        {QStringLiteral("about_author"), QStringLiteral("Add About the Author")},
        {QStringLiteral("index"), QStringLiteral("Add Index")},
        {QStringLiteral("back_cover"), QStringLiteral("Add Back Cover")}};
    for (const Entry &entry : frontTable)
        if (available(entry.first))
            front.append(entry);
    for (const Entry &entry : backTable)
        if (available(entry.first))
            back.append(entry);
    // The appendix skips the availability test, so it is offered whatever the manuscript already
    // contains.
    back.append({QStringLiteral("appendix"), QStringLiteral("Add Appendix")});

    const bool hasFront = existing.contains(QStringLiteral("epigraph_front"));
    const bool hasBack = existing.contains(QStringLiteral("epigraph_back"));
    // A move is offered just when exactly one of the two epigraphs exists. With "epigraph_front"
    // alone, the back list gains "Move Epigraph to Back"; with both or neither, no move entry
    // appears. The empty type marks the entry as a move for add() below.
    if (hasBack && !hasFront)
        front.append({QString(), QStringLiteral("Move Epigraph to Front")});
    if (hasFront && !hasBack)
        back.append({QString(), QStringLiteral("Move Epigraph to Back")});

    auto add = [&](const Entry &entry) {
        // The move takes no argument and its constructor is explicit, so the command is spelled
        // out here, while the other branch can use braces.
        if (entry.first.isEmpty())
            addCommand(menu, entry.second, OutlineMenuCommand(&OutlineCommands::moveEpigraphPosition));
        else
            addCommand(menu, entry.second, {&OutlineCommands::addSpecialChapter, entry.first});
    };
    if (front.isEmpty() && back.isEmpty())
        return;
    menu->addSeparator();
    for (const Entry &entry : front)
        add(entry);
    if (!front.isEmpty() && !back.isEmpty())
        menu->addSeparator();
    for (const Entry &entry : back)
        add(entry);
}

void OutlineContextMenu::appendWordTarget(QMenu *menu, const Context &context) {
    menu->addSeparator();
    addCommand(menu, QStringLiteral("Set Word Target..."),
               {&OutlineCommands::setWordTarget, NodeRef{context.nodeType, context.nodeId}, context.itemText});
}

// A caller's own builder replaces the plain submenu completely, so the two are not shown together.
// The separator is added in both cases.
void OutlineContextMenu::appendStatusMenu(QMenu *menu, const Context &context) {
    menu->addSeparator();
    if (context.addStatusMenu) {
        context.addStatusMenu(menu);
        return;
    }
    QMenu *statusMenu = menu->addMenu(QStringLiteral("Set Status"));
    for (const NodeStatusInfo &info : NODE_STATUSES)
        addCommand(statusMenu, QString(info.label),
                   {&OutlineCommands::setNodeStatus, NodeRef{context.nodeType, context.nodeId}, QString(info.status)});
}

// The menu belongs to the parent when one is given; without a parent the caller has to delete it.
// The context is read while building, and commands keep copies of the node and texts, so the
// context may go away afterwards.
QMenu *OutlineContextMenu::build(const Context &context, QWidget *parent) {
    auto *menu = new QMenu(parent);
    const NodeRef node{context.nodeType, context.nodeId};
    const QString Type = capitalised(context.nodeType);
    auto addMoves = [&] {
        QAction *up = addCommand(menu, QStringLiteral("Move %1 Up").arg(Type),
                                 {&OutlineCommands::moveNodeRelative, node, -1});
        // Positions count from 1. With three siblings, position 1 enables just Down (1 < 3) and
        // position 3 just Up (3 > 1). Without move information both entries stay visible but
        // disabled.
        up->setEnabled(context.moveInfo && context.moveInfo->position > 1);
        QAction *down = addCommand(menu, QStringLiteral("Move %1 Down").arg(Type),
                                   {&OutlineCommands::moveNodeRelative, node, 1});
        down->setEnabled(context.moveInfo && context.moveInfo->position < context.moveInfo->siblingCount);
    };

    // Empty for the lowest level. The manuscript branch dereferences it unchecked and so relies on
    // the level table giving the manuscript a child.
    const std::optional<NodeType> child = nodeLevel(context.nodeType).child;
    if (context.nodeType == NodeType::MANUSCRIPT) {
        addCommand(menu, QStringLiteral("Add ") + capitalised(*child), {&OutlineCommands::addChildNode, node});
        appendSpecialChapterAddItems(menu, context.existingSpecialTypes);
        if (context.childCount > 0) {
            menu->addSeparator();
            addCommand(menu, QStringLiteral("Roll Up ") + pluralTitle(*child), {&OutlineCommands::rollUpNode, node});
        }
        appendWordTarget(menu, context);
        return menu;
    }
    if (context.nodeType == NodeType::CHAPTER && context.isSpecial) {
        // The new chapter goes into the manuscript, not into this special chapter. The context
        // does not carry the manuscript's id, so it is left empty, which
        // OutlineStructureCommands::addChildNode() reads as the current manuscript.
        addCommand(menu, QStringLiteral("Add ") + Type,
                   {&OutlineCommands::addChildNode, NodeRef{NodeType::MANUSCRIPT, QString()}});
        appendSpecialChapterAddItems(menu, context.existingSpecialTypes);
        menu->addSeparator();
        addCommand(menu, QStringLiteral("Remove %1...").arg(specialLabel(context.specialType)),
                   {&OutlineCommands::removeNode, node, context.itemText});
        if (context.specialType == QLatin1String("bibliography")) {
            menu->addSeparator();
            QMenu *heading = menu->addMenu(QStringLiteral("Bibliography Heading"));
            const QList<std::pair<QString, QString>> choices = {
                {QStringLiteral("Match citation style"), QString()},
                {QStringLiteral("Bibliography"), QStringLiteral("Bibliography")},
                {QStringLiteral("References"), QStringLiteral("References")}};
            for (const auto &[text, value] : choices) {
                QAction *action = addCommand(heading, text, {&OutlineCommands::setBibliographyLabel, value});
                action->setCheckable(true);
                // An empty label checks "Match citation style", since null and empty QStrings
                // compare equal. A label outside the three values leaves all of them unchecked.
                action->setChecked(value == context.bibliographyLabel);
            }
        }
        appendWordTarget(menu, context);
        if (context.specialType != QLatin1String("title") && context.specialType != QLatin1String("contents") &&
            context.specialType != QLatin1String("index"))
            appendStatusMenu(menu, context);
        return menu;
    }

    // A normal chapter, a scene or a section.
    addMoves();
    const NodeType parentType = parentLevel(context.nodeType);
    // A chapter's parent is the manuscript, so there is no other parent to offer and the entry is
    // left out.
    if (parentType != NodeType::MANUSCRIPT) {
        const QString parentTitle = capitalised(parentType);
        // A scene goes to another chapter, a section to another scene.
        const OutlineMenuCommand::WithText move = context.nodeType == NodeType::SCENE
                                                      ? &OutlineCommands::moveSceneToChapter
                                                      : &OutlineCommands::moveSectionToScene;
        addCommand(menu, QStringLiteral("Move %1 to %2...").arg(Type, parentTitle), {move, context.nodeId});
    }
    menu->addSeparator();
    // A section has no child level, so it gets neither this entry nor the roll-up below, just a
    // sibling of its own kind.
    if (child)
        addCommand(menu, QStringLiteral("Add ") + capitalised(*child), {&OutlineCommands::addChildNode, node});
    addCommand(menu, QStringLiteral("Add ") + Type, {&OutlineCommands::addSiblingAfter, node});
    // Front and back matter are added from the chapter level.
    if (context.nodeType == NodeType::CHAPTER)
        appendSpecialChapterAddItems(menu, context.existingSpecialTypes);
    if (child && context.childCount > 0)
        addCommand(menu, QStringLiteral("Roll Up ") + pluralTitle(*child), {&OutlineCommands::rollUpNode, node});
    menu->addSeparator();
    addCommand(menu, QStringLiteral("Remove %1...").arg(Type),
               {&OutlineCommands::removeNode, node, context.itemText});
    // Word targets are kept for the manuscript and its chapters only.
    if (context.nodeType == NodeType::CHAPTER)
        appendWordTarget(menu, context);
    appendStatusMenu(menu, context);
    return menu;
}

} // namespace larkspan
