#pragma once

#include <QString>

namespace larkspan {

// Decodes HTML character references by the HTML5 rules: named references
// (the full WHATWG table, legacy names without ";" included), decimal and
// hexadecimal references with the HTML5 replacements for invalid code points.
QString htmlUnescape(const QString &text);

// Escapes &, < and > (and, with `quote`, " and ') for HTML text.
QString htmlEscape(const QString &text, bool quote = true);

} // namespace larkspan
