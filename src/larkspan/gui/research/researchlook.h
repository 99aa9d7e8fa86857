#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

namespace larkspan {

// Colour key ("canvas", "border", ...) to the colour text the style sheet uses.
using ResearchPalette = QMap<QString, QString>;

// The research library's own look, shared by its widgets: paper folders and
// cards in manila (greys in the dark theme, black and white in high contrast),
// a glyph per item kind and document type, and short display texts.
class ResearchLook {
public:
    // The glyph of an item kind; "?" for a kind the library does not know.
    static QString kindPrefix(const QString &kind);
    static QString documentGlyphForMime(const QString &mimeType);

    // The palette of a theme value ("dark", "high_contrast"; anything else is light).
    static ResearchPalette researchPalette(const QString &themeName);
    // The palette of the theme the application shows now.
    static ResearchPalette getPalette();
    // Every palette holds these 21 keys.
    static const QStringList &paletteKeys();
    static QString researchQss(const ResearchPalette &palette);

    static QString formatByteSize(qint64 bytes);
    // Width and height as stored; a missing (invalid) or zero side gives the dash.
    static QString orientationFrom(const QVariant &width, const QVariant &height);
    static QString friendlyMime(const QString &mimeType);
    static QString friendlyDatetime(const QString &timestamp);
};

} // namespace larkspan
