#pragma once

#include <QString>

namespace larkspan {

// How text is written into CommonMark so that it reads back as the same
// text: no emphasis, link, list, quote, heading or raw HTML the author did
// not write.
namespace markdowntext {

// Backslashes before \ * _ ` [ ] # | ! < and &; citation tokens are copied
// as written, so tools that read them later still find them.
QString escape(const QString &text);
// Escapes what would make a line start a block of its own: "1984." or
// "3)" (an ordered list), "-", "+", ">", "=" or "~" (bullets, quotes,
// setext underlines, fences). Applied to each line of a finished block.
QString escapeLineStarts(const QString &block);
// An image description: \ [ ] (and < &) escaped.
QString bracketText(const QString &text);
// A link title between double quotes.
QString titleText(const QString &text);
// A link destination; in angle brackets when it holds a space,
// parentheses, angle brackets or a backslash ("My Book-images/…").
QString destination(const QString &target);
// A YAML double-quoted scalar ("Part One: Arrival" stays one string).
QString yamlQuoted(const QString &text);
// Text that can stand inside an HTML comment.
QString commentText(const QString &text);

} // namespace markdowntext

} // namespace larkspan
