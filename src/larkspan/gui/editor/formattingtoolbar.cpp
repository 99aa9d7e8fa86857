/*
 * Builds the row of formatting controls and displays the format found at an editor's caret. It
 * edits no text: FormattingCommands connects to the controls and does the work. Control therefore
 * runs both ways, from a click to a command and from a caret move to showStateOf, which must set
 * the controls without setting off the commands.
 */
#include "gui/editor/formattingtoolbar.h"

#include "gui/editor/listediting.h"
#include "gui/editor/paragraphstylerules.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFontComboBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>

namespace larkspan {

namespace {

// Enough for a family name to be told apart when the toolbar is narrow.
constexpr int FONT_BOX_MINIMUM_CHARACTERS = 12;

} // namespace

FormattingToolbar::FormattingToolbar(QWidget *parent) : QToolBar(QStringLiteral("Format"), parent) {
    setObjectName(QStringLiteral("FormatToolbar"));
    auto checkable = [this](const QString &text, const QString &name) {
        QAction *action = addAction(text);
        action->setObjectName(name);
        action->setCheckable(true);
        return action;
    };
    m_bold = checkable(QStringLiteral("Bold"), QStringLiteral("boldAction"));
    m_bold->setShortcut(QKeySequence::Bold);
    m_italic = checkable(QStringLiteral("Italic"), QStringLiteral("italicAction"));
    m_italic->setShortcut(QKeySequence::Italic);
    m_underline = checkable(QStringLiteral("Underline"), QStringLiteral("underlineAction"));
    m_underline->setShortcut(QKeySequence::Underline);
    addSeparator();

    m_font = new QFontComboBox(this);
    m_font->setObjectName(QStringLiteral("fontFamilyCombo"));
    // Keeps the keyboard focus in the editor when the box is clicked.
    m_font->setFocusPolicy(Qt::NoFocus);
    // The box is as wide as its own size hint says either way; the default
    // policy would first measure every family name on the system for it.
    m_font->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_font->setMinimumContentsLength(FONT_BOX_MINIMUM_CHARACTERS);
    addWidget(m_font);
    m_size = new QSpinBox(this);
    m_size->setObjectName(QStringLiteral("fontSizeSpin"));
    // The box can show no size outside this range: for 96 point text, setValue in showStateOf
    // stops at 72. The text keeps its size, because the signal is blocked there.
    m_size->setRange(8, 72);
    m_size->setValue(11);
    m_size->setFocusPolicy(Qt::StrongFocus);
    // A typed size applies once confirmed, not at every digit.
    m_size->setKeyboardTracking(false);
    addWidget(m_size);
    m_style = new QComboBox(this);
    m_style->setObjectName(QStringLiteral("paragraphStyleCombo"));
    // Items are added in table order, so an item's index is the style index that changeBlockStyle
    // receives and shownStyleIndex returns.
    for (const ParagraphSpec &spec : PARAGRAPH_SPECS)
        m_style->addItem(QString(spec.name));
    addWidget(m_style);
    addSeparator();

    m_textColor = addAction(QStringLiteral("Text Color"));
    m_textColor->setObjectName(QStringLiteral("textColorAction"));
    m_bgColor = addAction(QStringLiteral("Bg Color"));
    m_bgColor->setObjectName(QStringLiteral("bgColorAction"));
    addSeparator();

    m_bullet = checkable(QStringLiteral("Bullet List"), QStringLiteral("bulletListAction"));
    m_numbered = checkable(QStringLiteral("Numbered List"), QStringLiteral("numberedListAction"));
    addSeparator();

    m_alignGroup = new QActionGroup(this);
    // Checking one alignment unchecks the other two, which is why showStateOf only ever checks one
    // and clears none.
    m_alignGroup->setExclusive(true);
    m_alignLeft = checkable(QStringLiteral("Align Left"), QStringLiteral("alignLeftAction"));
    m_alignCenter = checkable(QStringLiteral("Align Center"), QStringLiteral("alignCenterAction"));
    m_alignRight = checkable(QStringLiteral("Align Right"), QStringLiteral("alignRightAction"));
    for (QAction *action : {m_alignLeft, m_alignCenter, m_alignRight})
        m_alignGroup->addAction(action);
    m_alignLeft->setChecked(true);
    addSeparator();
}

void FormattingToolbar::showStateOf(const QTextEdit &editor, double baseSize) {
    const QTextCursor cursor = editor.textCursor();
    const QTextCharFormat chars = cursor.charFormat();
    // Setting a check state runs no handler (they listen to triggered).
    m_bold->setChecked(chars.fontWeight() >= QFont::Bold);
    m_italic->setChecked(chars.fontItalic());
    m_underline->setChecked(chars.fontUnderline());
    const QFont font = chars.font();
    if (!font.family().isEmpty()) {
        // Without the blocker, showing the caret's font would emit currentFontChanged, and the
        // command behind it would apply that font as if the user had chosen it. The size and style
        // boxes are blocked for the same reason.
        const QSignalBlocker blocker(m_font);
        m_font->setCurrentFont(font);
    }
    // A font sized in pixels reports -1 points; the box then keeps its last value.
    if (font.pointSizeF() > 0) {
        const QSignalBlocker blocker(m_size);
        // Rounds to the nearest whole point, so 10.5 shows as 11 and 11.4 as 11.
        m_size->setValue(int(font.pointSizeF() + 0.5));
    }

    const QTextBlock block = cursor.block();
    {
        const QSignalBlocker blocker(m_style);
        m_style->setCurrentIndex(ParagraphStyleRules::shownStyleIndex(block, baseSize));
    }

    const QTextList *list = block.textList();
    // Every list that is not a bullet list lights the numbered button, whatever its numbering
    // style. Outside a list the pointer is null and both buttons are off.
    const bool bullet = list && ListEditing::isBulletStyle(list->format().style());
    m_bullet->setChecked(bullet);
    m_numbered->setChecked(list && !bullet);

    // The value is a set of flags, so it is tested bit by bit. Anything neither centred nor
    // right-aligned, justified text included, shows as left.
    const Qt::Alignment alignment = block.blockFormat().alignment();
    if (alignment & Qt::AlignHCenter)
        m_alignCenter->setChecked(true);
    else if (alignment & Qt::AlignRight)
        m_alignRight->setChecked(true);
    else
        m_alignLeft->setChecked(true);
}

} // namespace larkspan
