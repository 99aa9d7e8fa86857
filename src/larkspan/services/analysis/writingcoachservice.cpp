/*
 * Turns what the report, query, settings, style and session services know about a manuscript into
 * a list of short insight cards for its writer. The entry method calls one method per card in a
 * fixed order; a card method reads its source, compares the figures with its limits and returns a
 * single card with a status, a headline and advice. Errors are caught close to the read and become
 * a failure card, so one unreadable source leaves the other cards standing; the daily goal setting
 * is the exception, and its error reaches the caller. No card depends on the result of another,
 * and nothing is written to the store here. The style card reports the latest findings the style
 * service holds and does not start a check.
 */
#include "services/analysis/writingcoachservice.h"

#include "database/dbhandler.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/planning/writingsessionservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/nodereferenceservice.h"
#include "utils/errorlog.h"
#include "utils/errors.h"
#include "utils/textrules.h"

#include <algorithm>

namespace larkspan {

namespace {

const QString DASH = QStringLiteral("\u2014");
const QString ARROW = QStringLiteral("\u2192");
const QString ELLIPSIS = QStringLiteral("\u2026");
const QString TIMES = QStringLiteral("\u00d7");

// Gives headlines their common shape, a claim and then its figures, with one space on both sides
// of the dash.
QString dashed(const QString &before, const QString &after) { return before + QLatin1Char(' ') + DASH + QLatin1Char(' ') + after; }

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

// The first `shown` names, joined by ", ", then " and N more" for the rest.
QString nameList(const QStringList &names, int shown, bool quote = true) {
    // With five names and `shown` at 3 the result is "A", "B", "C" and 2 more. A list no longer
    // than `shown` gets no suffix, and an empty list gives an empty string, so callers test for
    // emptiness first.
    QStringList first;
    for (qsizetype i = 0; i < names.size() && i < shown; ++i)
        first.append(quote ? quoted(names.at(i)) : names.at(i));
    QString text = first.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

// Only a count of exactly 1 takes the singular, so zero reads as "0 sessions".
QString plural(qint64 count, const QString &singular, const QString &pluralForm) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : pluralForm);
}

// Cards that have no matching report section leave `shownIn` out, and it stays empty.
InsightCard card(const QString &category, Severity status, const QString &headline, const QString &detail,
                 std::optional<ReportSection> shownIn = std::nullopt) {
    return {category, status, headline, detail, std::move(shownIn), false};
}

// FAILED is kept for cards whose source could not be read. What a card finds out about the
// manuscript goes no higher than WARNING, even when the source itself speaks of errors, as the
// style and data quality cards do.
constexpr Severity OK = Severity::Ok;
constexpr Severity WARNING = Severity::Warning;
constexpr Severity FAILED = Severity::Error;

// A card whose source could not be read: it says so, in the colour of a
// failure, and the cause goes to the log.
InsightCard failed(const std::exception &error, const QString &category, const QString &headline, const QString &detail,
                   std::optional<ReportSection> shownIn = std::nullopt) {
    logError(QStringLiteral("Writing coach: ") + category, error);
    return card(category, FAILED, headline, detail, std::move(shownIn));
}

// A setting read as a whole number as the coach reads it: empty is 0, a
// number is cut towards zero, digits written as text are read; anything
// else is refused.
qint64 wholeNumberSetting(SettingsService &settings, const QString &key) {
    // The tests go from one JSON type to the next, and a value that passes its type test but
    // cannot be converted falls through to the throw at the end.
    const OrderedJson value = settings.get(key);
    if (value.is_null())
        return 0;
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Converting a double outside the range of a 64-bit integer is undefined in C++, so the
        // bounds stay just inside 2^63, about 9.22e18. NaN fails both comparisons and is refused
        // as well. Within the bounds 1500.9 becomes 1500 and -2.7 becomes -2.
        if (v >= -9.2e18 && v <= 9.2e18)
            return qint64(v);
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        if (text.isEmpty())
            return 0;
        bool ok = false;
        // The whole text has to be a number: "1500" is read, while "1500.5" and "1,500" leave `ok`
        // false and are refused.
        const qint64 parsed = text.toLongLong(&ok);
        if (ok)
            return parsed;
    }
    // Lists, objects, doubles out of range and text that is not a whole number end here. The word
    // target card catches this and shows a failure card; the daily goal card lets it pass to the
    // caller of the analysis.
    throw InvalidValue(QStringLiteral("The setting %1 is not a whole number.").arg(key));
}

// A missing text and one of nothing but white space both come out empty, so callers need a single
// isEmpty test for "not filled in".
QString blankOr(const std::optional<QString> &text) { return text ? stripSpace(*text) : QString(); }

} // namespace

// The style check, reference and writing session sources are pointers that may be null, and they
// are tested before use; the session pointer is tested only in analyse, not in the cards that use
// it. The remaining sources are used without a test.
WritingCoachService::WritingCoachService(Sources sources) : m(std::move(sources)) {}

// Without a chapter id the cards cover the whole manuscript. With one, the readability, sentence,
// phrase, coverage, merge token, word target and description cards narrow to that chapter, while
// the others take no scope and keep looking at the whole book. The order of the calls is the order
// of the returned list: 15 cards, or 13 without a writing session service.
QList<InsightCard> WritingCoachService::analyse(const std::optional<QString> &chapterId) {
    QList<InsightCard> cards;
    cards.append(readabilityCard(chapterId));
    cards.append(sentenceBalanceCard(chapterId));
    cards.append(repeatedPhrasesCard(chapterId));
    cards.append(entityCoverageCard(chapterId));
    cards.append(mergeTokenAdoptionCard(chapterId));
    cards.append(dataQualityCard());
    cards.append(nodeReferencesCard());
    cards.append(wordTargetCard(chapterId));
    cards.append(styleCheckCard());
    // The daily goal card uses the session service without testing it, so this guard has to stay
    // in front of the call. A missing service leaves the card out rather than showing a failure.
    if (m.writingSessions)
        cards.append(dailyGoalCard());
    cards.append(chapterBalanceCard());
    cards.append(emptyStubsCard());
    // Needs the same guard as the daily goal card, because the session history is read straight
    // through the pointer.
    if (m.writingSessions)
        cards.append(velocityTrendCard());
    cards.append(manuscriptSynopsisCard());
    cards.append(nodeDescriptionsCard(chapterId));
    return cards;
}

