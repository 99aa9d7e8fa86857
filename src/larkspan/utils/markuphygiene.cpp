#include "utils/markuphygiene.h"

#include <QRegularExpression>

namespace larkspan {

QString stripRootFrameTable(const QString &html) {
    if (html.isEmpty() || !html.contains(QLatin1String("-qt-table-type")))
        return html;
    static const QRegularExpression opening(
        QStringLiteral("<table\\b[^>]*-qt-table-type:\\s*root[^>]*>\\s*<tr>\\s*<td[^>]*>"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression closing(QStringLiteral("</td>\\s*</tr>\\s*</table>\\s*(?=</body>)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch open = opening.match(html);
    if (!open.hasMatch())
        return html;
    QString text = html;
    text.remove(open.capturedStart(), open.capturedLength());
    const QRegularExpressionMatch close = closing.match(text);
    if (close.hasMatch())
        text.remove(close.capturedStart(), close.capturedLength());
    return text;
}

} // namespace larkspan
