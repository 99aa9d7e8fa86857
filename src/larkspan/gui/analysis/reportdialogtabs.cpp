// The first six tabs of the report window: statistics and readability,
// entity usage, sentence breakdown, repeated phrases, data quality and
// conflicting keywords.
#include "gui/analysis/reportdialog.h"
#include "gui/analysis/reportwidgets.h"
#include "services/analysis/reportservice.h"
#include "utils/textrules.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace larkspan {

using namespace reportui;

namespace {

// Stands in for a missing value: a score that could not be computed, or the status cell of a token
// that is not used.
const QString EM_DASH = QStringLiteral("\u2014");

QString oneDecimal(double value) { return formatFixed(value, 1); }

// A total of zero or less gives "0.0%" instead of a division by zero. The casts to double matter,
// because integer division would turn any part smaller than the whole into 0. For example, 3 of 8
// gives 0.375 * 100, shown as "37.5%".
QString share(int count, int total) {
    return total <= 0 ? QStringLiteral("0.0%") : formatFixed(double(count) / double(total) * 100.0, 1) + QLatin1Char('%');
}

// Replaces just the truly empty name. A name made of spaces is not empty and is returned as it is.
QString nameOr(const QString &name) { return name.isEmpty() ? QStringLiteral("(Unnamed)") : name; }

// Adds an "s" unless the count is exactly 1, so 0 gives "0 nodes" and 1 gives "1 node". It suits
// just the words whose plural is formed that way. The word and its ending go through one
// two-argument arg() call, so a percent sign inside the word is not expanded a second time.
QString plural(int count, const QString &word) { return QStringLiteral("%1 %2%3").arg(count).arg(word, count == 1 ? "" : "s"); }

// Constructing the layout with the page as parent installs it on the page. Widgets added to it
// later therefore become children of the page and are deleted with it.
QVBoxLayout *pageLayout(QWidget *page, int margin, int spacing) {
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

// Severities other than the three tested here fall through to grey, so a new enum value still gets
// a readable colour.
QString severityColour(Severity severity) {
    if (severity == Severity::Error)
        return QStringLiteral("#c62828");
    if (severity == Severity::Warning)
        return QStringLiteral("#ef6c00");
    if (severity == Severity::Info)
        return QStringLiteral("#1565c0");
    return QStringLiteral("#555555");
}

// Matches the same lower-case keys that the bucket combo in the sentence tab stores as item data.
// An unknown key is drawn in black.
QString bucketColour(const QString &bucket) {
    if (bucket == QLatin1String("short"))
        return QStringLiteral("#1565c0");
    if (bucket == QLatin1String("medium"))
        return QStringLiteral("#2e7d32");
    if (bucket == QLatin1String("long"))
        return QStringLiteral("#c62828");
    return QStringLiteral("#000000");
}

// Turns a bucket key into the text of the Bucket column. An unknown key is shown unchanged, so it
// stays visible in the list instead of becoming a blank cell.
QString bucketName(const QString &bucket) {
    if (bucket == QLatin1String("short"))
        return QStringLiteral("Short");
    if (bucket == QLatin1String("medium"))
        return QStringLiteral("Medium");
    if (bucket == QLatin1String("long"))
        return QStringLiteral("Long");
    return bucket;
}

// This role holds different things from tab to tab. In the entity usage tree it is an int index
// into a captured list; in the sentence, data quality and keyword trees it is an id string. A
// handler must read it in the form its own tree wrote.
constexpr int ENTITY_ROLE = Qt::UserRole;
// This role and the next are set just on chapter, scene and section rows of the sentence tree,
// where the refresh handler reads them back.
constexpr int NODE_TYPE_ROLE = Qt::UserRole + 1;
constexpr int NODE_LABEL_ROLE = Qt::UserRole + 2;

} // namespace

// Builds a static page: the figures come ready in the level argument and no signal handler reads
// them later. Like the other builders here, it creates the page without a parent, so the caller
// has to place it in a parent widget or delete it.
QWidget *ReportDialog::buildStatisticsTab(const ReadingLevel &level) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("statisticsPage"));
    QVBoxLayout *layout = pageLayout(page, 12, 0);
    layout->addWidget(exportRow({QStringLiteral("statistics_readability"), QStringLiteral("statistics_readability"),
                                 QStringLiteral("Export Statistics & Readability CSV"), {}}));
    layout->addWidget(sectionHeader(QStringLiteral("Word Count")));
    QGridLayout *counts = valueGrid(16);
    addValueRow(counts, QStringLiteral("Total Words"), groupThousands(level.wordCount));
    addValueRow(counts, QStringLiteral("Total Sentences"), groupThousands(level.sentenceCount));
    addValueRow(counts, QStringLiteral("Avg Words per Sentence"), oneDecimal(level.avgWordsPerSentence));
    layout->addLayout(counts);
    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Readability")));
    QGridLayout *readability = valueGrid(16);
    // The score is tested before it is dereferenced, since a short text may have none. With a
    // score of 65.2 the cell reads "65.2" followed by its label in brackets; without one it shows
    // the dash and the reason.
    addValueRow(readability, QStringLiteral("Flesch Reading Ease"),
                level.fleschEase ? oneDecimal(*level.fleschEase) + QStringLiteral("  (") + level.fleschEaseLabel + ")"
                                 : EM_DASH + QStringLiteral("  (not enough text)"));
    addValueRow(readability, QStringLiteral("Flesch-Kincaid Grade Level"),
                level.fleschKincaidGrade ? oneDecimal(*level.fleschKincaidGrade) : EM_DASH);
    layout->addLayout(readability);
    QStringList lines = {QStringLiteral("Flesch Reading Ease:")};
    const QList<std::pair<QString, QString>> bands = {
        {"0 - 30", "Very Confusing"}, {"30 - 50", "Difficult"}, {"50 - 60", "Fairly Difficult"}, {"60 - 70", "Standard"},
        {"70 - 80", "Fairly Easy"},   {"80 - 90", "Easy"},      {"90 - 100", "Very Easy"}};
    // Padding the range to ten characters starts each band name at the same character position: "0
    // - 30" gets four spaces and "90 - 100" gets two.
    for (const auto &[range, band] : bands)
        lines.append(QStringLiteral("      ") + range.leftJustified(10) + band);
    lines << QString() << QStringLiteral("Flesch-Kincaid Grade:")
          << QStringLiteral("      Approximate US school grade level.");
    QLabel *scales = note(lines.join(QLatin1Char('\n')), QStringLiteral("black"), 12);
    // Plain text keeps the line breaks and the runs of spaces that indent this table; rich text
    // would fold them together.
    scales->setTextFormat(Qt::PlainText);
    scales->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(scales);
    // The stretch takes up the spare height, so the rows stay together at the top of a tall
    // window.
    layout->addStretch(1);
    return page;
}