// Tests reading ease and grade level separately; either one outside its limit is enough for a
// warning, and both reasons are listed when both fail.
InsightCard WritingCoachService::readabilityCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Readability");
    const ReportSection shownIn = ReportSection::StatisticsReadability;
    ReadingLevel level;
    try {
        level = m.report.getReadingLevelMetrics(scope);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to compute readability"),
                    QStringLiteral("The manuscript's prose could not be read."), shownIn);
    }
    // Either figure may be absent. One missing value is treated like no content at all, which also
    // guarantees that the two dereferences below have a value.
    if (!level.fleschEase || !level.fleschKincaidGrade)
        return card(category, OK, QStringLiteral("Not enough content to analyse"),
                    QStringLiteral("Add some prose to see readability metrics."), shownIn);
    const double ease = *level.fleschEase;
    const double grade = *level.fleschKincaidGrade;
    // An empty label is replaced by a dash, so the brackets in the headline are not left blank.
    const QString label = level.fleschEaseLabel.isEmpty() ? DASH : level.fleschEaseLabel;
    QStringList reasons;
    // Both comparisons are strict, so a text sitting exactly on a limit still passes.
    if (ease < FLESCH_EASE_MIN)
        reasons.append(QStringLiteral("reading ease is low (") + formatFixed(ease, 1) + QLatin1Char(' ') + DASH +
                       QLatin1Char(' ') + label + QLatin1Char(')'));
    if (grade > FLESCH_GRADE_MAX)
        reasons.append(QStringLiteral("reading level is high (Grade ") + formatFixed(grade, 1) + QLatin1Char(')'));
    if (!reasons.isEmpty())
        return card(category, WARNING, dashed(QStringLiteral("Text may be difficult to read"), reasons.join("; ")),
                    QStringLiteral("Consider shorter sentences and simpler vocabulary to improve accessibility."), shownIn);
    return card(category, OK,
                dashed(QStringLiteral("Readability looks good"), QStringLiteral("Flesch Ease ") + formatFixed(ease, 1) +
                                                                     QStringLiteral(" (") + label +
                                                                     QStringLiteral("), Grade ") + formatFixed(grade, 1)),
                QStringLiteral("Your prose is at an accessible reading level."), shownIn);
}

// Takes the totals the report gives for the requested scope and judges only the shares of short
// and long sentences; the medium count is shown but raises no warning of its own.
InsightCard WritingCoachService::sentenceBalanceCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Sentence Balance");
    const ReportSection shownIn = ReportSection::SentenceBreakdown;
    SentenceStats stats;
    try {
        stats = m.report.getSentenceBreakdownReport(scope).manuscript;
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to compute sentence breakdown"),
                    QStringLiteral("The manuscript's prose could not be read."), shownIn);
    }
    const int total = stats.totalSentences;
    // Has to come before the percentages, which divide by this total.
    if (total == 0)
        return card(category, OK, QStringLiteral("Not enough content to analyse"),
                    QStringLiteral("Add some prose to see sentence-length analysis."), shownIn);
    // The division is done in double to keep the fraction: 13 long sentences of 40 give 32.5, not
    // 32.
    const double shortPct = double(stats.shortCount) * 100.0 / double(total);
    const double longPct = double(stats.longCount) * 100.0 / double(total);
    QStringList reasons;
    // The unrounded share is compared but printed without decimals, so a share slightly above a
    // whole-number limit can be printed as the limit itself. The 20 and 12 words named in the
    // reasons are fixed text; the counts come from the report, so its length classes and these
    // sentences have to change together.
    if (longPct > LONG_SENTENCE_PCT_MAX)
        reasons.append(formatFixed(longPct, 0) + QStringLiteral("% of sentences exceed 20 words"));
    if (shortPct > SHORT_SENTENCE_PCT_MAX)
        reasons.append(formatFixed(shortPct, 0) + QStringLiteral("% of sentences are 12 words or fewer"));
    if (!reasons.isEmpty())
        return card(category, WARNING, dashed(QStringLiteral("Sentence lengths are unbalanced"), reasons.join("; ")),
                    QStringLiteral("Distribution: %1 short, %2 medium, %3 long (of %4 total).")
                        .arg(stats.shortCount)
                        .arg(stats.mediumCount)
                        .arg(stats.longCount)
                        .arg(total),
                    shownIn);
    return card(category, OK, QStringLiteral("Sentence lengths are well-balanced"),
                QStringLiteral("%1 short, %2 medium, %3 long sentences across %4 total.")
                    .arg(stats.shortCount)
                    .arg(stats.mediumCount)
                    .arg(stats.longCount)
                    .arg(total),
                shownIn);
}

