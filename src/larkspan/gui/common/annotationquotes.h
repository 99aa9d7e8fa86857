#pragma once

#include <QString>

namespace larkspan {

// How a span's quote reads in the note dialog, the same from the editor's
// context menu and from the annotations panel.
class AnnotationQuotes {
public:
    // Blanks folded to one space, cut to `limit` characters with an ellipsis.
    static QString elideForDialog(const QString &quote, int limit = 80);
    // The note dialog's label for a quote; a quote that reads like markup
    // is escaped inside rich text, so it shows as the words it is.
    static QString dialogLabel(const QString &quote);
};

} // namespace larkspan
