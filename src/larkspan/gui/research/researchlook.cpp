/*
 * Supplies the colours, style sheet, glyphs and short display texts of the research pages. Colours
 * follow one path: a row of PALETTE_ROWS, the column for one theme picked by researchPalette, then
 * researchQss, which puts the values in place of the {key} marks in the sheet. getPalette enters
 * that path with the application's current theme. The other functions turn stored values into
 * something to show, each with a fallback for input that is missing or not known. They keep no
 * state beyond lookup tables built on first use.
 */
#include "gui/research/researchlook.h"

#include "gui/common/themeservice.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QStringList>

namespace larkspan {

namespace {

// Shown by the formatting functions below when there is no usable value, so a blank detail looks
// the same everywhere.
const QString DASH = QStringLiteral("\u2014");

// Light, dark and high contrast, in the order of paletteKeys().
struct PaletteRow {
    // The name as it stands between braces in the style sheet, without the braces.
    const char *key;
    // The column for the light theme and for any theme name researchPalette does not recognise.
    const char *light;
    const char *dark;
    const char *highContrast;
};

// All four columns are plain strings, so the compiler will not notice two colours in the wrong
// order. A new {key} in the sheet needs a row here; without one the mark stays in the sheet as
// text. The values must suit a style sheet, which accepts both "#F5E6C8" and a name such as
// "white".
constexpr PaletteRow PALETTE_ROWS[] = {
    {"canvas", "#F5E6C8", "#2b2b2b", "#000000"},
    {"container_grad_a", "#ECD5AA", "#3a3a3a", "#000000"},
    {"container_grad_b", "#E3C994", "#333333", "#000000"},
    {"surface_grad_a", "#F8EAD0", "#3d3d3d", "#000000"},
    {"surface_grad_b", "#F0DFC0", "#363636", "#000000"},
    {"surface_hover_a", "#F0DAAF", "#4a4a4a", "#1a1a1a"},
    {"surface_hover_b", "#E6CC9A", "#404040", "#1a1a1a"},
    {"surface_white", "white", "#3a3a3a", "#000000"},
    {"surface_white_hover", "#FAF7F0", "#454545", "#1a1a1a"},
    {"leaf_header_a", "#FDF9EF", "#3d3d3d", "#000000"},
    {"leaf_header_b", "#F5E6C8", "#353535", "#000000"},
    {"hero_bg", "#F5E6C8", "#333333", "#000000"},
    {"mount_bg", "#FBF6EA", "#363636", "#000000"},
    {"mount_drag_bg", "#FDF9EF", "#404040", "#1a1a1a"},
    {"label_grad_a", "#D4A574", "#5a5a5a", "#ffffff"},
    {"label_grad_b", "#C79860", "#484848", "#ffffff"},
    {"border", "#B8956B", "#5a5a5a", "#ffffff"},
    {"border_strong", "#3D2914", "#8a8a8a", "#ffffff"},
    {"text", "#3D2914", "#e8e8e8", "#ffffff"},
    {"text_muted", "#6E5238", "#a8a8a8", "#cccccc"},
    {"hover", "#EAD5AA", "#454545", "#1a1a1a"},
};

// The style sheet with {key} placeholders; every colour comes from the palette.
const char *const QSS_TEMPLATE = R"(
QWidget#researchArchival { background: {canvas}; color: {text}; }
QScrollArea { background: {canvas}; border: none; }
QWidget#researchArchival QScrollArea > QWidget > QWidget { background: {canvas}; }
QFrame#researchContainer {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {container_grad_a}, stop:1 {container_grad_b});
    border: 2px solid {border}; border-radius: 4px; }
QFrame#researchDrawerInterior {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {surface_grad_a}, stop:1 {surface_grad_b});
    border: 2px solid {border}; border-radius: 6px; }
QFrame#researchCoverCard {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {surface_grad_a}, stop:1 {surface_grad_b});
    border: 1px solid {border}; border-radius: 4px; }
