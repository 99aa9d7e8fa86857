/*
 * Picks colours from the application's theme at the moment of each call. Nothing here is cached or
 * follows a theme change, so a colour string or header label made earlier keeps its old look until
 * it is made again.
 */
#include "gui/common/framecolours.h"

#include "gui/common/themeservice.h"

#include <QLabel>

namespace larkspan {

bool isDarkTheme() {
    const Theme theme = activeThemeFromApplication();
    return theme == Theme::DARK || theme == Theme::HIGH_CONTRAST;
}

QString readOnlyTint() { return isDarkTheme() ? QStringLiteral("#23332a") : QStringLiteral("#eaf4ea"); }

QString readOnlyMutedText() {
    return isDarkTheme() ? QStringLiteral("#aaaaaa") : QStringLiteral("#444444");
}

// The label has no parent yet; the caller places it and so gives it an owner.
QLabel *panelHeader(const QString &text) {
    const Theme theme = activeThemeFromApplication();
    const QString background = accent(QStringLiteral("panel_header_bg"), theme);
    const QString border = accent(QStringLiteral("panel_header_border"), theme);
    auto *label = new QLabel(QStringLiteral("<b>") + text + QStringLiteral("</b>"));
    label->setStyleSheet(QStringLiteral("background: ") + background + QStringLiteral("; border-bottom: 1px solid ") +
                         border + QStringLiteral("; padding-left: 6px;"));
    label->setFixedHeight(28);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return label;
}

void setIntegrationStatus(QLabel *label, const QString &name, bool on, const QString &tooltip) {
    label->setTextFormat(Qt::RichText);
    // Escaping makes a name such as A<B show as typed. Both markers are filled in one pass, so a
    // name holding %1 stays literal.
    label->setText(QStringLiteral("<span style=\"color:%1;\">\u25CF</span> %2")
                       .arg(on ? QStringLiteral("#4CAF50") : QStringLiteral("#9E9E9E"), name.toHtmlEscaped()));
    label->setToolTip(tooltip);
}

} // namespace larkspan
