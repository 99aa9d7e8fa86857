#pragma once

#include <QString>

class QLabel;
class QPixmap;
class QWidget;

namespace larkspan {

// The research look (ResearchLook) as the detail view, its pages and
// mounts use it: colours by key from the palette of the theme shown when a
// widget builds its styles, and the serif fonts and scroll bar of the
// pages' text fields.
class ResearchDetailLook {
public:
    // "?" for a kind without a glyph.
    static QString kindGlyph(const QString &kind);
    // The kind's icon, `size` pixels square, to put on a label.
    static QPixmap kindPixmap(const QString &kind, int size);
    static QString documentGlyph(const QString &mimeType);
    // A palette colour by key ("canvas", "border", "text_muted", ...), as
    // style-sheet text.
    static QString colour(const QString &key);
    static QString styleSheet();
    // A label of text the author, a bundle or a web page wrote: shown as
    // it stands, never as markup that could load a file.
    static QLabel *plainLabel(const QString &text, QWidget *parent);
    // A tool tip that shows such text as it stands (tool tips read markup
    // by themselves).
    static QString plainToolTip(const QString &text);

    static QString formatByteSize(qint64 bytes);
    static QString orientationFrom(qint64 width, qint64 height);
    static QString friendlyMime(const QString &mimeType);
    static QString friendlyDatetime(const QString &timestamp);

    static constexpr char SERIF_STACK[] = "'Georgia', 'Cambria', 'Times New Roman', serif";
    // The vertical scroll bar of the text edit of that object name.
    static QString scrollBarQss(const QString &objectName);
};

} // namespace larkspan
