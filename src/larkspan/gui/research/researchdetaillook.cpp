#include "gui/research/researchdetaillook.h"

#include "gui/common/themeservice.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

namespace larkspan {

namespace {

enum class Shade { Light, Dark, HighContrast };

Shade currentShade() {
    switch (activeThemeFromApplication()) {
    case Theme::DARK:
        return Shade::Dark;
    case Theme::HIGH_CONTRAST:
        return Shade::HighContrast;
    default:
        return Shade::Light;
    }
}

struct Colours {
    const char *light;
    const char *dark;
    const char *highContrast;
};

const QHash<QString, Colours> &palette() {
    static const QHash<QString, Colours> colours{
        {"canvas", {"#F5E6C8", "#2b2b2b", "#000000"}},
        {"container_grad_a", {"#ECD5AA", "#3a3a3a", "#000000"}},
        {"container_grad_b", {"#E3C994", "#333333", "#000000"}},
        {"surface_grad_a", {"#F8EAD0", "#3d3d3d", "#000000"}},
        {"surface_grad_b", {"#F0DFC0", "#363636", "#000000"}},
        {"surface_hover_a", {"#F0DAAF", "#4a4a4a", "#1a1a1a"}},
        {"surface_hover_b", {"#E6CC9A", "#404040", "#1a1a1a"}},
        {"surface_white", {"white", "#3a3a3a", "#000000"}},
        {"surface_white_hover", {"#FAF7F0", "#454545", "#1a1a1a"}},
        {"leaf_header_a", {"#FDF9EF", "#3d3d3d", "#000000"}},
        {"leaf_header_b", {"#F5E6C8", "#353535", "#000000"}},
        {"hero_bg", {"#F5E6C8", "#333333", "#000000"}},
        {"mount_bg", {"#FBF6EA", "#363636", "#000000"}},
        {"mount_drag_bg", {"#FDF9EF", "#404040", "#1a1a1a"}},
        {"label_grad_a", {"#D4A574", "#5a5a5a", "#ffffff"}},
        {"label_grad_b", {"#C79860", "#484848", "#ffffff"}},
        {"border", {"#B8956B", "#5a5a5a", "#ffffff"}},
        {"border_strong", {"#3D2914", "#8a8a8a", "#ffffff"}},
        {"text", {"#3D2914", "#e8e8e8", "#ffffff"}},
        {"text_muted", {"#6E5238", "#a8a8a8", "#cccccc"}},
        {"hover", {"#EAD5AA", "#454545", "#1a1a1a"}},
    };
    return colours;
}

} // namespace

QString ResearchDetailLook::kindGlyph(const QString &kind) {
    static const QHash<QString, QString> glyphs{
        {"folder", QStringLiteral("\U0001F4C1")},    {"note", QStringLiteral("\U0001F4DD")},
        {"image", QStringLiteral("\U0001F5BC")},     {"link", QStringLiteral("\U0001F517")},
        {"quotation", QStringLiteral("\U0001F4AC")}, {"document", QStringLiteral("\U0001F4CE")},
    };
    return glyphs.value(kind, QStringLiteral("?"));
}

QString ResearchDetailLook::documentGlyph(const QString &mimeType) {
    static const QHash<QString, QString> glyphs{
        {"application/pdf", QStringLiteral("\U0001F4D5")},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", QStringLiteral("\U0001F4D8")},
        {"application/msword", QStringLiteral("\U0001F4D8")},
        {"application/vnd.oasis.opendocument.text", QStringLiteral("\U0001F4D8")},
        {"application/rtf", QStringLiteral("\U0001F4C4")},
        {"text/plain", QStringLiteral("\U0001F4C4")},
        {"text/markdown", QStringLiteral("\U0001F4C4")},
        {"text/html", QStringLiteral("\U0001F310")},
        {"text/csv", QStringLiteral("\U0001F4C8")},
        {"application/json", QStringLiteral("\U0001F4C4")},
        {"application/xml", QStringLiteral("\U0001F4C4")},
        {"application/epub+zip", QStringLiteral("\U0001F4D6")},
    };
    return glyphs.value(mimeType.toLower(), QStringLiteral("\U0001F4CE"));
}

QString ResearchDetailLook::colour(const QString &key) {
    const Colours colours = palette().value(key, Colours{"#000000", "#000000", "#000000"});
    switch (currentShade()) {
    case Shade::Dark:
        return QString::fromLatin1(colours.dark);
    case Shade::HighContrast:
        return QString::fromLatin1(colours.highContrast);
    case Shade::Light:
        break;
    }
    return QString::fromLatin1(colours.light);
}

QString ResearchDetailLook::scrollBarQss(const QString &objectName) {
    return QStringLiteral("QTextEdit#%1 QScrollBar:vertical, QPlainTextEdit#%1 QScrollBar:vertical { width: 8px; "
                          "background: transparent; margin: 4px 0 4px 0; }"
                          "QTextEdit#%1 QScrollBar::handle:vertical, QPlainTextEdit#%1 QScrollBar::handle:vertical "
                          "{ background: %2; border-radius: 4px; min-height: 24px; }"
                          "QTextEdit#%1 QScrollBar::handle:vertical:hover, QPlainTextEdit#%1 "
                          "QScrollBar::handle:vertical:hover { background: %3; }"
                          "QTextEdit#%1 QScrollBar::add-line:vertical, QTextEdit#%1 QScrollBar::sub-line:vertical, "
                          "QPlainTextEdit#%1 QScrollBar::add-line:vertical, QPlainTextEdit#%1 "
                          "QScrollBar::sub-line:vertical { height: 0; }"
                          "QTextEdit#%1 QScrollBar::add-page:vertical, QTextEdit#%1 QScrollBar::sub-page:vertical, "
                          "QPlainTextEdit#%1 QScrollBar::add-page:vertical, QPlainTextEdit#%1 "
                          "QScrollBar::sub-page:vertical { background: transparent; }")
        .arg(objectName, colour(QStringLiteral("border")), colour(QStringLiteral("border_strong")));
}

QString ResearchDetailLook::styleSheet() {
    QString qss = QStringLiteral(
        "QWidget#researchArchival { background: {canvas}; color: {text}; }"
        "QScrollArea { background: {canvas}; border: none; }"
        "QFrame#researchContainer { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {container_grad_a}, "
        "stop:1 {container_grad_b}); border: 2px solid {border}; border-radius: 4px; }"
        "QFrame#researchDrawerInterior { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
        "{surface_grad_a}, stop:1 {surface_grad_b}); border: 2px solid {border}; border-radius: 6px; }"
        "QFrame#researchCoverCard { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {surface_grad_a}, "
        "stop:1 {surface_grad_b}); border: 1px solid {border}; border-radius: 4px; }"
        "QFrame#researchCoverCard:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 "
        "{surface_hover_a}, stop:1 {surface_hover_b}); border: 1px solid {border_strong}; }"
        "QFrame#researchCoverCardWhite { background: {surface_white}; border: 1px solid {border}; border-radius: 4px; }"
        "QFrame#researchCoverCardWhite:hover { background: {surface_white_hover}; border: 1px solid {border_strong}; }"
        "QFrame#researchFolderTab { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {label_grad_a}, "
        "stop:1 {label_grad_b}); border: none; border-bottom: 1px solid {border}; border-top-left-radius: 3px; "
        "border-top-right-radius: 3px; }"
        "QFrame#researchCardHead { background: transparent; border: none; }"
        "QLabel#researchCardGlyph { font-size: 22px; } QLabel#researchCardTitle { font-size: 15px; font-weight: bold; }"
        "QLabel#researchCardSummary { font-size: 12px; font-style: italic; color: {text_muted}; }"
        "QLabel#researchCardStats { font-size: 11px; color: {text_muted}; }"
        "QLabel#researchChromeGlyph { font-size: 28px; } QLabel#researchChromeStats { font-size: 12px; }"
        "QLabel#researchContainerTitle { font-size: 18px; font-weight: bold; }"
        "QLabel#researchContainerCount { font-size: 12px; color: {text_muted}; }"
        "QLabel#researchContainerSummary, QLabel#researchContainerSummaryPlaceholder { font-size: 13px; "
        "font-style: italic; padding: 4px 8px; }"
        "QWidget#researchLeafPage { background: {surface_white}; }"
        "QFrame#researchLeafHeader, QFrame#researchLeafFooter, QFrame#researchLinkUrlStrip { background: "
        "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {leaf_header_a}, stop:1 {leaf_header_b}); border: 1px solid "
        "{border}; border-radius: 6px; }"
        "QLabel#researchLeafKind, QLabel#researchLeafSourceLabel, QLabel#researchLinkCardSite { font-size: 11px; "
        "font-weight: bold; color: {text_muted}; letter-spacing: 0.08em; }"
        "QLineEdit#researchLeafTitle, QLineEdit#researchLeafDescription, QLineEdit#researchLeafSource { background: "
        "transparent; border: none; border-bottom: 1px solid transparent; }"
        "QLineEdit#researchLeafTitle:focus, QLineEdit#researchLeafDescription:focus, "
        "QLineEdit#researchLeafSource:focus { border-bottom: 1px solid {border}; }"
        "QLineEdit#researchLeafTitle { font-size: 20px; font-weight: bold; }"
        "QLineEdit#researchLeafDescription { font-size: 13px; font-style: italic; color: {text_muted}; }"
        "QLineEdit#researchLeafDescription:focus { color: {text}; } QLineEdit#researchLeafSource { font-size: 13px; }"
        "QFrame#researchImageMount, QFrame#researchDocumentMount { background: {mount_bg}; border: 1px solid "
        "{border}; border-radius: 4px; }"
        "QFrame#researchImageMount[dragActive=\"true\"], QFrame#researchDocumentMount[dragActive=\"true\"] { "
        "background: {mount_drag_bg}; border: 2px dashed {border_strong}; }"
        "QFrame#researchMountPhoto { background: {surface_white}; border: 1px solid {border}; border-radius: 2px; }"
        "QFrame#researchNoteMat, QFrame#researchLinkCard { background: {surface_white}; border: 1px solid {border}; "
        "border-radius: 4px; }"
        "QFrame#researchLinkHero { background: {hero_bg}; border: 1px solid {border}; border-radius: 2px; }"
        "QLineEdit#researchLinkCardTitle { font-family: 'Georgia', 'Cambria', 'Times New Roman', serif; font-size: "
        "17px; font-weight: bold; }"
        "QLabel#researchLinkCardDescription { font-size: 13px; }"
        "QLineEdit#researchLinkUrl { font-family: 'JetBrains Mono', 'Menlo', 'Consolas', monospace; font-size: 12px; }"
        "QLabel#researchMountMetaKey { font-size: 10px; font-weight: bold; color: {text_muted}; letter-spacing: "
        "0.08em; padding-right: 8px; background: transparent; border: none; }"
        "QLabel#researchMountMetaValue { font-size: 13px; background: transparent; border: none; }"
        "QListWidget#researchBindingsList { background: transparent; border: none; }"
        "QListWidget#researchBindingsList::item { background: {canvas}; border: 1px solid {border}; border-radius: "
        "10px; padding: 3px 10px; margin: 2px; }"
        "QListWidget#researchBindingsList::item:selected { background: {label_grad_a}; color: white; border: 1px "
        "solid {border_strong}; }"
        "QListWidget#researchBindingsList::item:hover { background: {hover}; }");
    for (auto it = palette().constBegin(); it != palette().constEnd(); ++it)
        qss.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), colour(it.key()));
    return qss;
}

