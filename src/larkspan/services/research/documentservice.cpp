/*
 * Stores research files as database rows and reads them back as DocumentRecord values. An insert
 * settles the MIME type, hashes the bytes and looks for that digest within the manuscript. On a
 * match it hands back the stored row, otherwise it writes a new one and reads it back through
 * getDocument. Rows become records by column position in recordOf, so the column list, the insert
 * and the listing query have to keep the same order. Inserting and listing are bound to the
 * manuscript given at construction, while getDocument and deleteDocument go by document id alone.
 */
#include "services/research/documentservice.h"

#include "database/dbhandler.h"
#include "services/research/researcherrors.h"
#include "utils/clock.h"
#include "utils/ids.h"
#include "utils/sha256.h"

namespace larkspan {

namespace {

// Serves both as the table entry for ".docx" and as the fallback for a zip package whose name says
// nothing.
const QString DOCX_TYPE = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

// Checked in this order: the first suffix that ends the name wins.
const QList<std::pair<QString, QString>> &extensionTypes() {
    // No suffix here is the ending of another ("a.docx" does not end with ".doc"), so a name
    // matches at most one row. The order would start to matter if an added suffix ended with an
    // existing one.
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral(".docx"), DOCX_TYPE},
        {QStringLiteral(".doc"), QStringLiteral("application/msword")},
        {QStringLiteral(".odt"), QStringLiteral("application/vnd.oasis.opendocument.text")},
        {QStringLiteral(".rtf"), QStringLiteral("application/rtf")},
        {QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QStringLiteral(".md"), QStringLiteral("text/markdown")},
        {QStringLiteral(".markdown"), QStringLiteral("text/markdown")},
        {QStringLiteral(".epub"), QStringLiteral("application/epub+zip")},
        {QStringLiteral(".html"), QStringLiteral("text/html")},
        {QStringLiteral(".htm"), QStringLiteral("text/html")},
        {QStringLiteral(".csv"), QStringLiteral("text/csv")},
        {QStringLiteral(".json"), QStringLiteral("application/json")},
        {QStringLiteral(".xml"), QStringLiteral("application/xml")}};
    return table;
}

// Gives no value for a missing, empty or unknown name, which leaves the fallback to the caller:
// sniffDocumentMime uses a different one for zip data than for other bytes.
std::optional<QString> typeFromName(const std::optional<QString> &fileName) {
    if (!fileName || fileName->isEmpty())
        return std::nullopt;
    // The suffixes are lower case, so "Report.PDF" matches only once lowered.
    const QString lowered = fileName->toLower();
    for (const auto &[suffix, type] : extensionTypes())
        if (lowered.endsWith(suffix))
            return type;
    return std::nullopt;
}

// recordOf reads these columns by index and insertDocument binds its values in this order, so a
// change here has to be made in both, and in the query of listDocuments.
const char *documentColumns = "id, manuscript_id, sha256, mime_type, byte_size, original_name, data, created_at";

// Expects the eight columns in the order of documentColumns: index 4 is the byte size, 6 the
// bytes.
DocumentRecord recordOf(const QList<QVariant> &row) {
    DocumentRecord record;
    record.id = textOf(row.value(0));
    record.manuscriptId = textOf(row.value(1));
    record.sha256 = textOf(row.value(2));
    record.mimeType = textOf(row.value(3));
    record.byteSize = row.value(4).toLongLong();
    record.originalName = optionalText(row.value(5));
    record.data = row.value(6).toByteArray();
    record.createdAt = textOf(row.value(7));
    return record;
}

} // namespace

// The leading bytes are looked at before the name: data that starts with "%PDF-" is a PDF even
// when the file is called "notes.txt".
QString DocumentService::sniffDocumentMime(const QByteArray &data, const std::optional<QString> &fileName) {
    if (!data.isEmpty()) {
        // Eight bytes are enough, as the longest signature compared below has five.
        const QByteArray head = data.left(8);
        if (head.startsWith("%PDF-"))
            return QStringLiteral("application/pdf");
        // DOCX, ODT and EPUB files are all zip packages and start with the same four bytes, so the
        // name has to tell them apart. Without a known suffix the package is taken for DOCX.
        if (head.startsWith(QByteArray("PK\x03\x04", 4)))
            return typeFromName(fileName).value_or(DOCX_TYPE);
    }
    return typeFromName(fileName).value_or(QStringLiteral("application/octet-stream"));
}

