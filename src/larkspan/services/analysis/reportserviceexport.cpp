// The CSV datasets of ReportService.
#include "services/analysis/reportservice.h"
#include "utils/atomicfile.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "utils/textrules.h"

namespace larkspan {

namespace {

// The words the data-quality CSV has always written; a spreadsheet built on
// an earlier export keeps matching them.
QString csvSeverity(Severity severity) {
    // Error and Warning keep their own words, and the other three severities share one.
    // ActionRequired is therefore written as "Info", though severityLabel() has separate wording
    // for it.
    switch (severity) {
    case Severity::Error:
        return QStringLiteral("Error");
    case Severity::Warning:
        return QStringLiteral("Warning");
    case Severity::Ok:
    case Severity::Info:
    case Severity::ActionRequired:
        break;
    }
    return QStringLiteral("Info");
}

} // namespace

namespace {

// The four columns that open each dataset. addRow fills them by name and takes the length of this
// list as the offset of the first report-specific column, so a name added here also needs its own
// insert in addRow.
const QStringList LEADING_COLUMNS = {QStringLiteral("report_type"), QStringLiteral("generated_at_utc"),
                                     QStringLiteral("manuscript_id"), QStringLiteral("manuscript_title")};

// An absent number becomes an invalid QVariant, which csvField turns into an empty cell. A missing
// score therefore stays distinct from a real 0.
QVariant optionalNumber(const std::optional<double> &value) { return value ? QVariant(*value) : QVariant(); }

// Formats one value by the type stored in the variant and quotes it only where the text calls for
// it. An invalid or null value gives an empty field, the same as an empty string does.
QString csvField(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return {};
    QString text;
    switch (value.typeId()) {
    case QMetaType::Bool:
        text = value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        text = formatShortestDecimal(value.toDouble());
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        text = QString::number(value.toLongLong());
        break;
    // Numbers of the types above do not reach this branch, so a negative double gets no
    // apostrophe, while a title stored as the text =A1 is written as "'=A1" with its quotes. That
    // return comes already quoted and skips the test further down.
    default:
        text = value.toString();
        // A spreadsheet runs a cell that starts with one of these as a
        // formula; a leading apostrophe makes it read the value as text.
        if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
            return QStringLiteral("\"'") + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                   QLatin1Char('"');
    }
    // A comma, quote or line break would otherwise end the field or the row too early. Inside the
    // quotes each quote is doubled, so the text say "no" is written as "say ""no""".
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\r')) ||
        text.contains(QLatin1Char('\n')))
        return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
    return text;
}

} // namespace

