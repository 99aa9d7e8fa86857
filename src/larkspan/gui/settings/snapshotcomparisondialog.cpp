/*
 * Builds a dialog that shows two manuscript files side by side, one text block per aligned row,
 * with stepping between runs of differing rows. A scope change goes through refresh, which shows a
 * cached result or starts a worker thread. The worker runs the static compare and queues its
 * result to comparisonReady, which caches it and shows it if that scope is still selected. The
 * scope's chapter id keys both the cache and the table of running workers. Navigation works on
 * m_shown, the result now in the panels, so that must be set before any step or counter update.
 */
#include "gui/settings/snapshotcomparisondialog.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// The block format tints the full width of a row, while charFormatFor colours just its text. Equal
// yields a format with no background set.
QTextBlockFormat blockFormatFor(DiffOperation operation) {
    QTextBlockFormat format;
    switch (operation) {
    case DiffOperation::Delete:
        format.setBackground(QColor(QStringLiteral("#ffe6e6")));
        break;
    case DiffOperation::Insert:
        format.setBackground(QColor(QStringLiteral("#e6ffe6")));
        break;
    case DiffOperation::Pad:
        format.setBackground(QColor(QStringLiteral("#f4f4f4")));
        break;
    case DiffOperation::Equal:
        break;
    }
    return format;
}

QTextCharFormat charFormatFor(DiffOperation operation) {
    QTextCharFormat format;
    switch (operation) {
    case DiffOperation::Delete:
        format.setForeground(QColor(QStringLiteral("#cc0000")));
        break;
    case DiffOperation::Insert:
        format.setForeground(QColor(QStringLiteral("#006600")));
        break;
    case DiffOperation::Pad:
        format.setForeground(QColor(QStringLiteral("#aaaaaa")));
        break;
    case DiffOperation::Equal:
        break;
    }
    return format;
}

// One block per row, so block n of a panel is row n.
void fillPanel(QPlainTextEdit *panel, const QList<DiffRow> &rows) {
    // Repainting is held off until the panel is filled, and the edit block below groups the
    // insertions into one document change, so a long diff is not laid out again for each row.
    panel->setUpdatesEnabled(false);
    panel->clear();
    QTextCursor cursor(panel->document());
    // The plain formats are taken while the document is still empty. A new block would otherwise
    // take over the format of the one before it, and an equal row after a deleted one would come
    // out red.
    const QTextBlockFormat plainBlock = cursor.blockFormat();
    const QTextCharFormat plainChar = cursor.charFormat();
    cursor.beginEditBlock();
    for (int row = 0; row < rows.size(); ++row) {
        const DiffRow &diffRow = rows.at(row);
        const bool marked = diffRow.operation != DiffOperation::Equal;
        // A cleared document still holds one empty block, so row 0 fills that block and later rows
        // add their own. Inserting a block for row 0 as well would shift the rows by one against
        // the row numbers in differenceStarts.
        if (row > 0)
            cursor.insertBlock(marked ? blockFormatFor(diffRow.operation) : plainBlock, plainChar);
        else if (marked)
            cursor.setBlockFormat(blockFormatFor(diffRow.operation));
        cursor.insertText(diffRow.text, marked ? charFormatFor(diffRow.operation) : plainChar);
    }
    cursor.endEditBlock();
    panel->setUpdatesEnabled(true);
}

} // namespace

