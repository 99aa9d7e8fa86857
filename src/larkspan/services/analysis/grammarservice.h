#pragma once

#include "database/dbhandler.h"
#include "integrations/grammar/grammarbackendmanager.h"
#include "integrations/grammar/grammarmatch.h"
#include "services/analysis/grammarissue.h"
#include "services/store/nodetype.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace larkspan {

class GrammarTool;
class LanguageToolServerManager;
class SettingsService;

// Checks the manuscript's prose with a LanguageTool server: the whole book
// or one chapter for the report, one node's editor HTML for the inline
// check. Checks run on worker threads, each over a database connection of
// its own; the GUI thread's connection is used only at construction.
class GrammarService {
public:
    // Rule ids suppressed at tool level (shown locked in the rules dialog).
    static const QSet<QString> BUILTIN_SUPPRESSED_RULES;

    // GUI thread; sends nothing.
    GrammarService(DBHandler &dbHandler, const QString &manuscriptId, const QString &language = QStringLiteral("en_GB"),
                   SettingsService *settings = nullptr, LanguageToolServerManager *serverManager = nullptr);
    ~GrammarService();

    static QString languageCode(const QString &language);

    bool available() const;
    QString error() const;
    const QString &ltLanguage() const { return m_ltLanguage; }
    // GUI thread: the next initialize() connects again (and sees the settings as they are now).
    void reset();
    // Any thread, any number of times; builds the client, sends nothing.
    bool initialize();
    // Tests and tools hand a tool of their own.
    void setTool(std::unique_ptr<GrammarTool> tool);

    using Progress = std::function<void(const QString &)>;
    // Worker thread. Raises on database trouble. A request that fails costs
    // its passage its issues; `failures`, when given, counts them.
    QList<GrammarIssue> scan(const std::optional<QString> &chapterId = std::nullopt, const Progress &progress = {},
                             const std::function<QSet<QString>()> &suppressed = {},
                             GrammarCheckFailures *failures = nullptr);
    // Worker thread; never raises for database trouble.
    QList<GrammarIssue> checkContent(const QString &html, const QString &nodeId = {},
                                     GrammarCheckFailures *failures = nullptr);

    // GUI thread.
    QList<GrammarRule> getAllRules() const;
    QList<GrammarRule> getKnownRules() const;

    // Maps one text's matches to issues (paragraphs, offsets, keys, the
    // sentence-start filter); records the rules met. Offsets and keys are
    // the raw text's, with `rawLead` (the first paragraph's trimmed blanks)
    // in front; a hit that cannot be placed there exactly gets offset -1.
    QList<GrammarIssue> issuesFromMatches(const QList<GrammarMatch> &matches, const QString &text, const QString &raw,
                                          const QString &location, const QString &nodeId, const QString &nodeType,
                                          const QString &rawLead = {});

private:
    // `node` is the node the text is from; none for a text of no node.
    QList<GrammarIssue> checkText(const QString &text, const QString &raw, const QString &rawLead,
                                  const QString &location, const std::optional<NodeRef> &node,
                                  GrammarCheckFailures *failures);
    std::shared_ptr<GrammarTool> tool() const;
    QStringList findRuleXmlFiles() const;

    DBHandler m_dbTemplate; // the handler's files without its connection, copied per check
    std::optional<QString> m_dbPath;
    QString m_manuscriptId;
    QString m_ltLanguage;
    GrammarBackendManager m_manager;
    mutable std::mutex m_initLock;
    std::shared_ptr<GrammarTool> m_tool;
    bool m_initialized = false;
    QString m_error;
    mutable std::mutex m_rulesLock;
    QHash<QString, GrammarRule> m_knownRules;
};

} // namespace larkspan