// Builds a three-level tree of section, entity and token from data already gathered. Occurrences
// are not part of that data: they are fetched from the report service when an entity row is
// selected, using the same scope the page was built for.
QWidget *ReportDialog::buildEntityUsageTab(const std::optional<QString> &scope, const QList<EntityUsageSection> &sections) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("entityUsagePage"));
    QVBoxLayout *layout = pageLayout(page, 8, 4);
    layout->addWidget(exportRow({QStringLiteral("entity_usage"), QStringLiteral("entity_usage"),
                                 QStringLiteral("Export Entity Usage CSV"), {}}));
    auto *splitter = new QSplitter(Qt::Vertical);
    QTreeWidget *tree = treeList({QStringLiteral("Entity / Token"), QStringLiteral("Value"), QStringLiteral("Status")},
                                 {280, 180, 80}, QStringLiteral("entityUsageTree"));
    // One flat list for the entities of all sections. Each entity row stores its position here: if
    // the first section has 3 entities they get 0 to 2, and the next section starts at 3.
    QList<EntityRecord> entities;
    for (const EntityUsageSection &section : sections) {
        auto *top = new QTreeWidgetItem(tree, {section.label, QString(),
                                               QStringLiteral("%1 total  \u00b7  %2 used  \u00b7  %3 unused")
                                                   .arg(section.totalCount)
                                                   .arg(section.usedCount)
                                                   .arg(section.unusedCount)});
        setBold(top, {0, 2});
        for (const EntityUsageRow &row : section.entities) {
            auto *item = new QTreeWidgetItem(top, {nameOr(row.entity.primaryName), QString(),
                                                   row.isUsed ? QStringLiteral("\u2713 Used") : QStringLiteral("\u2717 Unused")});
            setColour(item, 2, row.isUsed ? QStringLiteral("#2e7d32") : QStringLiteral("#c62828"));
            // The size is read before the append, so it equals the index the entity is about to
            // take. Swapping the two statements would point each row at the entity after it.
            item->setData(0, ENTITY_ROLE, int(entities.size()));
            entities.append(row.entity);
            // The placeholder row carries no index, so selecting it does not start a lookup. Token
            // rows below are left without one for the same reason.
            if (row.tokens.isEmpty()) {
                auto *none = new QTreeWidgetItem(item, {QStringLiteral("  (no tokens defined)")});
                setColour(none, 0, QStringLiteral("#aaaaaa"));
            }
            for (const EntityTokenUsage &token : row.tokens) {
                auto *child = new QTreeWidgetItem(item, {token.tokenStr, token.valuePreview,
                                                         token.isUsed ? QStringLiteral("\u2713 Used") : EM_DASH});
                setColour(child, 0, QStringLiteral("#555555"));
                setColour(child, 2, token.isUsed ? QStringLiteral("#1565c0") : QStringLiteral("#aaaaaa"));
            }
        }
    }
    tree->expandAll();
    splitter->addWidget(tree);

    auto *detail = new QWidget;
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    QLabel *detailLabel = note(QStringLiteral("Select an entity to see where it is mentioned."), "#666", 11, false);
    detailLabel->setObjectName(QStringLiteral("entityDetailLabel"));
    header->addWidget(detailLabel, 1);
    // The hint about jumping is shown just when a callback has been set to carry out the jump.
    if (m.onJumpToNode)
        header->addWidget(note(QStringLiteral("Double-click an occurrence to jump to that node."), "#999", 10, false));
    detailLayout->addLayout(header);
    QTreeWidget *occurrences = occurrenceList(260);
    detailLayout->addWidget(occurrences);
    splitter->addWidget(detail);
    // The splitter treats these sizes as relative weights when it shares out the real height, so
    // the tree gets about twice the space of the detail pane.
    splitter->setSizes({320, 160});
    layout->addWidget(splitter, 1);
    layout->addWidget(note(QStringLiteral("Entity status is based on keyword matches across manuscript content.  Token "
                                          "status shows whether that merge token appears in manuscript content."),
                           "#888", 10));

    // The lambda keeps its own copies of scope and entities, because the parameters are references
    // that may be gone once this method returns. The entity list must therefore be complete by
    // now; later appends would not reach the handler. The label and the list are captured as
    // pointers and live in the same page as the tree that sends the signal.
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this, scope, entities, detailLabel, occurrences](QTreeWidgetItem *current) {
                // There may be no current row, and section, token and placeholder rows have no
                // index. Testing isValid() rather than the number matters, since index 0 is a real
                // entity.
                if (!current || !current->data(0, ENTITY_ROLE).isValid())
                    return;
                const EntityRecord &entity = entities.at(current->data(0, ENTITY_ROLE).toInt());
                QList<Occurrence> found;
                // When the lookup fails, the handler leaves before touching the label or the list,
                // so the pane still shows the previous entity with its matching occurrences.
                if (!guarded([&] { found = m.reportService.getEntityOccurrences(entity, scope); }))
                    return;
                detailLabel->setText(QStringLiteral("Occurrences of \"%1\" in the manuscript:").arg(nameOr(entity.primaryName)));
                populateOccurrenceDetail(occurrences, found);
            });
    return page;
}

