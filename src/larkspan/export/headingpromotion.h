#pragma once

#include <QString>

namespace larkspan {

// The editor writes Heading 1 to 4 as a paragraph holding one bold span at
// 2, 1.75, 1.5 or 1.25 times the body size; nothing else marks them. This
// turns such paragraphs into h1 … h4 (keeping the start tag's attributes),
// so every format can give them its own heading form. Everything else is
// returned character for character.
QString promoteHeadingParagraphs(const QString &html);

// The body size the ratios are taken against when the body names none.
inline constexpr double DEFAULT_BODY_POINT_SIZE = 11.0;

} // namespace larkspan
