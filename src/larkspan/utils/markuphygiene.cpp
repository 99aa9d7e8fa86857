/*
 * Treats markup as plain text, without building a document: cuts out the wrapper table Qt puts
 * around a body, and looks for a tag name without the pattern engine.
 */
#include "utils/markuphygiene.h"

#include <QRegularExpression>

namespace larkspan {

QString stripRootFrameTable(const QString &html) {
    if (html.isEmpty() || !html.contains(QLatin1String("-qt-table-type")))
        return html;
    static const QRegularExpression opening(
        QStringLiteral("<table\\b[^>]*-qt-table-type:\\s*root[^>]*>\\s*<tr>\\s*<td[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    // The lookahead ties these closing tags to </body>, so a table that ends earlier in the text
    // is not taken for the wrapper.
    static const QRegularExpression closing(QStringLiteral("</td>\\s*</tr>\\s*</table>\\s*(?=</body>)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch open = opening.match(html);
    if (!open.hasMatch())
        return html;
    QString text = html;
    text.remove(open.capturedStart(), open.capturedLength());
    // Matched in the shortened text, since removing the opening shifts the positions after it.
    const QRegularExpressionMatch close = closing.match(text);
    if (close.hasMatch())
        text.remove(close.capturedStart(), close.capturedLength());
    return text;
}

bool holdsTagNamed(QStringView markup, QLatin1String lowerName, qsizetype from) {
    const qsizetype length = lowerName.size();
    for (qsizetype at = markup.indexOf(u'<', from); at >= 0; at = markup.indexOf(u'<', at + 1)) {
        // A later "<" has even less text behind it, so the search can end here.
        if (markup.size() - at - 1 < length)
            return false;
        bool same = true;
        // An ASCII letter and only its other case give the lower case with bit 5 set.
        for (qsizetype i = 0; i < length && same; ++i)
            same = (markup.at(at + 1 + i).unicode() | 0x20) == char16_t(lowerName.at(i).unicode());
        if (same)
            return true;
    }
    return false;
}

} // namespace larkspan
