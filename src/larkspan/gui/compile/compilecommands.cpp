#include "gui/compile/compilecommands.h"

#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/compile/exportdialog.h"

namespace larkspan {

CompileCommands::CompileCommands(CompileContext context, QObject *parent) : QObject(parent), m_ctx(context) {}

void CompileCommands::openUnifiedExportDialog() {
    if (!m_ctx.manuscript.isOpen()) {
        m_ctx.prompts.information(&m_ctx.window, QStringLiteral("Export"), QStringLiteral("No manuscript is open."));
        return;
    }
    ExportDialog dialog(ExportDialogContext{m_ctx.db, m_ctx.query, m_ctx.settings, m_ctx.presets, m_ctx.images,
                                            m_ctx.prompts, *m_ctx.manuscript.id(),
                                            m_ctx.manuscript.title().value_or(QString()), m_ctx.selection.node()},
                        &m_ctx.window);
    m_ctx.prompts.execDialog(dialog);
}

} // namespace larkspan
