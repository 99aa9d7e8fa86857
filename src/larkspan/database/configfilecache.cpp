#include "database/configfilecache.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cmath>

#if defined(Q_OS_UNIX)
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace larkspan {

namespace {

// File times move in steps of the kernel's clock tick (a few milliseconds)
// or coarser on some file systems; two seconds covers them all.
constexpr qint64 CLOCK_STEP_NS = 2'000'000'000;

// A value the dump writes as something else (a NaN or an infinity becomes
// null), so the written object is not what reading the file gives back.
bool dumpsAsItself(const nlohmann::ordered_json &value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto &item : value)
            if (!dumpsAsItself(item))
                return false;
    }
    return true;
}

} // namespace

qint64 ConfigFileCache::nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ConfigFileCache::Stamp ConfigFileCache::stampOf(const QString &path) {
    Stamp stamp;
#if defined(Q_OS_UNIX)
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = qint64(info.st_size);
    stamp.inode = quint64(info.st_ino);
#if defined(Q_OS_DARWIN)
    stamp.modifiedNs = qint64(info.st_mtimespec.tv_sec) * 1'000'000'000 + info.st_mtimespec.tv_nsec;
    stamp.changedNs = qint64(info.st_ctimespec.tv_sec) * 1'000'000'000 + info.st_ctimespec.tv_nsec;
#else
    stamp.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    stamp.changedNs = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
#endif
#else
    const QFileInfo info(path);
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1'000'000;
    stamp.changedNs = info.metadataChangeTime().toMSecsSinceEpoch() * 1'000'000;
#endif
    return stamp;
}

std::optional<nlohmann::ordered_json> ConfigFileCache::lookup(const QString &path) {
    if (const std::shared_ptr<const nlohmann::ordered_json> parsed = lookupShared(path))
        return *parsed;
    return std::nullopt;
}

std::shared_ptr<const nlohmann::ordered_json> ConfigFileCache::lookupShared(const QString &path) {
    QMutexLocker lock(&m_mutex);
    if (!m_valid || path != m_path)
        return nullptr;
    const Stamp now = stampOf(path);
    if (!now.exists || now.size != m_stamp.size) {
        m_valid = false;
        return nullptr;
    }
    const bool recent = m_stampedAtNs - std::max(m_stamp.modifiedNs, m_stamp.changedNs) < CLOCK_STEP_NS;
    if (now == m_stamp && !recent)
        return m_parsed;
    // Changed, or changed so lately that a rewrite of the same size may
    // carry the same times: the bytes decide.
    if (!holds(path, m_bytes)) {
        m_valid = false;
        return nullptr;
    }
    m_stamp = now;
    m_stampedAtNs = nowNs();
    return m_parsed;
}

bool ConfigFileCache::holds(const QString &path, const QByteArray &bytes) {
#if defined(Q_OS_UNIX)
    // Asked on every read of a file written moments ago: plain calls, one
    // read of one byte past the expected end to see that there is no more.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray found(bytes.size() + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < found.size()) {
        const ssize_t n = ::read(fd, found.data() + got, size_t(found.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == bytes.size() && std::memcmp(found.constData(), bytes.constData(), size_t(got)) == 0;
#else
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == bytes;
#endif
}

void ConfigFileCache::fill(const QString &path, const QByteArray &bytes, const nlohmann::ordered_json &parsed) {
    QMutexLocker lock(&m_mutex);
    // The stamp before the clock reading: the file is at least as old as that.
    m_stamp = stampOf(path);
    m_stampedAtNs = nowNs();
    m_valid = m_stamp.exists && m_stamp.size == bytes.size();
    m_path = path;
    m_bytes = bytes;
    m_parsed = m_valid ? std::make_shared<const nlohmann::ordered_json>(parsed) : nullptr;
}

void ConfigFileCache::store(const QString &path, const QByteArray &bytes, const nlohmann::ordered_json &parsed) {
    fill(path, bytes, parsed);
}

void ConfigFileCache::storeWritten(const QString &path, const QByteArray &bytes,
                                   const nlohmann::ordered_json &written) {
    if (!dumpsAsItself(written)) {
        invalidate();
        return;
    }
    fill(path, bytes, written);
}

void ConfigFileCache::invalidate() {
    QMutexLocker lock(&m_mutex);
    m_valid = false;
    m_bytes.clear();
    m_parsed.reset();
}

} // namespace larkspan