// Asks for the three most frequent phrases in the scope. There is no limit to cross: a single
// repeated phrase already gives a warning.
InsightCard WritingCoachService::repeatedPhrasesCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Repeated Phrases");
    const ReportSection shownIn = ReportSection::RepeatedPhrases;
    RepeatedPhrases phrases;
    try {
        // The phrase length is the report service's default, while the text for an empty result
        // says "3-word". Changing that constant means changing the text too.
        phrases = m.report.getTopRepeatedPhrases(3, ReportService::DEFAULT_PHRASE_NGRAM_SIZE, scope);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to analyse phrases"),
                      QStringLiteral("The manuscript's prose could not be read."),
                    shownIn);
    }
    if (phrases.rows.isEmpty())
        return card(category, OK, QStringLiteral("No repeated phrases detected"),
                    QStringLiteral("No 3-word phrases appear more than once in this scope."), shownIn);
    QStringList examples;
    // The count is filled in before the phrase is joined on, so a "%1" inside the author's own
    // prose is not taken for a placeholder. A row reads like "out of the" (4×).
    for (const RepeatedPhrase &row : phrases.rows)
        examples.append(quoted(row.phrase) + QStringLiteral(" (%1").arg(row.count) + TIMES + QLatin1Char(')'));
    return card(category, WARNING,
                // All the repeated phrases are counted; the three most frequent are named.
                dashed(QStringLiteral("Repeated phrases found"),
                       plural(phrases.repeatedCount, QStringLiteral("phrase"), QStringLiteral("phrases")) +
                           QStringLiteral(" used multiple times")),
                QStringLiteral("Most frequent: ") + examples.join(QStringLiteral("; ")) +
                    QStringLiteral(". Consider varying your phrasing."),
                shownIn);
}

// Reports the entities that the usage report marks as unused in the scope. One unused entity is
// enough for a warning.
InsightCard WritingCoachService::entityCoverageCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Entity Coverage");
    const ReportSection shownIn = ReportSection::EntityUsage;
    QList<EntityUsageSection> sections;
    try {
        sections = m.report.getEntityUsageReport(scope);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check entity coverage"),
                    QStringLiteral("Entity usage data is unavailable."), shownIn);
    }
    int total = 0, unused = 0;
    QStringList unusedNames;
    // The figures are summed from the section counters, but the names are gathered from the rows.
    // The detail line combines the two, so it relies on a section's unused count matching its rows
    // marked as unused.
    for (const EntityUsageSection &section : sections) {
        total += section.totalCount;
        unused += section.unusedCount;
        for (const EntityUsageRow &row : section.entities)
            if (!row.isUsed)
                unusedNames.append(row.entity.primaryName);
    }
    // An empty entity list would also satisfy the "none unused" test below, so it is handled first
    // and gets its own advice.
    if (total == 0)
        return card(category, OK, QStringLiteral("No entities defined yet"),
                    QStringLiteral("Add characters, locations, or items to track their usage in your manuscript."), shownIn);
    if (unused == 0)
        return card(category, OK, QStringLiteral("All %1 entities appear in the manuscript").arg(total),
                    QStringLiteral("Every defined entity has at least one keyword match in your prose."), shownIn);
    // Lists up to five names, without quotes. With eight unused entities the text names five and
    // ends in " and 3 more".
    QString names = unusedNames.mid(0, 5).join(QStringLiteral(", "));
    if (unused > 5)
        names += QStringLiteral(" and %1 more").arg(unused - 5);
    return card(category, WARNING,
                QString::number(unused) + QStringLiteral(" unused ") +
                    (unused == 1 ? QStringLiteral("entity") : QStringLiteral("entities")) + QStringLiteral(" in this scope"),
                QStringLiteral("Not found in prose: ") + names + QStringLiteral(". Add mentions or remove these entities."),
                shownIn);
}

// Compares how entities are mentioned: through merge tokens, or by name matching alone. It reads
// the same usage report as the coverage card, but counts row by row because it needs the token
// flag of the single entity.
InsightCard WritingCoachService::mergeTokenAdoptionCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Merge Token Adoption");
    const ReportSection shownIn = ReportSection::EntityUsage;
    QList<EntityUsageSection> sections;
    try {
        sections = m.report.getEntityUsageReport(scope);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check merge token usage"),
                    QStringLiteral("Entity data is unavailable."), shownIn);
    }
    int entities = 0, tokenReferenced = 0, used = 0;
    QStringList nameOnly;
    for (const EntityUsageSection &section : sections) {
        for (const EntityUsageRow &row : section.entities) {
            ++entities;
            tokenReferenced += row.tokenReferenced ? 1 : 0;
            used += row.isUsed ? 1 : 0;
            if (row.isUsed && !row.tokenReferenced)
                nameOnly.append(row.entity.primaryName);
        }
    }
    // With 6 used entities, 4 of them referenced by token, 2 rely on their names. This equals the
    // length of `nameOnly` as long as an entity referenced by token is also marked as used; the
    // headline's "4 of 6" rests on the same relation.
    const int keywordOnly = used - tokenReferenced;
    if (entities == 0)
        return card(category, OK, QStringLiteral("No entities defined yet"),
                    QStringLiteral("Once entities are added, reference them in prose using <<entity:key>> tokens."), shownIn);
    // One token anywhere in the scope leads to the "in use" headline. The status then depends on
    // the entities matched by name only: none gives OK, one or more gives a warning that names up
    // to three of them.
    if (tokenReferenced > 0) {
        const QString headline =
            dashed(QStringLiteral("Merge tokens in use"),
                   QStringLiteral("%1 of %2 referenced entities use tokens").arg(tokenReferenced).arg(used));
        if (keywordOnly == 0)
            return card(category, OK, headline,
                        QStringLiteral("All %1 referenced entities use merge tokens (<<selector:field>>).").arg(used), shownIn);
        return card(category, WARNING, headline,
                    QStringLiteral("%1 of %2 referenced entities use merge tokens. ").arg(tokenReferenced).arg(used) +
                        QString::number(keywordOnly) +
                        (keywordOnly == 1 ? QStringLiteral(" relies") : QStringLiteral(" rely")) +
                        QStringLiteral(" on name matching only: ") + nameList(nameOnly, 3) + QLatin1Char('.'),
                    shownIn);
    }
    // Reached when entities exist but none is referenced by token, whether or not their names
    // occur in the prose. The number shown is therefore the defined entities, not the used ones.
    return card(category, WARNING, QStringLiteral("No merge tokens found in prose"),
                QString::number(entities) + (entities == 1 ? QStringLiteral(" entity") : QStringLiteral(" entities")) +
                    QStringLiteral(" defined but no <<entity:key>> tokens appear in your content. Merge tokens allow "
                                   "entity data to flow into exports."),
                shownIn);
}

