/*
 * Turns a JSON list of help topics into a tree whose items carry their page's HTML, and renders
 * the selected item after normalizing its headings. Selecting an item runs onItemChanged; typing
 * in the search field runs runSearch, which parses the topics into scratch documents and stores
 * the hits as character ranges in m_matches. m_currentMatch indexes that list and is -1 without
 * hits; the label, the highlights and the stepping methods all work from this pair. The stored
 * ranges are later applied to the page's own document, so search and page must parse the same
 * normalized HTML.
 */
#include "gui/help/helpdialog.h"

#include "gui/common/themeservice.h"
#include "services/app/helpcontentservice.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace larkspan {

namespace {

// Counts the ancestors: a top-level item gives 0, its child 1, a grandchild 2. onItemChanged picks
// its folding rule by this number.
int depthOf(const QTreeWidgetItem *item) {
    int depth = 0;
    for (const QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        ++depth;
    return depth;
}

// A style's declarations without any font size, tidied; empty when nothing is left.
QString withoutFontSize(const QString &style) {
    // The match takes the semicolon before the declaration and leaves the one after it, so
    // "color:red; font-size:12pt; margin:0" becomes "color:red; margin:0". Anchoring on the start
    // or a semicolon keeps longer property names that end in font-size untouched.
    static const QRegularExpression declaration(QStringLiteral("(^|;)\\s*font-size\\s*:[^;]+"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression semicolons(QStringLiteral(";{2,}"));
    QString out = style;
    out.replace(declaration, QString());
    out.replace(semicolons, QStringLiteral(";"));
    int from = 0;
    int to = int(out.size());
    auto trimmable = [](QChar c) { return c.isSpace() || c == QLatin1Char(';'); };
    while (from < to && trimmable(out.at(from)))
        ++from;
    while (to > from && trimmable(out.at(to - 1)))
        --to;
    // When only spaces and semicolons were left, both ends meet and the result is empty, which
    // tells normalizeHeadingMarkup to drop the attribute.
    return out.mid(from, to - from);
}

} // namespace

// Writes one rule per heading level. The help page asks for the extra span rule, the topic editor
// does not.
QString HelpDialog::headingStyleSheet(bool withSpanRule) {
    struct Level {
        int size;
        const char *above;
        const char *below;
    };
    // Index 0 is h1, so h2 gets 18pt with margins of 0.65em and 0.4em. HEADING_SIZES in the topic
    // editor repeats these point sizes and has to change with them.
    static const Level levels[] = {{24, "0.7", "0.45"}, {18, "0.65", "0.4"}, {14, "0.6", "0.35"},
                                   {12, "0.55", "0.3"}, {11, "0.5", "0.25"}, {10, "0.45", "0.2"}};
    QString sheet;
    for (int i = 0; i < 6; ++i)
        sheet += QStringLiteral("h%1 { font-size: %2pt; font-weight: 700; margin-top: %3em; margin-bottom: %4em; "
                                "margin-left: 0; margin-right: 0; }\n")
                     .arg(i + 1)
                     .arg(levels[i].size)
                     .arg(QLatin1String(levels[i].above), QLatin1String(levels[i].below));
    if (withSpanRule)
        sheet += QStringLiteral(
            "h1 span, h2 span, h3 span, h4 span, h5 span, h6 span { font-size: inherit !important; }");
    return sheet;
}

// Works in two passes: start tags are stripped to the bare level first, then the style attributes
// inside each heading are rebuilt without font sizes. A span styled "font-size:18pt; color:red"
// within a heading comes out styled "color:red". Markup outside headings is copied as it stands.
QString HelpDialog::normalizeHeadingMarkup(const QString &html) {
    static const QRegularExpression startTag(QStringLiteral("<h([1-6])\\b[^>]*>"),
                                             QRegularExpression::CaseInsensitiveOption);
    QString bare = html;
    bare.replace(startTag, QStringLiteral("<h\\1>"));
    // The back-reference makes the closing tag match the opening level, the lazy group stops at
    // the first such tag, and the dot option lets a heading run over several lines. It expects the
    // attribute-free tags produced just above.
    static const QRegularExpression element(QStringLiteral("<h([1-6])>(.*?)</h\\1\\s*>"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    // The leading white space belongs to the match, so a dropped attribute leaves no gap in the
    // tag. Only double-quoted values are recognized.
    static const QRegularExpression styleAttribute(QStringLiteral("\\s*style\\s*=\\s*\"([^\"]*)\""),
                                                   QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype last = 0;
    auto it = element.globalMatch(bare);
    while (it.hasNext()) {
        const auto match = it.next();
        out += bare.mid(last, match.capturedStart() - last);
        const QString level = match.captured(1);
        const QString content = match.captured(2);
        QString cleaned;
        qsizetype at = 0;
        auto styles = styleAttribute.globalMatch(content);
        while (styles.hasNext()) {
            const auto style = styles.next();
            cleaned += content.mid(at, style.capturedStart() - at);
            const QString kept = withoutFontSize(style.captured(1));
            if (!kept.isEmpty())
                cleaned += QStringLiteral(" style=\"%1\"").arg(kept);
            at = style.capturedEnd();
        }
        cleaned += content.mid(at);
        // Both values go in through one arg call, so a percent sign followed by a digit in the
        // heading text is not taken for a placeholder.
        out += QStringLiteral("<h%1>%2</h%1>").arg(level, cleaned);
        last = match.capturedEnd();
    }
    out += bare.mid(last);
    return out;
}

HelpDialog::HelpDialog(QWidget *parent, const OrderedJson &topics) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Larkspan Help"));
    setModal(true);
    setMinimumSize(760, 520);
    resize(900, 620);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("helpSearchBar"));
    bar->setStyleSheet(panelHeaderStylesheet());
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 4, 8, 4);
    barLayout->setSpacing(6);
    barLayout->addWidget(new QLabel(QStringLiteral("Search:")));
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("helpSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Find across all help topics\u2026"));
    m_searchField->setClearButtonEnabled(true);
    barLayout->addWidget(m_searchField, 1);
    m_prevButton = new QToolButton;
    m_prevButton->setObjectName(QStringLiteral("helpPrevButton"));
    m_prevButton->setText(QStringLiteral("\u25C0 Previous"));
    m_prevButton->setToolTip(QStringLiteral("Jump to the previous match (Shift+Enter)"));
    barLayout->addWidget(m_prevButton);
    m_nextButton = new QToolButton;
    m_nextButton->setObjectName(QStringLiteral("helpNextButton"));
    m_nextButton->setText(QStringLiteral("Next \u25B6"));
    m_nextButton->setToolTip(QStringLiteral("Jump to the next match (Enter)"));
    barLayout->addWidget(m_nextButton);
    m_hitLabel = new QLabel(QStringLiteral("0 hits"));
    m_hitLabel->setObjectName(QStringLiteral("helpHitLabel"));
    m_hitLabel->setStyleSheet(QStringLiteral("color: #555; min-width: 70px;"));
    m_hitLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    barLayout->addWidget(m_hitLabel);
    // There is nothing to step through yet; refreshHitCount enables both buttons once there are at
    // least two hits.
    m_prevButton->setEnabled(false);
    m_nextButton->setEnabled(false);
    layout->addWidget(bar);

    auto *splitter = new QSplitter(Qt::Horizontal);
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("helpTopicTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(230);
    m_page = new QTextBrowser;
    m_page->setObjectName(QStringLiteral("helpPage"));
    m_page->setReadOnly(true);
    // The help never leaves the window: no link goes to the system's browser
    // and none replaces the page.
    m_page->setOpenExternalLinks(false);
    m_page->setOpenLinks(false);
    // A default style sheet affects only HTML set after it, so it must be in place before the
    // first page is loaded.
    m_page->document()->setDefaultStyleSheet(headingStyleSheet(true));
    splitter->addWidget(m_tree);
    splitter->addWidget(m_page);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    splitter->setSizes({225, 675});
    layout->addWidget(splitter, 1);

    // Anything but a non-empty array, a null value included, falls back to the default topics.
    const OrderedJson tree = topics.is_array() && !topics.empty() ? topics : HelpContentService::defaultHelpTopics();
    for (const auto &node : tree)
        addNode(node, nullptr);
    // The tree opens wide enough for its longest title, folded or not, so
    // none is cut short at the window's first size.
    const int treeWidth = std::clamp(widestTitleWidth() + 2 * m_tree->frameWidth()
                                         + m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16,
                                     230, 360);
    m_tree->setMinimumWidth(treeWidth);
    // The two widths add up to the 900 pixels the window opens with: a tree clamped to 360 leaves
    // 540 for the page.
    splitter->setSizes({treeWidth, 900 - treeWidth});

    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { onItemChanged(current); });
    connect(m_searchField, &QLineEdit::textChanged, this, &HelpDialog::runSearch);
    connect(m_nextButton, &QToolButton::clicked, this, &HelpDialog::onNextMatch);
    connect(m_prevButton, &QToolButton::clicked, this, &HelpDialog::onPrevMatch);
    m_searchField->installEventFilter(this);
    // Selecting the first item emits currentItemChanged and so loads the opening page, which is
    // why the connections are made before this. The pointer is still null when no node was a JSON
    // object.
    if (m_firstItem)
        m_tree->setCurrentItem(m_firstItem);
}

// Walks the tree with an explicit stack and measures each title in its item's own font, since
// section titles are bold. Top-level items start at depth 1, so a 120 pixel title one level down
// with an indentation of 20 counts as 160.
int HelpDialog::widestTitleWidth() const {
    int widest = 0;
    QList<std::pair<QTreeWidgetItem *, int>> stack;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        stack.append({m_tree->topLevelItem(i), 1});
    while (!stack.isEmpty()) {
        const auto [item, depth] = stack.takeLast();
        const QFontMetrics metrics(item->font(0));
        widest = std::max(widest, metrics.horizontalAdvance(item->text(0)) + depth * m_tree->indentation());
        for (int i = 0; i < item->childCount(); ++i)
            stack.append({item->child(i), depth + 1});
    }
    return widest;
}

// Adds the node and then its children, skipping values that are not objects together with all they
// contain. Constructing the item with a parent or the tree attaches it at once and hands over
// ownership. The HTML goes under Qt::UserRole, where onItemChanged and runSearch look for it.
void HelpDialog::addNode(const OrderedJson &node, QTreeWidgetItem *parent) {
    if (!node.is_object())
        return;
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
    item->setText(0, node.contains("title") ? jsonString(node["title"]) : QString());
    if (node.contains("section") && jsonIsTruthy(node["section"])) {
        QFont font = item->font(0);
        font.setBold(true);
        item->setFont(0, font);
    }
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setData(0, Qt::UserRole, node.contains("html") ? jsonString(node["html"]) : QString());
    // Parents are created before their children, so this ends up as the first top-level item.
    if (!m_firstItem)
        m_firstItem = item;
    if (node.contains("children") && node["children"].is_array())
        for (const auto &child : node["children"])
            addNode(child, item);
}

// Keeps the accordion and loads the page. A top-level item folds the other sections and their
// topics, so a section opened later shows its topics folded; an item at depth 1 folds its
// siblings. Deeper items leave the folding alone.
void HelpDialog::onItemChanged(QTreeWidgetItem *current) {
    if (!current) {
        m_page->clear();
        return;
    }
    const int depth = depthOf(current);
    if (depth == 0) {
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem *top = m_tree->topLevelItem(i);
            if (top == current)
                continue;
            top->setExpanded(false);
            for (int c = 0; c < top->childCount(); ++c)
                top->child(c)->setExpanded(false);
        }
        current->setExpanded(true);
    } else if (depth == 1) {
        QTreeWidgetItem *parent = current->parent();
        parent->setExpanded(true);
        for (int c = 0; c < parent->childCount(); ++c)
            if (parent->child(c) != current)
                parent->child(c)->setExpanded(false);
        current->setExpanded(true);
    }
    m_page->setHtml(normalizeHeadingMarkup(current->data(0, Qt::UserRole).toString()));
    // navigateToCurrentMatch sets the flag while it switches topics, because it applies the
    // highlights itself afterwards.
    if (!m_suppressHighlightOnItemChange)
        applyMatchHighlightsForCurrentTopic();
}

// Runs on every change of the search text and rebuilds the hit list from nothing, in tree order,
// with the first hit current. A query of only spaces counts as empty.
void HelpDialog::runSearch() {
    m_matches.clear();
    m_currentMatch = -1;
    const QString query = m_searchField->text().trimmed();
    if (!query.isEmpty()) {
        const QString folded = query.toCaseFolded();
        const int length = int(query.size());
        QList<QTreeWidgetItem *> order;
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            // Depth first, each item before its children.
            QList<QTreeWidgetItem *> stack{m_tree->topLevelItem(i)};
            while (!stack.isEmpty()) {
                QTreeWidgetItem *item = stack.takeLast();
                order << item;
                // Children are pushed last to first because takeLast then yields the first child
                // first.
                for (int c = item->childCount() - 1; c >= 0; --c)
                    stack << item->child(c);
            }
        }
        for (QTreeWidgetItem *item : std::as_const(order)) {
            const QString html = item->data(0, Qt::UserRole).toString();
            if (html.trimmed().isEmpty())
                continue;
            QTextDocument scratch;
            scratch.setHtml(normalizeHeadingMarkup(html));
            const QString text = scratch.toPlainText().toCaseFolded();
            qsizetype at = text.indexOf(folded, 0);
            // The search resumes behind the previous hit, so hits do not overlap: "aa" in "aaaa"
            // gives the ranges 0 to 2 and 2 to 4.
            while (at >= 0) {
                m_matches.append({item, int(at), int(at) + length});
                at = text.indexOf(folded, at + std::max(length, 1));
            }
        }
        if (!m_matches.isEmpty())
            m_currentMatch = 0;
    }
    refreshHitCount();
    // Without a hit the page stays on its topic and merely loses its old highlights.
    if (m_currentMatch >= 0)
        navigateToCurrentMatch();
    else
        m_page->setExtraSelections({});
}

