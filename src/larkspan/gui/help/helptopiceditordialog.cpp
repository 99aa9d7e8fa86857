/*
 * Edits the help topics in a tree that serves as the working copy: an item's text is its title,
 * and its data roles hold the HTML and the section flag. Selecting an item loads it into the title
 * field and the rich text editor, and changes made there are written straight back to the current
 * item, so there is no commit step between topics. Loading must therefore not look like editing,
 * which m_loading and the signal blockers see to. The formatting methods change the document
 * through a cursor and end by syncing the toolbar. Saving checks the titles, and exportTopics
 * turns the tree back into JSON.
 */
#include "gui/help/helptopiceditordialog.h"

#include "gui/common/userprompts.h"
#include "gui/help/helpdialog.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <cmath>

namespace larkspan {

namespace {

// Gives 0 at the top level, 1 for a child and 2 or more below that. The add methods place new
// items by this depth and not by the section flag, since an item without the flag can also sit at
// the top.
int depthOf(const QTreeWidgetItem *item) {
    int depth = 0;
    for (const QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        ++depth;
    return depth;
}

// Counts the whole branch without the item itself: a section with two topics, one of them holding
// three subtopics, gives 2 + 3 = 5.
int countDescendants(const QTreeWidgetItem *item) {
    int count = item->childCount();
    for (int i = 0; i < item->childCount(); ++i)
        count += countDescendants(item->child(i));
    return count;
}

// Builds the node recursively in the shape addNode reads. The section and children keys are
// written only when they apply, while title and html are present on every node.
OrderedJson exportItem(const QTreeWidgetItem *item) {
    OrderedJson node = OrderedJson::object();
    node["title"] = item->text(0).toStdString();
    // This role has to be the same one as SECTION_ROLE, under which makeItem stores the flag.
    if (item->data(0, Qt::UserRole + 1).toBool())
        node["section"] = true;
    node["html"] = item->data(0, Qt::UserRole).toString().toStdString();
    if (item->childCount() > 0) {
        OrderedJson children = OrderedJson::array();
        for (int i = 0; i < item->childCount(); ++i)
            children.push_back(exportItem(item->child(i)));
        node["children"] = std::move(children);
    }
    return node;
}

// Point sizes indexed by heading level minus one. They equal those in
// HelpDialog::headingStyleSheet, so a heading styled here matches one styled by the sheet.
const int HEADING_SIZES[] = {24, 18, 14, 12, 11, 10};

} // namespace

HelpTopicEditorDialog::HelpTopicEditorDialog(const OrderedJson &topics, UserPrompts &prompts, QWidget *parent)
    : QDialog(parent), m_prompts(prompts) {
    setWindowTitle(QStringLiteral("Edit Help Contents"));
    setModal(true);
    setMinimumSize(920, 620);
    resize(1024, 700);

    auto *layout = new QVBoxLayout(this);
    auto *splitter = new QSplitter(Qt::Horizontal);

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->addWidget(new QLabel(QStringLiteral("Topics")));
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("helpEditorTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setMinimumWidth(260);
    leftLayout->addWidget(m_tree, 1);
    auto *treeButtons = new QHBoxLayout;
    m_addSection = new QPushButton(QStringLiteral("Add Section"));
    m_addTopic = new QPushButton(QStringLiteral("Add Topic"));
    m_addSubtopic = new QPushButton(QStringLiteral("Add Subtopic"));
    m_remove = new QPushButton(QStringLiteral("Remove"));
    for (QPushButton *b : {m_addSection, m_addTopic, m_addSubtopic, m_remove})
        treeButtons->addWidget(b);
    leftLayout->addLayout(treeButtons);

    auto *right = new QWidget;
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(new QLabel(QStringLiteral("Title")));
    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("helpEditorTitle"));
    rightLayout->addWidget(m_title);
    rightLayout->addWidget(new QLabel(QStringLiteral("Content (rich text)")));
    auto *formatRow = new QHBoxLayout;
    // Creates a button, adds it to the row and registers it in m_formatControls, through which
    // setEditorEnabled switches the whole toolbar.
    auto toolButton = [&](const QString &text, bool checkable) {
        auto *b = new QToolButton;
        b->setText(text);
        b->setToolTip(text);
        b->setCheckable(checkable);
        formatRow->addWidget(b);
        m_formatControls << b;
        return b;
    };
    m_bold = toolButton(QStringLiteral("Bold"), true);
    m_italic = toolButton(QStringLiteral("Italic"), true);
    m_underline = toolButton(QStringLiteral("Underline"), true);
    QToolButton *bullets = toolButton(QStringLiteral("Bullets"), false);
    QToolButton *numbered = toolButton(QStringLiteral("Numbered"), false);
    QToolButton *clear = toolButton(QStringLiteral("Clear Format"), false);
    QToolButton *colour = toolButton(QStringLiteral("Text Color"), false);
    for (QToolButton *b : {bullets, numbered, clear, colour})
        b->setToolTip(QString());
    m_size = new QComboBox;
    m_size->setToolTip(QStringLiteral("Font size"));
    // Not a closed list: syncFormatControls appends a size it meets in the text and does not find
    // here.
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32})
        m_size->addItem(QString::number(size));
    m_size->setCurrentText(QStringLiteral("10"));
    formatRow->addWidget(m_size);
    m_blockStyle = new QComboBox;
    m_blockStyle->setToolTip(QStringLiteral("Block style"));
    // These texts double as keys. applyBlockStyle parses "Heading n" and compares with "Quote",
    // and syncFormatControls selects entries by the same words, so a changed label has to change
    // there too.
    m_blockStyle->addItems({QStringLiteral("Paragraph"), QStringLiteral("Heading 1"), QStringLiteral("Heading 2"),
                            QStringLiteral("Heading 3"), QStringLiteral("Heading 4"), QStringLiteral("Heading 5"),
                            QStringLiteral("Heading 6"), QStringLiteral("Quote")});
    formatRow->addWidget(m_blockStyle);
    m_formatControls << m_size << m_blockStyle;
    formatRow->addStretch(1);
    rightLayout->addLayout(formatRow);
    m_content = new QTextEdit;
    m_content->setObjectName(QStringLiteral("helpEditorContent"));
    m_content->setAcceptRichText(true);
    // Has to precede the first setHtml, because a default style sheet does not touch content
    // already loaded.
    m_content->document()->setDefaultStyleSheet(HelpDialog::headingStyleSheet(false));
    rightLayout->addWidget(m_content, 1);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    // Save goes through the title check instead of straight to accept, so the dialog can stay
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this, &HelpTopicEditorDialog::saveAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_addSection, &QPushButton::clicked, this, &HelpTopicEditorDialog::addSection);
    connect(m_addTopic, &QPushButton::clicked, this, &HelpTopicEditorDialog::addTopic);
    connect(m_addSubtopic, &QPushButton::clicked, this, &HelpTopicEditorDialog::addSubtopic);
    connect(m_remove, &QPushButton::clicked, this, &HelpTopicEditorDialog::removeItem);
    // The tree follows the title with every keystroke. A blank field puts "(untitled)" on the
    // item, while the field itself stays blank.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (QTreeWidgetItem *item = m_tree->currentItem())
            item->setText(0, text.trimmed().isEmpty() ? QStringLiteral("(untitled)") : text);
    });
    // Fires for formatting as well as for text, so toolbar changes are stored too. Without the
    // m_loading check, merely selecting a topic would replace its HTML with the editor's own
    // rendering of it.
    connect(m_content->document(), &QTextDocument::contentsChanged, this, [this] {
        if (m_loading)
            return;
        if (QTreeWidgetItem *item = m_tree->currentItem())
            item->setData(0, Qt::UserRole, m_content->toHtml());
    });
    connect(m_content, &QTextEdit::cursorPositionChanged, this, &HelpTopicEditorDialog::syncFormatControls);
    // The clicked signal comes from the user and not from setChecked, so syncing the toolbar does
    // not reformat the text. The same holds for textActivated on the two combo boxes.
    connect(m_bold, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontWeight(on ? 700 : 400);
        mergeCharFormat(f);
    });
    connect(m_italic, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontItalic(on);
        mergeCharFormat(f);
    });
    connect(m_underline, &QToolButton::clicked, this, [this](bool on) {
        QTextCharFormat f;
        f.setFontUnderline(on);
        mergeCharFormat(f);
    });
    connect(colour, &QToolButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(m_content->textColor(), this);
        // Cancelling the colour dialog returns an invalid colour, which leaves the text as it is.
        if (!chosen.isValid())
            return;
        QTextCharFormat f;
        f.setForeground(chosen);
        mergeCharFormat(f);
    });
    // The edit block makes the list one undo step. The connections below copy this lambda, because
    // the local one is gone when the constructor ends.
    auto makeList = [this](QTextListFormat::Style style) {
        QTextCursor cursor = m_content->textCursor();
        cursor.beginEditBlock();
        QTextListFormat list;
        list.setStyle(style);
        cursor.createList(list);
        cursor.endEditBlock();
    };
    connect(bullets, &QToolButton::clicked, this, [makeList] { makeList(QTextListFormat::ListDisc); });
    connect(numbered, &QToolButton::clicked, this, [makeList] { makeList(QTextListFormat::ListDecimal); });
    connect(clear, &QToolButton::clicked, this, &HelpTopicEditorDialog::clearFormat);
    connect(m_size, &QComboBox::textActivated, this, &HelpTopicEditorDialog::applySize);
    connect(m_blockStyle, &QComboBox::textActivated, this, &HelpTopicEditorDialog::applyBlockStyle);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { onItemChanged(current); });

    // Comes last because selecting the first topic relies on the connection just made to fill the
    // editor.
    populateTree(topics);
}

