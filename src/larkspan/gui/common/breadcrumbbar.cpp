/*
 * Draws the trail as one row of buttons and labels, rebuilt from nothing at each setPath. Clicks
 * leave through navigate, and the host is expected to answer with a new setPath, since the bar
 * does not change its own trail. The object names given to the widgets are what the style sheet in
 * the constructor selects on, so the two must agree.
 */
#include "gui/common/breadcrumbbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QToolButton>

namespace larkspan {

BreadcrumbBar::BreadcrumbBar(const QString &rootLabel, QWidget *parent) : QWidget(parent), m_rootLabel(rootLabel) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(4, 4, 4, 4);
    m_row->setSpacing(2);
    // Palette roles, so the trail follows the theme without code of its own.
    setStyleSheet(QStringLiteral(
        "QToolButton#crumb { background: transparent; border: none; color: palette(window-text); "
        "padding: 2px 4px; text-decoration: underline; font-weight: 400; }"
        "QToolButton#crumb:hover { color: palette(mid); }"
        "QLabel#crumbSep { color: palette(mid); padding: 2px; }"
        "QLabel#crumbTerm { color: palette(window-text); padding: 2px 4px; font-weight: 600; }"));
}

namespace {

// Crumb tool tips list titles the author or an import wrote; a tool tip
// reads markup by itself, so such text is handed over as plain.
QString plainToolTip(const QString &text) {
    // Converted text keeps its line breaks, which matters for a tip that lists several titles.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpacePre) : text;
}

} // namespace

void BreadcrumbBar::addCrumb(const QString &text, const QString &tooltip, const QString &id) {
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("crumb"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setText(text);
    if (!tooltip.isEmpty())
        button->setToolTip(plainToolTip(tooltip));
    // The id is captured by value, so the button still reports it after the segment list is gone.
    connect(button, &QToolButton::clicked, this, [this, id] { emit navigate(id); });
    m_row->addWidget(button);
}

void BreadcrumbBar::setPath(const QList<Segment> &segments, const std::optional<QString> &rootTooltip) {
    // The row hands over each item it gives up, so the item is deleted here. Its widget may be the
    // very button whose click led to this call, so it is only scheduled for deletion, and hidden
    // so it does not show until then.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    auto term = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setObjectName(QStringLiteral("crumbTerm"));
        label->setTextFormat(Qt::PlainText);
        m_row->addWidget(label);
    };
    // At the root there is nowhere to go back to, so its label is the current item and the root
    // tool tip goes unused.
    if (segments.isEmpty()) {
        term(m_rootLabel);
        m_row->addStretch();
        return;
    }
    // A given but empty tool tip is kept and shows nothing; only a missing one gets the default,
    // such as "Return to top of home".
    const QString tooltip = rootTooltip ? *rootTooltip : QStringLiteral("Return to top of ") + m_rootLabel.toLower();
    auto *root = new QToolButton(this);
    root->setObjectName(QStringLiteral("crumb"));
    root->setAutoRaise(true);
    root->setCursor(Qt::PointingHandCursor);
    root->setText(m_rootLabel);
    root->setToolTip(plainToolTip(tooltip));
    connect(root, &QToolButton::clicked, this, [this] { emit navigate(QString()); });
    m_row->addWidget(root);
    // Segments "Part A" and "Chapter 2" give Home ▸ Part A ▸ Chapter 2, where the last is a label
    // whose id and tool tip are not used.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto *separator = new QLabel(QStringLiteral("\u25B8"), this);
        separator->setObjectName(QStringLiteral("crumbSep"));
        m_row->addWidget(separator);
        const Segment &segment = segments.at(i);
        const QString title = segment.title.isEmpty() ? QStringLiteral("?") : segment.title;
        if (i == segments.size() - 1)
            term(title);
        else
            addCrumb(title, segment.tooltip, segment.id);
    }
    m_row->addStretch();
}

} // namespace larkspan
