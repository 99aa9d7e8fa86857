/*
 * Turns word counts, targets and goals into the rich-text segments of the status bar. statusTexts
 * drives the work: it counts the manuscript once, climbs from the current node through the parent
 * ids, builds one segment per level with wordCountPart and hands the same manuscript count to
 * todayWordsText, which measures it against the day's baseline. A target or goal of 0 or less
 * selects the plain form without percentage or colour. The object holds references to its
 * services, which must outlive it, and otherwise only the manuscript id, so each call reads the
 * figures afresh. A failed read of a chapter target counts as no target, while a failed write
 * reaches the caller.
 */
#include "services/planning/wordtargetservice.h"

#include "database/dbhandler.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/planning/writingsessionservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/htmlentities.h"
#include "utils/ids.h"
#include "utils/textrules.h"

#include <QStringList>
#include <cmath>

namespace larkspan {

namespace {

// A setting read as an integer; anything unreadable is 0.
qint64 settingAsInteger(const OrderedJson &value) {
    // The types are tested before each get, because asking the JSON value for a type it does not
    // hold would throw.
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // Only a value inside qint64's range converts; 1e300 in a
        // hand-edited file reads as unreadable.
        const double v = value.get<double>();
        // The upper bound is 2^63 and is excluded, since the largest qint64 is one less; NaN fails
        // both comparisons and also gives 0. The cast drops the fraction, so 1500.9 becomes 1500.
        return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<qint64>(v) : 0;
    }
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        bool ok = false;
        // The whole trimmed text has to be an integer: " 500 " gives 500, while "500 words" and
        // "12.5" give 0.
        const qint64 parsed = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : 0;
    }
    return 0;
}

QString colouredSpan(const QString &colour, const QString &text) {
    // Both placeholders are filled by one arg call, so a percent sign inside the text is not taken
    // for a placeholder. The text goes in unescaped because it already carries &nbsp; entities.
    return QStringLiteral("<span style=\"color:%1;\">%2</span>").arg(colour, text);
}

} // namespace

WordTargetService::WordTargetService(DBHandler &dbHandler, QueryService &queryService,
                                     SettingsService &settingsService, WritingSessionService &writingSessionService,
                                     const QString &manuscriptId)
    : m_dbHandler(dbHandler), m_queryService(queryService), m_settingsService(settingsService),
      m_writingSessionService(writingSessionService), m_manuscriptId(manuscriptId) {}

