#pragma once

#include <QByteArray>
#include <QString>

namespace larkspan {

// The text of an attached research document, for its page's text pane and
// for search: PDF (through Poppler, in the probes plugin), DOCX, RTF and
// plain-text types. Never throws: what cannot be read comes back as a note,
// and the text is then empty.
class DocumentTextExtractor {
public:
    static constexpr qsizetype MAX_CHARS = 50000;

    struct Extract {
        QString text;
        QString note; // empty when the text could be read
    };

    static Extract extract(const QByteArray &bytes, const QString &mimeType);
    // The text cut to MAX_CHARS characters, with a marker saying so.
    static QString capText(const QString &text);
    // Whether the text of this type is read as UTF-8 as it stands.
    static bool isTextualMime(const QString &mimeType);
};

} // namespace larkspan