QFrame#researchCoverCard:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {surface_hover_a}, stop:1 {surface_hover_b});
    border: 1px solid {border_strong}; }
QFrame#researchCoverCardWhite { background: {surface_white}; border: 1px solid {border}; border-radius: 4px; }
QFrame#researchCoverCardWhite:hover { background: {surface_white_hover}; border: 1px solid {border_strong}; }
QFrame#researchFolderTab {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {label_grad_a}, stop:1 {label_grad_b});
    border: none; border-bottom: 1px solid {border};
    border-top-left-radius: 3px; border-top-right-radius: 3px; }
QFrame#researchCardHead { background: transparent; border: none; }
QLineEdit#researchContainerSummaryEdit {
    background: transparent; color: {text}; border: 1px solid transparent; font-size: 13px; font-style: italic;
    padding: 4px 8px; }
QLineEdit#researchContainerSummaryEdit:focus { border: 1px solid {border}; }
QLabel#researchContainerSummaryPlaceholder {
    background: transparent; color: {text_muted}; font-size: 13px; font-style: italic; padding: 4px 8px; }
QLabel#researchCardGlyph { background: transparent; font-size: 22px; }
QLabel#researchCardTitle { background: transparent; color: {text}; font-size: 15px; font-weight: bold; }
QLabel#researchCardSummary { background: transparent; color: {text_muted}; font-size: 12px; font-style: italic; }
QLabel#researchCardStats { background: transparent; color: {text_muted}; font-size: 11px; }
QLabel#researchChromeGlyph { background: transparent; font-size: 28px; }
QLabel#researchChromeStats { background: transparent; color: {text}; font-size: 12px; }
QLabel#researchContainerTitle { background: transparent; color: {text}; font-size: 18px; font-weight: bold; }
QLabel#researchContainerCount { background: transparent; color: {text_muted}; font-size: 12px; }
QLabel#researchContainerSummary {
    background: transparent; color: {text}; font-size: 13px; font-style: italic; qproperty-alignment: AlignCenter;
    padding: 4px 8px; }
QWidget#researchLeafPage { background: {surface_white}; }
QFrame#researchLeafHeader {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {leaf_header_a}, stop:1 {leaf_header_b});
    border: 1px solid {border}; border-radius: 6px; }
QFrame#researchLeafFooter {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {leaf_header_a}, stop:1 {leaf_header_b});
    border: 1px solid {border}; border-radius: 6px; }
QLabel#researchLeafKind {
    background: transparent; color: {text_muted}; font-size: 11px; font-weight: bold; letter-spacing: 0.08em; }
QLabel#researchLeafKindGlyph { background: transparent; font-size: 16px; }
QLineEdit#researchLeafTitle {
    background: transparent; color: {text}; border: none; border-bottom: 1px solid transparent;
    font-size: 20px; font-weight: bold; }
QLineEdit#researchLeafTitle:focus { border-bottom: 1px solid {border}; }
QLineEdit#researchLeafDescription {
    background: transparent; color: {text_muted}; border: none; border-bottom: 1px solid transparent;
    font-size: 13px; font-style: italic; }
QLineEdit#researchLeafDescription:focus { color: {text}; border-bottom: 1px solid {border}; }
QLabel#researchLeafSourceLabel {
    background: transparent; color: {text_muted}; font-size: 11px; font-weight: bold; letter-spacing: 0.08em; }
QLineEdit#researchLeafSource {
    background: transparent; color: {text}; border: none; border-bottom: 1px solid transparent; font-size: 13px; }