// Shows the totals, then a tree of chapters, scenes and sections with their counts. The sentences
// themselves are fetched on demand: the refresh lambda below combines the selected node with the
// chosen bucket and asks the report service for that pair.
QWidget *ReportDialog::buildSentenceBreakdownTab(const SentenceBreakdown &report) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("sentenceBreakdownPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    layout->addWidget(exportRow({QStringLiteral("sentence_breakdown"), QStringLiteral("sentence_breakdown"),
                                 QStringLiteral("Export Sentence Breakdown CSV"), {}}));
    layout->addWidget(sectionHeader(QStringLiteral("Manuscript Totals")));
    QGridLayout *grid = valueGrid(12);
    const SentenceStats &totals = report.manuscript;
    addValueRow(grid, QStringLiteral("Total Sentences"), groupThousands(totals.totalSentences));
    // Each share is taken of the manuscript total, so 30 short sentences out of 120 give "30
    // (25.0%)". An empty manuscript gives "0 (0.0%)" through the guard in share().
    auto countWithShare = [&](int count) {
        return groupThousands(count) + QStringLiteral(" (") + share(count, totals.totalSentences) + QLatin1Char(')');
    };
    addValueRow(grid, QStringLiteral("Short"), countWithShare(totals.shortCount));
    addValueRow(grid, QStringLiteral("Medium"), countWithShare(totals.mediumCount));
    addValueRow(grid, QStringLiteral("Long"), countWithShare(totals.longCount));
    layout->addLayout(grid);
    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Chapter / Scene / Section Detail")));

    auto *splitter = new QSplitter(Qt::Vertical);
    QTreeWidget *tree = treeList({QStringLiteral("Node"), QStringLiteral("Total"), QStringLiteral("Short"),
                                  QStringLiteral("Medium"), QStringLiteral("Long")},
                                 {360, 90, 90, 90, 90}, QStringLiteral("sentenceBreakdownTree"));
    // The order of the cells must follow the column headings of the tree: label, total, short,
    // medium, long.
    auto statsCells = [](const QString &label, const SentenceStats &s) {
        return QStringList{label, QString::number(s.totalSentences), QString::number(s.shortCount),
                           QString::number(s.mediumCount), QString::number(s.longCount)};
    };
    // The root row is not passed to carry(), so it has no id. The refresh handler and the jump
    // button both rely on that empty id to tell it from a real node.
    auto *top = new QTreeWidgetItem(tree, statsCells(QStringLiteral("Manuscript"), totals));
    setBold(top, {0});
    // Stores what the handlers need to find the node again: the id for lookups and jumps, the type
    // as text that nodeTypeFromString() parses later, and the bare label without its "Chapter 2:"
    // prefix for the detail heading.
    auto carry = [](QTreeWidgetItem *item, const QString &type, const QString &id, const QString &label) {
        item->setData(0, ENTITY_ROLE, id);
        item->setData(0, NODE_TYPE_ROLE, type);
        item->setData(0, NODE_LABEL_ROLE, label);
    };
    // A title of nothing but spaces counts as untitled. The third chapter with a blank title is
    // labelled "Chapter 3 (Untitled)".
    auto labelOf = [](const QString &title, const QString &word, int index) {
        const QString trimmed = title.trimmed();
        return trimmed.isEmpty() ? QStringLiteral("%1 %2 (Untitled)").arg(word).arg(index) : trimmed;
    };
    // Numbers start at 1 and come from the position in the report, not from stored data. Scene
    // numbers restart in each chapter and section numbers in each scene.
    int chapterIndex = 0;
    QList<QTreeWidgetItem *> chapterItems;
    for (const ChapterBreakdown &chapter : report.chapters) {
        ++chapterIndex;
        const QString chapterLabel = labelOf(chapter.title, QStringLiteral("Chapter"), chapterIndex);
        // The title is filled in by the last arg() call. With the order reversed, a title
        // containing something like "%1" would be taken for a placeholder.
        auto *chapterItem =
            new QTreeWidgetItem(top, statsCells(QStringLiteral("Chapter %1: %2").arg(chapterIndex).arg(chapterLabel), chapter.stats));
        carry(chapterItem, QStringLiteral("chapter"), chapter.id, chapterLabel);
        chapterItems.append(chapterItem);
        int sceneIndex = 0;
        for (const SceneBreakdown &scene : chapter.scenes) {
            ++sceneIndex;
            const QString sceneLabel = labelOf(scene.title, QStringLiteral("Scene"), sceneIndex);
            auto *sceneItem = new QTreeWidgetItem(
                chapterItem, statsCells(QStringLiteral("Scene %1: %2").arg(sceneIndex).arg(sceneLabel), scene.stats));
            carry(sceneItem, QStringLiteral("scene"), scene.id, sceneLabel);
            int sectionIndex = 0;
            for (const SectionBreakdown &section : scene.sections) {
                ++sectionIndex;
                const QString sectionLabel = labelOf(section.title, QStringLiteral("Section"), sectionIndex);
                auto *sectionItem = new QTreeWidgetItem(
                    sceneItem,
                    statsCells(QStringLiteral("Section %1: %2").arg(sectionIndex).arg(sectionLabel), section.stats));
                carry(sectionItem, QStringLiteral("section"), section.id, sectionLabel);
            }
        }
    }
    // Opens the tree down to the scenes. Scene rows are not expanded here, so the sections stay
    // folded until the user opens them.
    top->setExpanded(true);
    for (QTreeWidgetItem *item : chapterItems)
        item->setExpanded(true);
    splitter->addWidget(tree);

    auto *pane = new QWidget;
    auto *paneLayout = new QVBoxLayout(pane);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    QLabel *detailLabel = note(QStringLiteral("Select a node to see its individual sentences."), "#666", 11, false);
    detailLabel->setObjectName(QStringLiteral("sentenceDetailLabel"));
    header->addWidget(detailLabel, 1);
    header->addWidget(new QLabel(QStringLiteral("Show:")));
    auto *bucket = new QComboBox;
    bucket->setObjectName(QStringLiteral("sentenceBucketCombo"));
    bucket->setFixedWidth(90);
    // "All" carries an invalid QVariant, which the refresh handler turns into an empty optional,
    // meaning no bucket filter. The other items carry the bucket keys. Adding the first item also
    // makes it current, which has no effect yet because the signal is connected further down.
    bucket->addItem(QStringLiteral("All"), QVariant());
    bucket->addItem(QStringLiteral("Short"), QStringLiteral("short"));
    bucket->addItem(QStringLiteral("Medium"), QStringLiteral("medium"));
    bucket->addItem(QStringLiteral("Long"), QStringLiteral("long"));
    header->addWidget(bucket);
    if (m.onJumpToNode) {
        auto *jump = new QPushButton(QStringLiteral("Jump to Node"));
        jump->setFixedWidth(110);
        // Push buttons in a dialog are auto-default unless told otherwise, so pressing Enter could
        // trigger a jump.
        jump->setAutoDefault(false);
        // The selection is read at the moment of the click. With no row selected, or with the
        // manuscript root, the id is empty and the click does nothing.
        connect(jump, &QPushButton::clicked, this, [this, tree] {
            const QTreeWidgetItem *current = tree->currentItem();
            const QString id = current ? current->data(0, ENTITY_ROLE).toString() : QString();
            if (!id.isEmpty())
                m.onJumpToNode(id);
        });
        header->addWidget(jump);
    }
    paneLayout->addLayout(header);
    QTreeWidget *sentences = treeList({QStringLiteral("Bucket"), QStringLiteral("Sentence"), QStringLiteral("Words")},
                                      {70, 480, 60}, QStringLiteral("sentenceList"));
    sentences->setRootIsDecorated(false);
    paneLayout->addWidget(sentences);
    splitter->addWidget(pane);
    splitter->setSizes({280, 180});
    layout->addWidget(splitter, 1);
    // Both limits are inclusive, and each next bucket starts one word higher. With shortMax 7 and
    // mediumMax 15 the line reads 1–7, 8–15 and 16+.
    layout->addWidget(note(QStringLiteral("Short: 1\u2013%1 words   Medium: %2\u2013%3 words   Long: %4+ words")
                               .arg(report.shortMax)
                               .arg(report.shortMax + 1)
                               .arg(report.mediumMax)
                               .arg(report.mediumMax + 1),
                           QStringLiteral("black"), 11));

    // Serves both the tree and the combo box, so it takes no signal arguments and reads the
    // current state from the widgets. That way a change in either one is always combined with the
    // present choice in the other.
    auto refresh = [this, tree, bucket, sentences, detailLabel] {
        const QTreeWidgetItem *current = tree->currentItem();
        if (!current) {
            sentences->clear();
            detailLabel->setText(QStringLiteral("Select a node to see its individual sentences."));
            return;
        }
        const QString id = current->data(0, ENTITY_ROLE).toString();
        // Reached for the manuscript root, which has totals but no node id to look up.
        if (id.isEmpty()) {
            sentences->clear();
            detailLabel->setText(QStringLiteral("Select a chapter, scene, or section node."));
            return;
        }
        const QVariant wanted = bucket->currentData();
        // If the stored text does not name a known node type, the service call is skipped and
        // found stays empty, so the pane shows "0 sentences".
        const std::optional<NodeType> type = nodeTypeFromString(current->data(0, NODE_TYPE_ROLE).toString());
        QList<NodeSentence> found;
        if (type && !guarded([&] {
                found = m.reportService.getNodeSentences(
                    {*type, id}, wanted.isValid() ? std::optional<QString>(wanted.toString()) : std::nullopt);
            }))
            return;
        // Clearing waits until the lookup has succeeded. A failed one returns above, leaving the
        // old sentences and their heading in place together.
        sentences->clear();
        // The number counts the sentences returned for the chosen bucket, so it can be lower than
        // the total in the tree when a filter is set.
        detailLabel->setText(current->data(0, NODE_LABEL_ROLE).toString() + QStringLiteral("  \u2014  ") +
                             plural(int(found.size()), QStringLiteral("sentence")));
        for (const NodeSentence &sentence : found) {
            auto *item = new QTreeWidgetItem(sentences, {bucketName(sentence.bucket), sentence.text,
                                                         QString::number(sentence.wordCount)});
            setColour(item, 0, bucketColour(sentence.bucket));
        }
    };
    // Both connections come last, after the tree and the combo box are filled, so building the
    // page does not run lookups.
    connect(tree, &QTreeWidget::currentItemChanged, this, refresh);
    connect(bucket, &QComboBox::currentIndexChanged, this, refresh);
    return page;
}

