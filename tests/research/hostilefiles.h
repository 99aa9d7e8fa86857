#pragma once

// Hostile inputs for the research library's background work, built in the
// test: a bundle that unpacks far beyond its size, and a PDF whose pages
// cost much to read while the file stays small.

#include "utils/zipwriter.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QString>

namespace larkspan::test {

inline QString sha256Of(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// `entries` document items naming `distinct` documents of `blobBytes` each
// (mostly zeros, deflated: the archive stays small), round robin.
inline void writeHostileBundle(const QString &path, int entries, int distinct, qsizetype blobBytes) {
    ZipWriter zip;
    QList<QString> digests;
    for (int i = 0; i < distinct; ++i) {
        QByteArray blob(blobBytes, '\0');
        const QByteArray head = "%PDF-1.4 " + QByteArray::number(i);
        blob.replace(0, head.size(), head);
        digests << sha256Of(blob);
        zip.add(QStringLiteral("documents/") + digests.last(), blob);
    }
    QByteArray manifest("{\"format\": 1, \"source_title\": \"Elsewhere\", \"items\": [");
    for (int i = 0; i < entries; ++i) {
        if (i)
            manifest += ',';
        manifest += QStringLiteral(R"({"kind": "document", "title": "D%1", "ref": %1, "document_id": {"sha256": "%2"}})")
                        .arg(i)
                        .arg(digests[i % distinct])
                        .toUtf8();
    }
    zip.add(QStringLiteral("research.json"), manifest + "]}");
    zip.writeTo(path);
}

// A PDF of `pages` pages that all share one content stream of `operations`
// save/restore pairs and no text: a few kilobytes that a reader spends a
// long time on, page after page.
inline QByteArray slowPdf(int pages, int operations) {
    QByteArray content;
    content.reserve(qsizetype(operations) * 4);
    for (int i = 0; i < operations; ++i)
        content += "q Q ";
    // qCompress is a zlib stream behind a four-byte length: FlateDecode's own form.
    const QByteArray packed = qCompress(content, 9).mid(4);
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray &body) {
        offsets << pdf.size();
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int firstPage = 4;
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(firstPage + i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    object("<< /Length " + QByteArray::number(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed +
           "\nendstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << >> /Contents 3 0 R >>");
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace larkspan::test
