#pragma once

#include "utils/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace larkspan {

class SqliteConnection;

// A snapshot (or the manuscript compared with it) that cannot be read: a
// missing file, a file that is not a database, or one without the tables of
// a manuscript. Raised instead of comparing against nothing, which would
// show the whole manuscript as newly written.
class SnapshotReadError : public LarkspanError {
public:
    using LarkspanError::LarkspanError;
};

struct SnapshotChapter {
    QString id;
    QString title; // "Untitled" when the stored title is empty
    std::optional<QString> specialType;
};

// What one row of a side-by-side column shows; Pad is an empty filler that
// keeps the columns level.
enum class DiffOperation { Equal, Delete, Insert, Pad };

struct DiffRow {
    DiffOperation operation = DiffOperation::Equal;
    QString text;
    bool operator==(const DiffRow &) const = default;
};

struct DiffStats {
    int insertions = 0;
    int deletions = 0;
    int unchanged = 0;
    bool operator==(const DiffStats &) const = default;
};

// Compares two manuscript files paragraph by paragraph, normally a restore
// point (older, left) with the current file (newer, right). Reads each file
// on a read-only connection of its own and never touches the window's.
class SnapshotDiffService {
public:
    SnapshotDiffService() = default;

    // A null or blank content gives no paragraphs.
    static QStringList htmlToParagraphs(const QString &content);

    // Every chapter in reading order. Raises SnapshotReadError.
    QList<SnapshotChapter> getChapters(const QString &dbPath) const;
    // The whole manuscript with chapter, scene and section markers. Raises SnapshotReadError.
    QStringList getManuscriptParagraphs(const QString &dbPath) const;
    // One chapter; empty when the file has no such chapter. Raises SnapshotReadError.
    QStringList getChapterParagraphs(const QString &dbPath, const QString &chapterId) const;

    // A is the older snapshot (left), B the newer state (right); both
    // columns come back with the same number of rows.
    static std::pair<QList<DiffRow>, QList<DiffRow>> computeAlignedDiff(const QStringList &parasA,
                                                                         const QStringList &parasB);
    static DiffStats diffStats(const QList<DiffRow> &left, const QList<DiffRow> &right);

private:
    static QStringList chapterParagraphs(SqliteConnection &db, const QString &chapterId);
};

} // namespace larkspan