// Adds a node and its children, skipping values that are not objects. An item with a missing or
// empty title ends up with empty text, which saveAndAccept looks for.
void HelpTopicEditorDialog::addNode(const OrderedJson &node, QTreeWidgetItem *parent) {
    if (!node.is_object())
        return;
    const QString title = node.contains("title") ? jsonString(node["title"]) : QString();
    QTreeWidgetItem *item =
        makeItem(title.isEmpty() ? QStringLiteral("(untitled)") : title,
                 node.contains("html") ? jsonString(node["html"]) : QString(),
                 node.contains("section") && jsonIsTruthy(node["section"]));
    if (title.isEmpty())
        item->setText(0, title); // a blank title must be filled before saving
    if (parent)
        parent->addChild(item);
    else
        m_tree->addTopLevelItem(item);
    // Expansion belongs to the tree view, so the item must be attached before this call has an
    // effect.
    item->setExpanded(true);
    if (node.contains("children") && node["children"].is_array())
        for (const auto &child : node["children"])
            addNode(child, item);
}

void HelpTopicEditorDialog::populateTree(const OrderedJson &topics) {
    {
        // Keeps the tree silent while it fills. The blocker's scope ends before the selection
        // below, whose signal is needed to load the first topic.
        const QSignalBlocker blocker(m_tree);
        if (topics.is_array())
            for (const auto &node : topics)
                addNode(node, nullptr);
    }
    if (m_tree->topLevelItemCount() > 0) {
        m_tree->setCurrentItem(m_tree->topLevelItem(0));
    } else {
        // With no item to select there is no signal either, so the empty state is set by hand. A
        // value that is not an array ends up here as well.
        setEditorEnabled(false);
        syncButtons();
    }
}

