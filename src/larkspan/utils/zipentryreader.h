#pragma once

#include <QByteArray>
#include <QString>

struct zip;
struct zip_source;

namespace larkspan {

// Reads single entries of a zip archive that someone else made (a document
// to import), in memory and only on request by name: nothing is extracted to
// disk, and inflating stops as soon as an entry or the archive as a whole
// grows past its limits, so a small file that inflates to gigabytes is
// refused instead of filling the memory. Raises FileSystemError with a
// sentence for the author.
class ZipEntryReader {
public:
    struct Limits {
        qint64 entryBytes = 256ll * 1024 * 1024;  // one inflated entry
        qint64 totalBytes = 512ll * 1024 * 1024;  // everything read from the archive
        // Inflated bytes per stored byte, checked once an entry has grown
        // past `ratioFloorBytes` (small entries compress as they like).
        qint64 ratio = 200;
        qint64 ratioFloorBytes = 1024 * 1024;
    };

    // `label` names the archive in messages ("The file \"book.docx\"").
    ZipEntryReader(const QByteArray &bytes, const QString &label);
    ZipEntryReader(const QByteArray &bytes, const QString &label, const Limits &limits);
    ~ZipEntryReader();
    ZipEntryReader(const ZipEntryReader &) = delete;
    ZipEntryReader &operator=(const ZipEntryReader &) = delete;

    bool contains(const QString &name) const;
    // The inflated entry; raises when it is missing, damaged or too large.
    QByteArray read(const QString &name);
    qint64 totalRead() const { return m_totalRead; }

private:
    void open();

    QByteArray m_bytes; // the archive, kept alive for libzip's buffer source
    QString m_label;
    Limits m_limits;
    zip *m_archive = nullptr;
    qint64 m_totalRead = 0;
};

} // namespace larkspan
