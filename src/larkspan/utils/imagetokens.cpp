/*
 * Converts inline images between the stored token and the editor's img tag. Both patterns capture
 * the id as group 1, so one replacement loop serves either direction. Ids taken from text are
 * lower-cased, so different spellings of an id meet as one, while tokenFor and imageUrlFor insert
 * the id as given.
 */
#include "utils/imagetokens.h"

#include "utils/markuphygiene.h"
#include "utils/textrules.h"

#include <functional>

namespace larkspan {

namespace {

const QString UUID_PATTERN =
    QStringLiteral("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

// Other attributes may stand on either side of src, and [^>]* keeps the match inside one tag. An
// img tag with any other kind of source does not match and so stays as it is.
const QRegularExpression &imageTagRe() {
    static const QRegularExpression re = unicodeRegex(
        QStringLiteral("<img\\b[^>]*?\\bsrc=\"image:(%1)\"[^>]*/?>").arg(UUID_PATTERN),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Copies the text between matches unchanged and puts by(capture 1) in place of each match. `last`
// is the end of the previous match: for a match from 5 to 50, characters 0 to 4 are copied, then
// the replacement, then the text from 50 on.
QString replaceAll(const QString &text, const QRegularExpression &re, const std::function<QString(const QString &)> &by) {
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += by(m.captured(1));
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

const QRegularExpression &inlineImageTokenRe() {
    static const QRegularExpression re =
        unicodeRegex(QStringLiteral("\\[\\[\\s*img\\s*:\\s*(%1)\\s*\\]\\]").arg(UUID_PATTERN),
                     QRegularExpression::CaseInsensitiveOption);
    return re;
}

QTextCharFormat::VerticalAlignment verticalAlignmentFor(const QString &verticalAlign) {
    const QString value = verticalAlign.toLower();
    if (value == QLatin1String("top"))
        return QTextCharFormat::AlignTop;
    if (value == QLatin1String("middle"))
        return QTextCharFormat::AlignMiddle;
    if (value == QLatin1String("bottom"))
        return QTextCharFormat::AlignBottom;
    return QTextCharFormat::AlignBaseline;
}

QString tokenFor(const QString &placementUuid) { return QStringLiteral("[[img:") + placementUuid + QStringLiteral("]]"); }

QString imageUrlFor(const QString &placementUuid) { return IMAGE_URL_SCHEME + QLatin1Char(':') + placementUuid; }

QSet<QString> extractPlacementUuids(const QString &text) {
    QSet<QString> ids;
    if (text.isEmpty())
        return ids;
    auto it = inlineImageTokenRe().globalMatch(text);
    // The set folds repeated tokens, so an id used twice is returned once.
    while (it.hasNext())
        ids.insert(it.next().captured(1).toLower());
    return ids;
}

bool hasInlineImageTokens(const QString &html) {
    return !html.isEmpty() && inlineImageTokenRe().match(html).hasMatch();
}

QString tokensToImageTags(const QString &html) {
    if (html.isEmpty())
        return html;
    return replaceAll(html, inlineImageTokenRe(), [](const QString &id) {
        return QStringLiteral("<img src=\"") + imageUrlFor(id.toLower()) + QStringLiteral("\" />");
    });
}

QString imageTagsToTokens(const QString &html) {
    // Every keystroke's save passes here: a text without an image element
    // has no tag to replace and is not copied.
    if (html.isEmpty() || !holdsTagNamed(html, QLatin1String("img")))
        return html;
    return replaceAll(html, imageTagRe(), [](const QString &id) { return tokenFor(id.toLower()); });
}

} // namespace larkspan