DocumentRecord DocumentService::insertDocument(const QByteArray &data, const std::optional<QString> &mimeType,
                                               const std::optional<QString> &fileName) {
    // Both size checks come before hashing and the database, so refused data costs neither.
    if (data.isEmpty())
        throw DocumentInsertError(QStringLiteral("Document data is empty."));
    // Exactly 104857600 bytes (100 * 1024 * 1024) still pass. The message shows one decimal, so
    // 157286400 bytes read as 150.0 MB.
    if (data.size() > DOCUMENT_HARD_CAP_BYTES)
        throw DocumentTooLargeError(QStringLiteral("Document is %1 MB; the hard cap is %2 MB.  Split or compress and "
                                                   "try again.")
                                        .arg(double(data.size()) / 1024.0 / 1024.0, 0, 'f', 1)
                                        .arg(HARD_CAP_MB));
    // A type given by the caller is taken as it is, without a look at the bytes; a null or empty
    // one is worked out from the bytes and the name.
    const QString type = mimeType && !mimeType->isEmpty() ? *mimeType : sniffDocumentMime(data, fileName);
    const QString digest = sha256Hex(data);
    // The digest stands for the content, so a renamed copy is still found. The manuscript is part
    // of the condition, so the same file attached in two manuscripts gets a row in each.
    const auto existing = m_db.execute(QStringLiteral("SELECT %1 FROM research_documents WHERE manuscript_id = ? AND "
                                                      "sha256 = ? LIMIT 1")
                                           .arg(QLatin1String(documentColumns)),
                                       {m_manuscriptId, digest})
                              .rows();
    if (!existing.isEmpty())
        return recordOf(existing.first());
    const QString id = newUuid();
    // The values follow documentColumns one by one. An empty file name is stored as NULL, the same
    // as no name.
    m_db.execute(QStringLiteral("INSERT INTO research_documents (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                     .arg(QLatin1String(documentColumns)),
                 {id, m_manuscriptId, digest, type, qint64(data.size()),
                  fileName && !fileName->isEmpty() ? QVariant(*fileName) : QVariant(), data, isoNowUtcMicros()});
    // Reading the row back returns what the database holds. The dereference relies on the insert
    // above having made the row.
    return *getDocument(id);
}

// The id is looked up without regard to m_manuscriptId, so a document of another manuscript is
// found too.
std::optional<DocumentRecord> DocumentService::getDocument(const QString &documentId) {
    const auto rows = m_db.execute(QStringLiteral("SELECT %1 FROM research_documents WHERE id = ?")
                                       .arg(QLatin1String(documentColumns)),
                                   {documentId})
                          .rows();
    if (rows.isEmpty())
        return std::nullopt;
    return recordOf(rows.first());
}

// False means that no row had this id.
bool DocumentService::deleteDocument(const QString &documentId) {
    return m_db.execute(QStringLiteral("DELETE FROM research_documents WHERE id = ?"), {documentId}).changedRows() > 0;
}

QList<DocumentRecord> DocumentService::listDocuments() {
    QList<DocumentRecord> out;
    // NULL stands in the place of the data column: the later column keeps its index for recordOf,
    // and the bytes are not loaded. The size still comes from byte_size, so it is right although
    // data is empty.
    for (const auto &row : m_db.execute(QStringLiteral("SELECT id, manuscript_id, sha256, mime_type, byte_size, "
                                                       "original_name, NULL, created_at FROM research_documents "
                                                       "WHERE manuscript_id = ? ORDER BY created_at DESC"),
                                        {m_manuscriptId})
                               .rows())
        out << recordOf(row);
    return out;
}

} // namespace larkspan
