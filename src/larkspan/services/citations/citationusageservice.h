#pragma once

#include "services/citations/bibliographyservice.h"

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace larkspan {

class DBHandler;

// One citation token found in the manuscript.
struct CitationOccurrence {
    QString key;                    // read source of "cite-sec" (else its first key), else the first key
    QString kind;
    std::optional<QString> locator;
    QString node_type;              // "chapter", "scene" or "section"
    QString node_id;
    int paragraph_index = 0;        // 1-based within the node
    int char_offset = 0;            // in the paragraph as the reader sees it
    int occurrence_index = 0;       // 0-based within the node; what the rewrites take
    QString breadcrumb;
    QString raw_token;
    bool operator==(const CitationOccurrence &other) const = default;
};

// Resolves merge tokens in a stretch of text; may throw (the text then stays).
using MergeResolver = std::function<QString(const QString &)>;

// Where and whether the manuscript cites its sources, read straight from the
// stored markup of chapters, scenes and sections.
class CitationUsageService {
public:
    explicit CitationUsageService(DBHandler &dbHandler);

    // True when any chapter, scene or section (leaf or not) holds a token.
    bool has_any(const QString &manuscript_id);
    // The reference keys of every token of every chapter, scene and section:
    // the read source of a secondary citation, never its original; keys whose
    // source is missing included.
    QSet<QString> used_keys(const QString &manuscript_id);

    // Every token of the prose leaves in reading order. With an entries map
    // the offsets count rendered citations; with a resolver, resolved merge
    // tokens.
    QList<CitationOccurrence> scan(const QString &manuscript_id, const std::optional<EntriesByKey> &entries_by_key = std::nullopt,
                                   const std::optional<QString> &style = std::nullopt,
                                   const MergeResolver &merge_resolver = {});
    // Occurrences grouped by key, keys in order of first occurrence.
    QList<QPair<QString, QList<CitationOccurrence>>> occurrences_by_key(
        const QString &manuscript_id, const std::optional<EntriesByKey> &entries_by_key = std::nullopt,
        const std::optional<QString> &style = std::nullopt, const MergeResolver &merge_resolver = {});

    // Replace one token of a node by its rendered text / cut it out; true when
    // the content changed and was saved.
    bool unlink_occurrence(const QString &manuscript_id, const QString &node_type, const QString &node_id,
                           int occurrence_index, const QString &style, const EntriesByKey &entries_by_key);
    bool remove_occurrence(const QString &manuscript_id, const QString &node_type, const QString &node_id,
                           int occurrence_index);

private:
    bool rewrite(const QString &node_type, const QString &node_id, const std::function<QString(const QString &)> &edit);

    DBHandler &m_dbHandler;
};

// The content with token `occurrence_index` (0-based, raw markup) replaced by
// its escaped rendered text (nothing when its source is missing), or unchanged
// when the index is out of range.
QString unlink_occurrence_in_content(const QString &content, int occurrence_index, const QString &style,
                                     const EntriesByKey &entries_by_key);
// The content with that token cut out and one neighbouring space tidied.
QString remove_occurrence_in_content(const QString &content, int occurrence_index);

// The paragraphs (block elements) of stored markup as plain text, character
// references decoded; head, style, title and script text left out.
QStringList citation_paragraphs(const QString &content);

} // namespace larkspan