QString WordTargetService::formatCount(qint64 count) {
    // Grouping works on the digits alone and the sign is put back at the end; otherwise "-123"
    // would count as four characters and become "-,123".
    QString digits = QString::number(count < 0 ? -count : count);
    // Commas go in from the right, so an insertion never shifts the positions still to come:
    // 1234567 becomes "1234,567" at index 4, then "1,234,567" at index 1. Stopping above 0 keeps
    // "123" free of a leading comma.
    for (int i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return count < 0 ? QLatin1Char('-') + digits : digits;
}

QString WordTargetService::formatPercent(double percent) { return formatFixed(percent, 0); }

QString WordTargetService::targetColour(qint64 count, qint64 target) {
    if (count >= target)
        return COLOUR_REACHED;
    // With a target of 1000, a count of 800 is near and 799 is far. The caller passes a target
    // above 0; with 0, any count from 0 up would read as reached.
    if (static_cast<double>(count) >= static_cast<double>(target) * 0.8)
        return COLOUR_NEAR;
    return COLOUR_FAR;
}

QString WordTargetService::wordCountPart(const QString &label, qint64 count, qint64 target) {
    // This test also keeps the division below from meeting a zero target.
    if (target <= 0)
        return label + QStringLiteral(": ") + formatCount(count) +
               (count == 1 ? QStringLiteral(" word") : QStringLiteral(" words"));
    // The percentage is not capped, so 1500 of 1000 words shows 150%. Converting before dividing
    // keeps the fraction that integer division would lose.
    const double percent = static_cast<double>(count) / static_cast<double>(target) * 100.0;
    const QString text = label + QStringLiteral(": ") + formatCount(count) + QStringLiteral("&nbsp;/&nbsp;") +
                         formatCount(target) + QStringLiteral(" words (") + formatPercent(percent) +
                         QStringLiteral("%)");
    return colouredSpan(targetColour(count, target), text);
}

QString WordTargetService::todayWordsPart(qint64 delta, qint64 goal) {
    // formatCount supplies the minus but no plus, so the plus is added here; an unchanged count
    // shows as "+0".
    const QString shown = delta >= 0 ? QLatin1Char('+') + formatCount(delta) : formatCount(delta);
    if (goal <= 0)
        return QStringLiteral("Today: ") + shown +
               (qAbs(delta) == 1 ? QStringLiteral(" word") : QStringLiteral(" words"));
    // A day of net cutting gives a negative percentage: -50 against a goal of 500 is -10%, in the
    // far colour. 250 of 500 is 50% and also far, since the near colour starts at 400.
    const double percent = static_cast<double>(delta) / static_cast<double>(goal) * 100.0;
    const QString text = QStringLiteral("Today: ") + shown + QStringLiteral("&nbsp;/&nbsp;") + formatCount(goal) +
                         QStringLiteral(" words (") + formatPercent(percent) + QStringLiteral("%)");
    return colouredSpan(targetColour(delta, goal), text);
}

int WordTargetService::getChapterTarget(const QString &chapterId) {
    try {
        const QVariant value =
            m_dbHandler
                .execute(QStringLiteral("SELECT value FROM chapter_settings WHERE chapter_id = ? AND key = "
                                        "'target_word_count'"),
                         {chapterId})
                .scalar();
        // A chapter without a stored row and one with a NULL value both count as having no target.
        if (!value.isValid() || value.isNull())
            return 0;
        bool ok = false;
        const int target = value.toString().trimmed().toInt(&ok);
        return ok ? target : 0;
    } catch (const LarkspanError &error) {
        // A chapter without a readable target shows no target.
        logError(QStringLiteral("Reading the chapter's word target"), error);
        return 0;
    }
}

void WordTargetService::setChapterTarget(const QString &chapterId, int target) {
    // The upsert keeps one row per chapter and key, which needs a unique constraint on that pair.
    // The new id is used only on a first insert; a later change replaces the value and leaves the
    // row's id alone.
    m_dbHandler.execute(QStringLiteral("INSERT INTO chapter_settings (id, chapter_id, key, value) VALUES (?, ?, "
                                       "'target_word_count', ?) ON CONFLICT (chapter_id, key) DO UPDATE SET value = "
                                       "excluded.value"),
                        {newUuid(), chapterId, QString::number(target)});
}

int WordTargetService::manuscriptTarget() const {
    return static_cast<int>(settingAsInteger(m_settingsService.get(QStringLiteral("target_word_count"))));
}

void WordTargetService::setManuscriptTarget(int target) {
    m_settingsService.setManuscript(QStringLiteral("target_word_count"), target);
}

int WordTargetService::dailyGoal() const {
    // The null JSON fallback goes through settingAsInteger as 0, so an unset goal selects the
    // label without a goal.
    return static_cast<int>(settingAsInteger(m_settingsService.valueOr(QStringLiteral("daily_word_goal"), OrderedJson())));
}

QString WordTargetService::specialChaptersSegment() {
    // A single chapter anchored as 'normal' is enough to suppress the hint; it is meant for a
    // manuscript made up of special chapters alone.
    const bool hasNormal =
        m_dbHandler
            .execute(QStringLiteral("SELECT EXISTS (SELECT 1 FROM chapters WHERE manuscript_id = ? AND "
                                    "chapter_anchor = 'normal')"),
                     {m_manuscriptId})
            .scalar()
            .toInt() != 0;
    if (hasNormal)
        return {};
    QStringList names;
    // Front chapters come first and the remaining anchors last, each group by position. Titles are
    // escaped because the segment ends up in rich text, where a "<" in a title would be read as
    // markup.
    for (const Row &row :
         m_dbHandler
             .execute(QStringLiteral("SELECT title FROM chapters WHERE manuscript_id = ? AND special_type IS NOT NULL "
                                     "ORDER BY CASE chapter_anchor WHEN 'front' THEN 0 WHEN 'normal' THEN 1 ELSE 2 "
                                     "END, position"),
                      {m_manuscriptId})
             .fetchAll())
        names << htmlEscape(row.value(0).toString());
    if (names.isEmpty())
        return {};
    return QStringLiteral("Special chapters: ") + names.join(QStringLiteral(", ")) + QStringLiteral(" (edit in tree)");
}

WordTargetService::StatusTexts WordTargetService::statusTexts(const std::optional<NodeType> &nodeType,
                                                              const std::optional<QString> &nodeId) {
    if (m_manuscriptId.isEmpty() || !nodeType || !nodeId || nodeId->isEmpty())
        return {};
    try {
        const QString &ms = m_manuscriptId;
        // This count serves both labels, so the manuscript segment and today's delta cannot
        // disagree within one call.
        const qint64 manuscriptCount = m_queryService.getWordCount({NodeType::MANUSCRIPT, ms});
        QStringList parts{wordCountPart(QStringLiteral("Manuscript"), manuscriptCount, manuscriptTarget())};

        // Table and column names come from the fixed level table.
        const auto parentOf = [&](NodeType type, const QString &id) -> std::optional<QString> {
            // SQL parameters can stand for values but not for identifiers, so the names are
            // substituted into the text and only the id is bound.
            const NodeLevel &level = nodeLevel(type);
            const QVariant value =
                m_dbHandler
                    .execute(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(level.parentColumn, level.table), {id})
                    .scalar();
            if (!value.isValid() || value.isNull())
                return std::nullopt;
            return value.toString();
        };
        const auto chapterPart = [&](const std::optional<QString> &chapterId) {
            // A missing parent still yields a segment, with 0 words, so the row of levels keeps
            // its shape.
            if (!chapterId)
                return wordCountPart(QStringLiteral("Chapter"), 0);
            return wordCountPart(QStringLiteral("Chapter"), m_queryService.getWordCount({NodeType::CHAPTER, *chapterId}),
                                 getChapterTarget(*chapterId));
        };
        const auto scenePart = [&](const std::optional<QString> &sceneId) {
            // Scenes and sections pass no target, so their segments are always the plain form.
            return wordCountPart(QStringLiteral("Scene"),
                                 sceneId ? m_queryService.getWordCount({NodeType::SCENE, *sceneId}) : 0);
        };

        switch (*nodeType) {
        case NodeType::SECTION: {
            // A section reaches its chapter in two steps, section to scene and scene to chapter;
            // if the first finds nothing, the second is skipped.
            const auto sceneId = parentOf(NodeType::SECTION, *nodeId);
            const auto chapterId = sceneId ? parentOf(NodeType::SCENE, *sceneId) : std::nullopt;
            parts << chapterPart(chapterId) << scenePart(sceneId)
                  << wordCountPart(QStringLiteral("Section"), m_queryService.getWordCount({NodeType::SECTION, *nodeId}));
            break;
        }
        case NodeType::SCENE:
            parts << chapterPart(parentOf(NodeType::SCENE, *nodeId)) << scenePart(*nodeId);
            break;
        case NodeType::CHAPTER:
            parts << chapterPart(*nodeId);
            break;
        case NodeType::MANUSCRIPT: {
            // At manuscript level there is no lower count to show, so the special chapters' names
            // may take that place.
            const QString special = specialChaptersSegment();
            if (!special.isEmpty())
                parts << special;
            break;
        }
        }
        return {parts.join(SEGMENT_SEPARATOR), todayWordsText(manuscriptCount)};
    } catch (const LarkspanError &error) {
        // One failed count discards the segments already built and empties both labels. A failed
        // chapter target does not get this far, because getChapterTarget handles it itself.
        ignoreError(error, "the status bar then shows nothing rather than stale or wrong counts; nothing stored is touched");
        return {};
    }
}

QString WordTargetService::todayWordsText(qint64 manuscriptCount) {
    if (m_manuscriptId.isEmpty())
        return {};
    const qint64 baseline = m_writingSessionService.getDailyBaseline(m_manuscriptId);
    // Only a negative baseline means there is none; 0 is a real one, from a day that began with an
    // empty manuscript. With a baseline of 12000 and a count of 12350 the label shows +350.
    if (baseline < 0)
        return {};
    return todayWordsPart(manuscriptCount - baseline, dailyGoal());
}

} // namespace larkspan
