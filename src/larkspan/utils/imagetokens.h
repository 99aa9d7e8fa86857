#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>

class QTextDocument;

namespace larkspan {

class ImageService;

// An inline image stands in stored markup as "[[img:<placement id>]]"; the
// editor's document shows it as <img src="image:<id>" /> with the picture
// registered as a document resource under the same URL. These functions
// convert between the two and keep no state.

// Recognised token form: blanks (any Unicode white space, line breaks too)
// may stand around "img", the colon and the id; letter case never matters.
// Capture 1 is the id.
const QRegularExpression &INLINE_IMAGE_TOKEN_RE();
inline const QString IMAGE_URL_SCHEME = QStringLiteral("image");
// The longer edge of an inline picture shown at natural size.
inline constexpr int DEFAULT_INLINE_MAX_EDGE_PX = 400;

// Qt's character alignment for a placement's vertical_align; AlignBaseline
// for an empty or unknown value.
QTextCharFormat::VerticalAlignment verticalAlignmentFor(const QString &verticalAlign);

QString token_for(const QString &placement_uuid);
QString image_url_for(const QString &placement_uuid);
// Lower-cased ids of every token in the text.
QSet<QString> extract_placement_uuids(const QString &text);
bool has_inline_image_tokens(const QString &html);
QString tokens_to_image_tags(const QString &html);
QString image_tags_to_tokens(const QString &html);

// Decodes each placement's picture, sizes it as the placement says and adds
// it to the document's resources; returns how many were registered.
int register_image_resources(QTextDocument *document, ImageService *image_service,
                             const QStringList &placement_uuids);
// Sets each image fragment's vertical alignment from its placement; returns
// how many fragments were changed.
int apply_inline_image_vertical_alignments(QTextDocument *document, ImageService *image_service,
                                           const QStringList &placement_uuids);
// The same, for the ids extract_placement_uuids gave.
inline int register_image_resources(QTextDocument *document, ImageService *image_service,
                                    const QSet<QString> &placement_uuids) {
    return register_image_resources(document, image_service, QStringList(placement_uuids.begin(), placement_uuids.end()));
}
inline int apply_inline_image_vertical_alignments(QTextDocument *document, ImageService *image_service,
                                                  const QSet<QString> &placement_uuids) {
    return apply_inline_image_vertical_alignments(document, image_service,
                                                  QStringList(placement_uuids.begin(), placement_uuids.end()));
}

} // namespace larkspan