// Returns an item that belongs to no tree yet; the caller has to attach it, after which the tree
// owns it. Leaving out the editable flag means titles are changed in the title field and not in
// the tree.
QTreeWidgetItem *HelpTopicEditorDialog::makeItem(const QString &title, const QString &html, bool section) {
    auto *item = new QTreeWidgetItem;
    item->setText(0, title);
    item->setData(0, Qt::UserRole, html);
    item->setData(0, SECTION_ROLE, section);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    if (section) {
        QFont font = item->font(0);
        font.setBold(true);
        item->setFont(0, font);
    }
    return item;
}

// Loads an item into the editor, or empties and disables the editor for null. m_loading keeps the
// content handler from writing back during the load.
void HelpTopicEditorDialog::onItemChanged(QTreeWidgetItem *current) {
    m_loading = true;
    {
        // Without the blocker, loading a blank title would send it through the title handler, turn
        // it into "(untitled)" and let it pass the check on saving.
        const QSignalBlocker titleBlocker(m_title);
        if (current) {
            m_title->setText(current->text(0));
            m_content->setHtml(current->data(0, Qt::UserRole).toString());
        } else {
            m_title->clear();
            m_content->clear();
        }
    }
    m_loading = false;
    setEditorEnabled(current != nullptr);
    if (current)
        syncFormatControls();
    syncButtons();
}

// The add buttons are left out on purpose, since an empty tree needs a way to get its first item.
void HelpTopicEditorDialog::setEditorEnabled(bool enabled) {
    m_title->setEnabled(enabled);
    m_content->setEnabled(enabled);
    m_remove->setEnabled(enabled);
    for (QWidget *control : std::as_const(m_formatControls))
        control->setEnabled(enabled);
}

// A subtopic needs a topic to belong to, so its button requires a selection at depth 1 or deeper.
void HelpTopicEditorDialog::syncButtons() {
    QTreeWidgetItem *current = m_tree->currentItem();
    m_addSubtopic->setEnabled(current && depthOf(current) >= 1);
    m_remove->setEnabled(current != nullptr);
}

