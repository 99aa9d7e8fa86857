/*
 * Collects named entries in memory and turns them into a zip archive. There are two ways out: one
 * builds the finished archive in memory, to be returned or handed to the atomic file writer, the
 * other lets libzip write to the path itself. Both fill the archive through the same routine, so
 * compression and timestamps follow the same rules. libzip reads the entry bytes only while
 * closing, so the entries must stay unchanged until then. Writing leaves the collected entries as
 * they are, and the same writer can be used again.
 */
#include "utils/zipwriter.h"

#include "utils/atomicfile.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QFile>
#include <zip.h>

#include <algorithm>
#include <memory>

namespace larkspan {

// Duplicates are not checked here; when the archive is built, the overwrite flag lets the later
// entry replace an earlier one of the same name.
void ZipWriter::add(const QString &name, const QByteArray &bytes, bool stored) {
    m_entries.append({name, bytes, stored});
}

// Compares names exactly, letter case included, by a linear search through the entries.
bool ZipWriter::contains(const QString &name) const {
    for (const Entry &entry : m_entries)
        if (entry.name == name)
            return true;
    return false;
}

// On failure this discards the archive before it throws, so callers must neither close nor discard
// it again.
void ZipWriter::addEntries(zip_t *archive) const {
    for (const Entry &entry : m_entries) {
        // The source does not copy: the entries stay alive until zip_close.
        zip_source_t *source = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        const QByteArray name = entry.name.toUtf8();
        const zip_int64_t index =
            source ? zip_file_add(archive, name.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        // Once added, the source belongs to the archive; only after a failed add is it still ours
        // to free.
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            throw FileSystemError(QStringLiteral("The entry %1 could not be added to the archive.").arg(entry.name));
        }
        // The level is held within 1 to 9: 0 becomes 1 and 12 becomes 9. The storeAll setting
        // overrides the entry's own choice of compression.
        zip_set_file_compression(archive, zip_uint64_t(index), entry.stored || m_storeAll ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 zip_uint32_t(std::clamp(m_level, 1, 9)));
        // A fixed time keeps two exports of one book byte for byte equal.
        zip_file_set_dostime(archive, zip_uint64_t(index), 0, 0x21, 0);
    }
}

QByteArray ZipWriter::toBytes() const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target)
        throw FileSystemError(QStringLiteral("The archive could not be built in memory."));
    // The opened archive takes over one reference and zip_close releases it. This second one keeps
    // the buffer alive so the finished bytes can be read back.
    zip_source_keep(target);
    // Releases the extra reference on each way out from here, including an exception thrown by
    // addEntries.
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(target, zip_source_free);
    zip_t *archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive)
        throw FileSystemError(QStringLiteral("The archive could not be built in memory."));
    addEntries(archive);
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive allocated, so it has to be discarded separately.
        zip_discard(archive);
        throw FileSystemError(QStringLiteral("The archive could not be completed."));
    }
    if (zip_source_open(target) != 0)
        throw FileSystemError(QStringLiteral("The archive could not be read back from memory."));
    QByteArray out;
    // The size is found by seeking to the end; without the seek back to the start the read would
    // begin there and return nothing.
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    out.resize(qsizetype(size));
    const zip_int64_t read = zip_source_read(target, out.data(), zip_uint64_t(size));
    zip_source_close(target);
    if (read != size)
        throw FileSystemError(QStringLiteral("The archive could not be read back from memory."));
    return out;
}

// The archive is complete in memory before the file writer is called, so an error while building
// it never touches the path.
void ZipWriter::writeTo(const QString &path) const { writeFileAtomically(path, toBytes()); }

void ZipWriter::writeStreamed(const QString &path) const {
    // When zip_open fails there is no archive to ask for the reason, so the code comes back
    // through this variable and is turned into a zip_error_t for its text.
    int code = 0;
    // libzip writes a temporary file beside the target on close and renames
    // it over the target, so a failed write leaves an earlier file as it was.
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // libzip's own words go to the log; the author learns what to do.
    const QString whatToDo = QStringLiteral("Check that its folder exists and may be written to, and that the disk is "
                                            "not full, or choose another place.");
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        printStderr(QStringLiteral("Larkspan: writing %1: %2").arg(path, QString::fromUtf8(zip_error_strerror(&error))));
        zip_error_fini(&error);
        throw FileSystemError(QStringLiteral("The archive %1 could not be created. %2").arg(path, whatToDo));
    }
    addEntries(archive);
    if (zip_close(archive) != 0) {
        // The message belongs to the archive, so it must be read before zip_discard frees it.
        printStderr(QStringLiteral("Larkspan: writing %1: %2").arg(path, QString::fromUtf8(zip_strerror(archive))));
        zip_discard(archive);
        throw FileSystemError(QStringLiteral("The archive %1 could not be written. %2").arg(path, whatToDo));
    }
}

} // namespace larkspan
