/*
 * Connects the built-in tokens page to the open manuscript and the editor. The page gets its
 * preview texts from resolveTokenToText, and a token picked there comes back through
 * insertBuiltinToken as markup for the caret. applyBuiltinTokensPanelForNode refreshes the
 * previews and picks the right-hand page from the special type of the node's chapter. The page may
 * not exist yet, so work that needs it waits in whenBuilt or is skipped while built() gives null.
 */
#include "gui/planning/builtintokencommands.h"

#include "services/entities/mergetokenresolver.h"
#include "gui/common/mainviews.h"
#include "gui/common/nodeselection.h"
#include "gui/common/tokeninserter.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/windowconstants.h"
#include "services/structure/outlinemodel.h"
#include "gui/planning/builtintokenspanel.h"
#include "services/entities/builtintokens.h"
#include "utils/errorlog.h"

#include <QStackedWidget>
#include <QTextEdit>
#include <QVariantMap>

namespace larkspan {

BuiltinTokenCommands::BuiltinTokenCommands(BuiltinTokenContext context, QObject *parent)
    : QObject(parent), m(context) {
    // Setting the resolver fills the previews for the node shown then.
    m.panel.whenBuilt([this] {
        m.panel.get().setTokenResolver([this](const QString &name) { return resolveTokenToText(name); });
    });
}

void BuiltinTokenCommands::attach() {
    m.panel.whenBuilt([this] {
        connect(m.panel.built(), &BuiltinTokensPanel::tokenInserted, this, &BuiltinTokenCommands::insertBuiltinToken);
    });
}

QString BuiltinTokenCommands::resolveTokenToText(const QString &name) {
    if (!m.manuscript.isOpen())
        return {};
    const QString token = tokenMarkup(name);
    MergeTokenResolver resolver(m.db, &m.settings, *m.manuscript.id());
    MergeTokenContext context;
    if (const std::optional<QString> nodeId = m.selection.nodeId()) {
        context.nodeId = *nodeId;
        context.currentNodeId = *nodeId;
    }
    QString value;
    try {
        value = resolver.resolveText(token, context, MergeTokenResolver::Output::PlainText).first.trimmed();
    } catch (const std::exception &error) {
        ignoreError(error, "the preview shows the token itself rather than nothing; inserting it resolves it again");
        return token;
    }
    // A value equal to the markup means the token was left unresolved, so it counts as empty and
    // the panel shows its placeholder. A failure returns the token instead, which the panel shows
    // as text.
    if (value.isEmpty() || value == token)
        return {};
    return value;
}

QString BuiltinTokenCommands::currentChapterSpecialType() const {
    const std::optional<NodeRef> current = m.selection.node();
    if (!current)
        return {};
    // Climbs from the node's own row towards the root and stops at the first chapter, so a node
    // two levels below a chapter gets that chapter's type. An invalid index skips the loop.
    for (QModelIndex row = m.outline.indexOf(*current); row.isValid(); row = row.parent()) {
        const std::optional<NodeRef> node = m.outline.nodeAt(row);
        if (node && node->nodeType == NodeType::CHAPTER)
            return row.data(OutlineModel::SpecialTypeRole).toString();
    }
    return {};
}

void BuiltinTokenCommands::insertBuiltinToken(const QString &name) {
    if (name.isEmpty() || !m.manuscript.isOpen() || m.contentEdit.isReadOnly())
        return;
    m.editor.insertTokenAtCursor(tokenMarkup(name));
}

void BuiltinTokenCommands::applyBuiltinTokensPanelForNode() {
    if (BuiltinTokensPanel *panel = m.panel.built())
        panel->refreshPreviews();
    const QString special = currentChapterSpecialType();
    // The first match wins, so a type in both pin lists opens the images. A type that is only
    // selectable leaves the page alone; otherwise the tokens page, if in front, gives way to the
    // last cycled one.
    if (imageLibraryAutoPinSpecialTypes().contains(special))
        m.views.setRightPanelView(PANEL_IMAGES);
    else if (autoPinSpecialTypes().contains(special))
        m.views.setRightPanelView(PANEL_BUILTIN_TOKENS);
    else if (selectableSpecialTypes().contains(special))
        return;
    else if (m.rightStack.currentIndex() == PANEL_BUILTIN_TOKENS)
        m.views.setRightPanelView(m.views.lastCyclePanel());
}

} // namespace larkspan
