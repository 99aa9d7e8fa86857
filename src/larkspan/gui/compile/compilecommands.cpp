/*
 * Runs the export, import and print preview commands of the window, with the modal dialogs and
 * message boxes going through the shared prompts. Export hands over to its dialog entirely, while
 * import and preview read the choices back once their dialog is accepted and then do the work
 * here. Import creates a new file and needs the links set by attach() to switch the window over to
 * it. Preview stores the chosen settings for the manuscript first, then builds one document that
 * the Qt preview repaints on request. Exceptions caught on the way end the command with a message
 * box.
 */
#include "gui/compile/compilecommands.h"

#include "database/dbhandler.h"
#include "gui/common/manuscriptactivation.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/compile/compiledialog.h"
#include "gui/compile/exportdialog.h"
#include "gui/compile/importdialog.h"
#include "import/manuscriptimport.h"
#include "services/store/manuscriptservice.h"
#include "export/pdf/pdfexporter.h"
#include "export/pdf/printpreviewdocument.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "utils/errors.h"

#include <QStatusBar>
#include <QMarginsF>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <memory>

namespace larkspan {

// The context is copied, but it holds references and one pointer, so the services and the window
// behind it must outlive this object.
CompileCommands::CompileCommands(CompileContext context, QObject *parent) : QObject(parent), m_ctx(context) {}

void CompileCommands::openUnifiedExportDialog() {
    // This check also guards the dereference of the manuscript id below, which needs an open
    // manuscript.
    if (!m_ctx.manuscript.isOpen()) {
        m_ctx.prompts.information(&m_ctx.window, QStringLiteral("Export"), QStringLiteral("No manuscript is open."));
        return;
    }
    ExportDialog dialog(ExportDialogContext{.db = m_ctx.db,
                                            .query = m_ctx.query,
                                            .settings = m_ctx.settings,
                                            .presets = m_ctx.presets,
                                            .images = m_ctx.images,
                                            .prompts = m_ctx.prompts,
                                            .manuscriptId = *m_ctx.manuscript.id(),
                                            .manuscriptTitle = m_ctx.manuscript.title().value_or(QString()),
                                            .currentNode = m_ctx.selection.node()},
                        &m_ctx.window);
    // The result code is not used: nothing is left to do here once the dialog closes, whether by
    // export or cancel.
    m_ctx.prompts.execDialog(dialog);
}

namespace {

QString failureText(const std::exception &error) { return errorText(error); }

} // namespace

// The dialog parses the source itself; this method only takes the result and turns it into a new
// manuscript. No open manuscript is needed, so there is no check for one.
void CompileCommands::openUnifiedImportDialog() {
    const QString boxTitle = QStringLiteral("Import");
    ImportDialog dialog(m_ctx.prompts, &m_ctx.window);
    if (m_ctx.prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    const QString title = dialog.manuscriptTitle();
    const QString author = dialog.author();
    const std::optional<ParsedManuscript> parsed = dialog.parsed();
    // A parse that yields no chapters counts as no content, so an empty manuscript file is not
    // created from it.
    if (!parsed || parsed->chapters.isEmpty()) {
        m_ctx.prompts.warning(&m_ctx.window, boxTitle, QStringLiteral("No content found to import."));
        return;
    }
    // Empty until attach() has run; an accepted dialog then ends here and nothing is written.
    if (!m_import)
        return;
    // The running session is closed before createFrom works on the shared database handler, and so
    // before the window moves to another manuscript.
    m_import->activation.endCurrentSession();
    ImportOutcome outcome;
    try {
        outcome = ManuscriptImport::createFrom(m_ctx.db, m_import->manuscripts.projectsDir, title, author, *parsed);
    } catch (const std::exception &error) {
        // Nothing was kept of the new file; the open manuscript stays open.
        m_ctx.prompts.critical(&m_ctx.window, QStringLiteral("Import Failed"),
                               QStringLiteral("Could not import manuscript:\n") + failureText(error));
        return;
    }
    // The service takes the handler's connection and the path of the created file before
    // activation, so that it already refers to the new manuscript when the window switches to it.
    m_import->manuscripts.connection = m_ctx.db.connection;
    m_import->manuscripts.manuscriptPath = outcome.path;
    m_import->activation.activateManuscript(outcome.manuscriptId, title);
    m_import->statusBar.showMessage(QStringLiteral("Imported '%1' \u2014 %2 chapters").arg(title).arg(outcome.chapters), 5000);
    // The counts are shown only when the import reports restored entities; a plain import ends
    // with the status bar message, which stays for 5 seconds.
    if (outcome.restoredEntities)
        m_ctx.prompts.information(
            &m_ctx.window, QStringLiteral("Round-trip Archive Imported"),
            QStringLiteral("Restored project metadata from the round-trip archive:\n\n"
                           "  \u2022 Entities created: %1\n  \u2022 Entities updated: %2\n\n"
                           "Node descriptions and annotations were restored to their nodes.")
                .arg(outcome.entitiesCreated)
                .arg(outcome.entitiesUpdated));
}

void CompileCommands::printPreview() {
    const QString title = QStringLiteral("Print Preview");
    if (!m_ctx.manuscript.isOpen()) {
        m_ctx.prompts.information(&m_ctx.window, title, QStringLiteral("No manuscript is open."));
        return;
    }
    const QString manuscriptId = *m_ctx.manuscript.id();
    // Held by pointer so the dialog can be built inside the try block, run after it, and destroyed
    // before the preview opens.
    std::unique_ptr<CompileDialog> compile;
    try {
        CompileDialog::Options options;
        options.acceptButtonText = QStringLiteral("Preview");
        options.printOptions = true;
        for (const auto &chapter : m_ctx.query.chaptersInReadingOrder(manuscriptId))
            options.printChapters.append({chapter.id, chapter.title.value_or(QString())});
        // The constructor seeds and lists presets and lets their errors through, which is why it
        // sits inside the try block.
        compile = std::make_unique<CompileDialog>(m_ctx.presets, m_ctx.settings, m_ctx.prompts, manuscriptId, options,
                                                  &m_ctx.window);
    } catch (const std::exception &error) {
        m_ctx.prompts.critical(&m_ctx.window, QStringLiteral("Compile Dialog Error"),
                               QStringLiteral("Failed to open compile settings:\n") + failureText(error));
        return;
    }
    if (m_ctx.prompts.execDialog(*compile) != QDialog::Accepted)
        return;
    // Everything needed is copied out here, because the reset below destroys the controls these
    // values are read from.
    const OrderedJson chosen = compile->settings();
    const std::optional<QString> scope = compile->printScope();
    const bool review = compile->reviewMode();
    compile.reset();

    QStringList warnings;
    try {
        // Stored before the exporter is made, since it receives the settings service and not the
        // chosen values. They stay stored when the preview is closed or fails.
        for (const auto &[key, value] : chosen.items())
            m_ctx.settings.setManuscript(QString::fromStdString(key), value);
        QPrinter printer(QPrinter::HighResolution);
        // Read back after the loop above, so it is the margin just chosen; a value that is not a
        // number falls back to 5 mm. The same width goes on all four sides.
        const OrderedJson margin = m_ctx.settings.get(QStringLiteral("page_margin_mm"));
        const double millimetres = margin.is_number() ? margin.get<double>() : 5.0;
        printer.setPageMargins(QMarginsF(millimetres, millimetres, millimetres, millimetres), QPageLayout::Millimeter);
        PdfExporter exporter(m_ctx.db, &m_ctx.settings, manuscriptId, m_ctx.images);
        // Left empty for the whole manuscript; a chosen chapter becomes a set holding that one id.
        std::optional<QSet<QString>> chapters;
        if (scope)
            chapters = QSet<QString>{*scope};
        // Built once for the preview; each page request paints the same book.
        PrintPreviewDocument document(exporter, printer, chapters, review);
        printer.setDocName(document.documentName());
        QPrintPreviewDialog preview(&printer, &m_ctx.window);
        preview.setObjectName(QStringLiteral("printPreviewDialog"));
        preview.setWindowTitle(title);
        preview.resize(1000, 800);
        // Qt emits this whenever the preview needs its pages again, for instance after a change of
        // orientation. The lambda holds the document by reference, which works because the
        // document is declared before the preview and so is destroyed after it.
        connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                [&document](QPrinter *target) { document.paint(*target); });
        m_ctx.prompts.execDialog(preview);
        // Collected after the dialog has closed, so warnings raised while painting are included,
        // and copied out because the document ends with this block.
        warnings = document.warnings();
    } catch (const std::exception &error) {
        m_ctx.prompts.critical(&m_ctx.window, QStringLiteral("Print Preview Failed"),
                               QStringLiteral("Failed to render print preview:\n") + failureText(error));
        return;
    }
    if (!warnings.isEmpty())
        m_ctx.prompts.information(&m_ctx.window, QStringLiteral("Print Preview Notes"),
                                  QStringLiteral("Preview rendered with warnings:\n\n") + warnings.join(QLatin1Char('\n')));
}

} // namespace larkspan
