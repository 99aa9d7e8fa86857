/*
 * Draws one board card and turns mouse input on it into signals. The constructor copies the
 * options, derives texts and fonts, measures the wrapped text and fixes the size from those
 * heights; painting lays out the same numbers again, so measuring and painting must stay in step.
 * The setters change a stored option, refresh what derives from it and repaint, but emit nothing.
 * Press, move and release share one remembered press position that tells a click from a drag. A
 * signal or a drop may lead to the card's deletion, so the mouse handlers check a QPointer before
 * going on.
 */
#include "gui/planning/corkboardcard.h"

#include "gui/planning/corkboardmetrics.h"
#include "services/planning/corkboardtext.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>

namespace larkspan {

namespace {

// The card container compares drags with an equal string of its own. If the two differ, it ignores
// the cards dragged over it.
const QString CARD_FORMAT = QStringLiteral("application/x-larkspan-scene");

// Groups digits by a fixed English locale, so 1234567 reads "1,234,567" whatever the system locale
// is.
QString grouped(qsizetype value) {
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    return grouping.toString(qlonglong(value));
}

QFont sized(const QFont &base, int points, bool bold = false, bool italic = false) {
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// In the two-element arrays index 0 is the light palette and 1 the dark one. The hover colours are
// single values shared by both.
struct KindStyle {
    const char *background[2];
    const char *border[2];
    const char *selectedBorder[2];
    const char *hover;
    const char *selectedHover;
};

// The tables are static, so the returned reference outlives the call. A kind without a case of its
// own falls back to the normal style.
const KindStyle &styleOf(CorkboardCard::Kind kind) {
    static const KindStyle normal{{"#fffde7", "#4a4530"},
                                  {"1px solid #bbb", "1px solid #7a7050"},
                                  {"2px solid #2196F3", "2px solid #6ab0f0"},
                                  "#888",
                                  "#1565C0"};
    static const KindStyle parent{{"#dce8f5", "#2c3850"},
                                  {"2px solid #5588aa", "2px solid #5a7090"},
                                  {"3px solid #1565C0", "3px solid #6ab0f0"},
                                  "#0d47a1",
                                  "#0d47a1"};
    static const KindStyle special{{"#f6edd0", "#5a4a20"},
                                   {"1px dashed #b89a3a", "1px dashed #a08a4a"},
                                   {"2px solid #b89a3a", "2px solid #a08a4a"},
                                   "#8a7530",
                                   "#a08a4a"};
    switch (kind) {
    case CorkboardCard::Kind::SPECIAL:
        return special;
    case CorkboardCard::Kind::PARENT:
        return parent;
    default:
        return normal;
    }
}

} // namespace

// A list rather than a hash, because the submenu follows its order. A key added here also needs an
// entry in colourOf(), or choosing it shows no strip.
const QList<std::pair<QString, QString>> &CorkboardCard::colourNames() {
    static const QList<std::pair<QString, QString>> names = {
        {QStringLiteral("none"), QStringLiteral("None")},     {QStringLiteral("red"), QStringLiteral("Red")},
        {QStringLiteral("orange"), QStringLiteral("Orange")}, {QStringLiteral("green"), QStringLiteral("Green")},
        {QStringLiteral("blue"), QStringLiteral("Blue")},     {QStringLiteral("purple"), QStringLiteral("Purple")}};
    return names;
}

// A key outside the table yields an empty string. The painting, the height and stripShown() test
// for that emptiness and not for "none", so an empty or unknown key behaves like "none".
QString CorkboardCard::colourOf(const QString &key) {
    static const QHash<QString, QString> colours = {{QStringLiteral("red"), QStringLiteral("#E57373")},
                                                    {QStringLiteral("orange"), QStringLiteral("#FFB74D")},
                                                    {QStringLiteral("green"), QStringLiteral("#81C784")},
                                                    {QStringLiteral("blue"), QStringLiteral("#64B5F6")},
                                                    {QStringLiteral("purple"), QStringLiteral("#BA68C8")}};
    return colours.value(key);
}

// An unknown key gives an empty label, and the card then paints no status. buildContextMenu()
// lists these same four keys itself, so a new status has to be added in both places.
QString CorkboardCard::statusLabel(const QString &key) {
    static const QHash<QString, QString> labels = {{QStringLiteral("todo"), QStringLiteral("To Do")},
                                                   {QStringLiteral("draft"), QStringLiteral("Draft")},
                                                   {QStringLiteral("revised"), QStringLiteral("Revised")},
                                                   {QStringLiteral("final"), QStringLiteral("Final")}};
    return labels.value(key);
}

namespace {

// Every card reserves the widest border a card can take (a selected parent
// card's), so selecting one never changes its height.
constexpr int MAX_BORDER = 3;

// The card's excerpt of a stored description; a dash stands for none.
QString excerptOf(const QString &description, int limit) {
    // Markup is stripped before the text is cut, so tags do not use up the limit and no tag is cut
    // in half.
    const QString excerpt = CorkboardText::excerpt(CorkboardText::stripHtml(description), limit);
    return excerpt.isEmpty() ? QStringLiteral("\u2014") : excerpt;
}

} // namespace

// The order matters: kind() and the style read the options, the fonts and the excerpt need the
// metrics, and the fixed size needs the three measured heights. Zoom and palette are read here
// once, so a change of either takes a new card.
CorkboardCard::CorkboardCard(const Options &options, QWidget *parent) : QFrame(parent), m(options) {
    m_dark = CorkboardMetrics::paletteIsDark();
    m_metrics = CorkboardMetrics::forZoom(m.scale);
    setFrameStyle(QFrame::Box | QFrame::Raised);
    setCursor(Qt::PointingHandCursor);
    applyStyle();

    const QString trimmed = m.title.trimmed();
    m_titleText = trimmed.isEmpty() ? QStringLiteral("Untitled") : trimmed;
    m_excerptText = excerptOf(m.description, m_metrics.excerptLimit);
    // With 1234 words and a target of 2000 this reads "1,234 / 2,000 wds". A target of zero or
    // less leaves just "1,234 wds".
    m_countText = m.wordTarget > 0 ? grouped(m.wordCount) + QStringLiteral(" / ") + grouped(m.wordTarget) +
                                         QStringLiteral(" wds")
                                   : grouped(m.wordCount) + QStringLiteral(" wds");
    m_statusText = statusLabel(m.status);
    m_titleFont = sized(font(), m_metrics.titlePt, true);
    m_excerptFont = sized(font(), m_metrics.excerptPt);
    m_metaFont = sized(font(), m_metrics.metaPt);
    m_statusFont = sized(font(), m_metrics.metaPt, false, true);

    // The card paints its own text: a card of child labels costs several
    // times as much to build, and a board rebuilds every card at each zoom step.
    const int textWidth = m_metrics.cardWidth - 2 * (MAX_BORDER + m_metrics.bodyMargin);
    // The rectangle limits the width, where the text wraps; its 100000 is merely ample height. The
    // width must equal the one paintEvent() uses, or lines break elsewhere than measured. A card
    // 200 wide with a body margin of 8 gives 200 - 2 * (3 + 8) = 178 in both places.
    m_titleHeight = QFontMetrics(m_titleFont).boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_titleText).height();
    m_excerptHeight =
        QFontMetrics(m_excerptFont).boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_excerptText).height();
    // The count and the status share one line in two fonts, so the taller font sets its height. It
    // comes from the fonts and not from the text, which is why setStatus() need not resize the
    // card.
    m_metaHeight = std::max(QFontMetrics(m_metaFont).height(), QFontMetrics(m_statusFont).height());
    setFixedSize(m_metrics.cardWidth, preferredHeight());
    // From here on applyStyle() also re-polishes; during construction it just sets the properties.
    m_polished = true;
}