// Condenses the completeness report to its summary. The report is asked for without a scope, so
// choosing a chapter does not change this card.
InsightCard WritingCoachService::dataQualityCard() {
    const QString category = QStringLiteral("Entity Data Quality");
    const ReportSection shownIn = ReportSection::DataQuality;
    CompletenessSummary summary;
    try {
        summary = m.report.getEntityCompletenessReport().summary;
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check entity data quality"),
                    QStringLiteral("Data quality report is unavailable."), shownIn);
    }
    if (summary.totalEntities == 0)
        return card(category, OK, QStringLiteral("No entities to check"),
                    QStringLiteral("Add entities to see data quality findings."), shownIn);
    // Only errors and warnings count here. If the report has found something of another kind, the
    // card still says the profiles look complete.
    if (summary.errorCount == 0 && summary.warningCount == 0)
        return card(category, OK, QStringLiteral("All %1 entity profiles look complete").arg(summary.totalEntities),
                    QStringLiteral("No errors or warnings found in entity data."), shownIn);
    QStringList parts;
    if (summary.errorCount > 0)
        parts.append(plural(summary.errorCount, QStringLiteral("error"), QStringLiteral("errors")));
    if (summary.warningCount > 0)
        parts.append(plural(summary.warningCount, QStringLiteral("warning"), QStringLiteral("warnings")));
    // Profile errors also produce a WARNING card. The counts of errors and warnings are kept apart
    // in the headline, for example "2 errors, 1 warning", and a count of zero is left out.
    return card(category, WARNING, dashed(QStringLiteral("Entity profile issues found"), parts.join(QStringLiteral(", "))),
                QStringLiteral("Incomplete profiles may affect entity matching and exports."), shownIn);
}

// Runs the reference audit over the whole manuscript and reports the references whose node is
// missing.
InsightCard WritingCoachService::nodeReferencesCard() {
    const QString category = QStringLiteral("Reference Integrity");
    // The audit service is optional. Its absence is neither a finding nor a failure, so the card
    // stays OK and the null pointer is not used.
    if (!m.references)
        return card(category, OK, QStringLiteral("Reference check unavailable"),
                    QStringLiteral("Node reference auditing is not available in this context."));
    QList<NodeReferenceRecord> references;
    try {
        references = m.references->audit(m.manuscriptId);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check node references"),
                    QStringLiteral("Reference audit could not be run."));
    }
    if (references.isEmpty())
        return card(category, OK, QStringLiteral("No node references to check"),
                    QStringLiteral("No entity introduction, exit, or signature nodes are set."));
    // One name is added per missing reference, without removing repeats. The headline therefore
    // counts references, not entities, and an entity with two broken references is counted, and
    // can be named, twice.
    QStringList missing;
    for (const NodeReferenceRecord &reference : references)
        if (reference.missing)
            missing.append(reference.entityName);
    if (missing.isEmpty())
        return card(category, OK, QStringLiteral("All %1 node references resolve").arg(references.size()),
                    QStringLiteral("Every entity introduction, exit, and signature node still exists."));
    return card(category, WARNING,
                plural(missing.size(), QStringLiteral("broken node reference"), QStringLiteral("broken node references")) +
                    QStringLiteral(" found"),
                QStringLiteral("Entity references point to deleted nodes: ") + nameList(missing, 3) +
                    QStringLiteral(". Run Writing Tools ") + ARROW +
                    QStringLiteral(" Audit Node References to review and clear them."));
}

