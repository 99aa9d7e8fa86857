#pragma once

#include <QString>

namespace larkspan {

// The maker's message bodies are HTML from a server: they are written back
// out from an allow-list (paragraphs, line breaks, emphasis, lists and
// links to web addresses, every element bare), text escaped, the contents
// of elements that are not prose dropped. What comes out loads nothing.
class NewsBodySanitizer {
public:
    static QString sanitize(const QString &body);
    // An http or https address with a host, as links and buttons may open.
    static bool isWebAddress(const QString &address);
};

} // namespace larkspan