// Starts the first comparison itself but does not wait for it. The result arrives through the
// event loop, so a caller can still connect to comparisonShown after construction.
SnapshotComparisonDialog::SnapshotComparisonDialog(const QString &snapshotPath, const QString &currentPath,
                                                   QWidget *parent)
    : QDialog(parent), m_snapshotPath(snapshotPath), m_currentPath(currentPath) {
    setObjectName(QStringLiteral("snapshotComparisonDialog"));
    const QString snapshotName = QFileInfo(snapshotPath).fileName();
    setWindowTitle(QStringLiteral("Compare Snapshot \u2014 ") + snapshotName);
    setMinimumSize(1000, 600);
    resize(1200, 700);

    auto *layout = new QVBoxLayout(this);
    auto *scopeRow = new QHBoxLayout;
    scopeRow->addWidget(new QLabel(QStringLiteral("Scope:")));
    m_scopeCombo = new QComboBox;
    m_scopeCombo->setObjectName(QStringLiteral("scopeCombo"));
    scopeRow->addWidget(m_scopeCombo, 1);
    layout->addLayout(scopeRow);

    auto *header = new QHBoxLayout;
    // The label is rich text, so the file name is escaped; a name containing < or & would
    // otherwise be read as markup.
    auto *left = new QLabel(QStringLiteral("<b>Snapshot</b>  \u2014 ") + snapshotName.toHtmlEscaped());
    left->setTextFormat(Qt::RichText);
    auto *right = new QLabel(QStringLiteral("<b>Current Manuscript</b>"));
    right->setTextFormat(Qt::RichText);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(left, 1);
    header->addWidget(right, 1);
    layout->addLayout(header);

    auto *splitter = new QSplitter(Qt::Horizontal);
    QFont font(QStringLiteral("Courier New"), 9);
    auto makePanel = [&](const QString &name) {
        auto *panel = new QPlainTextEdit;
        panel->setObjectName(name);
        panel->setReadOnly(true);
        panel->setFont(font);
        // Each panel wraps its own text, so a row may take more lines on one side than on the
        // other. Rows therefore correspond by block number, not by visual line.
        panel->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        splitter->addWidget(panel);
        return panel;
    };
    m_snapshotPanel = makePanel(QStringLiteral("snapshotPanel"));
    m_currentPanel = makePanel(QStringLiteral("currentPanel"));
    splitter->setSizes({500, 500});
    layout->addWidget(splitter, 1);

    auto *bottom = new QHBoxLayout;
    m_statsLabel = new QLabel;
    m_statsLabel->setObjectName(QStringLiteral("statsLabel"));
    bottom->addWidget(m_statsLabel, 1);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("comparisonProgress"));
    m_progress->setRange(0, 0); // reading and matching report no steps of their own
    m_progress->setFormat(QStringLiteral("Comparing\u2026"));
    m_progress->setTextVisible(true);
    m_progress->setMaximumWidth(200);
    m_progress->hide();
    bottom->addWidget(m_progress);
    m_prevButton = new QPushButton(QStringLiteral("\u25c0 Prev"));
    m_prevButton->setFixedWidth(80);
    m_counterLabel = new QLabel;
    m_counterLabel->setObjectName(QStringLiteral("differenceCounter"));
    m_counterLabel->setFixedWidth(120);
    m_counterLabel->setAlignment(Qt::AlignCenter);
    m_nextButton = new QPushButton(QStringLiteral("Next \u25b6"));
    m_nextButton->setFixedWidth(80);
    auto *close = new QPushButton(QStringLiteral("Close"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and pressing Enter could
    // then trigger one of them.
    for (QPushButton *button : {m_prevButton, m_nextButton, close})
        button->setAutoDefault(false);
    bottom->addWidget(m_prevButton);
    bottom->addWidget(m_counterLabel);
    bottom->addWidget(m_nextButton);
    bottom->addStretch(1);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(m_prevButton, &QPushButton::clicked, this, &SnapshotComparisonDialog::previousDifference);
    connect(m_nextButton, &QPushButton::clicked, this, &SnapshotComparisonDialog::nextDifference);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_snapshotPanel->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { copyScroll(m_snapshotPanel, m_currentPanel); });
    connect(m_currentPanel->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { copyScroll(m_currentPanel, m_snapshotPanel); });

    // The chapter list is one small query; the paragraphs are read on the worker.
    const SnapshotDiffService service;
    QList<SnapshotChapter> chapters;
    // The current file is asked first, and the snapshot only if the current one is unreadable or
    // lists no chapters. The two lists are never merged. If neither gives any, the whole
    // manuscript remains the single scope.
    for (const QString &path : {currentPath, snapshotPath}) {
        try {
            chapters = service.getChapters(path);
        } catch (const SnapshotReadError &) {
            chapters.clear();
        }
        if (!chapters.isEmpty())
            break;
    }
    m_scopeCombo->addItem(QStringLiteral("Whole Manuscript"), QString());
    for (const SnapshotChapter &chapter : chapters)
        m_scopeCombo->addItem(chapter.title, chapter.id);
    // Connected after the combo is filled, because adding the first item changes the current index
    // and would already call refresh. The explicit call below starts the first comparison instead.
    connect(m_scopeCombo, &QComboBox::currentIndexChanged, this, &SnapshotComparisonDialog::refresh);
    updateNavigation();
    refresh();
}

