#pragma once

#include "services/store/nodetype.h"

#include <QString>
#include <functional>
#include <memory>

namespace larkspan {

class DBHandler;
class EditService;
class SqliteConnection;

// While it lives, the manuscript's connection waits only briefly on a lock
// held elsewhere: a keystroke's save gives up and says so at once instead of
// holding the window for seconds per statement.
class ShortLockWait {
public:
    explicit ShortLockWait(DBHandler *db);
    ~ShortLockWait();
    ShortLockWait(const ShortLockWait &) = delete;
    ShortLockWait &operator=(const ShortLockWait &) = delete;
    // Long enough for the program's own brief writes on other threads.
    static constexpr int WAIT_MS = 150;

private:
    std::shared_ptr<SqliteConnection> m_connection;
    int m_previous = 0;
};

// Decides whether the content editor's document needs writing and records
// what the manuscript really holds. Content counts as saved only once the
// write has succeeded: a failed write leaves the last saved content as it
// was, so the same text is tried again on the next change instead of being
// silently dropped.
class ContentSaver {
public:
    enum class Outcome { Unchanged, Saved, Failed };
    struct Result {
        Outcome outcome = Outcome::Unchanged;
        // The content that was (or would have been) written.
        QString content;
        // The sentence of the failure, for the "Failed to save content:" box.
        QString error;
        // Whether the saved text counts as content for the automatic status.
        bool hasContent() const { return !content.isEmpty(); }
    };

    // The writer; by default EditService::updateContent.
    using Writer = std::function<void(const NodeRef &, const QString &)>;

    explicit ContentSaver(EditService &editService);
    explicit ContentSaver(Writer writer);

    // What the open node holds, as loaded (or written by another path).
    void setLastSavedContent(const QString &content) { m_lastSavedContent = content; }
    const QString &lastSavedContent() const { return m_lastSavedContent; }

    // Turns the document into stored content and writes it when it differs
    // from the last saved content.
    Result save(const NodeRef &node, const QString &editorHtml, const QString &editorPlainText);
    // The same for content already in stored form.
    Result saveContent(const NodeRef &node, const QString &content);

private:
    Writer m_writer;
    QString m_lastSavedContent;
};

} // namespace larkspan