// Sums the same pieces that paintEvent() stacks from top to bottom. With a strip of 6, margin 8,
// spacing 4 and heights 20, 40 and 14 it is 6 + 6 + 16 + 20 + 4 + 40 + 4 + 14 = 110. A new element
// in the painting needs its share here too.
int CorkboardCard::preferredHeight() const {
    const int strip = colourOf(m.colour).isEmpty() ? 0 : m_metrics.stripHeight;
    return 2 * MAX_BORDER + strip + 2 * m_metrics.bodyMargin + m_titleHeight + m_metrics.bodySpacing +
           m_excerptHeight + m_metrics.bodySpacing + m_metaHeight;
}

// The size is fixed by the card itself, so the current size is the hint and a layout follows each
// change of height.
QSize CorkboardCard::sizeHint() const { return size(); }

// The frame paints first, so that its background does not cover the strip and the text. The text
// starts inside the widest border rather than the current one, so it does not shift when selection
// thickens the border.
void CorkboardCard::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect inner = rect().adjusted(MAX_BORDER, MAX_BORDER, -MAX_BORDER, -MAX_BORDER);
    int top = inner.top();
    if (const QString colour = colourOf(m.colour); !colour.isEmpty()) {
        // The strip runs to the card's edges, inside its border.
        const int border = frameWidth() > 0 ? frameWidth() : 1;
        // The strip starts at the actual border, but the text below moves down by the full strip
        // height from the reserved border, so a thin border leaves a small gap and not an overlap.
        painter.fillRect(QRect(border, border, width() - 2 * border, m_metrics.stripHeight), QColor(colour));
        top += m_metrics.stripHeight;
    }
    const QColor secondary(m_dark ? QStringLiteral("#d8d3b8") : QStringLiteral("#555555"));
    const QColor primary = m_dark ? QColor(Qt::white) : palette().color(QPalette::Text);
    const int left = inner.left() + m_metrics.bodyMargin;
    const int textWidth = inner.width() - 2 * m_metrics.bodyMargin;
    top += m_metrics.bodyMargin;
    painter.setFont(m_titleFont);
    painter.setPen(primary);
    painter.drawText(QRect(left, top, textWidth, m_titleHeight), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                     m_titleText);
    top += m_titleHeight + m_metrics.bodySpacing;
    painter.setFont(m_excerptFont);
    painter.setPen(secondary);
    painter.drawText(QRect(left, top, textWidth, m_excerptHeight), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                     m_excerptText);
    // The last line is placed from the bottom. With the numbers given at preferredHeight() it
    // starts at 106 + 1 - 8 - 14 = 85, which is also where the excerpt plus spacing ends: 41 + 40
    // + 4.
    const QRect meta(left, inner.bottom() + 1 - m_metrics.bodyMargin - m_metaHeight, textWidth, m_metaHeight);
    painter.setFont(m_metaFont);
    // Green as soon as the card has words, grey at zero; the word target plays no part.
    painter.setPen(QColor(m.wordCount > 0 ? QStringLiteral("#4CAF50") : QStringLiteral("#BDBDBD")));
    const QString dot = QStringLiteral("\u25CF");
    painter.drawText(meta, Qt::AlignLeft | Qt::AlignVCenter, dot);
    // The count is shifted past the dot by the dot's measured width. The status is right-aligned
    // in the same rectangle, so the two share the line from opposite ends.
    const int dotWidth = QFontMetrics(m_metaFont).horizontalAdvance(dot) + m_metrics.bodySpacing;
    painter.setPen(secondary);
    painter.drawText(meta.adjusted(dotWidth, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_countText);
    painter.setFont(m_statusFont);
    painter.drawText(meta, Qt::AlignRight | Qt::AlignVCenter, m_statusText);
}

