#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

namespace larkspan {

// An inline image stands in stored markup as "[[img:<placement id>]]"; the
// editor's document shows it as <img src="image:<id>" /> with the picture
// registered as a document resource under the same URL. These functions
// convert between the two and keep no state.

// Recognised token form: blanks (any Unicode white space, line breaks too)
// may stand around "img", the colon and the id; letter case never matters.
// Capture 1 is the id.
const QRegularExpression &inlineImageTokenRe();
inline const QString IMAGE_URL_SCHEME = QStringLiteral("image");
// The longer edge of an inline picture shown at natural size.
inline constexpr int DEFAULT_INLINE_MAX_EDGE_PX = 400;

// Qt's character alignment for a placement's vertical_align; AlignBaseline
// for an empty or unknown value.
QTextCharFormat::VerticalAlignment verticalAlignmentFor(const QString &verticalAlign);

QString tokenFor(const QString &placementUuid);
QString imageUrlFor(const QString &placementUuid);
// Lower-cased ids of every token in the text.
QSet<QString> extractPlacementUuids(const QString &text);
bool hasInlineImageTokens(const QString &html);
QString tokensToImageTags(const QString &html);
QString imageTagsToTokens(const QString &html);

} // namespace larkspan