// Builds the columns and rows of one report in memory, without touching a file. The type is
// trimmed and lower-cased first, so " Data_Quality " selects data_quality. Each branch sets its
// columns, then turns the result of the matching report method into flat rows.
ReportDataset ReportService::getReportExportDataset(const QString &reportType, const ReportExportOptions &options) {
    const CallScope call(*this);
    ReportDataset dataset;
    dataset.reportType = reportType.trimmed().toLower();
    dataset.generatedAtUtc = isoNowUtc();
    dataset.manuscriptId = m_manuscriptId;
    dataset.manuscriptTitle = getManuscriptTitle();
    const QString &type = dataset.reportType;
    // Values are matched to columns by position: value 0 goes under column 4, value 1 under column
    // 5. setColumns therefore has to run first, and a row may not hold more values than there are
    // further columns, or at() would be out of range.
    auto addRow = [&](const QVariantList &values) {
        QVariantMap row;
        row.insert(QStringLiteral("report_type"), dataset.reportType);
        row.insert(QStringLiteral("generated_at_utc"), dataset.generatedAtUtc);
        row.insert(QStringLiteral("manuscript_id"), dataset.manuscriptId);
        row.insert(QStringLiteral("manuscript_title"), dataset.manuscriptTitle);
        for (qsizetype i = 0; i < values.size(); ++i)
            row.insert(dataset.columns.at(LEADING_COLUMNS.size() + i), values.at(i));
        dataset.rows.append(row);
    };
    auto setColumns = [&](const QStringList &further) { dataset.columns = LEADING_COLUMNS + further; };

    if (type == QLatin1String("statistics_readability")) {
        setColumns({"word_count", "sentence_count", "syllable_count", "avg_words_per_sentence", "flesch_ease",
                    "flesch_ease_label", "flesch_kincaid_grade"});
        // The two Flesch scores are optional and leave empty cells when they are absent; the
        // counts are written as they are.
        const ReadingLevel level = getReadingLevelMetrics();
        addRow({level.wordCount, level.sentenceCount, level.syllableCount, level.avgWordsPerSentence,
                optionalNumber(level.fleschEase), level.fleschEaseLabel, optionalNumber(level.fleschKincaidGrade)});
    } else if (type == QLatin1String("repeated_phrases")) {
        setColumns({"ngram_size", "total_words", "rank", "phrase", "count", "per_10k_words"});
        // An ngramSize below 2 makes this call throw, which ends the export. With a valid size, a
        // limit of 0 or less gives a dataset with columns but no rows.
        const RepeatedPhrases phrases = getTopRepeatedPhrases(options.limit, options.ngramSize);
        for (const RepeatedPhrase &row : phrases.rows)
            addRow({phrases.ngramSize, phrases.totalWords, row.rank, row.phrase, row.count, row.per10kWords});
    } else if (type == QLatin1String("entity_usage")) {
        setColumns({"entity_type", "entity_label", "entity_name", "entity_used", "token_key", "token_str",
                    "token_value_preview", "token_used"});
        // One row for each token, with the entity's fields repeated on it. An entity whose token
        // list is empty does not appear.
        for (const EntityUsageSection &section : getEntityUsageReport())
            for (const EntityUsageRow &row : section.entities)
                for (const EntityTokenUsage &token : row.tokens)
                    addRow({section.entityType, section.label, row.entity.primaryName, row.isUsed, token.key,
                            token.tokenStr, token.valuePreview, token.isUsed});
    } else if (type == QLatin1String("sentence_breakdown")) {
        setColumns({"node_level", "chapter_index", "scene_index", "section_index", "node_title", "total_sentences",
                    "short_count", "medium_count", "long_count"});
        const SentenceBreakdown report = getSentenceBreakdownReport();
        // The order has to match the last four column names set above.
        auto stats = [](const SentenceStats &s) {
            return QVariantList{s.totalSentences, s.shortCount, s.mediumCount, s.longCount};
        };
        // A level leaves the index columns below it invalid, so they come out empty. The rows
        // overlap, since a chapter with scenes already holds their sums; adding up a column across
        // all levels would count sentences more than once, and node_level is there to filter by.
        addRow(QVariantList{QStringLiteral("manuscript"), QVariant(), QVariant(), QVariant(), dataset.manuscriptTitle} +
               stats(report.manuscript));
        // The indexes are counted here from 1 and are not stored positions. Scenes start again in
        // each chapter and sections in each scene: the second section in the first scene of
        // chapter 3 gets 3, 1, 2.
        int chapterIndex = 0;
        for (const ChapterBreakdown &chapter : report.chapters) {
            ++chapterIndex;
            addRow(QVariantList{QStringLiteral("chapter"), chapterIndex, QVariant(), QVariant(), chapter.title} +
                   stats(chapter.stats));
            int sceneIndex = 0;
            for (const SceneBreakdown &scene : chapter.scenes) {
                ++sceneIndex;
                addRow(QVariantList{QStringLiteral("scene"), chapterIndex, sceneIndex, QVariant(), scene.title} +
                       stats(scene.stats));
                int sectionIndex = 0;
                for (const SectionBreakdown &section : scene.sections)
                    addRow(QVariantList{QStringLiteral("section"), chapterIndex, sceneIndex, ++sectionIndex,
                                        section.title} +
                           stats(section.stats));
            }
        }
    } else if (type == QLatin1String("data_quality")) {
        setColumns({"entity_type", "entity_label", "entity_name", "highest_severity", "finding_severity",
                    "finding_code", "finding_field", "finding_message"});
        // One row for each finding, so an entity without findings is left out. The highest
        // severity belongs to the entity and repeats beside the severity of the single finding.
        for (const CompletenessSection &section : getEntityCompletenessReport().sections)
            for (const CompletenessRow &row : section.entities)
                for (const EntityFinding &finding : row.findings)
                    addRow({section.entityType, section.label, row.entity.primaryName,
                            csvSeverity(row.highestSeverity), csvSeverity(finding.severity), finding.code,
                            finding.field, finding.message});
    } else if (type == QLatin1String("conflicting_keywords")) {
        setColumns({"keyword", "conflict_group_size", "entity_type", "entity_type_label", "entity_name"});
        for (const KeywordGroup &group : getConflictingKeywordsReport().groups)
            for (const LabelledEntity &e : group.entities)
                addRow({group.keyword, group.entityCount, e.entity.entityType, e.entityTypeLabel, e.entity.primaryName});
    } else {
        // Names the type as the caller passed it, before trimming and lower-casing.
        throw InvalidValue(QStringLiteral("Unsupported report export type: %1").arg(reportType));
    }
    return dataset;
}

// Writes the header and then the rows, both in the order of dataset.columns. A QVariantMap sorts
// its keys by name, so the order cannot come from the row itself; a key that a row lacks gives an
// empty cell. Each line ends in CR LF, the last one too, and toUtf8() adds no byte order mark.
QByteArray ReportService::csvBytes(const ReportDataset &dataset) {
    QString out;
    QStringList fields;
    for (const QString &column : dataset.columns)
        fields.append(csvField(column));
    out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    for (const QVariantMap &row : dataset.rows) {
        fields.clear();
        for (const QString &column : dataset.columns)
            fields.append(csvField(row.value(column)));
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

// The dataset is complete before the file is written, so an unsupported type throws and leaves the
// output path untouched. The result carries the normalised type and the number of data rows,
// without the header line.
ReportExportResult ReportService::exportReportCsv(const QString &reportType, const QString &outputPath,
                                                  const ReportExportOptions &options) {
    const ReportDataset dataset = getReportExportDataset(reportType, options);
    writeFileAtomically(outputPath, csvBytes(dataset));
    return {outputPath, dataset.reportType, int(dataset.rows.size()), dataset.generatedAtUtc};
}

} // namespace larkspan
