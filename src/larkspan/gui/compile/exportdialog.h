#pragma once

#include "services/store/nodetype.h"
#include "utils/jsontext.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <optional>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPlainTextEdit;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace larkspan {

class CompilePresetService;
class DBHandler;
class ExportJob;
class ImageService;
class QueryService;
class SettingsService;
class UserPrompts;

struct ExportDialogContext {
    DBHandler &db;
    QueryService &query;
    SettingsService &settings;
    CompilePresetService &presets;
    ImageService *images;
    UserPrompts &prompts;
    QString manuscriptId;
    QString manuscriptTitle;
    std::optional<NodeRef> currentNode;
};

// The one place the author exports the open manuscript from: a format, its
// options, compile presets, and the run (submission check, settings, file,
// exporter on a worker, result) without a second dialog.
class ExportDialog : public QDialog {
    Q_OBJECT
public:
    struct Format {
        QString key;
        QString label;
        QString extension; // empty: chosen on its page
        int page;
    };
    static const QList<Format> &formats();
    // The eight keys of the compile panel, in panel order.
    static const QStringList &compileKeys();
    // ASCII letters, digits, ".", "_", " " and "-" kept, anything else "_".
    static QString safeTitle(const QString &title);

    ExportDialog(ExportDialogContext context, QWidget *parent = nullptr);
    ~ExportDialog() override;

    QString selectedFormat() const;
    // The settings of the preset chosen last; empty after "— Current
    // Settings —"; nothing before the first choice.
    const std::optional<OrderedJson> &activePresetSettings() const { return m_activePresetSettings; }
    OrderedJson collectCompileSettings() const;
    // The export running on the worker, or null.
    ExportJob *runningJob() const;

    // Closing the dialog during a run cancels it.
    void reject() override;

signals:
    // A run ended: written, failed or cancelled.
    void exportFinished();

private:
    void buildUi();
    QWidget *buildCompilePanel();
    QWidget *buildPlainTextPanel();
    QWidget *buildMarkdownPanel();
    QWidget *buildHtmlPanel();
    QWidget *buildNoOptionsPanel(const QString &name);
    QWidget *buildFountainPanel();
    QWidget *buildBetaReaderPanel();
    // The beta-reader run, on the dialog's own connection.
    void doBetaReaderExport(const QString &safeName);
    static bool formatAvailable(const QString &key);
    void buildFountainScopeOptions();
    void loadCompilePanel();
    void applyCompileSettings(const OrderedJson &settings);
    OrderedJson currentEffectiveCompileSettings() const;
    void onFormatChanged(int row);
    void onPresetSelected(int row);
    void onSavePreset();
    void onManagePresets();
    void onExportClicked();
    bool passesSubmissionCheck();
    // The save dialog and result texts of each format's run.
    struct FormatRun {
        QString key;
        QString caption;
        QString filter;
        QString label;
    };
    static const QList<FormatRun> &formatRuns();
    void writePageSettings(const QString &format);
    void startExport(const QString &format, const QString &safeName);
    QString failureText(const QString &error) const;
    // "Exporting DOCX to book.docx…" and, once the exporter reports, "2 of 5 chapters done".
    QString progressText(int done, int total) const;
    std::optional<QString> filePath(const QString &caption, const QString &safeName, const QString &extension,
                                    const QString &filter);
    void onJobFinished();
    void onProgressCancelled();
    void onJobProgressed(int done, int total);
    void showResult(const QString &label, const QString &path, const QStringList &warnings, const QString &extra);
    bool hasContentsChapter() const;
    void writeSetting(const QString &key, const OrderedJson &value);

    ExportDialogContext m_ctx;
    std::optional<OrderedJson> m_activePresetSettings;

    QComboBox *m_formatCombo = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_exportButton = nullptr;
    QComboBox *m_presetCombo = nullptr;
    QCheckBox *m_chapterTitles = nullptr;
    QCheckBox *m_sceneTitles = nullptr;
    QCheckBox *m_sectionTitles = nullptr;
    QCheckBox *m_authorNotes = nullptr;
    QCheckBox *m_specialInContents = nullptr;
    QCheckBox *m_contentsNodeTitle = nullptr;
    QSpinBox *m_indexColumns = nullptr;
    QComboBox *m_margins = nullptr;
    QComboBox *m_textSeparator = nullptr;
    QCheckBox *m_textAuthorNotes = nullptr;
    QCheckBox *m_markdownFrontMatter = nullptr;
    QComboBox *m_markdownHeadingLevel = nullptr;
    QCheckBox *m_markdownAuthorNotes = nullptr;
    QCheckBox *m_htmlToc = nullptr;
    QComboBox *m_htmlCss = nullptr;
    QCheckBox *m_htmlAuthorNotes = nullptr;
    QComboBox *m_fountainSlug = nullptr;
    QComboBox *m_fountainTime = nullptr;
    QCheckBox *m_fountainSections = nullptr;
    QComboBox *m_fountainScope = nullptr;
    QListWidget *m_betaChapters = nullptr;
    QPlainTextEdit *m_betaCoverNote = nullptr;
    QComboBox *m_betaFormat = nullptr;
    QCheckBox *m_betaSceneTitles = nullptr;
    QCheckBox *m_betaAuthorNotes = nullptr;

    ExportJob *m_job = nullptr;
    QProgressDialog *m_progress = nullptr;
    QString m_runFormat;
    QString m_runLabel;
    QString m_runPath;
    QString m_runExtra;
};

} // namespace larkspan
