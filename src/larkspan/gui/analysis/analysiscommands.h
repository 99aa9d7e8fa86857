#pragma once

#include <QObject>

class QCheckBox;
class QLabel;

namespace larkspan {

class LanguageToolServerManager;
class OpenManuscript;
class SettingsService;

// What the analysis commands work with.
struct AnalysisContext {
    SettingsService &settings;
    // None in a window built without one (tests, tools).
    LanguageToolServerManager *grammarServerManager = nullptr;
    QLabel &languageToolStatusLabel;
    QCheckBox &grammarCheckBox;
    QCheckBox &spellCheckBox;
    OpenManuscript &manuscript;
};

// The report window and the checks: writing coach, style, continuity,
// references, project health; the grammar server's indicator.
class AnalysisCommands : public QObject {
    Q_OBJECT
public:
    explicit AnalysisCommands(AnalysisContext context, QObject *parent = nullptr);

    // Whether the last look found a LanguageTool server to talk to.
    bool grammarAvailable() const { return m_grammarAvailable; }

    // Until inline checking is built, its two boxes say so instead of doing nothing.
    static QString spellCheckPendingToolTip();
    static QString grammarCheckPendingToolTip();

public slots:
    // Whether a LanguageTool address is known (set by the author, or a
    // server this program started); sets the indicator and the Grammar box.
    void refreshGrammarAvailability();

private:
    AnalysisContext m;
    bool m_grammarAvailable = false;
};

} // namespace larkspan
