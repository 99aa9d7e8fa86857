/*
 * Draws the bordered panel of one result and supplies the small labels and the shortened text that
 * go with it.
 */
#include "gui/analysis/resultcardframe.h"

#include <QLabel>
#include <QPalette>

namespace larkspan {

ResultCardFrame::ResultCardFrame(const QString &colour, QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("resultCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    const QPalette colours = palette();
    // The id selector keeps the borders on this frame. QLabel is itself a QFrame, so a plain
    // QFrame rule would also draw a border round each label inside the card.
    setStyleSheet(QStringLiteral("QFrame#resultCard { border-left: 4px solid %1; border-top: 1px solid %2; "
                                 "border-right: 1px solid %2; border-bottom: 1px solid %2; border-radius: 2px; "
                                 "background: %3; }")
                      .arg(colour, colours.color(QPalette::Mid).name(), colours.color(QPalette::Base).name()));
}

QLabel *ResultCardFrame::dot(const QString &colour) {
    auto *label = new QLabel(QStringLiteral("\u25cf"));
    label->setFixedWidth(14);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return label;
}

QLabel *ResultCardFrame::boldLabel(const QString &text) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// With max 10 and keep 8, a text of 10 characters comes back whole, while one of 11 becomes its
// first 8 and the ellipsis. Keep must lie between 0 and max, since fromUcs4 does not check it
// against the list.
QString ResultCardFrame::cut(const QString &text, int max, int keep) {
    // Characters are code points: a letter beyond the BMP counts once.
    const QList<uint> points = text.toUcs4();
    if (points.size() <= max)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), keep) + QStringLiteral("\u2026");
}

} // namespace larkspan