QLineEdit#researchLeafSource:focus { border-bottom: 1px solid {border}; }
QFrame#researchImageMount { background: {mount_bg}; border: 1px solid {border}; border-radius: 4px; }
QFrame#researchImageMount[dragActive="true"] { background: {mount_drag_bg}; border: 2px dashed {border_strong}; }
QFrame#researchDocumentMount { background: {mount_bg}; border: 1px solid {border}; border-radius: 4px; }
QFrame#researchDocumentMount[dragActive="true"] { background: {mount_drag_bg}; border: 2px dashed {border_strong}; }
QFrame#researchMountPhoto { background: {surface_white}; border: 1px solid {border}; border-radius: 2px; }
QFrame#researchNoteMat { background: {surface_white}; border: 1px solid {border}; border-radius: 4px; }
QFrame#researchLinkCard { background: {surface_white}; border: 1px solid {border}; border-radius: 4px; }
QFrame#researchLinkHero { background: {hero_bg}; border: 1px solid {border}; border-radius: 2px; }
QLineEdit#researchLinkCardTitle {
    background: transparent; color: {text}; border: none; border-bottom: 1px solid transparent;
    font-family: 'Georgia', 'Cambria', 'Times New Roman', serif; font-size: 17px; font-weight: bold; }
QLineEdit#researchLinkCardTitle:focus { border-bottom: 1px solid {border}; }
QLabel#researchLinkCardSite {
    background: transparent; color: {text_muted}; font-size: 11px; font-weight: bold; letter-spacing: 0.08em; }
QLabel#researchLinkCardDescription { background: transparent; color: {text}; font-size: 13px; line-height: 1.4; }
QFrame#researchLinkUrlStrip {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {leaf_header_a}, stop:1 {leaf_header_b});
    border: 1px solid {border}; border-radius: 6px; }
QLineEdit#researchLinkUrl {
    background: transparent; color: {text}; border: none; border-bottom: 1px solid transparent;
    font-family: 'JetBrains Mono', 'Menlo', 'Consolas', monospace; font-size: 12px; }
QLineEdit#researchLinkUrl:focus { border-bottom: 1px solid {border}; }
QWidget#researchMountMeta { background: transparent; border: none; }
QLabel#researchMountMetaKey {
    background: transparent; border: none; color: {text_muted}; font-size: 10px; font-weight: bold;
    letter-spacing: 0.08em; padding-right: 8px; }
QLabel#researchMountMetaValue { background: transparent; border: none; color: {text}; font-size: 13px; }
QListWidget#researchBindingsList { background: transparent; border: none; }
QListWidget#researchBindingsList::item {
    background: {canvas}; color: {text}; border: 1px solid {border}; border-radius: 10px; padding: 3px 10px;
    margin: 2px; }
QListWidget#researchBindingsList::item:selected {
    background: {label_grad_a}; color: white; border: 1px solid {border_strong}; }
QListWidget#researchBindingsList::item:hover { background: {hover}; }
)";

} // namespace

// Looks up the glyph of an item kind. The match is exact and case-sensitive: "link" finds its
// glyph, "Link" gives "?".
QString ResearchLook::kindPrefix(const QString &kind) {
    // Built on the first call and kept. These glyphs lie outside the 16-bit range, so each takes
    // two QChars: a length of 2 is one glyph and must not be cut in half.
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("folder"), QStringLiteral("\U0001F4C1")},
        {QStringLiteral("note"), QStringLiteral("\U0001F4DD")},
        {QStringLiteral("image"), QStringLiteral("\U0001F5BC")},
        {QStringLiteral("link"), QStringLiteral("\U0001F517")},
        {QStringLiteral("quotation"), QStringLiteral("\U0001F4AC")},
        {QStringLiteral("document"), QStringLiteral("\U0001F4CE")}};
    return glyphs.value(kind, QStringLiteral("?"));
}