// Compares the word count of the scope with its target. The two scopes keep their target in
// different places, a row per chapter or a setting for the manuscript, and share the same messages
// through `scopeLabel`.
InsightCard WritingCoachService::wordTargetCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Word Target");
    const QString scopeLabel = scope ? QStringLiteral("chapter") : QStringLiteral("manuscript");
    qint64 current = 0, target = 0;
    try {
        if (scope) {
            current = m.query.getWordCount({NodeType::CHAPTER, *scope});
            const QVariant stored = m.db.execute(QStringLiteral("SELECT value FROM chapter_settings WHERE chapter_id = ? "
                                                                "AND key = 'target_word_count'"),
                                                 {*scope})
                                        .scalar();
            bool ok = false;
            // A chapter target that does not parse as a whole number is taken as 0 and so reads as
            // "no target". The manuscript branch is stricter: there such a value throws and the
            // card shows a failure.
            target = textOf(stored).trimmed().toLongLong(&ok);
            if (!ok)
                target = 0;
        } else {
            current = m.query.getWordCount({NodeType::MANUSCRIPT, m.manuscriptId});
            target = wholeNumberSetting(m.settings, QStringLiteral("target_word_count"));
        }
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to read word count"), QStringLiteral("Word count data is unavailable."));
    }
    // Treats zero and negative targets as not set, and keeps the percentage below from dividing by
    // zero.
    if (target <= 0)
        return card(category, OK, QStringLiteral("No word count target set for this ") + scopeLabel,
                    QStringLiteral("Currently at ") + groupThousands(current) + QStringLiteral(" words. Right-click the ") +
                        scopeLabel + QStringLiteral(" node to set a target."));
    // With 42,000 of 50,000 words this is 84, which counts as on track, and 8,000 words remain.
    // The limits are tested on the unrounded value, so 796 of 1,000 words is 79.6 and stays below
    // target although the headline prints 80%.
    const double pct = double(current) * 100.0 / double(target);
    const qint64 remaining = target - current;
    const QString scopeTitle = capitalizeFirst(scopeLabel);
    const QString figures = groupThousands(current) + QStringLiteral(" of ") + groupThousands(target) +
                            QStringLiteral(" words (") + formatFixed(pct, 0) + QStringLiteral("%)");
    // The highest limit is tested first, since a reached target would also pass the test for 80.
    // The remaining words are shown only in the two later cases, where the number is above zero.
    if (pct >= 100.0)
        return card(category, OK, dashed(scopeTitle + QStringLiteral(" target reached"), figures),
                    QStringLiteral("You have met or exceeded the ") + scopeLabel + QStringLiteral(" word target."));
    if (pct >= 80.0)
        return card(category, OK, dashed(scopeTitle + QStringLiteral(" on track"), figures),
                    groupThousands(remaining) + QStringLiteral(" words to go to reach the ") + scopeLabel +
                        QStringLiteral(" target."));
    return card(category, WARNING, dashed(scopeTitle + QStringLiteral(" below target"), figures),
                groupThousands(remaining) + QStringLiteral(" words remaining to reach the ") + scopeLabel +
                    QStringLiteral(" target."));
}

// Summarises the latest style findings held for this manuscript. The inner function is called at
// once, so whichever card it returns passes through the one place that sets the style link.
InsightCard WritingCoachService::styleCheckCard() {
    InsightCard result = [this] {
        const QString category = QStringLiteral("Style Check");
        const InsightCard nothing = card(category, OK, QStringLiteral("No style issues found"),
                                         QStringLiteral("The last style check found nothing to flag."));
        // Without a style service there is nothing to ask, and the reader gets the same hint as
        // for a check that has not been run on this book.
        if (!m.styleCheck)
            return card(category, OK, QStringLiteral("Style check has not been run yet"),
                        QStringLiteral("Open Writing Tools ") + ARROW + QStringLiteral(" Style Check") + ELLIPSIS +
                            QStringLiteral(" to analyse prose style and consistency."));
        // Findings of another manuscript say nothing about this one.
        const std::optional<QList<StyleFinding>> findings = m.styleCheck->lastResultsFor(m.manuscriptId);
        if (!findings && m.styleCheck->lastResults())
            return card(category, OK, QStringLiteral("Style check has not been run yet"),
                        QStringLiteral("Open Writing Tools ") + ARROW + QStringLiteral(" Style Check") + ELLIPSIS +
                            QStringLiteral(" to analyse prose style and consistency."));
        if (!findings || findings->isEmpty())
            return nothing;
        QStringList errors, warnings;
        // Only the category is kept from a finding, sorted by severity. Findings that are Ok are
        // passed over, so a run in which nothing was flagged leaves both lists empty and ends in
        // the OK card.
        for (const StyleFinding &finding : *findings) {
            if (finding.severity == Severity::Error)
                errors.append(finding.category);
            else if (finding.severity == Severity::Warning)
                warnings.append(finding.category);
        }
        // Names two categories and counts the rest: four warnings read as "4 style warning(s) — A,
        // B and 2 more". Both kinds give a WARNING card; the word in the headline is what tells
        // them apart.
        auto summary = [&](const QStringList &categories, const QString &kind) {
            QString text = QStringLiteral("%1 style %2(s) ").arg(categories.size()).arg(kind) + DASH + QLatin1Char(' ') +
                           categories.mid(0, 2).join(QStringLiteral(", "));
            if (categories.size() > 2)
                text += QStringLiteral(" and %1 more").arg(categories.size() - 2);
            return card(category, WARNING, text, QStringLiteral("Open Style Check for the full breakdown and navigation links."));
        };
        // Errors take precedence. With one error and three warnings the card speaks of the one
        // error, and the warnings are seen in the full breakdown.
        if (!errors.isEmpty())
            return summary(errors, QStringLiteral("error"));
        if (!warnings.isEmpty())
            return summary(warnings, QStringLiteral("warning"));
        return nothing;
    }();
    // Set after the choice is made, so the OK cards and the "not run yet" cards carry the link as
    // well.
    result.styleLink = true;
    return result;
}

