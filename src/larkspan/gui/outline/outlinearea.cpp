#include "gui/outline/outlinearea.h"

#include "gui/common/nodeselection.h"
#include "gui/outline/outlinecommands.h"
#include "gui/outline/outlineview.h"
#include "services/structure/outlinemodel.h"

#include <QTextEdit>

namespace larkspan {

OutlineArea::OutlineArea(QObject *parent)
    : QObject(parent), m_model(new OutlineModel(this)), m_view(new OutlineView) {
    m_view->setObjectName(QStringLiteral("tree"));
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
}

// The view belongs to the layout it is placed in.
OutlineArea::~OutlineArea() = default;

QWidget *OutlineArea::widget() const { return m_view; }

void OutlineArea::attach(OutlineAreaContext ctx) {
    OutlineCommands *commands = &ctx.commands;
    NodeSelection *selection = &ctx.selection;
    // The node being left is saved before the selection moves on. Then the
    // view marks the node's row, the node is loaded (a failed load lets go of
    // the selection and marks the row again), and then the board follows.
    connect(selection, &NodeSelection::aboutToChange, commands, &OutlineCommands::leaveNode);
    m_view->showOutline(*m_model, *selection);
    connect(selection, &NodeSelection::changed, commands, &OutlineCommands::showSelectedNode);
    if (ctx.nodeShown)
        connect(selection, &NodeSelection::changed, this, std::move(ctx.nodeShown));
    m_view->setDropMoveHandler(commands->dropMoveHandler());
    connect(m_view, &QWidget::customContextMenuRequested, commands, &OutlineCommands::onTreeContextMenu);

    connect(&ctx.titleEdit, &QTextEdit::textChanged, commands, &OutlineCommands::saveTitleChange);
    connect(&ctx.synopsisEdit, &QTextEdit::textChanged, commands, &OutlineCommands::savePlanningChange);
    for (QTextEdit *editor : {&ctx.synopsisEdit, &ctx.contentEdit}) {
        connect(editor, &QTextEdit::textChanged, commands, &OutlineCommands::scheduleEditingContextPersist);
        connect(editor, &QTextEdit::cursorPositionChanged, commands, &OutlineCommands::scheduleEditingContextPersist);
    }
}

} // namespace larkspan
