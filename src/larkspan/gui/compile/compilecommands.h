#pragma once

#include <QObject>

class QWidget;

namespace larkspan {

class CompilePresetService;
class DBHandler;
class ImageService;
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

// Export, import and print preview.
class CompileCommands : public QObject {
    Q_OBJECT
public:
    explicit CompileCommands(CompileContext context, QObject *parent = nullptr);

    // File > Export…: the export dialog over the open manuscript.
    void openUnifiedExportDialog();
    // File > Print Preview...: the compile settings, then the compiled book
    // in Qt's print preview; its warnings are told once it closes.
    void printPreview();

private:
    CompileContext m_ctx;
};

} // namespace larkspan
