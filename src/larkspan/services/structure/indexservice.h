#pragma once

#include <QList>
#include <QString>

namespace larkspan {

class DBHandler;
class EditService;

// One line of the back-of-book index as the author sees it: the term and
// the number of estimated printed pages it was found on.
struct IndexTermHits {
    QString term;
    int hits = 0;
    friend bool operator==(const IndexTermHits &, const IndexTermHits &) = default;
};

// What the index panel shows: whether the manuscript has an Index chapter,
// and its terms in the order of the chapter's lines with their hits. The
// hits themselves are kept current by EditService at every save; this only
// reads them.
class IndexService {
public:
    IndexService(DBHandler &dbHandler, EditService &editService);

    // False for an empty id (no manuscript open) and when the file cannot be read.
    bool hasIndexChapter(const QString &manuscriptId) const;
    // Empty without an Index chapter and when the file cannot be read. Fills
    // the terms first when the chapter exists but none were stored yet.
    QList<IndexTermHits> termHits(const QString &manuscriptId) const;

private:
    DBHandler &m_dbHandler;
    EditService &m_editService;
};

} // namespace larkspan
