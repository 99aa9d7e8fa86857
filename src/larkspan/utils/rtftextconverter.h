#pragma once

#include <QByteArray>
#include <QString>

namespace larkspan {

// Plain text out of an RTF document someone else wrote: paragraphs as line
// breaks, tabs as tabs, `\'hh` through the document's ANSI code page
// (Windows-1252 unless it says otherwise), `\uN` as Unicode with its `\ucN`
// fallback characters dropped; font, colour and style tables, pictures,
// headers, footers, field instructions and `\*` destinations left out.
// One pass over the input, so time grows with its length, and groups may
// nest at most MAX_DEPTH deep. Raises InvalidValue for what it cannot read.
class RtfTextConverter {
public:
    static constexpr int MAX_DEPTH = 512;

    // Stops once `maxChars` characters are written (0: no limit).
    static QString convert(const QByteArray &rtf, qsizetype maxChars = 0);
};

} // namespace larkspan