// Special wins over parent: a card with both flags set gets the dashed special style.
CorkboardCard::Kind CorkboardCard::kind() const {
    if (m.isSpecial)
        return Kind::SPECIAL;
    if (m.isParent)
        return Kind::PARENT;
    return Kind::NORMAL;
}

QString CorkboardCard::boardStyleSheet(bool dark) {
    // One sheet for the whole board, chosen per card by its "kind" and
    // "selected" properties; the type selector reaches the card frames and
    // not their labels.
    const int palette = dark ? 1 : 0;
    QString sheet;
    const std::pair<Kind, const char *> kinds[] = {
        {Kind::NORMAL, "normal"}, {Kind::PARENT, "parent"}, {Kind::SPECIAL, "special"}};
    for (const auto &[kind, name] : kinds) {
        const KindStyle &style = styleOf(kind);
        for (bool selected : {false, true}) {
            // Qt style sheets write the "::" of a namespace as "--". The names and the "true" and
            // "false" strings must match what applyStyle() stores in the properties, otherwise no
            // rule applies to the card.
            const QString selector = QStringLiteral("larkspan--CorkboardCard[kind=\"%1\"][selected=\"%2\"]")
                                         .arg(QLatin1String(name), selected ? QStringLiteral("true")
                                                                            : QStringLiteral("false"));
            // The hover rule changes just the border's colour, so its width stays as it was and
            // nothing moves under the pointer.
            sheet += QStringLiteral("%1 { background: %2; border: %3; border-radius: 3px; }"
                                    "%1:hover { border-color: %4; }")
                         .arg(selector, QLatin1String(style.background[palette]),
                              QLatin1String(selected ? style.selectedBorder[palette] : style.border[palette]),
                              QLatin1String(selected ? style.selectedHover : style.hover));
        }
    }
    return sheet;
}