// Compares the words written today with the daily goal. The goal is a setting and the day's figure
// comes from the session service, for the whole manuscript whatever chapter was chosen.
InsightCard WritingCoachService::dailyGoalCard() {
    const QString category = QStringLiteral("Daily Writing Goal");
    const ReportSection shownIn = ReportSection::WritingSessions;
    // Read outside a guard: a goal that is not a whole number ends the analysis.
    const qint64 goal = wholeNumberSetting(m.settings, QStringLiteral("daily_word_goal"));
    qint64 today = 0;
    try {
        // Read before the goal is tested, so unreadable session data gives a failure card even
        // when no goal is set.
        today = m.writingSessions->getLiveTodayDelta(m.manuscriptId);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to read today's writing"),
                      QStringLiteral("Writing session data is unavailable."), shownIn);
    }
    // Has to stay ahead of the percentage, so that the share is only worked out for a goal above
    // zero.
    if (goal <= 0)
        return card(category, OK, QStringLiteral("No daily writing goal set"),
                    QStringLiteral("Use Writing Tools > Set Daily Writing Goal to set a daily word target."), shownIn);
    // The share the Writing Sessions tab shows too.
    const qint64 pct = WritingSessionService::goalCompletionPercent(today, goal);
    // The day's figure is a difference and is not clamped here. At -200 words against a goal of
    // 500, 700 words remain.
    const qint64 remaining = goal - today;
    const QString figures = groupThousands(today) + QStringLiteral(" of ") + groupThousands(goal) + QStringLiteral(" words");
    const QString share = QStringLiteral(" (") + QString::number(pct) + QStringLiteral("%)");
    // Whether the goal is met is decided on the words, not on the percentage, so the way the share
    // is rounded cannot declare a goal reached too early. From here on `remaining` is at least 1.
    if (today >= goal)
        return card(category, OK, dashed(QStringLiteral("Daily goal reached"), figures + QStringLiteral(" today") + share),
                    QStringLiteral("Well done! You have met today's writing goal."), shownIn);
    if (pct >= 70)
        return card(category, OK, dashed(QStringLiteral("On track for today"), figures + share),
                    groupThousands(remaining) + QStringLiteral(" more words to reach today's goal."), shownIn);
    return card(category, WARNING, dashed(QStringLiteral("Behind on daily goal"), figures + share),
                groupThousands(remaining) + QStringLiteral(" words needed to reach today's goal of ") +
                    groupThousands(goal) + QLatin1Char('.'),
                shownIn);
}

// Compares the longest chapter with the shortest one, leaving out chapters that have too few words
// to be judged. It looks at the chapters of the whole manuscript, even when the analysis was asked
// for one of them.
InsightCard WritingCoachService::chapterBalanceCard() {
    const QString category = QStringLiteral("Chapter Length Balance");
    QList<std::pair<QString, QString>> chapters;
    try {
        chapters = m.report.getChapterList();
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check chapter lengths"), QStringLiteral("Chapter data is unavailable."));
    }
    if (chapters.size() < 2)
        return card(category, OK, QStringLiteral("Not enough chapters to compare"),
                    QStringLiteral("Add more chapters to see a length balance analysis."));
    QList<std::pair<QString, qint64>> counted;
    // One chapter that cannot be counted fails the whole card, because the ratio of a partial list
    // could be missing its shortest or longest chapter.
    for (const auto &[id, title] : chapters) {
        qint64 words = 0;
        try {
            words = m.query.getWordCount({NodeType::CHAPTER, id});
        } catch (const std::exception &error) {
            return failed(error, category, QStringLiteral("Unable to check chapter lengths"),
                          QStringLiteral("Chapter data is unavailable."));
        }
        // Keeps barely started chapters from setting the ratio. As long as the minimum is above
        // zero, it also keeps a chapter of no words out of the division below.
        if (words >= CHAPTER_MIN_WORDS)
            counted.append({title, words});
    }
    // The number of chapters is tested a second time because the filter may have left one or none;
    // the scan below reads the first entry without looking.
    if (counted.size() < 2)
        return card(category, OK, QStringLiteral("Most chapters are still being written"),
                    QStringLiteral("Chapter balance will be assessed once more chapters have meaningful content."));
    qsizetype shortest = 0, longest = 0;
    // Both positions start at the first chapter, and strict comparisons keep the earlier of two
    // equal ones. Counts of 3000, 1200, 4800 and 1200 give the second chapter as shortest, the
    // third as longest and a ratio of 4.0.
    for (qsizetype i = 1; i < counted.size(); ++i) {
        if (counted.at(i).second < counted.at(shortest).second)
            shortest = i;
        if (counted.at(i).second > counted.at(longest).second)
            longest = i;
    }
    const qint64 minCount = counted.at(shortest).second;
    const qint64 maxCount = counted.at(longest).second;
    const double ratio = double(maxCount) / double(minCount);
    if (ratio <= CHAPTER_RATIO_MAX)
        return card(category, OK, QStringLiteral("Chapter lengths are reasonably balanced"),
                    QStringLiteral("Shortest: ") + groupThousands(minCount) + QStringLiteral(" words, longest: ") +
                        groupThousands(maxCount) + QStringLiteral(" words (ratio ") + formatFixed(ratio, 1) + TIMES +
                        QStringLiteral(")."));
    return card(category, WARNING,
                dashed(QStringLiteral("Chapter lengths vary widely"), formatFixed(ratio, 1) + TIMES + QStringLiteral(" difference")),
                QStringLiteral("Shortest: ") + quoted(counted.at(shortest).first) + QStringLiteral(" (") +
                    groupThousands(minCount) + QStringLiteral(" words), longest: ") + quoted(counted.at(longest).first) +
                    QStringLiteral(" (") + groupThousands(maxCount) +
                    QStringLiteral(" words). Consider evening out pacing."));
}