// Writes the position counted from 1, such as "2 / 5  (across 3 topics)"; the topic part appears
// only when the hits lie in more than one. Call it after m_currentMatch is set. With a single hit
// the buttons stay off, as a step would lead back to the same place.
void HelpDialog::refreshHitCount() {
    if (m_matches.isEmpty()) {
        m_hitLabel->setText(QStringLiteral("0 hits"));
        m_prevButton->setEnabled(false);
        m_nextButton->setEnabled(false);
        return;
    }
    QList<QTreeWidgetItem *> items;
    for (const Match &match : std::as_const(m_matches))
        if (!items.contains(match.item))
            items << match.item;
    QString text = QStringLiteral("%1 / %2").arg(m_currentMatch + 1).arg(m_matches.size());
    if (items.size() > 1)
        text += QStringLiteral("  (across %1 topics)").arg(items.size());
    m_hitLabel->setText(text);
    const bool several = m_matches.size() >= 2;
    m_prevButton->setEnabled(several);
    m_nextButton->setEnabled(several);
}

// Extra selections colour the view without altering the document, and setting a new list replaces
// the old one. Hits in other topics are skipped, since their positions belong to other pages; the
// current hit gets the stronger orange.
void HelpDialog::applyMatchHighlightsForCurrentTopic() {
    QTreeWidgetItem *current = m_tree->currentItem();
    if (!current || m_matches.isEmpty()) {
        m_page->setExtraSelections({});
        return;
    }
    QList<QTextEdit::ExtraSelection> selections;
    for (int i = 0; i < m_matches.size(); ++i) {
        const Match &match = m_matches.at(i);
        if (match.item != current)
            continue;
        QTextEdit::ExtraSelection selection;
        selection.cursor = QTextCursor(m_page->document());
        selection.cursor.setPosition(match.start);
        selection.cursor.setPosition(match.end, QTextCursor::KeepAnchor);
        selection.format.setBackground(QColor(i == m_currentMatch ? QStringLiteral("#ffb74d")
                                                                  : QStringLiteral("#fff59d")));
        selections << selection;
    }
    m_page->setExtraSelections(selections);
}