// Shows the formatting at the cursor in the toolbar. The blockers keep these updates from acting
// as user input.
void HelpTopicEditorDialog::syncFormatControls() {
    const QSignalBlocker b1(m_bold), b2(m_italic), b3(m_underline), b4(m_size), b5(m_blockStyle);
    const QTextCharFormat format = m_content->textCursor().charFormat();
    m_bold->setChecked(format.fontWeight() >= 700);
    m_italic->setChecked(format.fontItalic());
    m_underline->setChecked(format.fontUnderline());
    const QTextBlockFormat block = m_content->textCursor().blockFormat();
    const int level = block.headingLevel();
    // The heading level is tested before the margin. A quote has no marker of its own and is known
    // by its left margin: applyBlockStyle sets 24, which passes the limit of 20.
    if (level >= 1 && level <= 6)
        m_blockStyle->setCurrentText(QStringLiteral("Heading %1").arg(level));
    else if (block.leftMargin() >= 20)
        m_blockStyle->setCurrentText(QStringLiteral("Quote"));
    else
        m_blockStyle->setCurrentText(QStringLiteral("Paragraph"));
    // Text without an explicit point size is shown as 10, which is also what clearing the size in
    // applyBlockStyle leads to.
    const double size = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : 10.0;
    // Rounds to a whole number, with halves going to the even neighbour in the default rounding
    // mode: 10.5 shows as 10 and 11.5 as 12.
    const QString text = QString::number(int(std::nearbyint(size)));
    // setCurrentText can only pick an entry that exists in a combo box that is not editable. A new
    // size goes to the end, so 13 is listed after 32.
    if (m_size->findText(text) < 0)
        m_size->addItem(text);
    m_size->setCurrentText(text);
}

// Collects the trimmed titles of the entire tree, then tries the base name and numbers from 2
// upwards. With "New Topic" and "New Topic 2" taken, the result is "New Topic 3".
QString HelpTopicEditorDialog::nextUniqueName(const QString &base) const {
    QSet<QString> taken;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        taken.insert((*it)->text(0).trimmed());
    if (!taken.contains(base))
        return base;
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("%1 %2").arg(base).arg(n);
        if (!taken.contains(name))
            return name;
    }
}

// Selecting the item comes first, because that loads it and enables the title field; a disabled
// field could not take the focus. With the text selected, typing replaces the suggested name.
void HelpTopicEditorDialog::place(QTreeWidgetItem *item) {
    m_tree->setCurrentItem(item);
    m_title->setFocus();
    m_title->selectAll();
}

void HelpTopicEditorDialog::addSection() {
    QTreeWidgetItem *item = makeItem(nextUniqueName(QStringLiteral("New Section")),
                                     QStringLiteral("<h2>New Section</h2><p>Overview of this section.</p>"), true);
    QTreeWidgetItem *current = m_tree->currentItem();
    // Climbs from the selection to its top-level ancestor and inserts right behind it: from
    // anywhere inside the section at index 0, the new one gets index 1.
    if (current) {
        while (current->parent())
            current = current->parent();
        m_tree->insertTopLevelItem(m_tree->indexOfTopLevelItem(current) + 1, item);
    } else {
        m_tree->addTopLevelItem(item);
    }
    item->setExpanded(true);
    place(item);
}

// Places the new topic by the depth of the selection: last inside a top-level item, or directly
// behind a selected topic. With nothing selected it goes to the top level.
void HelpTopicEditorDialog::addTopic() {
    QTreeWidgetItem *item = makeItem(nextUniqueName(QStringLiteral("New Topic")),
                                     QStringLiteral("<h3>New Topic</h3><p>Add help content here.</p>"), false);
    QTreeWidgetItem *current = m_tree->currentItem();
    if (!current) {
        m_tree->addTopLevelItem(item);
    } else if (depthOf(current) == 0) {
        current->addChild(item);
        current->setExpanded(true);
    } else if (depthOf(current) == 1) {
        QTreeWidgetItem *parent = current->parent();
        parent->insertChild(parent->indexOfChild(current) + 1, item);
    } else {
        // From a subtopic, the new item goes behind the topic that holds it: if that topic has
        // index 3 in its section, the new one gets index 4.
        QTreeWidgetItem *parent = current->parent();
        QTreeWidgetItem *grand = parent->parent();
        grand->insertChild(grand->indexOfChild(parent) + 1, item);
    }
    place(item);
}

