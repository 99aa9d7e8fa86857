/*
 * Applies formatting commands to whichever editor is active and keeps the toolbar in step with the
 * caret. Toolbar signals and window shortcuts arrive at small slots, which build a partial format
 * and pass it to one shared routine per kind: characters, alignment, lists or paragraph style.
 * That routine edits the visible document first. When the content editor shows the resolved view,
 * the change is then repeated on the markup behind it, with character positions translated and
 * paragraph numbers used as they are. Paragraph style changes and live title-casing run under the
 * shared update flag, so a save that must happen is called after the flag is released.
 */
#include "gui/editor/formattingcommands.h"

#include "services/citations/citationprocessor.h"
#include "services/entities/mergetokensyntax.h"
#include "gui/common/nodeselection.h"
#include "gui/common/userprompts.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/formattingtoolbar.h"
#include "gui/editor/listediting.h"
#include "gui/editor/paragraphstylerules.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "services/store/settingsservice.h"
#include "utils/errorlog.h"
#include "utils/imagetokens.h"
#include "utils/titlecase.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontComboBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

namespace larkspan {

namespace {

// Restores the value found on entry instead of plain false, so guards can nest: if the flag was
// already true, the inner guard leaves it true and the outer change stays covered until its own
// scope ends.
struct GuardFlag {
    bool &flag;
    bool previous;
    explicit GuardFlag(bool &f) : flag(f), previous(f) { flag = true; }
    ~GuardFlag() { flag = previous; }
};

// Merge, citation and image tokens of a paragraph's text: their characters
// never change, so they still resolve afterwards.
QList<std::pair<int, int>> tokenSpans(const QString &text) {
    // Each pair is a half-open range, start included and end excluded. The list is grouped by
    // pattern and not sorted by position: an image token at 40 is listed before a citation token
    // at 5.
    QList<std::pair<int, int>> spans;
    for (const QRegularExpression *pattern : {&inlineImageTokenRe(), &citationTokenRe(), &mergeTokenRe()}) {
        auto it = pattern->globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            spans.append({int(match.capturedStart()), int(match.capturedEnd())});
        }
    }
    return spans;
}

// Re-cases one paragraph character by character: only the characters whose
// case changes are rewritten, each with its own format, so underlines,
// colours, fonts of single words and inline images stay where they were.
// True when anything changed.
bool recaseBlockInPlace(const QTextBlock &block) {
    const QString text = block.text();
    if (text.isEmpty())
        return false;
    // The token ranges are computed from the same string that is re-cased, so their offsets fit it
    // exactly.
    const QString cased = TitleCase::applyPreservingSpans(text, tokenSpans(text));
    // The loop below compares both strings at the same index and writes back at the same offset. A
    // result of another length would shift everything after the first difference, so such a
    // paragraph is left alone.
    if (cased == text || cased.size() != text.size())
        return false;
    QTextCursor cursor(block);
    // Can be read once, because each replacement is as long as what it replaces: base + i keeps
    // pointing at character i throughout the loop.
    const int base = block.position();
    for (int i = 0; i < text.size();) {
        // A character outside the basic plane takes two QChars. Both are compared and replaced
        // together, so the cursor never selects half a pair; a high surrogate at the very end of
        // the text counts as one.
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        if (text.mid(i, width) != cased.mid(i, width)) {
            cursor.setPosition(base + i);
            cursor.setPosition(base + i + width, QTextCursor::KeepAnchor);
            // The format of the character being replaced, not of the one before it.
            const QTextCharFormat format = cursor.charFormat();
            // Inserting over a selection replaces it, so the paragraph's length does not change.
            cursor.insertText(cased.mid(i, width), format);
        }
        i += width;
    }
    // At least one character was rewritten here, since the two strings have equal length and are
    // known to differ.
    return true;
}

// Both block numbers are inclusive, and a start past the end of the document gives false. The call
// stands to the left of the || on purpose: the other way round, the first changed paragraph would
// stop all later ones from being re-cased.
bool recaseBlocks(QTextDocument &document, int startBlock, int endBlock) {
    bool changed = false;
    for (QTextBlock block = document.findBlockByNumber(startBlock);
         block.isValid() && block.blockNumber() <= endBlock; block = block.next())
        changed = recaseBlockInPlace(block) || changed;
    return changed;
}

} // namespace