// The wait has no timeout and nothing interrupts a worker, so destroying the dialog in
// mid-comparison blocks until that comparison ends. An entry can be null because a finished thread
// deletes itself.
SnapshotComparisonDialog::~SnapshotComparisonDialog() {
    // A worker reports to this dialog; it ends before the dialog goes.
    for (const QPointer<QThread> &thread : std::as_const(m_running))
        if (thread)
            thread->wait();
}

// A row differs if either side is not Equal, and only the first row of each run is recorded. With
// rows equal, deleted, deleted, equal, inserted the result is 1 and 4. A deletion directly
// followed by an insertion counts as one difference.
QList<int> SnapshotComparisonDialog::differenceStarts(const QList<DiffRow> &left, const QList<DiffRow> &right) {
    QList<int> starts;
    bool previous = false;
    for (int row = 0; row < left.size() && row < right.size(); ++row) {
        const bool differs =
            left.at(row).operation != DiffOperation::Equal || right.at(row).operation != DiffOperation::Equal;
        if (differs && !previous)
            starts.append(row);
        previous = differs;
    }
    return starts;
}

// Runs on the worker thread, so it is static, makes its own service and touches no widget or
// member. If either file fails to read, the result carries just the error text, with both row
// lists empty.
SnapshotComparisonDialog::Comparison SnapshotComparisonDialog::compare(const QString &snapshotPath,
                                                                       const QString &currentPath,
                                                                       const QString &chapterId) {
    Comparison comparison;
    const SnapshotDiffService service;
    QStringList before, after;
    try {
        before = chapterId.isEmpty() ? service.getManuscriptParagraphs(snapshotPath)
                                     : service.getChapterParagraphs(snapshotPath, chapterId);
        after = chapterId.isEmpty() ? service.getManuscriptParagraphs(currentPath)
                                    : service.getChapterParagraphs(currentPath, chapterId);
    } catch (const SnapshotReadError &error) {
        comparison.error = error.message();
        return comparison;
    }
    auto [left, right] = SnapshotDiffService::computeAlignedDiff(before, after);
    // Statistics and run starts must be computed before the rows are moved into the result, since
    // the moves leave the local lists without usable content.
    comparison.stats = SnapshotDiffService::diffStats(left, right);
    comparison.differenceStarts = differenceStarts(left, right);
    comparison.left = std::move(left);
    comparison.right = std::move(right);
    return comparison;
}

QString SnapshotComparisonDialog::currentScope() const { return m_scopeCombo->currentData().toString(); }

bool SnapshotComparisonDialog::isComparing() const {
    // Until its result has been shown, a finished worker still counts.
    return !m_running.isEmpty();
}

void SnapshotComparisonDialog::refresh() {
    const QString scope = currentScope();
    // A missing key gives a null pointer, which means not compared yet. Entries stay for the
    // dialog's lifetime, failed reads included, so returning to a scope does not read the files
    // again.
    if (const auto cached = m_cache.value(scope)) {
        showComparison(cached);
        return;
    }
    startComparison(scope);
}

