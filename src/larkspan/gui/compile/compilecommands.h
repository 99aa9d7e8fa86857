#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QStatusBar;
class QWidget;

namespace larkspan {

class CompilePresetService;
class DBHandler;
class ImageService;
class ManuscriptActivation;
class ManuscriptService;
class NodeSelection;
class OpenManuscript;
class QueryService;
class SettingsService;
class UserPrompts;

struct CompileContext {
    DBHandler &db;
    QueryService &query;
    SettingsService &settings;
    CompilePresetService &presets;
    ImageService *images;
    UserPrompts &prompts;
    QWidget &window;
    OpenManuscript &manuscript;
    NodeSelection &selection;
};

// What File > Import… needs of the window beyond the compile context.
// What an import needs beyond the compile context: the service that opens
// the new file, the window's way onto it, and where it reports.
struct ImportLinks {
    ManuscriptService &manuscripts;
    ManuscriptActivation &activation;
    QStatusBar &statusBar;
};

// Export, import and print preview.
class CompileCommands : public QObject {
    Q_OBJECT
public:
    explicit CompileCommands(CompileContext context, QObject *parent = nullptr);

    // File > Export…: the export dialog over the open manuscript.
    void openUnifiedExportDialog();
    // File > Import…: a new manuscript from a Markdown file or folder or a
    // Word document, with what a round-trip archive carries restored.
    void openUnifiedImportDialog();
    // Imports open their book through the window once this is set.
    void attach(ImportLinks links) { m_import.emplace(links); }
    // File > Print Preview...: the compile settings, then the compiled book
    // in Qt's print preview; its warnings are told once it closes.
    void printPreview();

private:
    CompileContext m_ctx;
    std::optional<ImportLinks> m_import;
};

} // namespace larkspan
