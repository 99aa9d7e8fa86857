/*
 * Turns manuscript databases into lists of plain paragraphs and lines two such lists up for a
 * side-by-side view. Reading goes through readSnapshot, which opens a fresh connection for the
 * call and turns failures into SnapshotReadError. chapterParagraphs flattens one chapter for both
 * the whole-manuscript and the single-chapter reader, so the two give the same text for it. The
 * lists then go to computeAlignedDiff, and its two columns to diffStats, which counts by the
 * operations set there.
 */
#include "services/history/snapshotdiffservice.h"

#include "database/sqliteconnection.h"
#include "utils/htmlentities.h"
#include "utils/sequencematcher.h"
#include "utils/textrules.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace larkspan {

namespace {

// Blank lines and outer spaces are dropped, so a change in spacing between or around paragraphs
// does not show up as a difference.
QStringList nonEmptyTrimmedLines(const QString &text) {
    QStringList out;
    for (const QString &line : splitIntoLines(text)) {
        const QString trimmed = stripSpace(line);
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}


// The connection lives just as long as this call, so work must return plain values and nothing
// that still refers to db. The return type follows from whatever the passed callable returns.
template <typename F>
auto readSnapshot(const QString &path, F &&work) -> decltype(work(std::declval<SqliteConnection &>())) {
    try {
        SqliteConnection::Options options;
        options.mode = SqliteConnection::Mode::ReadOnly;
        // Rows cannot change on a read-only connection, so foreign key enforcement would have
        // nothing to check.
        options.foreignKeys = false;
        SqliteConnection db(path, options);
        return work(db);
    } catch (const LarkspanError &error) {
        // Both opening the file and the queries inside work end up here. Whether the file exists
        // is asked after the failure, so that a missing file gets a plain reason in place of the
        // database's message.
        const QString reason = QFileInfo::exists(path) ? error.message() : QStringLiteral("the file does not exist");
        throw SnapshotReadError(QStringLiteral("The snapshot %1 could not be read as a manuscript: %2.").arg(path, reason));
    }
}

} // namespace

// The order of the steps matters: block ends become newlines before the tags go, and entities are
// decoded last. "<p>a &lt; b</p><p>c</p>" becomes "a &lt; b" and "c" on two lines, then "a < b"
// and "c". Decoding earlier would let the "<" open what looks like a tag, and anyTag could remove
// text with it.
QStringList SnapshotDiffService::htmlToParagraphs(const QString &content) {
    if (content.isNull() || stripSpace(content).isEmpty())
        return {};
    if (!content.contains(QLatin1Char('<')))
        return nonEmptyTrimmedLines(content);

    // Keeps what stands inside the body alone. Text in the head, such as a style sheet, would
    // otherwise survive the tag removal and show up as paragraphs. The dot must match newlines,
    // since a body usually spans several lines.
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*?)</body>"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression blockEnd(QStringLiteral("</(?:p|li|h[1-6]|div)>"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyTag(QStringLiteral("<[^>]+>"));

    QString html = content;
    const auto m = body.match(html);
    if (m.hasMatch())
        html = m.captured(1);
    html.replace(blockEnd, QStringLiteral("\n"));
    html.replace(lineBreak, QStringLiteral("\n"));
    html.remove(anyTag);
    return nonEmptyTrimmedLines(htmlUnescape(html));
}

QList<SnapshotChapter> SnapshotDiffService::getChapters(const QString &dbPath) const {
    return readSnapshot(dbPath, [](SqliteConnection &db) {
        QList<SnapshotChapter> chapters;
        const ResultSet rows = db.execute(QStringLiteral(
            "SELECT id, title, special_type FROM chapters "
            "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 1 END, "
            "position"));
        for (const Row &row : rows) {
            SnapshotChapter chapter;
            chapter.id = textOf(row[0]);
            chapter.title = textOf(row[1]).isEmpty() ? QStringLiteral("Untitled") : textOf(row[1]);
            // A NULL leaves specialType unset, while an empty stored text is kept as a value.
            if (row[2].isValid() && !row[2].isNull())
                chapter.specialType = row[2].toString();
            chapters.append(chapter);
        }
        return chapters;
    });
}

