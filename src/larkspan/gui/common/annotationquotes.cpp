/*
 * Shortens a quote and wraps it in the label text, choosing between plain and escaped rich text by
 * Qt's own guess.
 */
#include "gui/common/annotationquotes.h"

#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>

namespace larkspan {

QString AnnotationQuotes::elideForDialog(const QString &quote, int limit) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString flat = quote;
    flat.replace(blanks, QStringLiteral(" "));
    flat = flat.trimmed();
    if (flat.size() <= limit)
        return flat;
    // The ellipsis counts towards the limit: at 80, a text of 81 characters keeps 79. A negative
    // length would make left return everything.
    return flat.left(std::max(0, limit - 1)) + QChar(0x2026);
}

QString AnnotationQuotes::dialogLabel(const QString &quote) {
    const QString label = QStringLiteral("Annotation on \"") + elideForDialog(quote) + QStringLiteral("\":");
    if (!Qt::mightBeRichText(label))
        return label;
    return QStringLiteral("<p>") + label.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace larkspan