// The context holds references to the window's widgets, its update flag and its active-editor
// pointer. They must outlive this object, and a switch of the active editor is seen here at once.
FormattingCommands::FormattingCommands(FormattingContext context, FormattingHooks hooks, QObject *parent)
    : QObject(parent), m(context), m_hooks(std::move(hooks)) {
    // Filled in here so that the two colour slots can call the hook without testing it. The other
    // hooks may stay empty and are tested before each call.
    if (!m_hooks.chooseColor)
        m_hooks.chooseColor = [this](const QString &title, const QColor &initial) {
            return QColorDialog::getColor(initial, &m.window, title);
        };
}

FormattingToolbar *FormattingCommands::buildFormattingToolbar() {
    // A second call must not reach the code below: it would add another toolbar and connect the
    // editors again, so that each caret move was handled twice.
    if (m_toolbar)
        return m_toolbar;
    m_toolbar = new FormattingToolbar(&m.window);
    m.window.addToolBar(m_toolbar);
    connect(m_toolbar->boldAction(), &QAction::triggered, this, &FormattingCommands::toggleBold);
    connect(m_toolbar->italicAction(), &QAction::triggered, this, &FormattingCommands::toggleItalic);
    connect(m_toolbar->underlineAction(), &QAction::triggered, this, &FormattingCommands::toggleUnderline);
    // Unlike the actions' triggered signal, the value signals of the font, size and style boxes
    // also fire when a program sets the value. FormattingToolbar::showStateOf therefore blocks
    // them while it displays the caret's state.
    connect(m_toolbar->fontCombo(), &QFontComboBox::currentFontChanged, this, &FormattingCommands::changeFontFamily);
    connect(m_toolbar->sizeBox(), &QSpinBox::valueChanged, this, &FormattingCommands::changeFontSize);
    connect(m_toolbar->styleCombo(), &QComboBox::currentIndexChanged, this, &FormattingCommands::changeBlockStyle);
    connect(m_toolbar->textColorAction(), &QAction::triggered, this, &FormattingCommands::chooseTextColor);
    connect(m_toolbar->bgColorAction(), &QAction::triggered, this, &FormattingCommands::chooseBgColor);
    connect(m_toolbar->bulletListAction(), &QAction::triggered, this, &FormattingCommands::toggleBulletList);
    connect(m_toolbar->numberedListAction(), &QAction::triggered, this, &FormattingCommands::toggleNumberedList);
    connect(m_toolbar->alignLeftAction(), &QAction::triggered, this, &FormattingCommands::alignLeft);
    connect(m_toolbar->alignCenterAction(), &QAction::triggered, this, &FormattingCommands::alignCenter);
    connect(m_toolbar->alignRightAction(), &QAction::triggered, this, &FormattingCommands::alignRight);

    // Window actions, not on the toolbar: they work anywhere in the window,
    // also while focus mode hides the toolbars.
    auto windowAction = [this](const QString &text, const QKeySequence &keys, const QString &name) {
        auto *action = new QAction(text, &m.window);
        action->setObjectName(name);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        m.window.addAction(action);
        return action;
    };
    QAction *replace = windowAction(QStringLiteral("Replace"), QKeySequence::Replace, QStringLiteral("replaceAction"));
    connect(replace, &QAction::triggered, this, [this] {
        if (m_hooks.openSearchReplace)
            m_hooks.openSearchReplace();
    });
    QAction *toggleTokens = windowAction(QStringLiteral("Toggle Show Text / Show Tokens"), QKeySequence(Qt::Key_F9),
                                         QStringLiteral("toggleTokensAction"));
    // F9 goes through the check box, so the box and the view cannot disagree, and a disabled box
    // disables the key too.
    connect(toggleTokens, &QAction::triggered, this, [this] {
        if (m.tokensCheckBox.isEnabled())
            m.tokensCheckBox.toggle();
    });
    QAction *cycle = windowAction(QStringLiteral("Cycle Token Style"), QKeySequence(Qt::Key_F4),
                                  QStringLiteral("cycleTokenStyleAction"));
    connect(cycle, &QAction::triggered, this, [this] {
        if (m.editor)
            m.editor->cycleTokenStyle();
    });
    QAction *help = windowAction(QStringLiteral("Help Contents"), QKeySequence(Qt::Key_F1),
                                 QStringLiteral("helpContentsAction"));
    connect(help, &QAction::triggered, this, &FormattingCommands::openHelpContents);
    // F1 offers nothing where no help window is wired.
    help->setEnabled(bool(m_hooks.openHelpContents));

    // The filter sits on the content editor alone; Return in the planning editor keeps its normal
    // behaviour.
    m.contentEdit.installEventFilter(this);
    connect(&m.contentEdit, &QTextEdit::cursorPositionChanged, this, &FormattingCommands::updateToolbarState);
    connect(&m.synopsisEdit, &QTextEdit::cursorPositionChanged, this, &FormattingCommands::updateToolbarState);
    if (m.editor) {
        connect(m.editor, &EditorCommands::nodeLoadStarting, this, [this] {
            // baseSize() returns the remembered value when there is one. Without this reset, a
            // load that starts before the previous one has finished would store the old size
            // again.
            m_loadBaseSize.reset();
            m_loadBaseSize = baseSize();
        });
        connect(m.editor, &EditorCommands::nodeLoadFinished, this, [this] {
            // The load may have changed the editor's font: the toolbar follows the loaded node.
            m_loadBaseSize.reset();
            // Has to come after the reset, so that the size is read afresh for the node now shown.
            updateToolbarState();
        });
    }
    return m_toolbar;
}