QString ResearchDetailLook::formatByteSize(qint64 bytes) {
    if (bytes <= 0)
        return QStringLiteral("\u2014");
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
}

QString ResearchDetailLook::orientationFrom(qint64 width, qint64 height) {
    if (width <= 0 || height <= 0)
        return QStringLiteral("\u2014");
    if (width > height)
        return QStringLiteral("Landscape");
    if (height > width)
        return QStringLiteral("Portrait");
    return QStringLiteral("Square");
}

QString ResearchDetailLook::friendlyMime(const QString &mimeType) {
    if (mimeType.isEmpty())
        return QStringLiteral("\u2014");
    static const QHash<QString, QString> names{{"image/jpeg", "JPEG"}, {"image/jpg", "JPEG"}, {"image/png", "PNG"},
                                               {"image/webp", "WebP"}, {"image/gif", "GIF"}};
    return names.value(mimeType.toLower(), mimeType);
}

QString ResearchDetailLook::friendlyDatetime(const QString &timestamp) {
    if (timestamp.isEmpty())
        return QStringLiteral("\u2014");
    QString text = timestamp;
    if (text.endsWith(QLatin1Char('Z')))
        text = text.chopped(1) + QStringLiteral("+00:00");
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return timestamp;
    // The date as written, in the stamp's own offset.
    const QDate date = parsed.toOffsetFromUtc(parsed.offsetFromUtc()).date();
    return QLocale(QLocale::English).toString(date, QStringLiteral("dd MMM yyyy"));
}

} // namespace larkspan