void CorkboardCard::applyStyle() {
    // Indexed by the enum's value, so the order must stay NORMAL, PARENT, SPECIAL.
    static const char *names[] = {"normal", "parent", "special"};
    setProperty("kind", QLatin1String(names[int(kind())]));
    setProperty("selected", m_selected ? QStringLiteral("true") : QStringLiteral("false"));
    if (!m_polished)
        return;
    // Qt does not re-evaluate property selectors when a dynamic property changes. Without this
    // pair the card would keep the look of its former state.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void CorkboardCard::setStatus(const QString &key) {
    m.status = key;
    m_statusText = statusLabel(key);
    update();
}

// Keeps the stored text as given for synopsisRaw() and measures just the excerpt again, since
// title, fonts and width are unaffected. The height may grow or shrink with the number of wrapped
// lines.
void CorkboardCard::setDescription(const QString &description) {
    m.description = description;
    m_excerptText = excerptOf(description, m_metrics.excerptLimit);
    const int textWidth = m_metrics.cardWidth - 2 * (MAX_BORDER + m_metrics.bodyMargin);
    m_excerptHeight =
        QFontMetrics(m_excerptFont).boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, m_excerptText).height();
    setFixedHeight(preferredHeight());
    update();
}

void CorkboardCard::setColorKey(const QString &key) {
    m.colour = key;
    // Without a colour the strip goes and the body moves up.
    setFixedHeight(preferredHeight());
    update();
}

void CorkboardCard::setSelected(bool selected) {
    m_selected = selected;
    applyStyle();
}

QString CorkboardCard::titleText() const { return m_titleText; }
QString CorkboardCard::excerptText() const { return m_excerptText; }
QString CorkboardCard::countText() const { return m_countText; }
QString CorkboardCard::statusText() const { return m_statusText; }
bool CorkboardCard::stripShown() const { return !colourOf(m.colour).isEmpty(); }

// Fills the menu without running it. The connections use the card as context, so they end with it.
// A status or colour entry updates the card first and emits last, because a receiver may replace
// the board.
bool CorkboardCard::buildContextMenu(QMenu &menu) {
    if (!m.hasContextMenu)
        return false;
    QMenu *status = menu.addMenu(QStringLiteral("Set Status"));
    for (const QString &key : {QStringLiteral("todo"), QStringLiteral("draft"), QStringLiteral("revised"),
                               QStringLiteral("final")}) {
        QAction *action = status->addAction(statusLabel(key));
        action->setCheckable(true);
        action->setChecked(key == m.status);
        connect(action, &QAction::triggered, this, [this, key] {
            setStatus(key);
            emit statusChanged(m.nodeId, key);
        });
    }
    QMenu *colour = menu.addMenu(QStringLiteral("Set Label Colour"));
    for (const auto &entry : colourNames()) {
        const QString key = entry.first;
        QAction *action = colour->addAction(entry.second);
        action->setCheckable(true);
        action->setChecked(key == m.colour);
        connect(action, &QAction::triggered, this, [this, key] {
            setColorKey(key);
            emit colorChanged(m.nodeId, key);
        });
    }
    // A chapter takes scenes and a scene takes sections. For other types the label is empty, and
    // the "Add" entry is left out even when canAddChild is set.
    const QString childLabel = m.nodeType == QLatin1String("chapter") ? QStringLiteral("Scene")
                               : m.nodeType == QLatin1String("scene") ? QStringLiteral("Section")
                                                                      : QString();
    QString nodeLabel = m.nodeType;
    // An empty type has no first character to raise. Otherwise "chapter" becomes "Chapter", used
    // in the delete entry and in the test for the word target entry.
    if (!nodeLabel.isEmpty())
        nodeLabel[0] = nodeLabel[0].toUpper();
    if (m.canAddChild || m.canAddSibling || m.canDelete) {
        menu.addSeparator();
        if (m.canAddChild && !childLabel.isEmpty())
            connect(menu.addAction(QStringLiteral("Add ") + childLabel), &QAction::triggered, this,
                    [this] { emit addChildRequested(m.nodeId); });
        if (m.canAddSibling)
            connect(menu.addAction(QStringLiteral("Add Sibling Section")), &QAction::triggered, this,
                    [this] { emit addSiblingRequested(m.nodeId); });
        if (m.canDelete) {
            menu.addSeparator();
            connect(menu.addAction(QStringLiteral("Delete ") + nodeLabel), &QAction::triggered, this,
                    [this] { emit deleteRequested(m.nodeId); });
        }
    }
    if (nodeLabel == QLatin1String("Chapter")) {
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Set Word Target\u2026")), &QAction::triggered, this,
                [this] { emit wordTargetRequested(m.nodeId); });
    }
    return true;
}