// Picks a glyph by MIME type, ignoring case. Several types share one: the three word-processor
// formats look alike, and so do plain text, Markdown, RTF, JSON and XML.
QString ResearchLook::documentGlyphForMime(const QString &mimeType) {
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("application/pdf"), QStringLiteral("\U0001F4D5")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         QStringLiteral("\U0001F4D8")},
        {QStringLiteral("application/msword"), QStringLiteral("\U0001F4D8")},
        {QStringLiteral("application/vnd.oasis.opendocument.text"), QStringLiteral("\U0001F4D8")},
        {QStringLiteral("application/rtf"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("text/plain"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("text/markdown"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("text/html"), QStringLiteral("\U0001F310")},
        {QStringLiteral("text/csv"), QStringLiteral("\U0001F4C8")},
        {QStringLiteral("application/json"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("application/xml"), QStringLiteral("\U0001F4C4")},
        {QStringLiteral("application/epub+zip"), QStringLiteral("\U0001F4D6")}};
    // Only the bare type matches. One with a parameter, such as "text/html; charset=utf-8", falls
    // through to the paperclip, the same glyph kindPrefix gives a document.
    return glyphs.value(mimeType.toLower(), QStringLiteral("\U0001F4CE"));
}

// Lists the keys in table order. The reference stays valid for the rest of the run, since the list
// is a static that is filled once.
const QStringList &ResearchLook::paletteKeys() {
    // The lambda is called on the spot, so the list is complete before anyone sees it and can be
    // const.
    static const QStringList keys = [] {
        QStringList all;
        for (const PaletteRow &row : PALETTE_ROWS)
            all << QString::fromLatin1(row.key);
        return all;
    }();
    return keys;
}

// Makes the full palette of one theme, with an entry for every row, so a caller can look up any
// listed key whichever theme it asked for.
ResearchPalette ResearchLook::researchPalette(const QString &themeName) {
    // Lowered once before the loop, so "Dark" and "DARK" both select the dark column.
    const QString theme = themeName.toLower();
    ResearchPalette palette;
    for (const PaletteRow &row : PALETTE_ROWS) {
        // Light is the fallback, not an error: an empty or unknown name gives the light column.
        // For "canvas", "dark" yields #2b2b2b, "high_contrast" #000000 and anything else #F5E6C8.
        const char *colour = theme == QLatin1String("dark")            ? row.dark
                             : theme == QLatin1String("high_contrast") ? row.highContrast
                                                                       : row.light;
        palette.insert(QString::fromLatin1(row.key), QString::fromLatin1(colour));
    }
    return palette;
}

// Translates the application's theme value into the names researchPalette compares with. The theme
// is read on each call, so a caller that keeps the result must ask again after a theme change.
ResearchPalette ResearchLook::getPalette() {
    // The colour-vision themes read as light, whose manila they share.
    switch (activeThemeFromApplication()) {
    case Theme::DARK:
        return researchPalette(QStringLiteral("dark"));
    case Theme::HIGH_CONTRAST:
        return researchPalette(QStringLiteral("high_contrast"));
    // A theme added to the enum later also lands here and gets the light colours until it has a
    // case of its own.
    default:
        return researchPalette(QStringLiteral("light"));
    }
}

// Fills the sheet for one palette. A key missing from the palette leaves its {key} mark standing,
// so pass a complete palette such as researchPalette returns.
QString ResearchLook::researchQss(const ResearchPalette &palette) {
    // A fresh copy each time: the template keeps its marks, and the next theme can be filled in
    // from the start.
    QString sheet = QString::fromLatin1(QSS_TEMPLATE);
    // The braces are part of the search text, so "{text}" does not match inside "{text_muted}" and
    // the order of the keys does not matter. The sheet's own rule braces are followed by a space
    // or a line break and are left alone. In the template, a mark must therefore be written
    // without spaces inside it.
    for (auto it = palette.constBegin(); it != palette.constEnd(); ++it)
        sheet.replace(QLatin1Char('{') + it.key() + QLatin1Char('}'), it.value());
    return sheet;
}

// Steps through units of 1024, each with its own precision: whole bytes, one decimal for KB, two
// for MB. The numbers use a decimal point whatever the system language, because a plain %1 is not
// localised.
QString ResearchLook::formatByteSize(qint64 bytes) {
    // Zero and negative sizes count as unknown, so an empty file shows the dash and not "0 B".
    if (bytes <= 0)
        return DASH;
    // The limit itself belongs to the next unit: 1023 gives "1023 B", 1024 gives "1.0 KB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    // Divided as double, since whole-number division would lose the fraction: 1536 gives "1.5 KB",
    // not 1.
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    // The last unit, with no upper limit: 1572864 bytes give "1.50 MB", and 3 GB is shown as
    // "3072.00 MB".
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 2);
}

// Takes variants so that database values can be passed as they are, including missing ones.
QString ResearchLook::orientationFrom(const QVariant &width, const QVariant &height) {
    // A missing value becomes 0, and so does text that is not a number, as toLongLong returns 0
    // for it. The test below then covers every unusable input at once.
    const qint64 w = width.isValid() && !width.isNull() ? width.toLongLong() : 0;
    const qint64 h = height.isValid() && !height.isNull() ? height.toLongLong() : 0;
    // One unknown side is enough for the dash; otherwise a picture with only its width recorded
    // would pass as landscape.
    if (w == 0 || h == 0)
        return DASH;
    // The comparison is exact, with no tolerance: 4000 x 3000 is landscape, and so is 1001 x 1000.
    if (w > h)
        return QStringLiteral("Landscape");
    if (h > w)
        return QStringLiteral("Portrait");
    // Reached only when both sides are equal and not zero.
    return QStringLiteral("Square");
}

// Shortens the common image types to their usual names and passes everything else through, so an
// unlisted type is still shown.
QString ResearchLook::friendlyMime(const QString &mimeType) {
    if (mimeType.isEmpty())
        return DASH;
    static const QHash<QString, QString> friendly = {{QStringLiteral("image/jpeg"), QStringLiteral("JPEG")},
                                                     {QStringLiteral("image/jpg"), QStringLiteral("JPEG")},
                                                     {QStringLiteral("image/png"), QStringLiteral("PNG")},
                                                     {QStringLiteral("image/webp"), QStringLiteral("WebP")},
                                                     {QStringLiteral("image/gif"), QStringLiteral("GIF")}};
    // The search ignores case, but the fallback is the text as given: "IMAGE/PNG" gives "PNG",
    // while "image/TIFF" comes back unchanged.
    return friendly.value(mimeType.toLower(), mimeType);
}

// Reduces an ISO timestamp to its day for display. The stages are: dash for empty input, a parse
// as date and time, a parse as date alone, and the input itself when neither works.
QString ResearchLook::friendlyDatetime(const QString &timestamp) {
    if (timestamp.isEmpty())
        return DASH;
    // Works on a copy, because the original is still needed for the last fallback.
    QString text = timestamp;
    // Writes the UTC mark as an explicit offset: a stamp ending in T23:30:00Z becomes one ending
    // in T23:30:00+00:00, which names the same moment.
    if (text.endsWith(QLatin1Char('Z')))
        text = text.chopped(1) + QStringLiteral("+00:00");
    // The date in the stamp's own offset: no conversion to local time.
    QDate date;
    const QDateTime stamp = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The day is read in the stamp's offset, so 23:30 at +00:00 keeps its day even where the local
    // clock has already passed midnight.
    if (stamp.isValid())
        date = stamp.date();
    else
        date = QDate::fromString(text, Qt::ISODate);
    // Text that is no date is shown as it was stored, with its "Z" if it had one, so nothing is
    // hidden from the reader.
    if (!date.isValid())
        return timestamp;
    // The C locale fixes the month names to English whatever the system language. The day has two
    // digits, so the 5th of March starts "05 Mar".
    return QLocale::c().toString(date, QStringLiteral("dd MMM yyyy"));
}

} // namespace larkspan