// Shows firstPhrases at once and asks the report service again when the user picks another length.
// Selecting a phrase then loads its places. The combo box, the phrase list and the detail pane
// must stay in step, and the fill lambda and shownLength see to that.
QWidget *ReportDialog::buildRepeatedPhrasesTab(const std::optional<QString> &scope, const RepeatedPhrases &firstPhrases) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("repeatedPhrasesPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    auto *length = new QComboBox;
    length->setObjectName(QStringLiteral("phraseLengthCombo"));
    for (int n = 2; n <= 5; ++n)
        length->addItem(QStringLiteral("%1-word").arg(n), n);
    // The items are the lengths 2 to 5, so index 1 is the three-word entry. It is not derived from
    // firstPhrases, so the caller has to pass three-word phrases for the combo box and the list to
    // agree. Setting it before the signal is connected avoids a needless recount.
    length->setCurrentIndex(1);
    auto *topRow = new QWidget;
    auto *topLayout = new QHBoxLayout(topRow);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addStretch(1);
    auto *exportButton = new QPushButton(QStringLiteral("Export to CSV"));
    exportButton->setObjectName(QStringLiteral("exportCsv:repeated_phrases"));
    exportButton->setAutoDefault(false);
    // The export depends on the length at the time of the click, so its request is put together
    // here rather than when the page is built. With four words chosen, the name becomes
    // "repeated_phrases_4w" and the options are 4 and 30, the same limit of 30 that the list uses.
    connect(exportButton, &QPushButton::clicked, this, [this, length] {
        const int n = length->currentData().isValid() ? length->currentData().toInt() : 3;
        exportReportCsvWithDialog({QStringLiteral("repeated_phrases"), QStringLiteral("repeated_phrases_%1w").arg(n),
                                   QStringLiteral("Export Repeated Phrases CSV"), {n, 30}});
    });
    topLayout->addWidget(exportButton);
    layout->addWidget(topRow);
    layout->addWidget(sectionHeader(QStringLiteral("Top 30 Repeated Phrases")));
    auto *lengthRow = new QHBoxLayout;
    lengthRow->addWidget(new QLabel(QStringLiteral("Phrase Length:")));
    lengthRow->addWidget(length);
    lengthRow->addStretch(1);
    layout->addLayout(lengthRow);
    QLabel *summary = note(QString(), QStringLiteral("black"), 11);
    summary->setObjectName(QStringLiteral("phraseSummary"));
    layout->addWidget(summary);

    auto *splitter = new QSplitter(Qt::Vertical);
    QTreeWidget *phrases = treeList({QStringLiteral("Rank"), QStringLiteral("Phrase"), QStringLiteral("Count"),
                                     QStringLiteral("Per 10k Words")},
                                    {70, 380, 90, 120}, QStringLiteral("phraseList"));
    // The list is flat, so the space for expand arrows is removed.
    phrases->setRootIsDecorated(false);
    splitter->addWidget(phrases);
    auto *detail = new QWidget;
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto *header = new QHBoxLayout;
    const QString prompt = QStringLiteral("Select a phrase to see where it appears.");
    QLabel *detailLabel = note(prompt, "#666", 11, false);
    detailLabel->setObjectName(QStringLiteral("phraseDetailLabel"));
    header->addWidget(detailLabel, 1);
    if (m.onJumpToNode)
        header->addWidget(note(QStringLiteral("Double-click an occurrence to jump there."), "#999", 10, false));
    detailLayout->addLayout(header);
    QTreeWidget *occurrences = occurrenceList(260);
    detailLayout->addWidget(occurrences);
    splitter->addWidget(detail);
    splitter->setSizes({260, 160});
    layout->addWidget(splitter, 1);
    QLabel *footer = note(QString(), "#444", 11);
    layout->addWidget(footer);

    // Serves both as the text of the placeholder row and as the mark by which the selection
    // handler recognises that row, so the two uses must share this one string.
    const QString none = QStringLiteral("No repeated phrases found.");
    // The length the list shows, for going back to it when a count fails.
    auto shownLength = std::make_shared<int>(length->currentIndex());
    // Replaces the whole result view at once: summary, rows, footer and detail pane. It runs once
    // for the first result and again after each successful recount.
    auto fill = [summary, phrases, footer, occurrences, detailLabel, prompt, none](int n, const RepeatedPhrases &result) {
        summary->setText(QStringLiteral("Based on %1-word phrases across manuscript prose. Total words analyzed: %2.")
                             .arg(n)
                             .arg(groupThousands(result.totalWords)));
        // Clearing and refilling can change the current row, and the selection handler would then
        // start a lookup for a phrase that is on its way out. Just the signals of the tree widget
        // are held back; its model is a separate object, so the view still updates.
        const QSignalBlocker blocker(phrases);
        phrases->clear();
        for (const RepeatedPhrase &row : result.rows)
            new QTreeWidgetItem(phrases, {QString::number(row.rank), row.phrase, QString::number(row.count),
                                          formatFixed(row.per10kWords, 2)});
        // The placeholder text goes in the phrase column, because that is the column the selection
        // handler compares.
        if (result.rows.isEmpty())
            new QTreeWidgetItem(phrases, {QString(), none, QString(), QString()});
        footer->setText(QStringLiteral("Phrases are counted from visible manuscript prose only and exclude phrases that appear once."));
        // The occurrences belong to a phrase of the old list. The selection handler would not
        // remove them, since it is blocked here and returns early when there is no current row.
        occurrences->clear();
        detailLabel->setText(prompt);
    };
    // The first fill uses the n-gram size stated in the data itself, not the combo box.
    fill(firstPhrases.ngramSize, firstPhrases);
    connect(length, &QComboBox::currentIndexChanged, this, [this, scope, length, fill, shownLength] {
        const int n = length->currentData().isValid() ? length->currentData().toInt() : 3;
        RepeatedPhrases result;
        // The limit of 30 matches the "Top 30" heading and the export options; change the three
        // together.
        if (!guarded([&] { result = m.reportService.getTopRepeatedPhrases(30, n, scope); })) {
            // Setting the index back would emit the same signal and repeat the count that has just
            // failed. The blocker lasts until the return, and the list on screen was not touched,
            // so the combo box matches it again.
            const QSignalBlocker blocker(length);
            length->setCurrentIndex(*shownLength);
            return;
        }
        *shownLength = length->currentIndex();
        fill(n, result);
    });
    // The phrase is read back from column 1 and used as the search key, so that cell must hold the
    // phrase unaltered. The length comes from the combo box, which is kept equal to the length of
    // the listed phrases.
    connect(phrases, &QTreeWidget::currentItemChanged, this,
            [this, scope, length, occurrences, detailLabel, none](QTreeWidgetItem *current) {
                const QString phrase = current ? current->text(1) : QString();
                // Covers the case of no current row and the placeholder row, neither of which has
                // anything to look up.
                if (phrase.isEmpty() || phrase == none)
                    return;
                const int n = length->currentData().isValid() ? length->currentData().toInt() : 3;
                QList<Occurrence> found;
                // A failed lookup keeps the previous phrase's heading and places on screen.
                if (!guarded([&] { found = m.reportService.getPhraseOccurrences(phrase, n, scope); }))
                    return;
                // The list counts the phrase; the places below are the nodes it is found in.
                detailLabel->setText(QStringLiteral("\"%1\"  \u2014  %2 in %3")
                                         .arg(phrase, plural(current->text(2).toInt(), "occurrence"),
                                              plural(int(found.size()), "node")));
                populateOccurrenceDetail(occurrences, found);
            });
    return page;
}

