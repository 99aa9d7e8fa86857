#include "utils/zipentryreader.h"

#include "utils/errors.h"

#include <algorithm>
#include <zip.h>

namespace larkspan {

ZipEntryReader::ZipEntryReader(const QByteArray &bytes, const QString &label)
    : ZipEntryReader(bytes, label, Limits{}) {}

ZipEntryReader::ZipEntryReader(const QByteArray &bytes, const QString &label, const Limits &limits)
    : m_bytes(bytes), m_label(label), m_limits(limits) {
    open();
}

ZipEntryReader::~ZipEntryReader() {
    if (m_archive)
        zip_discard(m_archive);
}

void ZipEntryReader::open() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_buffer_create(m_bytes.constData(), zip_uint64_t(m_bytes.size()), 0, &error);
    m_archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!m_archive) {
        if (source)
            zip_source_free(source);
        throw FileSystemError(QStringLiteral("%1 is not a zip package.").arg(m_label));
    }
}

bool ZipEntryReader::contains(const QString &name) const {
    return zip_name_locate(m_archive, name.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
}

QByteArray ZipEntryReader::read(const QString &name) {
    const QByteArray utf8 = name.toUtf8();
    // Part names in a package compare without regard to case.
    const zip_int64_t index = zip_name_locate(m_archive, utf8.constData(), ZIP_FL_NOCASE);
    if (index < 0)
        throw FileSystemError(QStringLiteral("%1 has no part \"%2\".").arg(m_label, name));
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0)
        throw FileSystemError(QStringLiteral("%1 is damaged: its part \"%2\" cannot be read.").arg(m_label, name));
    const qint64 stored = (stat.valid & ZIP_STAT_COMP_SIZE) ? qint64(stat.comp_size) : 0;
    auto tooLarge = [&](bool ratio) {
        if (ratio)
            return FileSystemError(QStringLiteral("%1 was refused: its part \"%2\" inflates to far more than it "
                                                  "stores, as a deflate bomb does.")
                                       .arg(m_label, name));
        return FileSystemError(QStringLiteral("%1 was refused: its part \"%2\" inflates to more than %3 MB, "
                                              "more than a document to import may hold.")
                                   .arg(m_label, name)
                                   .arg(qMin(m_limits.entryBytes, m_limits.totalBytes) / (1024 * 1024)));
    };
    // The sizes in the directory are the archive's own claims; only the bytes
    // actually inflated count, so they are checked as they arrive.
    if ((stat.valid & ZIP_STAT_SIZE) && qint64(stat.size) > m_limits.entryBytes)
        throw tooLarge(false);
    zip_file_t *file = zip_fopen_index(m_archive, zip_uint64_t(index), 0);
    if (!file)
        throw FileSystemError(QStringLiteral("%1 is damaged: its part \"%2\" cannot be read.").arg(m_label, name));
    QByteArray data;
    // Room for what the entry claims, but never more than the limits allow
    // for what it stores, so a lying size cannot make the reader allocate.
    if (stat.valid & ZIP_STAT_SIZE)
        data.reserve(qsizetype(std::min({qint64(stat.size), m_limits.entryBytes,
                                         std::max(m_limits.ratioFloorBytes, m_limits.ratio * std::max<qint64>(stored, 1))})) +
                     1);
    constexpr qint64 chunk = 256 * 1024;
    for (;;) {
        // Fill the room already reserved first: a part that is as large as it
        // claims then takes one allocation, not a fresh chunk per read.
        const qsizetype at = data.size();
        const qsizetype room = data.capacity() > at ? data.capacity() - at : qsizetype(chunk);
        data.resize(at + room);
        const zip_int64_t got = zip_fread(file, data.data() + at, zip_uint64_t(room));
        if (got < 0) {
            zip_fclose(file);
            throw FileSystemError(
                QStringLiteral("%1 is damaged: its part \"%2\" cannot be inflated.").arg(m_label, name));
        }
        data.resize(at + qsizetype(got));
        const qint64 size = data.size();
        const bool overEntry = size > m_limits.entryBytes;
        const bool overTotal = m_totalRead + size > m_limits.totalBytes;
        const bool overRatio = size > m_limits.ratioFloorBytes && size > m_limits.ratio * qMax<qint64>(stored, 1);
        if (overEntry || overTotal || overRatio) {
            zip_fclose(file);
            throw tooLarge(overRatio && !overEntry && !overTotal);
        }
        if (got == 0)
            break;
    }
    if (zip_fclose(file) != 0)
        throw FileSystemError(QStringLiteral("%1 is damaged: its part \"%2\" cannot be inflated.").arg(m_label, name));
    m_totalRead += data.size();
    return data;
}

} // namespace larkspan
