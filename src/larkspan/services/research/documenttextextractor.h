#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace larkspan {

// The text of an attached research document, for its page's text pane and
// for search: PDF (through Poppler, in the probes plugin), DOCX, RTF and
// plain-text types. Blocking: run it on a worker. Never throws: what cannot be read comes back as a note,
// and the text is then empty.
class DocumentTextExtractor {
public:
    static constexpr qsizetype MAX_CHARS = 50000;
    // A PDF is read for at most this many pages and this long.
    static constexpr int MAX_PDF_PAGES = 1000;
    static constexpr qint64 MAX_PDF_MILLISECONDS = 30000;

    struct Extract {
        QString text;
        QString note; // empty when the text could be read
        bool cancelled = false;
    };

    // `progress` is told (pages read, page count) while a PDF is read, and
    // answering false cancels: the extract then says `cancelled`. The PDF
    // budget can be narrowed (tests); 0 keeps the default.
    static Extract extract(const QByteArray &bytes, const QString &mimeType,
                           const std::function<bool(int, int)> &progress = {}, int maxPdfPages = 0,
                           qint64 maxPdfMilliseconds = 0);
    // The text cut to MAX_CHARS characters, with a marker saying so.
    static QString capText(const QString &text);
    // Whether the text of this type is read as UTF-8 as it stands.
    static bool isTextualMime(const QString &mimeType);
};

} // namespace larkspan
