#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace larkspan {

// Unpacks a downloaded zip or tar archive into a folder, member by member,
// never outside it: names are cleaned (zip) or refused (tar) when they would
// leave it, links leading outside, device files and FIFOs are refused,
// set-user-ID and set-group-ID bits are dropped, and the whole unpacked size
// is capped.
class ArchiveExtractor {
public:
    enum class Outcome { Done, Invalid, Failed, Cancelled };

    // Called after each member with the bytes done and the total; false stops.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    static constexpr qint64 MAX_UNPACKED_BYTES = qint64(4) * 1024 * 1024 * 1024;
    static constexpr qint64 MAX_MEMBERS = 200000;

    explicit ArchiveExtractor(qint64 maxUnpackedBytes = MAX_UNPACKED_BYTES) : m_maxBytes(maxUnpackedBytes) {}

    // Zip when the archive's name ends in ".zip", else tar of any compression.
    Outcome extract(const QString &archivePath, const QString &folder, const Progress &progress);

    // Why the last extract failed.
    const QString &error() const { return m_error; }
    // The member names of the last extract, in archive order.
    const QStringList &memberNames() const { return m_names; }

    // The one first path component all names share, or empty ("." and empty parts ignored).
    static QString commonTopFolder(const QStringList &names);
    // A zip member name made safe: leading slashes and drive letters dropped,
    // "." and ".." steps removed. Empty when nothing is left.
    static QString cleanZipName(const QString &name);

private:
    Outcome extractZip(const QString &archivePath, const QString &folder, const Progress &progress);
    Outcome extractTar(const QString &archivePath, const QString &folder, const Progress &progress);
    Outcome fail(Outcome outcome, const QString &why);

    qint64 m_maxBytes;
    QString m_error;
    QStringList m_names;
};

} // namespace larkspan
