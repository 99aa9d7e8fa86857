#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// libzip's archive handle.
struct zip;

namespace larkspan {

// Builds a zip archive in memory, entry by entry, and writes it whole. The
// file is written beside its target and renamed over it, so a failed export
// leaves any earlier file as it was. Entry names are the caller's own
// (never raw ids read from a file).
class ZipWriter {
public:
    // `stored` keeps the bytes uncompressed (the EPUB mimetype entry; media
    // that is compressed already).
    void add(const QString &name, const QByteArray &bytes, bool stored = false);
    bool contains(const QString &name) const;
    // Deflate level for compressed entries, 1 (fastest) to 9 (smallest).
    void setCompressionLevel(int level) { m_level = level; }
    // Every entry stored, whatever add was told: an archive that is only
    // read back at once is built faster so.
    void setStoreAll(bool storeAll) { m_storeAll = storeAll; }
    // Raises FileSystemError with a sentence naming the file.
    void writeTo(const QString &path) const;
    // The same without building the archive in memory first: libzip reads
    // each entry's bytes as it writes the file. For archives of hundreds of
    // megabytes, such as research bundles.
    void writeStreamed(const QString &path) const;
    QByteArray toBytes() const;

private:
    void addEntries(::zip *archive) const;

    struct Entry {
        QString name;
        QByteArray bytes;
        bool stored;
    };
    QList<Entry> m_entries;
    int m_level = 6;
    bool m_storeAll = false;
};

} // namespace larkspan