void HelpTopicEditorDialog::addSubtopic() {
    QTreeWidgetItem *current = m_tree->currentItem();
    // Returns before an item is made, so no unattached item is left without an owner. The button
    // is disabled in these cases as well.
    if (!current || depthOf(current) == 0)
        return;
    QTreeWidgetItem *item = makeItem(nextUniqueName(QStringLiteral("New Subtopic")),
                                     QStringLiteral("<h3>New Subtopic</h3><p>Add help content here.</p>"), false);
    // A topic gets the new item as its last child; from a subtopic it becomes the next sibling.
    if (depthOf(current) == 1) {
        current->addChild(item);
        current->setExpanded(true);
    } else {
        QTreeWidgetItem *parent = current->parent();
        parent->insertChild(parent->indexOfChild(current) + 1, item);
    }
    place(item);
}

void HelpTopicEditorDialog::removeItem() {
    QTreeWidgetItem *current = m_tree->currentItem();
    if (!current)
        return;
    const int count = countDescendants(current);
    // The section flag decides before the depth does, so an unflagged item at the top level is
    // called a topic.
    const QString kind = current->data(0, SECTION_ROLE).toBool() ? QStringLiteral("section")
                         : depthOf(current) >= 2                 ? QStringLiteral("subtopic")
                                                                 : QStringLiteral("topic");
    const QString text = count > 0 ? QStringLiteral("Remove %1 '%2' and all %3 item(s) inside it?")
                                         .arg(kind, current->text(0))
                                         .arg(count)
                                   : QStringLiteral("Remove %1 '%2'?").arg(kind, current->text(0));
    // No is the preselected answer, and any answer but Yes keeps the branch.
    if (m_prompts.question(this, QStringLiteral("Remove"), text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    // Deleting the item takes it out of the tree together with its children, which is why the
    // question gave their number.
    delete current;
    // After the last item is gone the editor still shows its text, so it is emptied and disabled
    // explicitly.
    if (!m_tree->currentItem())
        onItemChanged(nullptr);
}

// Applies just the properties set in the given format and leaves the others alone. Without a
// selection it takes the word under the cursor, which is selected afterwards.
void HelpTopicEditorDialog::mergeCharFormat(const QTextCharFormat &format) {
    QTextCursor cursor = m_content->textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::WordUnderCursor);
    if (cursor.hasSelection())
        cursor.mergeCharFormat(format);
    m_content->setTextCursor(cursor);
    // Sets the format for the text typed next too. Where the cursor touches no word, this is the
    // whole effect.
    m_content->mergeCurrentCharFormat(format);
    syncFormatControls();
}

// Ignores text that is not a number above zero. Without a selection the whole paragraph is
// resized, not just the word as in mergeCharFormat.
void HelpTopicEditorDialog::applySize(const QString &size) {
    bool ok = false;
    const double points = size.toDouble(&ok);
    if (!ok || points <= 0)
        return;
    QTextCursor cursor = m_content->textCursor();
    cursor.beginEditBlock();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat format;
    format.setFontPointSize(points);
    cursor.mergeCharFormat(format);
    cursor.endEditBlock();
    m_content->setTextCursor(cursor);
    m_content->mergeCurrentCharFormat(format);
    syncFormatControls();
}

void HelpTopicEditorDialog::applyBlockStyle(const QString &style) {
    QTextCursor cursor = m_content->textCursor();
    cursor.beginEditBlock();
    // Starting from the present format keeps properties such as the alignment. The margins are
    // reset first, so choosing another style also undoes a quote.
    QTextBlockFormat block = cursor.blockFormat();
    block.setLeftMargin(0);
    block.setRightMargin(0);
    int level = 0;
    // The prefix is eight characters long, so "Heading 3" yields 3. Other styles keep level 0,
    // which marks a block as no heading.
    if (style.startsWith(QLatin1String("Heading ")))
        level = style.mid(8).toInt();
    block.setHeadingLevel(level);
    if (style == QLatin1String("Quote")) {
        block.setLeftMargin(24);
        block.setRightMargin(12);
    }
    // Must come before the selection is widened: BlockUnderCursor can take in the separator of the
    // paragraph before, and the block format would then be applied to that one too.
    cursor.setBlockFormat(block);
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::BlockUnderCursor);
    // Heading text also gets its weight and size as character properties; level 2 reads index 1
    // and becomes 18 points.
    if (level >= 1 && level <= 6) {
        QTextCharFormat format;
        format.setFontWeight(700);
        format.setFontPointSize(HEADING_SIZES[level - 1]);
        cursor.mergeCharFormat(format);
        m_content->mergeCurrentCharFormat(format);
    } else {
        // Back to the document's size; the weight stays.
        QTextCharFormat format = cursor.charFormat();
        // A size can be held in any of these three properties, so all of them go. Merging could
        // not remove a property, hence the full format is edited and set again.
        format.clearProperty(QTextFormat::FontPointSize);
        format.clearProperty(QTextFormat::FontPixelSize);
        format.clearProperty(QTextFormat::FontSizeAdjustment);
        cursor.setCharFormat(format);
        // The typing format is kept apart from the text's and would otherwise carry the heading
        // size into new text.
        QTextCharFormat typing = m_content->currentCharFormat();
        typing.clearProperty(QTextFormat::FontPointSize);
        typing.clearProperty(QTextFormat::FontPixelSize);
        typing.clearProperty(QTextFormat::FontSizeAdjustment);
        m_content->setCurrentCharFormat(typing);
    }
    cursor.endEditBlock();
    m_content->setTextCursor(cursor);
    syncFormatControls();
}

