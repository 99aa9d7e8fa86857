#include "gui/planning/corkboardcard.h"

#include "gui/planning/corkboardmetrics.h"
#include "services/planning/corkboardtext.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString CARD_FORMAT = QStringLiteral("application/x-larkspan-scene");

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

struct KindStyle {
    const char *background[2];
    const char *border[2];
    const char *selectedBorder[2];
    const char *hover;
    const char *selectedHover;
};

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

const QList<std::pair<QString, QString>> &CorkboardCard::colourNames() {
    static const QList<std::pair<QString, QString>> names = {
        {QStringLiteral("none"), QStringLiteral("None")},     {QStringLiteral("red"), QStringLiteral("Red")},
        {QStringLiteral("orange"), QStringLiteral("Orange")}, {QStringLiteral("green"), QStringLiteral("Green")},
        {QStringLiteral("blue"), QStringLiteral("Blue")},     {QStringLiteral("purple"), QStringLiteral("Purple")}};
    return names;
}

QString CorkboardCard::colourOf(const QString &key) {
    static const QHash<QString, QString> colours = {{QStringLiteral("red"), QStringLiteral("#E57373")},
                                                    {QStringLiteral("orange"), QStringLiteral("#FFB74D")},
                                                    {QStringLiteral("green"), QStringLiteral("#81C784")},
                                                    {QStringLiteral("blue"), QStringLiteral("#64B5F6")},
                                                    {QStringLiteral("purple"), QStringLiteral("#BA68C8")}};
    return colours.value(key);
}

QString CorkboardCard::statusLabel(const QString &key) {
    static const QHash<QString, QString> labels = {{QStringLiteral("todo"), QStringLiteral("To Do")},
                                                   {QStringLiteral("draft"), QStringLiteral("Draft")},
                                                   {QStringLiteral("revised"), QStringLiteral("Revised")},
                                                   {QStringLiteral("final"), QStringLiteral("Final")}};
    return labels.value(key);
}

CorkboardCard::CorkboardCard(const Options &options, QWidget *parent) : QFrame(parent), m(options) {
    m_dark = CorkboardMetrics::paletteIsDark();
    const CorkboardMetrics metrics = CorkboardMetrics::forZoom(m.scale);
    setFrameStyle(QFrame::Box | QFrame::Raised);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(metrics.cardWidth);
    applyStyle();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_strip = new QFrame(this);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setFixedHeight(metrics.stripHeight);
    outer->addWidget(m_strip);
    applyStrip();

    auto *body = new QWidget(this);
    body->setAttribute(Qt::WA_TranslucentBackground);
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *box = new QVBoxLayout(body);
    box->setContentsMargins(metrics.bodyMargin, metrics.bodyMargin, metrics.bodyMargin, metrics.bodyMargin);
    box->setSpacing(metrics.bodySpacing);
    outer->addWidget(body);

    const QString secondary = m_dark ? QStringLiteral("#d8d3b8") : QStringLiteral("#555");
    const QString trimmed = m.title.trimmed();
    m_title = new QLabel(trimmed.isEmpty() ? QStringLiteral("Untitled") : trimmed, body);
    m_title->setWordWrap(true);
    m_title->setFont(sized(font(), metrics.titlePt, true));
    if (m_dark)
        m_title->setStyleSheet(QStringLiteral("color: #ffffff;"));
    box->addWidget(m_title);

    const QString excerpt = CorkboardText::excerpt(CorkboardText::stripHtml(m.description), metrics.excerptLimit);
    m_excerpt = new QLabel(excerpt.isEmpty() ? QStringLiteral("\u2014") : excerpt, body);
    m_excerpt->setTextFormat(Qt::PlainText);
    m_excerpt->setWordWrap(true);
    m_excerpt->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_excerpt->setFont(sized(font(), metrics.excerptPt));
    m_excerpt->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    box->addWidget(m_excerpt);
    box->addStretch();

    auto *row = new QHBoxLayout;
    row->setSpacing(metrics.bodySpacing);
    m_dot = new QLabel(QStringLiteral("\u25CF"), body);
    m_dot->setFont(sized(font(), metrics.metaPt));
    m_dot->setStyleSheet(QStringLiteral("color: %1;").arg(m.wordCount > 0 ? QStringLiteral("#4CAF50")
                                                                          : QStringLiteral("#BDBDBD")));
    row->addWidget(m_dot);
    const QString count = m.wordTarget > 0 ? grouped(m.wordCount) + QStringLiteral(" / ") + grouped(m.wordTarget) +
                                                 QStringLiteral(" wds")
                                           : grouped(m.wordCount) + QStringLiteral(" wds");
    m_count = new QLabel(count, body);
    m_count->setFont(sized(font(), metrics.metaPt));
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    row->addWidget(m_count);
    row->addStretch();
    m_status = new QLabel(statusLabel(m.status), body);
    m_status->setFont(sized(font(), metrics.metaPt, false, true));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    row->addWidget(m_status);
    box->addLayout(row);

    adjustSize();
}

