#pragma once

#include "services/citations/bibliographyservice.h"
#include "services/store/nodetype.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace larkspan {

class DBHandler;
class EditService;

// One citation token found in the manuscript.
struct CitationOccurrence {
    QString key;                    // read source of "cite-sec" (else its first key), else the first key
    QString kind;
    std::optional<QString> locator;
    NodeType nodeType = NodeType::CHAPTER; // a chapter, scene or section
    QString nodeId;
    int paragraphIndex = 0;        // 1-based within the node
    int charOffset = 0;            // in the paragraph as the reader sees it
    int occurrenceIndex = 0;       // 0-based within the node; what the rewrites take
    QString breadcrumb;
    QString rawToken;
    bool operator==(const CitationOccurrence &other) const = default;
};

// Resolves merge tokens in a stretch of text; may throw (the text then stays).
using MergeResolver = std::function<QString(const QString &)>;

// Where and whether the manuscript cites its sources, read straight from the
// stored markup of chapters, scenes and sections.
class CitationUsageService {
public:
    // With an edit service every rewrite is stored through it, so the index
    // hits follow like any other save of the node's prose.
    explicit CitationUsageService(DBHandler &dbHandler, EditService *editService = nullptr);

    // True when any chapter, scene or section (leaf or not) holds a token.
    bool hasAny(const QString &manuscriptId);
    // The reference keys of every token of every chapter, scene and section:
    // the read source of a secondary citation, never its original; keys whose
    // source is missing included.
    QSet<QString> usedKeys(const QString &manuscriptId);

    // Every token of the prose leaves in reading order. With an entries map
    // the offsets count rendered citations; with a resolver, resolved merge
    // tokens.
    QList<CitationOccurrence> scan(const QString &manuscriptId, const std::optional<EntriesByKey> &entriesByKey = std::nullopt,
                                   const std::optional<QString> &style = std::nullopt,
                                   const MergeResolver &mergeResolver = {});
    // Occurrences grouped by key, keys in order of first occurrence.
    QList<QPair<QString, QList<CitationOccurrence>>> occurrencesByKey(
        const QString &manuscriptId, const std::optional<EntriesByKey> &entriesByKey = std::nullopt,
        const std::optional<QString> &style = std::nullopt, const MergeResolver &mergeResolver = {});

    // Replace one token of a node by its rendered text / cut it out; true when
    // the content changed and was saved.
    bool unlinkOccurrence(const NodeRef &node, int occurrenceIndex, const QString &style,
                          const EntriesByKey &entriesByKey);
    bool removeOccurrence(const NodeRef &node, int occurrenceIndex);

    // The token with that index in the node's stored content; nothing for an
    // unknown node type, a missing row or an index out of range.
    std::optional<QString> occurrenceToken(const NodeRef &node, int occurrenceIndex);

private:
    bool rewrite(const NodeRef &node, const std::function<QString(const QString &)> &edit);

    DBHandler &m_dbHandler;
    EditService *m_editService = nullptr;
};

// The content with token `occurrence_index` (0-based, raw markup) replaced by
// its escaped rendered text (nothing when its source is missing), or unchanged
// when the index is out of range.
QString unlinkOccurrenceInContent(const QString &content, int occurrenceIndex, const QString &style,
                                     const EntriesByKey &entriesByKey);
// The content with that token cut out and one neighbouring space tidied.
QString removeOccurrenceInContent(const QString &content, int occurrenceIndex);

// The paragraphs (block elements) of stored markup as plain text, character
// references decoded; head, style, title and script text left out.
QStringList citationParagraphs(const QString &content);

} // namespace larkspan