// Lays out a finished report as section, entity and finding rows. The page asks the service for
// nothing later; its one interaction is the jump to an entity on a double click.
QWidget *ReportDialog::buildDataQualityTab(const CompletenessReport &report) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("dataQualityPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    layout->addWidget(exportRow({QStringLiteral("data_quality"), QStringLiteral("data_quality"),
                                 QStringLiteral("Export Data Quality CSV"), {}}));
    layout->addWidget(sectionHeader(QStringLiteral("Completeness Summary")));
    QGridLayout *grid = valueGrid(12);
    addValueRow(grid, QStringLiteral("Entities"), groupThousands(report.summary.totalEntities));
    addValueRow(grid, QStringLiteral("Entities With Findings"), groupThousands(report.summary.entitiesWithFindings));
    addValueRow(grid, QStringLiteral("Errors"), groupThousands(report.summary.errorCount));
    addValueRow(grid, QStringLiteral("Warnings"), groupThousands(report.summary.warningCount));
    addValueRow(grid, QStringLiteral("Info"), groupThousands(report.summary.infoCount));
    layout->addLayout(grid);
    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Findings by Entity")));
    QTreeWidget *tree = treeList({QStringLiteral("Entity / Finding"), QStringLiteral("Severity"), QStringLiteral("Field")},
                                 {420, 110, 180}, QStringLiteral("dataQualityTree"));
    // Set by the presence of an entity row, not by the counts in the summary. Sections without
    // entities still get their heading, and the "no findings" row then follows them at top level.
    bool anyFinding = false;
    for (const CompletenessSection &section : report.sections) {
        auto *top = new QTreeWidgetItem(tree, {section.label, QString(),
                                               QStringLiteral("%1/%2 entities with findings")
                                                   .arg(section.entitiesWithFindings)
                                                   .arg(section.totalEntities)});
        setBold(top, {0, 2});
        for (const CompletenessRow &row : section.entities) {
            anyFinding = true;
            auto *item = new QTreeWidgetItem(
                top, {nameOr(row.entity.primaryName), severityLabel(row.highestSeverity), QString()});
            setColour(item, 1, severityColour(row.highestSeverity));
            // A row without an id is left without data. The double-click handler reads that as an
            // empty string and ignores it, as it does for section headings.
            if (!row.entity.id.isEmpty())
                item->setData(0, ENTITY_ROLE, row.entity.id);
            for (const EntityFinding &finding : row.findings) {
                auto *child =
                    new QTreeWidgetItem(item, {finding.message, severityLabel(finding.severity), finding.field});
                setColour(child, 1, severityColour(finding.severity));
                // Each finding repeats the id of its entity, so a double click on the message
                // leads to the same place as one on the entity row above it.
                if (!row.entity.id.isEmpty())
                    child->setData(0, ENTITY_ROLE, row.entity.id);
            }
        }
        // Sections are opened to show their entities; the findings stay folded under each entity.
        top->setExpanded(true);
    }
    if (!anyFinding)
        new QTreeWidgetItem(tree, {QStringLiteral("No completeness findings detected.")});
    if (m.onJumpToEntity)
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            // The id is looked up from the item at the time of the double click, so one handler
            // covers both the entity rows and the finding rows.
            const QString id = item->data(0, ENTITY_ROLE).toString();
            if (!id.isEmpty())
                m.onJumpToEntity(id);
        });
    layout->addWidget(tree, 1);
    layout->addWidget(note(QStringLiteral("Data quality checks flag missing essentials, weak keyword quality, and empty "
                                          "variable values. Use this report as a pre-export quality pass."),
                           "#555", 11));
    return page;
}