// Resets character properties, the typing format and the block style in turn, all in one edit
// block. Without a selection the first part is skipped. The font size is not reset.
void HelpTopicEditorDialog::clearFormat() {
    QTextCursor cursor = m_content->textCursor();
    cursor.beginEditBlock();
    QTextCharFormat plain;
    plain.setFontWeight(400);
    plain.setFontItalic(false);
    plain.setFontUnderline(false);
    if (cursor.hasSelection()) {
        // Each stretch keeps its other properties and loses its colour.
        const int start = cursor.selectionStart();
        const int end = cursor.selectionEnd();
        // The ranges are gathered before any is changed, because new formats can split or join the
        // fragments being iterated. Positions stay good meanwhile, as formatting does not alter
        // the text's length.
        QList<std::pair<std::pair<int, int>, QTextCharFormat>> stretches;
        for (QTextBlock b = m_content->document()->findBlock(start); b.isValid() && b.position() <= end; b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Clips the fragment to the selection: with 5 to 12 selected, fragments 0 to 8 and
                // 8 to 20 give 5 to 8 and 8 to 12. Fragments outside come out empty and are
                // dropped.
                const int from = std::max(start, fragment.position());
                const int to = std::min(end, fragment.position() + fragment.length());
                if (from < to)
                    stretches.append({{from, to}, fragment.charFormat()});
            }
        for (auto &[range, format] : stretches) {
            QTextCursor stretch(m_content->document());
            stretch.setPosition(range.first);
            stretch.setPosition(range.second, QTextCursor::KeepAnchor);
            format.clearForeground();
            format.merge(plain);
            stretch.setCharFormat(format);
        }
    }
    // A merge can overwrite but not take away, so the colour is removed by setting a full format
    // before the plain weight and slant are merged in.
    QTextCharFormat typing = m_content->currentCharFormat();
    typing.clearForeground();
    m_content->setCurrentCharFormat(typing);
    m_content->mergeCurrentCharFormat(plain);
    // Heading level and both margins go back to 0, so the toolbar then reads this block as
    // "Paragraph".
    QTextBlockFormat block = cursor.blockFormat();
    block.setHeadingLevel(0);
    block.setLeftMargin(0);
    block.setRightMargin(0);
    cursor.setBlockFormat(block);
    cursor.endEditBlock();
    syncFormatControls();
}

// Walks the items in tree order, folded ones included, and stops at the first without a title,
// such as one that addNode loaded blank. That item is selected and the title field focused so it
// can be filled in. Otherwise the dialog closes with the tree intact for exportTopics.
void HelpTopicEditorDialog::saveAndAccept() {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->text(0).trimmed().isEmpty()) {
            m_prompts.warning(this, QStringLiteral("Invalid Entry"),
                              QStringLiteral("Every section, topic, and subtopic must have a title."));
            m_tree->setCurrentItem(*it);
            m_title->setFocus();
            return;
        }
    }
    accept();
}

// Builds a fresh array from the present state of the tree and leaves the dialog unchanged. An
// empty tree gives an empty array, for which HelpDialog shows its default topics.
OrderedJson HelpTopicEditorDialog::exportTopics() const {
    OrderedJson tree = OrderedJson::array();
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        tree.push_back(exportItem(m_tree->topLevelItem(i)));
    return tree;
}

} // namespace larkspan