// Lists chapters without prose, and scenes without words inside the chapters that do have prose.
// It works on the whole manuscript. A read that fails at either level ends the card, so a partial
// list is not presented as complete.
InsightCard WritingCoachService::emptyStubsCard() {
    const QString category = QStringLiteral("Empty Content");
    QList<std::pair<QString, QString>> chapters;
    try {
        chapters = m.report.getChapterList();
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check for empty nodes"), QStringLiteral("Chapter data is unavailable."));
    }
    if (chapters.isEmpty())
        return card(category, OK, QStringLiteral("No chapters yet"), QStringLiteral("Add chapters to start writing."));
    QStringList listed;
    for (const auto &[id, title] : chapters) {
        bool blank = false;
        try {
            // Prose made up of white space alone counts as blank.
            blank = stripSpace(m.report.getAllProseText(id)).isEmpty();
        } catch (const std::exception &error) {
            return failed(error, category, QStringLiteral("Unable to check for empty nodes"),
                          QStringLiteral("Chapter data is unavailable."));
        }
        // A blank chapter is listed once under its own title and its scenes are skipped. Otherwise
        // a chapter with four empty scenes would appear as five entries.
        if (blank) {
            listed.append(title);
            continue;
        }
        QList<Row> scenes;
        try {
            // The row id settles the order of scenes that share a position, so the names shown
            // stay the same from one analysis to the next.
            scenes = m.db.execute(QStringLiteral("SELECT id, title FROM scenes WHERE chapter_id = ? ORDER BY position, rowid"),
                                  {id})
                         .rows();
        } catch (const std::exception &error) {
            return failed(error, category, QStringLiteral("Unable to check for empty nodes"),
                          QStringLiteral("Scene data is unavailable."));
        }
        for (const Row &scene : scenes) {
            bool empty = false;
            try {
                // A scene is judged by its word count, where a chapter is judged by its stripped
                // text.
                empty = m.query.getWordCount({NodeType::SCENE, textOf(scene.value(0))}) == 0;
            } catch (const std::exception &error) {
                return failed(error, category, QStringLiteral("Unable to check for empty nodes"),
                              QStringLiteral("Scene data is unavailable."));
            }
            if (empty) {
                const QString sceneTitle = textOf(scene.value(1));
                // The chapter title goes in front because scenes of different chapters may share a
                // title or have none.
                listed.append(title + QStringLiteral(" / ") +
                              (sceneTitle.isEmpty() ? QStringLiteral("Untitled Scene") : sceneTitle));
            }
        }
    }
    if (listed.isEmpty())
        return card(category, OK, QStringLiteral("All chapters and scenes have written content"),
                    QStringLiteral("No empty nodes found across %1 chapter(s).").arg(chapters.size()));
    // Chapters and scenes are counted together as nodes: one blank chapter and two empty scenes
    // elsewhere give "3 nodes".
    return card(category, WARNING,
                plural(listed.size(), QStringLiteral("node"), QStringLiteral("nodes")) +
                    QStringLiteral(" with no written content"),
                QStringLiteral("Empty: ") + nameList(listed, 3) + QStringLiteral(". These may be unwritten stubs."));
}

// Compares the mean of the three latest sessions with that of the three before them. It needs
// three sessions to show an average and six to speak of a trend.
InsightCard WritingCoachService::velocityTrendCard() {
    const QString category = QStringLiteral("Writing Velocity");
    const ReportSection shownIn = ReportSection::WritingSessions;
    QList<WritingSessionRecord> history;
    try {
        history = m.writingSessions->getHistory(m.manuscriptId);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to read session history"),
                    QStringLiteral("Writing session data is unavailable."), shownIn);
    }
    const qsizetype count = history.size();
    if (count < 3)
        return card(category, OK, QStringLiteral("Not enough sessions to show a trend yet"),
                    plural(count, QStringLiteral("session"), QStringLiteral("sessions")) +
                        QStringLiteral(" recorded so far ") + DASH + QStringLiteral(" keep writing!"),
                    shownIn);
    // Averages three sessions starting at `from`. The caller has to know that `from` + 3 sessions
    // exist, hence the tests for 3 and 6 around the calls. Position 0 is taken as the latest
    // session, so the card relies on the history being ordered newest first.
    auto mean = [&history](qsizetype from) {
        double sum = 0.0;
        for (qsizetype i = from; i < from + 3; ++i)
            sum += double(history.at(i).delta);
        return sum / 3.0;
    };
    // Rounds for display only. The comparisons below use the exact means, so two paces can print
    // alike and still differ.
    auto shown = [](double value) { return groupThousands(roundHalfEven(value)); };
    const double recent = mean(0);
    if (count >= 6) {
        const double prior = mean(3);
        // Changes of 600, 500 and 700 words after 400, 500 and 300 give means of 600 and 400, a
        // rise of half, which counts as improving for a threshold of up to 0.5. The test for a
        // prior mean above zero is needed because scaling a negative mean turns the limit round:
        // at -100 and a threshold of 0.2 the limit would be -120, below the old pace. Such a
        // history falls through to the steady card.
        if (prior > 0 && recent >= prior * (1.0 + VELOCITY_CHANGE_THRESHOLD))
            return card(category, OK,
                        dashed(QStringLiteral("Writing pace is improving"),
                               QStringLiteral("averaging ") + shown(recent) + QStringLiteral(" words/session")),
                        QStringLiteral("Up from ") + shown(prior) + QStringLiteral(" words/session in earlier sessions."), shownIn);
        // The comparison is strict here, while the one for improving includes its limit. A drop
        // that lands exactly on the limit therefore still counts as steady.
        if (prior > 0 && recent < prior * (1.0 - VELOCITY_CHANGE_THRESHOLD))
            return card(category, WARNING,
                        dashed(QStringLiteral("Writing pace is declining"),
                               QStringLiteral("averaging ") + shown(recent) + QStringLiteral(" words/session")),
                        QStringLiteral("Down from ") + shown(prior) +
                            QStringLiteral(" words/session in earlier sessions. Consider shorter, more frequent sessions."),
                        shownIn);
        return card(category, OK,
                    dashed(QStringLiteral("Writing pace is steady"),
                           QStringLiteral("averaging ") + shown(recent) + QStringLiteral(" words/session")),
                    QStringLiteral("Consistent with earlier sessions (") + shown(prior) + QStringLiteral(" words/session)."),
                    shownIn);
    }
    // Reached with three to five sessions, when there is no complete earlier group to compare
    // with.
    return card(category, OK, QStringLiteral("Recent sessions averaging ") + shown(recent) + QStringLiteral(" words"),
                QStringLiteral("Based on your last 3 sessions. More sessions needed for trend analysis."), shownIn);
}