// Shows three kinds of clash, each in its own tree: keywords shared as written, keywords that
// become equal once normalised, and keywords that equal another entity's name. The small lambdas
// below give the trees the same jump, member rows and empty message.
QWidget *ReportDialog::buildConflictingKeywordsTab(const KeywordConflicts &plain, const NormalisedKeywordConflicts &normalised,
                                                   const KeywordShadows &shadows) {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("conflictingKeywordsPage"));
    QVBoxLayout *layout = pageLayout(page, 8, 6);
    layout->addWidget(exportRow({QStringLiteral("conflicting_keywords"), QStringLiteral("conflicting_keywords"),
                                 QStringLiteral("Export Conflicting Keywords CSV"), {}}));
    layout->addWidget(sectionHeader(QStringLiteral("Conflicting Keywords Summary")));
    QGridLayout *grid = valueGrid(12);
    // The two summary figures come from the plain conflicts alone; the normalised and shadow
    // results are not counted in them.
    addValueRow(grid, QStringLiteral("Shared Keywords"), groupThousands(plain.totalConflicts));
    addValueRow(grid, QStringLiteral("Entities Affected"), groupThousands(plain.totalEntitiesAffected));
    layout->addLayout(grid);

    // Without a jump callback nothing is connected. Group headings and empty-list rows carry no
    // id, so a double click on them does not call it.
    auto jumpOnDoubleClick = [this](QTreeWidget *tree) {
        if (!m.onJumpToEntity)
            return;
        connect(tree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
            const QString id = item->data(0, ENTITY_ROLE).toString();
            if (!id.isEmpty())
                m.onJumpToEntity(id);
        });
    };
    // The third cell stays blank because the number of entities is shown once, on the group
    // heading.
    auto addMembers = [](QTreeWidgetItem *group, const QList<LabelledEntity> &entities) {
        for (const LabelledEntity &e : entities) {
            auto *child = new QTreeWidgetItem(group, {nameOr(e.entity.primaryName), e.entityTypeLabel, QString()});
            child->setData(0, ENTITY_ROLE, e.entity.id);
        }
    };
    // A single green row tells an empty result from a list that failed to fill. It has no id and
    // so cannot be jumped from.
    auto emptyRow = [](QTreeWidget *tree, const QString &text) {
        auto *item = new QTreeWidgetItem(tree, {text});
        setColour(item, 0, QStringLiteral("#2e7d32"));
    };
    const QString noteColour = QStringLiteral("#555");

    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Keyword Conflicts")));
    QTreeWidget *list1 = treeList({QStringLiteral("Keyword / Entity"), QStringLiteral("Type"), QStringLiteral("Entities")},
                                  {280, 200, 90}, QStringLiteral("keywordConflictTree"));
    for (const KeywordGroup &group : plain.groups) {
        auto *top = new QTreeWidgetItem(list1, {group.keyword, QString(), QString::number(group.entityCount)});
        setBold(top, {0, 2});
        setColour(top, 0, QStringLiteral("#c62828"));
        addMembers(top, group.entities);
        top->setExpanded(true);
    }
    if (plain.groups.isEmpty())
        emptyRow(list1, QStringLiteral("No conflicting keywords found."));
    jumpOnDoubleClick(list1);
    // The stretch factor is given to this list and not to the other two, so it is the one that
    // grows when the window gets taller.
    layout->addWidget(list1, 1);
    if (m.onJumpToEntity)
        layout->addWidget(note(QStringLiteral("Double-click an entity to jump to it."), "#999", 10));
    layout->addWidget(note(QStringLiteral("Keywords shared by two or more entities can cause ambiguous merge token "
                                          "resolution. Use indexed tokens (e.g. <<character_1:name>>) or rename keywords "
                                          "to resolve conflicts."),
                           noteColour, 11));

    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Normalised-Form Keyword Conflicts")));
    QLabel *normalisedNote = note(QStringLiteral("These keywords look different on screen but resolve to the same token "
                                                 "selector after punctuation is stripped \u2014 e.g. \"Kx-47-12-8831\" and "
                                                 "\"kx_47_12_8831\" both become kx47128831.  Any <<keyword:field>> token "
                                                 "can match multiple entities."),
                                  noteColour, 11);
    // The text contains a token in angle brackets, which a rich-text label could take for a tag
    // and hide. Plain text shows the brackets as typed.
    normalisedNote->setTextFormat(Qt::PlainText);
    layout->addWidget(normalisedNote);
    QTreeWidget *list2 =
        treeList({QStringLiteral("Normalised Form / Entity"), QStringLiteral("Type"), QStringLiteral("Entities")},
                 {280, 200, 90}, QStringLiteral("normalisedConflictTree"));
    // The heading gives the shared form first and the differing spellings after it. Keywords
    // "ab-12" and "AB_12" that share the form "ab12" appear as "ab12  (ab-12, AB_12)".
    for (const NormalisedKeywordGroup &group : normalised.groups) {
        auto *top = new QTreeWidgetItem(
            list2, {group.normalisedForm + QStringLiteral("  (") + group.keywords.join(QStringLiteral(", ")) + ")",
                    QString(), QString::number(group.entityCount)});
        setBold(top, {0, 2});
        setColour(top, 0, QStringLiteral("#c62828"));
        addMembers(top, group.entities);
        top->setExpanded(true);
    }
    if (normalised.groups.isEmpty())
        emptyRow(list2, QStringLiteral("No normalised-form conflicts found."));
    jumpOnDoubleClick(list2);
    layout->addWidget(list2);

    layout->addWidget(divider());
    layout->addWidget(sectionHeader(QStringLiteral("Keyword Shadows Primary Name")));
    QLabel *shadowNote = note(QStringLiteral("A keyword from one entity normalises to the same value as another entity's "
                                             "primary name. A token <<keyword:field>> will resolve to the named entity "
                                             "\u2014 which may not be the one the author intended."),
                              noteColour, 11);
    shadowNote->setTextFormat(Qt::PlainText);
    layout->addWidget(shadowNote);
    QTreeWidget *list3 = treeList({QStringLiteral("Keyword"), QStringLiteral("Has keyword \u2192"),
                                   QStringLiteral("Shadows primary name of")},
                                  {180, 200, 240}, QStringLiteral("keywordShadowTree"));
    // Each shadow is a single row with no children, unlike the grouped lists above.
    list3->setRootIsDecorated(false);
    // Name and type are passed to arg() in one call, so a name that happens to contain "%2" is
    // shown as written and not replaced by the type.
    for (const KeywordShadow &shadow : shadows.shadows) {
        auto *item = new QTreeWidgetItem(
            list3, {shadow.keyword,
                    QStringLiteral("%1 (%2)").arg(nameOr(shadow.sourceEntity.entity.primaryName), shadow.sourceEntity.entityTypeLabel),
                    QStringLiteral("%1 (%2)").arg(nameOr(shadow.targetEntity.entity.primaryName), shadow.targetEntity.entityTypeLabel)});
        setColour(item, 0, QStringLiteral("#e65100"));
        // A double click leads to the entity that holds the keyword, named in the second column,
        // not to the one whose primary name it matches.
        item->setData(0, ENTITY_ROLE, shadow.sourceEntity.entity.id);
    }
    if (shadows.shadows.isEmpty())
        emptyRow(list3, QStringLiteral("No name-shadow conflicts found."));
    jumpOnDoubleClick(list3);
    layout->addWidget(list3);
    return page;
}

} // namespace larkspan