void HelpDialog::navigateToCurrentMatch() {
    if (m_currentMatch < 0 || m_currentMatch >= m_matches.size())
        return;
    const Match match = m_matches.at(m_currentMatch);
    if (m_tree->currentItem() != match.item) {
        // setCurrentItem loads the new page through onItemChanged before it returns. The flag
        // spares a first round of highlighting there, as the call below does it for both a new and
        // an unchanged topic.
        m_suppressHighlightOnItemChange = true;
        m_tree->setCurrentItem(match.item);
        m_suppressHighlightOnItemChange = false;
        m_tree->scrollToItem(match.item);
    }
    applyMatchHighlightsForCurrentTopic();
    QTextCursor cursor(m_page->document());
    // characterCount includes the final paragraph separator, so one less is the last valid
    // position; an empty page has a count of 1 and gives 0.
    cursor.setPosition(std::min(match.start, m_page->document()->characterCount() - 1));
    m_page->setTextCursor(cursor);
    m_page->ensureCursorVisible();
}

void HelpDialog::onNextMatch() {
    if (m_matches.isEmpty())
        return;
    // Wraps around: with 5 hits, index 4 is followed by 0. The empty check above also keeps the
    // modulus from being zero.
    m_currentMatch = (m_currentMatch + 1) % int(m_matches.size());
    refreshHitCount();
    navigateToCurrentMatch();
}

void HelpDialog::onPrevMatch() {
    if (m_matches.isEmpty())
        return;
    // The size is added first because -1 % 5 is -1 in C++; from index 0 of 5 hits this gives 4.
    m_currentMatch = (m_currentMatch - 1 + int(m_matches.size())) % int(m_matches.size());
    refreshHitCount();
    navigateToCurrentMatch();
}

// Takes Return and the keypad's Enter from the search field, with Shift stepping backwards.
// Returning true ends the key's handling here; other events take the normal route.
bool HelpDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_searchField && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                onPrevMatch();
            else
                onNextMatch();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace larkspan