// Checks only that the manuscript node has a synopsis with some text in it; a synopsis of nothing
// but white space is reported as missing. The chosen chapter plays no part.
InsightCard WritingCoachService::manuscriptSynopsisCard() {
    const QString category = QStringLiteral("Manuscript Synopsis");
    QString synopsis;
    try {
        synopsis = blankOr(m.query.getNodeDetails({NodeType::MANUSCRIPT, m.manuscriptId}).synopsis);
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check manuscript synopsis"),
                    QStringLiteral("Manuscript data is unavailable."));
    }
    if (!synopsis.isEmpty())
        return card(category, OK, QStringLiteral("Manuscript synopsis is filled in"),
                    QStringLiteral("Your manuscript has a synopsis, which is useful for exports and pitching."));
    return card(category, WARNING, QStringLiteral("Manuscript synopsis is missing"),
                QStringLiteral("A synopsis summarises the whole work. Add one via the manuscript node properties."));
}

// Walks from the chapters down to their scenes and sections and lists the nodes whose description
// is blank. Unlike the card for empty content it goes on below a chapter that is itself listed,
// since a description is expected on each level.
InsightCard WritingCoachService::nodeDescriptionsCard(const std::optional<QString> &scope) {
    const QString category = QStringLiteral("Node Descriptions");
    QList<std::pair<QString, QString>> chapters;
    try {
        chapters = m.report.getChapterList();
    } catch (const std::exception &error) {
        return failed(error, category, QStringLiteral("Unable to check node descriptions"),
                    QStringLiteral("Chapter data is unavailable."));
    }
    // Narrowing the full list keeps the title together with the id. A scope that is not in the
    // list leaves it empty and ends in the "nothing to check" card.
    if (scope) {
        QList<std::pair<QString, QString>> chosen;
        for (const auto &chapter : chapters)
            if (chapter.first == *scope)
                chosen.append(chapter);
        chapters = chosen;
    }
    if (chapters.isEmpty())
        return card(category, OK, QStringLiteral("No nodes to check"),
                    QStringLiteral("Add chapters to see description completeness."));
    // A level that cannot be read fails the card, not counts as described.
    std::optional<InsightCard> unreadable;
    // A return in here leaves only the lambda, not the card method, so the failure is parked in
    // `unreadable` and an empty list lets the loops run on. If several reads fail, each one is
    // logged and the last failure becomes the card.
    auto children = [this, &category, &unreadable](const QString &sql, const QString &parentId) {
        try {
            return m.db.execute(sql, {parentId}).rows();
        } catch (const std::exception &error) {
            unreadable = failed(error, category, QStringLiteral("Unable to check node descriptions"),
                                QStringLiteral("Scene or section data is unavailable."));
            return QList<Row>();
        }
    };
    int checked = 0;
    QStringList listed;
    for (const auto &[id, title] : chapters) {
        // Counts chapters, scenes and sections alike, described or not. One chapter with two
        // scenes of three sections each makes 9 nodes.
        ++checked;
        bool undescribed = false;
        try {
            undescribed = blankOr(m.query.getNodeDetails({NodeType::CHAPTER, id}).description).isEmpty();
        } catch (const std::exception &error) {
            return failed(error, category, QStringLiteral("Unable to check node descriptions"),
                          QStringLiteral("Chapter data is unavailable."));
        }
        if (undescribed)
            listed.append(title);
        // The loop holds the returned list until it ends, so the rows stay valid while the inner
        // loop runs its own queries.
        for (const Row &scene : children(QStringLiteral("SELECT id, title, description FROM scenes WHERE chapter_id = ? "
                                                        "ORDER BY position, rowid"),
                                         id)) {
            ++checked;
            const QString sceneTitle = textOf(scene.value(1));
            const QString sceneLabel = title + QStringLiteral(" / ") +
                                       (sceneTitle.isEmpty() ? QStringLiteral("Untitled Scene") : sceneTitle);
            if (stripSpace(textOf(scene.value(2))).isEmpty())
                listed.append(sceneLabel);
            // Runs one query per scene, using the scene id from the first column of the outer row.
            // The column order in both statements matters, because the rows are read by position:
            // id, title, description.
            for (const Row &section : children(QStringLiteral("SELECT id, title, description FROM sections WHERE "
                                                              "scene_id = ? ORDER BY position, rowid"),
                                               textOf(scene.value(0)))) {
                ++checked;
                const QString sectionTitle = textOf(section.value(1));
                // The full path, chapter / scene / section, is listed, so an untitled section can
                // still be found.
                if (stripSpace(textOf(section.value(2))).isEmpty())
                    listed.append(sceneLabel + QStringLiteral(" / ") +
                                  (sectionTitle.isEmpty() ? QStringLiteral("Untitled Section") : sectionTitle));
            }
        }
    }
    // Has to come before the result is looked at. A level that failed added no rows, so an empty
    // `listed` could otherwise be announced as everything being described.
    if (unreadable)
        return *unreadable;
    if (listed.isEmpty())
        return card(category, OK, QStringLiteral("All %1 node(s) have descriptions").arg(checked),
                    QStringLiteral("Every chapter, scene, and section in this scope has a description."));
    const qsizetype n = listed.size();
    // The verb has to follow the count as well as the noun: "1 node is missing a description", "3
    // nodes are missing a description".
    return card(category, WARNING,
                plural(n, QStringLiteral("node"), QStringLiteral("nodes")) +
                    (n == 1 ? QStringLiteral(" is missing a description") : QStringLiteral(" are missing a description")),
                QStringLiteral("Missing: ") + nameList(listed, 3) +
                    QStringLiteral(". Descriptions support planning and can appear in exports."));
}

} // namespace larkspan