// Text is taken from the deepest level present: the chapter's own content is read when it has no
// scenes, and a scene's own content when it has no sections. Titles become marker paragraphs, so a
// renamed scene shows up in the comparison like a changed paragraph.
QStringList SnapshotDiffService::chapterParagraphs(SqliteConnection &db, const QString &chapterId) {
    const ResultSet scenes = db.execute(
        QStringLiteral("SELECT id, title, content FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterId});
    if (scenes.empty()) {
        const QVariant content =
            db.execute(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapterId}).scalar();
        return htmlToParagraphs(textOf(content));
    }
    QStringList paragraphs;
    for (const Row &scene : scenes) {
        const QString sceneTitle = textOf(scene[1]);
        if (!sceneTitle.isEmpty())
            paragraphs << QStringLiteral("[Scene: %1]").arg(sceneTitle);
        const ResultSet sections = db.execute(
            QStringLiteral("SELECT title, content FROM sections WHERE scene_id = ? ORDER BY position"), {scene[0]});
        if (sections.empty()) {
            paragraphs << htmlToParagraphs(textOf(scene[2]));
            continue;
        }
        for (const Row &section : sections) {
            const QString sectionTitle = textOf(section[0]);
            if (!sectionTitle.isEmpty())
                paragraphs << QStringLiteral("[Section: %1]").arg(sectionTitle);
            paragraphs << htmlToParagraphs(textOf(section[1]));
        }
    }
    return paragraphs;
}

QStringList SnapshotDiffService::getManuscriptParagraphs(const QString &dbPath) const {
    return readSnapshot(dbPath, [](SqliteConnection &db) {
        QStringList paragraphs;
        const ResultSet chapters = db.execute(QStringLiteral(
            "SELECT id, title FROM chapters "
            "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 WHEN 'back' THEN 2 ELSE 1 END, "
            "position"));
        for (const Row &chapter : chapters) {
            const QString title = textOf(chapter[1]);
            if (!title.isEmpty())
                paragraphs << QStringLiteral("[Chapter: %1]").arg(title);
            paragraphs << chapterParagraphs(db, textOf(chapter[0]));
        }
        return paragraphs;
    });
}

QStringList SnapshotDiffService::getChapterParagraphs(const QString &dbPath, const QString &chapterId) const {
    return readSnapshot(dbPath, [&](SqliteConnection &db) {
        // Reading the tables first tells a file without them from a file
        // that simply lacks this chapter.
        db.execute(QStringLiteral("SELECT 1 FROM chapters LIMIT 0"));
        // LIMIT 0 fetches no rows, but the statement must still be prepared, and that fails when
        // the table is missing.
        db.execute(QStringLiteral("SELECT 1 FROM scenes LIMIT 0"));
        // chapterParagraphs queries sections once it has found a scene, so for a chapter without
        // scenes a missing table would otherwise go unnoticed.
        db.execute(QStringLiteral("SELECT 1 FROM sections LIMIT 0"));
        return chapterParagraphs(db, chapterId);
    });
}

// Each opcode covers the half-open ranges [i1, i2) of A and [j1, j2) of B and adds equally many
// rows to both columns. That keeps row n on the left beside row n on the right.
std::pair<QList<DiffRow>, QList<DiffRow>> SnapshotDiffService::computeAlignedDiff(const QStringList &parasA,
                                                                                    const QStringList &parasB) {
    constexpr DiffOperation equal = DiffOperation::Equal, del = DiffOperation::Delete, ins = DiffOperation::Insert,
                            pad = DiffOperation::Pad;
    QList<DiffRow> left, right;
    const SequenceMatcher matcher(parasA, parasB);
    for (const SequenceMatcher::Opcode &op : matcher.getOpcodes()) {
        switch (op.tag) {
        case SequenceMatcher::Tag::Equal:
            for (qsizetype k = 0; k < op.i2 - op.i1; ++k) {
                left.append({equal, parasA[op.i1 + k]});
                right.append({equal, parasB[op.j1 + k]});
            }
            break;
        case SequenceMatcher::Tag::Delete:
            for (qsizetype i = op.i1; i < op.i2; ++i) {
                left.append({del, parasA[i]});
                right.append({pad, QString()});
            }
            break;
        case SequenceMatcher::Tag::Insert:
            for (qsizetype j = op.j1; j < op.j2; ++j) {
                left.append({pad, QString()});
                right.append({ins, parasB[j]});
            }
            break;
        case SequenceMatcher::Tag::Replace: {
            for (qsizetype i = op.i1; i < op.i2; ++i)
                left.append({del, parasA[i]});
            for (qsizetype j = op.j1; j < op.j2; ++j)
                right.append({ins, parasB[j]});
            // The shorter side is filled up, so at most one of the two loops below runs. With 3
            // old and 1 new paragraph, the left gets three Delete rows and the right gets one
            // Insert and two Pad rows.
            const qsizetype rowsA = op.i2 - op.i1, rowsB = op.j2 - op.j1;
            for (qsizetype k = rowsA; k < rowsB; ++k)
                left.append({pad, QString()});
            for (qsizetype k = rowsB; k < rowsA; ++k)
                right.append({pad, QString()});
            break;
        }
        }
    }
    return {left, right};
}

// Equal rows stand in both columns and are counted on the left alone, so each counts once. Pad
// rows add nothing, and replacing 3 paragraphs by 1 counts as 3 deletions and 1 insertion.
DiffStats SnapshotDiffService::diffStats(const QList<DiffRow> &left, const QList<DiffRow> &right) {
    DiffStats stats;
    for (const DiffRow &row : right)
        stats.insertions += row.operation == DiffOperation::Insert ? 1 : 0;
    for (const DiffRow &row : left) {
        stats.deletions += row.operation == DiffOperation::Delete ? 1 : 0;
        stats.unchanged += row.operation == DiffOperation::Equal ? 1 : 0;
    }
    return stats;
}

} // namespace larkspan
