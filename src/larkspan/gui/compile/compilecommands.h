#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace larkspan {

class CompilePresetService;
class DBHandler;
class ImageService;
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
struct ImportHooks {
    ManuscriptService *manuscripts = nullptr;
    std::function<void()> endCurrentSession;
    std::function<void(const QString &manuscriptId, const QString &title)> activateManuscript;
    std::function<void(const QString &message, int milliseconds)> showStatus;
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
    void setImportHooks(ImportHooks hooks) { m_import = std::move(hooks); }
    // File > Print Preview...: the compile settings, then the compiled book
    // in Qt's print preview; its warnings are told once it closes.
    void printPreview();

private:
    CompileContext m_ctx;
    ImportHooks m_import;
};

} // namespace larkspan