void CorkboardCard::contextMenuEvent(QContextMenuEvent *event) {
    // The menu has no parent, so it does not depend on the card's lifetime while it runs.
    QMenu menu;
    // Without a menu the base class ignores the event, and Qt passes it on to the parent widget.
    if (!buildContextMenu(menu))
        return QFrame::contextMenuEvent(event);
    // The entries may reload the board; the card is not touched once they ran.
    menu.exec(event->globalPos());
}

// The drag takes ownership of the mime data and is itself a child of the card. Multiplying before
// dividing keeps the integer scaling exact where it can be: 240 by 180 becomes 160 by 120.
QDrag *CorkboardCard::buildDrag() {
    auto *mime = new QMimeData;
    mime->setData(CARD_FORMAT, m.nodeId.toUtf8());
    auto *drag = new QDrag(this);
    drag->setMimeData(mime);
    const QPixmap grabbed = grab();
    drag->setPixmap(grabbed.scaled(grabbed.width() * 2 / 3, grabbed.height() * 2 / 3, Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation));
    drag->setHotSpot(QPoint(0, 0));
    return drag;
}

void CorkboardCard::runDrag() {
    QPointer<CorkboardCard> self(this);
    QDrag *drag = buildDrag();
    drag->exec(Qt::MoveAction);
    // A drop may have rebuilt the board and taken this card with it.
    if (!self)
        return;
    // Forgets the press, so a later move cannot start a second drag from it.
    m_pressPos.reset();
}

// Pressing another button drops the remembered position, which also cancels a left click in
// progress.
void CorkboardCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        m_pressPos = event->position().toPoint();
    else
        m_pressPos.reset();
    QFrame::mousePressEvent(event);
}

void CorkboardCard::mouseMoveEvent(QMouseEvent *event) {
    // The distance is the sum of both offsets. With a start distance of 10, a move by 6 and 4
    // starts a drag, while 6 and 3 still counts as a click on release.
    if ((event->buttons() & Qt::LeftButton) && m.draggable && m_pressPos &&
        (event->position().toPoint() - *m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        QPointer<CorkboardCard> self(this);
        runDrag();
        if (self)
            QFrame::mouseMoveEvent(event);
        return;
    }
    QFrame::mouseMoveEvent(event);
}

void CorkboardCard::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_pressPos) {
        const bool click =
            (event->position().toPoint() - *m_pressPos).manhattanLength() < QApplication::startDragDistance();
        // Cleared before the signal, since the card may no longer exist afterwards. The card does
        // not select itself: its look changes when setSelected() is called.
        m_pressPos.reset();
        if (click) {
            QPointer<CorkboardCard> self(this);
            emit selected(m.nodeId);
            if (!self)
                return;
        }
    }
    QFrame::mouseReleaseEvent(event);
}

// Qt reports a double click after the press and release of the first click, so selected has
// normally been emitted before activated. Receivers must cope with both for the same node.
void CorkboardCard::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) {
        m_pressPos.reset();
        if (m.doubleClickEnabled) {
            QPointer<CorkboardCard> self(this);
            emit activated(m.nodeId);
            if (!self)
                return;
        }
    }
    QFrame::mouseDoubleClickEvent(event);
}

} // namespace larkspan