CorkboardCard::Kind CorkboardCard::kind() const {
    if (m.isSpecial)
        return Kind::SPECIAL;
    if (m.isParent)
        return Kind::PARENT;
    return Kind::NORMAL;
}

void CorkboardCard::applyStyle() {
    const KindStyle &style = styleOf(kind());
    const int palette = m_dark ? 1 : 0;
    // The type selector reaches the frame and not its labels.
    const QString selector = QString::fromLatin1(metaObject()->className()).replace(QStringLiteral("::"), QStringLiteral("--"));
    setStyleSheet(QStringLiteral("%1 { background: %2; border: %3; border-radius: 3px; }"
                                 "%1:hover { border-color: %4; }")
                      .arg(selector, QLatin1String(style.background[palette]),
                           QLatin1String(m_selected ? style.selectedBorder[palette] : style.border[palette]),
                           QLatin1String(m_selected ? style.selectedHover : style.hover)));
}

void CorkboardCard::applyStrip() {
    const QString colour = colourOf(m.colour);
    if (colour.isEmpty()) {
        m_strip->setStyleSheet(QStringLiteral("background: transparent;"));
        m_strip->hide();
    } else {
        m_strip->setStyleSheet(QStringLiteral("background: %1;").arg(colour));
        m_strip->show();
    }
}

void CorkboardCard::setStatus(const QString &key) {
    m.status = key;
    m_status->setText(statusLabel(key));
}

void CorkboardCard::setColorKey(const QString &key) {
    m.colour = key;
    applyStrip();
}

void CorkboardCard::setSelected(bool selected) {
    m_selected = selected;
    applyStyle();
}

QString CorkboardCard::titleText() const { return m_title->text(); }
QString CorkboardCard::excerptText() const { return m_excerpt->text(); }
QString CorkboardCard::countText() const { return m_count->text(); }
QString CorkboardCard::statusText() const { return m_status->text(); }
bool CorkboardCard::stripShown() const { return !m_strip->isHidden(); }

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
    for (const auto &[key, label] : colourNames()) {
        QAction *action = colour->addAction(label);
        action->setCheckable(true);
        action->setChecked(key == m.colour);
        connect(action, &QAction::triggered, this, [this, key] {
            setColorKey(key);
            emit colorChanged(m.nodeId, key);
        });
    }
    const QString childLabel = m.nodeType == QLatin1String("chapter") ? QStringLiteral("Scene")
                               : m.nodeType == QLatin1String("scene") ? QStringLiteral("Section")
                                                                      : QString();
    QString nodeLabel = m.nodeType;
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
    QMenu menu;
    if (!buildContextMenu(menu))
        return QFrame::contextMenuEvent(event);
    // The entries may reload the board; the card is not touched once they ran.
    menu.exec(event->globalPos());
}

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
    m_pressPos.reset();
}

void CorkboardCard::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton)
        m_pressPos = event->position().toPoint();
    else
        m_pressPos.reset();
    QFrame::mousePressEvent(event);
}

void CorkboardCard::mouseMoveEvent(QMouseEvent *event) {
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
