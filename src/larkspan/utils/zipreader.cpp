/*
 * Loads a whole zip archive into memory while the object is constructed. Both constructors hand
 * their bytes to one routine, which inflates the entries into a map by name, notes beside it
 * whether each was compressed, and closes the archive. Later queries touch only those maps, so
 * neither the file nor the caller's bytes are needed any more.
 */
#include "utils/zipreader.h"

#include "utils/errors.h"

#include <QFile>

#include <zip.h>

namespace larkspan {

ZipReader::ZipReader(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("The file %1 could not be opened.").arg(path));
    read(file.readAll(), path);
}

ZipReader::ZipReader(const QByteArray &bytes) { read(bytes, QStringLiteral("the archive")); }

void ZipReader::read(const QByteArray &bytes, const QString &label) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to take over the buffer, so bytes must outlive the archive; it does,
    // as the archive is closed before this method returns.
    zip_source_t *source = zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        if (source)
            zip_source_free(source);
        zip_error_fini(&error);
        throw FileSystemError(QStringLiteral("%1 is not a readable zip archive.").arg(label));
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!file)
            continue;
        QByteArray data;
        data.resize(qsizetype(stat.size));
        const zip_int64_t got = zip_fread(file, data.data(), stat.size);
        zip_fclose(file);
        // A failed read gives -1 and a short one fewer bytes; either way the entry is left out of
        // both maps, so contains reports false for it.
        if (got != zip_int64_t(stat.size))
            continue;
        const QString name = QString::fromUtf8(stat.name);
        // A repeated name replaces the earlier entry, in both maps alike.
        m_entries.insert(name, data);
        m_compressed.insert(name, stat.comp_method != ZIP_CM_STORE);
    }
    zip_close(archive);
}

} // namespace larkspan