// The previous scope's rows stay in the panels while the worker runs, so the buttons are disabled
// to stop stepping through a result that no longer matches the selection.
void SnapshotComparisonDialog::startComparison(const QString &chapterId) {
    m_progress->show();
    m_prevButton->setEnabled(false);
    m_nextButton->setEnabled(false);
    if (m_running.contains(chapterId))
        return; // already on its way
    const QString snapshotPath = m_snapshotPath, currentPath = m_currentPath;
    QThread *thread = QThread::create([this, snapshotPath, currentPath, chapterId] {
        auto result = std::make_shared<const Comparison>(compare(snapshotPath, currentPath, chapterId));
        // Queued onto the dialog's thread; dropped if the dialog is gone.
        QMetaObject::invokeMethod(
            this, [this, chapterId, result] { comparisonReady(chapterId, result); }, Qt::QueuedConnection);
    });
    thread->setObjectName(QStringLiteral("larkspan-snapshot-compare"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_running.insert(chapterId, thread);
    thread->start(QThread::LowPriority);
}

void SnapshotComparisonDialog::comparisonReady(const QString &chapterId,
                                               std::shared_ptr<const Comparison> comparison) {
    // The entry goes before the result is shown, because updateNavigation keeps the buttons
    // disabled while the current scope is listed as running.
    m_running.remove(chapterId);
    m_cache.insert(chapterId, comparison);
    // The user may have picked another scope meanwhile. The late result is then just cached, and
    // the progress bar stays up for the scope still awaited.
    if (chapterId == currentScope())
        showComparison(comparison);
}

void SnapshotComparisonDialog::showComparison(std::shared_ptr<const Comparison> comparison) {
    m_progress->hide();
    m_shown = std::move(comparison);
    fillPanel(m_snapshotPanel, m_shown->left);
    fillPanel(m_currentPanel, m_shown->right);
    if (!m_shown->error.isEmpty())
        m_statsLabel->setText(m_shown->error);
    else
        m_statsLabel->setText(QStringLiteral("+%1 added  \u2212%2 removed  %3 unchanged")
                                  .arg(m_shown->stats.insertions)
                                  .arg(m_shown->stats.deletions)
                                  .arg(m_shown->stats.unchanged));
    // goToDifference ignores an index outside the list, so the no-difference case is set to -1
    // here and needs the separate updateNavigation call below.
    m_currentDifference = m_shown->differenceStarts.isEmpty() ? -1 : 0;
    if (m_currentDifference == 0)
        goToDifference(0);
    updateNavigation();
    emit comparisonShown();
}

void SnapshotComparisonDialog::goToDifference(int index) {
    if (!m_shown || index < 0 || index >= m_shown->differenceStarts.size())
        return;
    m_currentDifference = index;
    const int row = m_shown->differenceStarts.at(index);
    // Both sides have the same row layout, so one row number finds the matching block in each
    // panel.
    for (QPlainTextEdit *panel : {m_snapshotPanel, m_currentPanel}) {
        const QTextBlock block = panel->document()->findBlockByNumber(row);
        if (!block.isValid())
            continue;
        QTextCursor cursor(block);
        panel->setTextCursor(cursor);
        panel->ensureCursorVisible();
    }
    updateNavigation();
}

void SnapshotComparisonDialog::nextDifference() {
    const int count = differenceCount();
    if (count > 0)
        goToDifference((m_currentDifference + 1) % count);
}

void SnapshotComparisonDialog::previousDifference() {
    const int count = differenceCount();
    if (count > 0)
        goToDifference((m_currentDifference - 1 + count) % count);
}

void SnapshotComparisonDialog::updateNavigation() {
    const int count = differenceCount();
    // Being ready takes a shown result and no worker running for the selected scope, so a step
    // made during a comparison does not re-enable the buttons.
    const bool ready = m_shown && !m_running.contains(currentScope());
    m_prevButton->setEnabled(ready && count > 0);
    m_nextButton->setEnabled(ready && count > 0);
    if (count == 0)
        m_counterLabel->setText(m_shown ? QStringLiteral("No differences") : QString());
    else
        m_counterLabel->setText(QStringLiteral("Diff %1 of %2").arg(m_currentDifference + 1).arg(count));
}

void SnapshotComparisonDialog::copyScroll(QPlainTextEdit *from, QPlainTextEdit *to) {
    // Setting the other bar emits its valueChanged at once, which calls back here in the opposite
    // direction. The flag stops that echo; if the target's range is shorter, its clamped value
    // would otherwise pull the source panel back.
    if (m_syncingScroll)
        return;
    m_syncingScroll = true;
    to->verticalScrollBar()->setValue(from->verticalScrollBar()->value());
    m_syncingScroll = false;
}

} // namespace larkspan
