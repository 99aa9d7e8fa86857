#pragma once

#include "services/store/nodetype.h"

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

// The write path for the fields of existing nodes (titles, planning text,
// prose) and the keeper of the manuscript's back-of-book index: the terms
// listed in the Index chapter and at most one hit per term and estimated
// printed page.
class EditService {
public:
    // The manuscript whose index it keeps is fixed here.
    EditService(DBHandler &dbHandler, const QString &manuscriptId);
    // Keeps the index of whichever manuscript `manuscriptId` names as it
    // changes (none while it names none); the named value must outlive the
    // service.
    struct Following {
        const std::optional<QString> &manuscriptId;
    };
    EditService(DBHandler &dbHandler, Following following);
    EditService(const EditService &) = delete;
    EditService &operator=(const EditService &) = delete;

    // Empty when it follows no open manuscript.
    QString manuscriptId() const { return m_manuscriptId->value_or(QString()); }

    void updateTitle(const NodeRef &node, const QString &title);
    void updatePlanningText(const NodeRef &node, const QString &text);
    // When a save brings the index in line with it: all of it with the
    // save, or partly at a later storeIndexHits, so that a keystroke's work
    // does not grow with the book. Later, a save of the Index chapter stores
    // its text alone; a prose save stores its own leaf's hits, and when it
    // moves the page boundaries after it (a word typed or deleted) the hits
    // of the later leaves wait.
    enum class IndexHits { WithSave, Later };
    // Refuses a node whose children hold the prose; a null `content` stores NULL.
    void updateContent(const NodeRef &node, const QString &content,
                       IndexHits indexHits = IndexHits::WithSave);
    // The node's own content column (NULL as empty, never the prose of its
    // children); nothing for a missing row or the manuscript.
    std::optional<QString> storedContent(const NodeRef &node);

    // Text overloads for callers holding a node_type column value; any other
    // text raises InvalidValue "Unsupported node type: {nodeType}".
    void updateTitle(const QString &nodeType, const QString &nodeId, const QString &title);
    void updatePlanningText(const QString &nodeType, const QString &nodeId, const QString &text);
    void updateContent(const QString &nodeType, const QString &nodeId, const QString &content);

    // Fills the index of its manuscript when it has an Index chapter but no terms.
    void syncIndexTermsFromIndexChapter();
    // Brings the terms in line with the Index chapter and the hits in line
    // with the terms and the prose, matching only what changed since they
    // were last stored: a term added or changed is matched alone, and hits
    // left behind by prose saves alone are found without reading the texts.
    void storeIndexHits();
    // Recomputes every hit from scratch, in one transaction.
    void rebuildIndexHits();

    // Matches the index terms in up to `leafBudget` more leaves of the open
    // book ahead of its first save, reading only; true when all are done
    // (or the book has no terms). Safe to call at any time: a save finds
    // whatever is still missing itself.
    bool prepareIndexHits(int leafBudget);

    // Words per estimated page, from the manuscript's own rows only.
    int indexWordsPerPage();

    // The Index chapter's lines that hold text: (1-based line number, text).
    static QList<QPair<int, QString>> indexChapterLines(const QString &markup);
    // The text index hit offsets refer to.
    static QString indexSearchText(const QString &markup);

private:
    std::optional<QString> manuscriptOf(const NodeRef &node);
    void replaceIndexTerms(const QString &manuscriptId, const QString &markup);
    void refreshIndexHits(const QString &manuscriptId, bool fromScratch);

    DBHandler &m_dbHandler;
    std::optional<QString> m_ownManuscriptId;
    const std::optional<QString> *m_manuscriptId;
};

} // namespace larkspan