bool FormattingCommands::eventFilter(QObject *watched, QEvent *event) {
    if (watched == &m.contentEdit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The Enter key of the number pad carries KeypadModifier, which is masked out so that it
        // counts as plain Return. Shift+Return and other combinations fail the test and go to the
        // editor as usual.
        const bool paragraphBreak = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                                    (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // Returning true consumes the key press. Passing it on as well would make the editor
        // insert a second paragraph break.
        if (paragraphBreak && openBodyParagraphAfterHeading())
            return true;
    }
    return QObject::eventFilter(watched, event);
}

bool FormattingCommands::openBodyParagraphAfterHeading() {
    QTextEdit &editor = m.contentEdit;
    // Only a bare caret at the very end of a paragraph qualifies. Return in the middle of a
    // heading, or over a selection, is left to the editor's own handling.
    QTextCursor cursor = editor.textCursor();
    if (editor.isReadOnly() || cursor.hasSelection() || !cursor.atBlockEnd())
        return false;
    const double base = baseSize();
    const int style = ParagraphStyleRules::shownStyleIndex(cursor.block(), base);
    // Title and the six headings; a body style goes on as it is.
    if (style < 1 || style > 7)
        return false;
    // The break and the new paragraph's formats are one change, which the
    // resolved view writes through as typing.
    const QTextBlockFormat body = ParagraphStyleRules::blockFormatFor(0, cursor.blockFormat());
    // Starts from the heading's character format and lays the body's properties over it, so
    // anything the body style does not set, carries on into the new paragraph.
    QTextCharFormat chars = cursor.charFormat();
    chars.merge(ParagraphStyleRules::charFormatFor(0, base));
    cursor.insertBlock(body, chars);
    // textCursor() gave a copy, so the editor's caret moves to the new paragraph only when the
    // cursor is handed back. The character format is set after that, for the first letters typed
    // there.
    editor.setTextCursor(cursor);
    editor.setCurrentCharFormat(chars);
    editor.ensureCursorVisible();
    return true;
}

// Tries in turn the size remembered for a running load, a positive number in the settings, the
// document's default font and finally 11. A setting of 0, or one stored as text, is passed over.
double FormattingCommands::baseSize() const {
    // A node's load moves the caret many times; the setting is read once for it.
    if (m_loadBaseSize)
        return *m_loadBaseSize;
    if (m.settings) {
        const OrderedJson value = m.settings->valueOr(QStringLiteral("default_font_size"), OrderedJson());
        if (value.is_number() && value.get<double>() > 0)
            return value.get<double>();
    }
    // Qt reports -1 for a font whose size was given in pixels, hence the test before this value is
    // used.
    const double size = m.contentEdit.document()->defaultFont().pointSizeF();
    return size > 0 ? size : 11.0;
}

bool FormattingCommands::inResolvedView() const { return m.resolved && m.resolved->inResolvedView(); }

bool FormattingCommands::activeIsContent() const { return m.activeEditor == &m.contentEdit; }

void FormattingCommands::updateToolbarState() {
    if (m_toolbar && m.activeEditor)
        m_toolbar->showStateOf(*m.activeEditor, baseSize());
}

void FormattingCommands::openHelpContents() {
    if (m_hooks.openHelpContents)
        m_hooks.openHelpContents();
}

// Does nothing when the active editor is null or is neither of the two known ones.
void FormattingCommands::saveActiveEditor() {
    if (activeIsContent()) {
        if (m.editor)
            m.editor->saveContentChange();
    } else if (m.activeEditor == &m.synopsisEdit) {
        if (m_hooks.savePlanning)
            m_hooks.savePlanning();
    }
}

// ---------------------------------------------------------------- character formats

void FormattingCommands::toggleBold() {
    // Qt flips a checkable action before it emits triggered, so isChecked() is already the state
    // wanted. The format holds the weight alone; merging it leaves italics, colours and fonts in
    // the selection as they are.
    QTextCharFormat format;
    format.setFontWeight(m_toolbar && m_toolbar->boldAction()->isChecked() ? QFont::Bold : QFont::Normal);
    applyCharFormat(format);
}

void FormattingCommands::toggleItalic() {
    QTextCharFormat format;
    format.setFontItalic(m_toolbar && m_toolbar->italicAction()->isChecked());
    applyCharFormat(format);
}

void FormattingCommands::toggleUnderline() {
    QTextCharFormat format;
    format.setFontUnderline(m_toolbar && m_toolbar->underlineAction()->isChecked());
    applyCharFormat(format);
}

void FormattingCommands::changeFontFamily(const QFont &font) {
    QTextCharFormat format;
    // Names the family and nothing else, so a selection with mixed sizes keeps them.
    format.setFontFamilies({font.family()});
    applyCharFormat(format);
}

void FormattingCommands::changeFontSize(int size) {
    QTextCharFormat format;
    format.setProperty(QTextFormat::FontPixelSize, QVariant());
    format.setFontPointSize(size);
    applyCharFormat(format);
}

void FormattingCommands::chooseTextColor() {
    // The chooser starts from black whatever the colour of the selected text. A cancel comes back
    // as an invalid colour and ends the command before any format is built.
    const QColor colour = m_hooks.chooseColor(QStringLiteral("Choose Text Color"), Qt::black);
    if (!colour.isValid())
        return;
    QTextCharFormat format;
    format.setForeground(colour);
    applyCharFormat(format);
}

void FormattingCommands::chooseBgColor() {
    const QColor colour = m_hooks.chooseColor(QStringLiteral("Choose Background Color"), Qt::white);
    if (!colour.isValid())
        return;
    QTextCharFormat format;
    format.setBackground(colour);
    applyCharFormat(format);
}

// The last step of every character command. The format must contain just the properties to change,
// because it is merged here and, for the resolved view, merged once more into the markup.
void FormattingCommands::applyCharFormat(const QTextCharFormat &format) {
    QTextEdit *editor = m.activeEditor;
    if (!editor)
        return;
    QTextCursor cursor = editor->textCursor();
    if (!cursor.hasSelection()) {
        // Only what is typed next takes it.
        editor->mergeCurrentCharFormat(format);
        return;
    }
    cursor.mergeCharFormat(format);
    // Handing the cursor back keeps the selection, and the focus returns from the toolbar, so a
    // second command can follow on the same words.
    editor->setTextCursor(cursor);
    editor->setFocus();
    if (activeIsContent() && inResolvedView())
        syncCharFormatToMarkup(cursor.selectionStart(), cursor.selectionEnd(), format);
}

// Positions in the two documents differ as soon as a token's shown text and its markup have
// different lengths. Both ends are therefore translated first, and a range that comes out empty is
// dropped.
void FormattingCommands::syncCharFormatToMarkup(int resolvedStart, int resolvedEnd, const QTextCharFormat &format) {
    if (!m.resolved || resolvedEnd <= resolvedStart)
        return;
    const int start = m.resolved->resolvedToMarkup(resolvedStart);
    const int end = m.resolved->resolvedToMarkup(resolvedEnd);
    if (end <= start)
        return;
    m.resolved->editMarkupCopy([&](QTextDocument &markup) {
        // characterCount() includes the final paragraph separator, so the last valid cursor
        // position is one less: a document holding "abc" counts 4, and position 3 is the one after
        // the c. Clamping to it keeps setPosition in range.
        const int last = markup.characterCount() - 1;
        QTextCursor range(&markup);
        range.setPosition(std::clamp(start, 0, last));
        range.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
        // The callback returns false as long as it has left the copy untouched and true once it
        // has merged the format.
        if (!range.hasSelection())
            return false;
        range.mergeCharFormat(format);
        return true;
    });
}

// ---------------------------------------------------------------- alignment

void FormattingCommands::alignLeft() { applyBlockAlignment(Qt::AlignLeft); }
void FormattingCommands::alignCenter() { applyBlockAlignment(Qt::AlignCenter); }
void FormattingCommands::alignRight() { applyBlockAlignment(Qt::AlignRight); }

void FormattingCommands::applyBlockAlignment(Qt::Alignment alignment) {
    QTextEdit *editor = m.activeEditor;
    if (!editor)
        return;
    QTextCursor cursor = editor->textCursor();
    QTextBlockFormat format = cursor.blockFormat();
    format.setAlignment(alignment);
    // Every paragraph the selection touches takes this whole layout.
    cursor.setBlockFormat(format);
    editor->setTextCursor(cursor);
    editor->setFocus();
    // The paragraph layout goes into the markup before saveActiveEditor() is called below;
    // afterListChange keeps the same order.
    if (activeIsContent() && m.resolved)
        m.resolved->syncBlockFormatsToMarkup();
    // A layout change alone may not reach the save handler; it is stored now.
    saveActiveEditor();
    // Emitted last, after the change has been synced and saved, and not for the planning editor.
    if (activeIsContent())
        emit contentBlockAlignmentChanged();
}

// ---------------------------------------------------------------- lists

void FormattingCommands::toggleBulletList() { toggleList(QTextListFormat::ListDisc); }
void FormattingCommands::toggleNumberedList() { toggleList(QTextListFormat::ListDecimal); }

void FormattingCommands::toggleList(QTextListFormat::Style style) {
    QTextEdit *editor = m.activeEditor;
    if (!editor)
        return;
    // A toggle that reports no change ends here, which spares the relayout, the sync and the save.
    // The two numbering commands follow the same rule.
    if (!ListEditing::toggle(editor->textCursor(), style))
        return;
    afterListChange();
}

void FormattingCommands::continueListNumbering(const QTextBlock &block) {
    if (!ListEditing::continueNumbering(block))
        return;
    afterListChange();
}

void FormattingCommands::resetListNumbering(const QTextBlock &block) {
    if (!ListEditing::resetNumbering(block))
        return;
    afterListChange();
}

void FormattingCommands::afterListChange() {
    if (QTextEdit *editor = m.activeEditor) {
        QTextDocument *document = editor->document();
        // Covers the whole document and not just the edited paragraph, so list markers further
        // down are laid out again as well.
        document->markContentsDirty(0, document->characterCount());
        editor->viewport()->update();
    }
    updateToolbarState();
    if (activeIsContent() && m.resolved)
        m.resolved->syncListsToMarkup();
    saveActiveEditor();
}

// ---------------------------------------------------------------- paragraph styles

void FormattingCommands::changeBlockStyle(int index) {
    // A combo box reports -1 when it has no current item. The upper bound protects the lookups by
    // style index that follow.
    if (index < 0 || index >= int(PARAGRAPH_SPECS.size()))
        return;
    QTextEdit *editor = m.activeEditor;
    if (!editor)
        return;
    const double base = baseSize();
    QTextCursor cursor = editor->textCursor();
    const QTextBlock current = cursor.block();
    // Has to be read before the new layout is applied. A style recorded on the paragraph wins;
    // otherwise it is worked out from the paragraph's look and the base size.
    const int previous = ParagraphStyleRules::recordedStyleIndex(current).value_or(
        ParagraphStyleRules::previousStyleIndex(current, base));
    const QTextBlockFormat layout = ParagraphStyleRules::blockFormatFor(index, cursor.blockFormat());
    // Between two body styles only the layout changes. The empty character format leaves the
    // author's own fonts and emphasis alone, and applyParagraphStyleToMarkup recognises it by its
    // empty property list.
    const bool bodyToBody = ParagraphStyleRules::isBodyToBody(previous, index);
    const QTextCharFormat chars = bodyToBody ? QTextCharFormat() : ParagraphStyleRules::charFormatFor(index, base);

    QTextCursor range = cursor;
    // With a bare caret the character format must cover the whole paragraph. A block's length
    // includes its separator, hence the - 1: a paragraph of 5 letters at position 20 has length 6,
    // and the range is 20 to 25.
    if (!range.hasSelection()) {
        range.setPosition(current.position());
        range.setPosition(current.position() + current.length() - 1, QTextCursor::KeepAnchor);
    }
    const int charStart = range.selectionStart();
    const int charEnd = range.selectionEnd();
    QTextDocument *document = editor->document();
    // The paragraph numbers and character positions stay valid through the edit below, since it
    // changes formats and no text.
    const int startBlock = document->findBlock(cursor.selectionStart()).blockNumber();
    const int endBlock = document->findBlock(cursor.selectionEnd()).blockNumber();
    {
        // The braces end the guard before any call to saveActiveEditor(), which must run with the
        // flag back at its earlier value.
        GuardFlag guard(m.updatingUi);
        QTextCursor edit = cursor;
        // An edit block belongs to the document and not to one cursor, so the merge through range
        // falls into the same undo step as the layout.
        edit.beginEditBlock();
        edit.setBlockFormat(layout);
        if (!bodyToBody) {
            range.mergeCharFormat(chars);
            // An empty paragraph has no characters for range to format; this makes the text typed
            // next take the style.
            editor->mergeCurrentCharFormat(chars);
        }
        edit.endEditBlock();
    }
    document->markContentsDirty(0, document->characterCount());
    editor->viewport()->update();
    editor->setFocus();

    if (!activeIsContent()) {
        // The planning editor keeps its letter case; its save handler was
        // held by the guard, so the change is stored now.
        saveActiveEditor();
        return;
    }
    const bool titleCase = styleUsesTitleCase(index);
    // In this view the re-casing is done on the markup and not on the visible text, which is
    // rendered from it. The branch returns without the save call below, as its changes go through
    // editMarkupCopy.
    if (inResolvedView()) {
        m.resolved->syncBlockFormatsToMarkup();
        applyParagraphStyleToMarkup(chars, layout, charStart, charEnd, startBlock, endBlock, titleCase);
        return;
    }
    // Runs before the save, so that the re-cased words are part of what is stored.
    if (titleCase)
        applyTitleCaseToLiveMarkup(*document, startBlock, endBlock);
    saveActiveEditor();
}

void FormattingCommands::applyParagraphStyleToMarkup(const QTextCharFormat &chars, const QTextBlockFormat &layout,
                                                     int charStart, int charEnd, int startBlock, int endBlock,
                                                     bool titleCase) {
    if (!m.resolved)
        return;
    // Translated before editMarkupCopy starts changing the markup. The block numbers need no
    // translation.
    const int markupStart = m.resolved->resolvedToMarkup(charStart);
    const int markupEnd = m.resolved->resolvedToMarkup(charEnd);
    bool recased = false;
    m.resolved->editMarkupCopy([&](QTextDocument &markup) {
        // A chip never spans paragraphs, so both documents have the same paragraphs.
        QTextBlock block = markup.findBlockByNumber(startBlock);
        if (!block.isValid())
            return false;
        for (; block.isValid() && block.blockNumber() <= endBlock; block = block.next()) {
            // Begins with the paragraph's own format and overwrites the listed fields, so
            // properties the style does not govern are kept. Assigning the whole layout would lose
            // them.
            QTextBlockFormat format = block.blockFormat();
            format.setHeadingLevel(layout.headingLevel());
            format.setAlignment(layout.alignment());
            format.setLeftMargin(layout.leftMargin());
            format.setRightMargin(layout.rightMargin());
            format.setTopMargin(layout.topMargin());
            format.setBottomMargin(layout.bottomMargin());
            format.setTextIndent(layout.textIndent());
            if (layout.hasProperty(QTextFormat::BackgroundBrush))
                format.setBackground(layout.background());
            else
                format.clearBackground();
            QTextCursor(block).setBlockFormat(format);
        }
        // Skipped for a change between body styles, where chars has no properties, and for a range
        // that is empty in the markup.
        if (!chars.properties().isEmpty() && markupEnd > markupStart) {
            const int last = markup.characterCount() - 1;
            QTextCursor range(&markup);
            range.setPosition(std::clamp(markupStart, 0, last));
            range.setPosition(std::clamp(markupEnd, 0, last), QTextCursor::KeepAnchor);
            range.mergeCharFormat(chars);
        }
        if (titleCase)
            recased = recaseBlocks(markup, startBlock, endBlock);
        return true;
    });
    // The view shows the re-cased words once it is rendered from the markup
    // again; the text keeps its length, so the caret keeps its place.
    if (recased) {
        // Kept as plain numbers, since the text is about to be rendered again. Anchor and position
        // are stored separately to preserve the direction: a selection made backwards from 30 to
        // 12 ends with its caret at 12 again.
        const QTextCursor before = m.contentEdit.textCursor();
        const int anchor = before.anchor();
        const int position = before.position();
        m.resolved->refreshFromMarkup();
        QTextCursor after(m.contentEdit.document());
        const int last = m.contentEdit.document()->characterCount() - 1;
        after.setPosition(std::clamp(anchor, 0, last));
        after.setPosition(std::clamp(position, 0, last), QTextCursor::KeepAnchor);
        m.contentEdit.setTextCursor(after);
        updateToolbarState();
    }
}

void FormattingCommands::applyTitleCaseToLiveMarkup(QTextDocument &document, int startBlock, int endBlock) {
    {
        // The re-casing changes prose only, never a token's characters; the
        // raw-token protection must not take it for the author's edit.
        GuardFlag guard(m.updatingUi);
        QTextCursor block(&document);
        // Re-casing inserts character by character with a cursor per paragraph; the edit block
        // joins all of it into one undo step.
        block.beginEditBlock();
        recaseBlocks(document, startBlock, endBlock);
        block.endEditBlock();
    }
    // Called once the edit block is closed and the guard released, and also when no letter
    // changed, because the result of recaseBlocks is not used here.
    if (m.resolved)
        m.resolved->rebaseShownText();
}

} // namespace larkspan
