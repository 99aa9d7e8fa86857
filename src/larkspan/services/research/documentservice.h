#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace larkspan {

class DBHandler;

inline constexpr qint64 DOCUMENT_HARD_CAP_MB = 100;
inline constexpr qint64 DOCUMENT_HARD_CAP_BYTES = DOCUMENT_HARD_CAP_MB * 1024 * 1024;

struct DocumentRecord {
    QString id;
    QString manuscriptId;
    QString sha256;
    QString mimeType;
    qint64 byteSize = 0;
    std::optional<QString> originalName;
    QByteArray data; // empty in listings
    QString createdAt;
};

// The only writer of research_documents: the files attached to research
// items, kept once per content per manuscript.
class DocumentService {
public:
    static constexpr qint64 HARD_CAP_MB = DOCUMENT_HARD_CAP_MB;

    // The documents of one manuscript.
    DocumentService(DBHandler &db, const QString &manuscriptId) : m_db(db), m_manuscriptId(manuscriptId) {}

    const QString &manuscriptId() const { return m_manuscriptId; }

    // The stored record, or the one already holding the same bytes (whose
    // type and name then stay as first stored). Raises DocumentInsertError
    // for no bytes and DocumentTooLargeError above the cap.
    DocumentRecord insertDocument(const QByteArray &data, const std::optional<QString> &mimeType = std::nullopt,
                                  const std::optional<QString> &fileName = std::nullopt);
    std::optional<DocumentRecord> getDocument(const QString &documentId);
    bool deleteDocument(const QString &documentId);
    // Newest first, without the bytes.
    QList<DocumentRecord> listDocuments();

    static QString sniffDocumentMime(const QByteArray &data, const std::optional<QString> &fileName = std::nullopt);

private:
    DBHandler &m_db;
    QString m_manuscriptId;
};

} // namespace larkspan
