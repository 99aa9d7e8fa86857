#include "gui/common/contentmarkup.h"

#include "gui/common/windowconstants.h"

#include "services/entities/mergetokensyntax.h"
#include "utils/htmlentities.h"
#include "utils/imagetokens.h"
#include "utils/markuphygiene.h"
#include "utils/textrules.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <algorithm>
#include <memory>

namespace larkspan {

namespace {

const QRegularExpression &bodyTagRe() {
    static const QRegularExpression re(QStringLiteral("(<body\\b[^>]*>)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression &bodyMarginRe() {
    static const QRegularExpression re(QStringLiteral("\\s*margin-(?:top|bottom)\\s*:\\s*[\\d.]+px\\s*;?"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString lineToHtml(const QString &line) {
    const QString stripped = stripSpace(line);
    if (stripped.isEmpty())
        return QStringLiteral("<p style=\"margin:0;\">&nbsp;</p>");
    if (stripped.startsWith(QLatin1Char('<')) && stripped.contains(QLatin1Char('>'))) {
        if (stripped.startsWith(QLatin1String("<p")) && !stripped.contains(QLatin1String("style="))) {
            QString html = stripped;
            const qsizetype at = html.indexOf(QLatin1String("<p>"));
            if (at >= 0)
                html.replace(at, 3, QStringLiteral("<p style=\"margin:0;\">"));
            return html;
        }
        return stripped;
    }
    qsizetype leading = 0;
    while (leading < line.size() && line.at(leading) == QLatin1Char(' '))
        ++leading;
    QString html = QStringLiteral("<p style=\"margin:0;\">");
    for (qsizetype i = 0; i < leading; ++i)
        html += QStringLiteral("&nbsp;");
    html += htmlEscape(line.mid(leading), true);
    html += QStringLiteral("</p>");
    return html;
}

bool blankText(const QString &text) {
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// Trims the empty paragraphs a cut at a paragraph edge leaves behind. An
// image is an object replacement character, so it counts as text.
void trimBoundaryParagraphs(QTextDocument &document) {
    while (document.blockCount() > 1 && blankText(document.firstBlock().text())) {
        QTextCursor cursor(&document);
        cursor.setPosition(document.firstBlock().position());
        cursor.setPosition(document.firstBlock().next().position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    while (document.blockCount() > 1 && blankText(document.lastBlock().text())) {
        QTextCursor cursor(&document);
        const QTextBlock last = document.lastBlock();
        cursor.setPosition(last.position() - 1);
        cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

// Another tool, or an older file, may hold a merge token unescaped inside
// the HTML. "<" followed by "<" never opens a tag, but the rich-text engine
// would read "<Wren>" as one and show only ">". Such tokens are escaped
// before the engine sees them, so they show and are kept as written.
QString escapeRawMergeTokens(const QString &html) {
    if (!html.contains(QLatin1String("<<")))
        return html;
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator it = mergeTokenRe().globalMatch(html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (result.isEmpty())
            result.reserve(html.size() + 16);
        result += QStringView(html).mid(copied, match.capturedStart() - copied);
        result += match.captured().toHtmlEscaped();
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return html;
    result += QStringView(html).mid(copied);
    return result;
}

QString cutHalfHtml(QTextDocument &copy) {
    trimBoundaryParagraphs(copy);
    if (blankText(copy.toPlainText()))
        return {};
    // The window's own margin filter, as the split has always used.
    return larkspan::stripTypewriterMargins(copy.toHtml());
}

} // namespace

QString ContentMarkup::ensureHtml(const QString &text) {
    if (text.isEmpty())
        return {};
    const QString stripped = stripSpace(text);
    if (stripped.startsWith(QLatin1Char('<')) && stripped.endsWith(QLatin1Char('>')))
        return text;
    QString html;
    for (const QString &line : splitIntoLines(text))
        html += lineToHtml(line);
    return html;
}

QStringList ContentMarkup::splitAtBlankLines(const QString &text, qsizetype chunkChars) {
    QStringList chunks;
    qsizetype start = 0;
    while (text.size() - start > chunkChars) {
        const qsizetype cut = text.indexOf(QLatin1String("\n\n"), start + chunkChars);
        if (cut < 0)
            break;
        chunks << text.mid(start, cut - start);
        start = cut + 2;
    }
    chunks << text.mid(start);
    return chunks;
}

QString ContentMarkup::stripTypewriterMargins(const QString &htmlText) {
    const QRegularExpressionMatch match = bodyTagRe().match(htmlText);
    if (!match.hasMatch())
        return htmlText;
    QString tag = match.captured(1);
    tag.remove(bodyMarginRe());
    QString result = htmlText;
    // Every keystroke's save passes here: a body tag without margins and a
    // body without the root table leave the text as it is, uncopied.
    if (tag.size() != match.capturedLength(1))
        result.replace(match.capturedStart(1), match.capturedLength(1), tag);
    if (!holdsTagNamed(result, QLatin1String("table"), match.capturedStart(1)))
        return result;
    // Root-frame margins other than the document's own are written as a
    // table around the whole body; typewriter padding is such a margin.
    static const QRegularExpression rootTable(
        QStringLiteral("<table\\b[^>]*-qt-table-type:\\s*root[^>]*>\\s*<tr>\\s*<td\\b[^>]*>\\n?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch open = rootTable.match(result, match.capturedEnd(1));
    if (open.hasMatch()) {
        static const QString closing = QStringLiteral("</td></tr></table>");
        const qsizetype body = result.lastIndexOf(QStringLiteral("</body>"), -1, Qt::CaseInsensitive);
        const qsizetype close = body < 0 ? -1 : result.lastIndexOf(closing, body);
        if (close >= open.capturedEnd()) {
            result.remove(close, closing.size());
            result.remove(open.capturedStart(), open.capturedLength());
        }
    }
    return result;
}

QString ContentMarkup::normalizeMarkupHtml(const QString &html) {
    if (html.isEmpty())
        return html;
    QTextDocument scratch;
    scratch.setHtml(escapeRawMergeTokens(html));
    return scratch.toHtml();
}

QString ContentMarkup::normalizeMarkupHtml(const QString &html, const QFont &bodyFont) {
    if (html.isEmpty())
        return html;
    QTextDocument scratch;
    scratch.setDefaultFont(bodyFont);
    scratch.setHtml(escapeRawMergeTokens(html));
    QString normalised = scratch.toHtml();
    // Runs in the body font are written without a font of their own; the
    // body's font goes too, or loading would give every paragraph and run
    // that font as their own and they would no longer follow the editor's.
    const QRegularExpressionMatch match = bodyTagRe().match(normalised);
    if (match.hasMatch()) {
        static const QRegularExpression bodyFontRe(
            QStringLiteral("\\s*font-(?:family|size|weight|style)\\s*:[^;\">]*;?"),
            QRegularExpression::CaseInsensitiveOption);
        QString tag = match.captured(1);
        tag.remove(bodyFontRe);
        normalised.replace(match.capturedStart(1), match.capturedLength(1), tag);
    }
    return normalised;
}

std::pair<QString, QSet<QString>> ContentMarkup::prepareImagesInMarkup(const QString &markupHtml, bool showImages) {
    if (!showImages || markupHtml.isEmpty())
        return {markupHtml, {}};
    // Tokens stored with encoded brackets are only found once decoded.
    QString decoded = markupHtml;
    for (int pass = 0; pass < 3; ++pass) {
        const QString next = htmlUnescape(decoded);
        if (next == decoded)
            break;
        decoded = next;
    }
    const QSet<QString> ids = extractPlacementUuids(decoded);
    if (ids.isEmpty())
        return {markupHtml, {}};
    return {tokensToImageTags(decoded), ids};
}

bool ContentMarkup::htmlHasVisibleContent(const QString &html) {
    if (html.isEmpty())
        return false;
    QTextDocument scratch;
    scratch.setHtml(html);
    if (!stripSpace(scratch.toPlainText()).isEmpty())
        return true;
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().charFormat().isImageFormat())
                return true;
    return false;
}

QString ContentMarkup::contentToSave(const QString &editorHtml, const QString &editorPlainText) {
    if (stripSpace(editorPlainText).isEmpty())
        return {};
    return imageTagsToTokens(stripTypewriterMargins(editorHtml));
}

std::pair<QString, QString> ContentMarkup::splitDocumentHtmlAt(const QTextDocument &document, int position) {
    const int end = std::max(0, document.characterCount() - 1);
    position = std::clamp(position, 0, end);
    std::unique_ptr<QTextDocument> before(document.clone());
    std::unique_ptr<QTextDocument> after(document.clone());
    {
        QTextCursor cursor(before.get());
        cursor.setPosition(position);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    {
        QTextCursor cursor(after.get());
        cursor.setPosition(0);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return {cutHalfHtml(*before), cutHalfHtml(*after)};
}

} // namespace larkspan
