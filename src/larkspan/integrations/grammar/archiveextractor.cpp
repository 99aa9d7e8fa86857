/*
 * Unpacks a zip or tar archive into a folder, refusing members that would land outside it and
 * archives beyond a member or byte limit. Both paths work in two stages: declared sizes are summed
 * first, for an early refusal and a progress total, and then members are written one by one while
 * the bytes really written are counted. Each member passes its name and link checks before it
 * touches the disk. Links unpacked from a tar are judged once more when everything is in place. A
 * failure or cancellation returns at once and leaves what was already written in the folder.
 */
#include "integrations/grammar/archiveextractor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <filesystem>
#include <optional>
#include <archive_entry.h>
#include <memory>
#include <sys/stat.h>
#include <zip.h>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace larkspan {

namespace {

// The components of a relative member path with "." steps dropped and ".."
// steps applied; nothing when a ".." would climb above the top.
std::optional<QStringList> normalisedSteps(const QStringList &parts) {
    // Works on the text alone: "a/./b/../c" gives a, c, while "a/../../x" gives nothing because
    // the second ".." finds the list empty. What a component is on disk is left to throughLink.
    QStringList out;
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (out.isEmpty())
                return std::nullopt;
            out.removeLast();
            continue;
        }
        out.append(part);
    }
    return out;
}

// True when an existing component on the way to `steps` (the entry itself
// excluded) is a symbolic link: writing through it could land elsewhere.
bool throughLink(const QString &folder, const QStringList &steps) {
    // For a, b, c it looks at folder/a and folder/a/b. Components that do not exist yet are no
    // links and pass. The i + 1 form also lets an empty list through without running the loop.
    QString path = folder;
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        path += QLatin1Char('/') + steps[i];
        if (QFileInfo(path).isSymLink())
            return true;
    }
    return false;
}

// Owner read and write always, the owner's execute bit kept, group and other
// write dropped, set-user-ID, set-group-ID and sticky bits dropped.
QFileDevice::Permissions filePermissions(unsigned mode) {
    // Bits are copied one by one, so whatever is not tested below is dropped. 04775 comes out as
    // 0755, losing set-user-ID and group write, and 0 comes out as 0600.
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                 QFileDevice::WriteUser;
    if (mode & S_IXUSR)
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & S_IRGRP)
        p |= QFileDevice::ReadGroup;
    if (mode & S_IXGRP)
        p |= QFileDevice::ExeGroup;
    if (mode & S_IROTH)
        p |= QFileDevice::ReadOther;
    if (mode & S_IXOTH)
        p |= QFileDevice::ExeOther;
    return p;
}

// Where a link leads on disk, following every link on the way (a chain, or
// a ".." after a component that is itself a link); nothing for a loop.
std::optional<std::filesystem::path> resolvedOnDisk(std::filesystem::path path) {
    namespace fs = std::filesystem;
    // The hop limit is what ends a loop of links. After 40 hops the answer is nothing, which
    // linkLeadingOut treats like a link that leaves the folder.
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::is_symlink(status)) {
            // weakly_canonical accepts a path whose tail does not exist, so a dangling link is
            // still judged by the place it points to.
            const fs::path resolved = fs::weakly_canonical(path, error);
            return error ? std::nullopt : std::optional<fs::path>(resolved);
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error)
            return std::nullopt;
        // A relative target counts from the folder that holds the link, not from the working
        // directory.
        path = fs::weakly_canonical(target.is_absolute() ? target : path.parent_path() / target, error);
        if (error)
            return std::nullopt;
    }
    return std::nullopt;
}

// Compares whole components, so /tmp/out2 is not inside /tmp/out, as a plain text prefix would
// claim. The root counts as inside itself. Both paths must already be free of links and ".." steps
// for the answer to mean anything.
bool inside(const std::filesystem::path &path, const std::filesystem::path &root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        // A trailing slash on the root leaves an empty last component, which must not be matched
        // against a real one.
        if (r->empty())
            continue;
        if (p == path.end() || *p != *r)
            return false;
    }
    return true;
}

// A link is judged by where it leads once unpacked, not by its text: a
// target that reads as inside may pass through another link out of it.
std::optional<QString> linkLeadingOut(const QString &folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The root is made canonical because resolved targets are too. If the folder were itself
    // reached through a link, its uncanonical form would match none of them.
    const fs::path root = fs::canonical(fs::path(QFile::encodeName(folder).toStdString()), error);
    if (error)
        return QStringLiteral("the folder cannot be read back");
    // By default the iterator lists links to directories without entering them, so the walk stays
    // under the root. An error ends the loop and is picked up after it.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_symlink(error))
            continue;
        const std::optional<fs::path> resolved = resolvedOnDisk(it->path());
        // A link that cannot be resolved is refused like one that leads out.
        if (!resolved || !inside(*resolved, root))
            return QFile::decodeName(QByteArray::fromStdString(fs::relative(it->path(), root, error).string()));
    }
    // A walk that broke off has not seen all links, so it must not pass as a clean result.
    if (error)
        return QStringLiteral("the folder cannot be read back");
    return std::nullopt;
}

// The archive is opened for reading, so it is discarded instead of closed with zip_close, which is
// the call that writes changes back. Held in a unique_ptr, it is released on every early return.
struct ZipCloser {
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};
struct ArchiveCloser {
    void operator()(archive *a) const { archive_read_free(a); }
};

// libarchive leaves its error text unset for some damaged streams (a gzip
// header with nothing after it): a failure still needs a reason.
QString archiveErrorOf(archive *reader) {
    // The text belongs to the reader, so it is copied into a QString while the reader is still
    // alive.
    const char *text = archive_error_string(reader);
    return text && *text ? QString::fromUtf8(text) : QStringLiteral("the archive is damaged or cut short");
}

} // namespace

// Records the reason and hands the outcome back, so a caller can fail in one return statement.
// Cancellation does not pass through here and leaves the error text empty.
ArchiveExtractor::Outcome ArchiveExtractor::fail(Outcome outcome, const QString &why) {
    m_error = why;
    return outcome;
}

// Repairs a name where the tar path would refuse it. "C:\a\..\b.txt" becomes "a/b.txt": the drive
// goes, and ".." is dropped without taking "a" with it, unlike in normalisedSteps. The result can
// be empty, so callers must test for that.
QString ArchiveExtractor::cleanZipName(const QString &name) {
    QString path = name;
    // Backslashes are turned first, because the split below looks for forward slashes and would
    // otherwise see one long component.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter())
        path = path.mid(2);
    QStringList kept;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            continue;
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

// "a/x" and "a/y" give "a", while "a/x" and "b/y" give an empty string. A single file at the top
// gives its own name, so the result need not be a folder. Names starting with "/" or "./" have no
// usable first component and are passed over.
QString ArchiveExtractor::commonTopFolder(const QStringList &names) {
    QString top;
    for (const QString &name : names) {
        const QString first = name.section(QLatin1Char('/'), 0, 0);
        if (first.isEmpty() || first == QLatin1String("."))
            continue;
        if (top.isEmpty())
            top = first;
        else if (top != first)
            return {};
    }
    return top;
}

ArchiveExtractor::Outcome ArchiveExtractor::extract(const QString &archivePath, const QString &folder,
                                                    const Progress &progress) {
    // Both are reset so that one extractor can be used again. After a failure the names list holds
    // the members reached so far, including the one that failed if its name had been read.
    m_error.clear();
    m_names.clear();
    // The file name alone picks the reader, and anything not ending in .zip is opened as a tar.
    if (archivePath.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return extractZip(archivePath, folder, progress);
    return extractTar(archivePath, folder, progress);
}

ArchiveExtractor::Outcome ArchiveExtractor::extractZip(const QString &archivePath, const QString &folder,
                                                       const Progress &progress) {
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        return fail(Outcome::Invalid, why);
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // Tested before the loops, so their length is bounded from the start.
    if (count > MAX_MEMBERS)
        return fail(Outcome::Invalid, QStringLiteral("more than %1 members").arg(MAX_MEMBERS));
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        // Members with no declared size are left out of the sum. They still count against the
        // limit when their bytes are written.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
            total += qint64(stat.size);
    }
    if (total > m_maxBytes)
        return fail(Outcome::Invalid, QStringLiteral("it would unpack to more than %1 bytes").arg(m_maxBytes));
    qint64 done = 0;
    // This runs on across members, so the limit holds for the whole archive and not for each file.
    // Progress uses the declared sizes in done instead, which share their basis with total.
    qint64 written = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0)
            return fail(Outcome::Invalid, QString::fromUtf8(zip_strerror(archive.get())));
        const QString rawName = QString::fromUtf8(stat.name);
        // The name is recorded as the archive spells it, and the messages below use that form too.
        // Writing uses the cleaned one.
        m_names.append(rawName);
        const QString name = cleanZipName(rawName);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes);
        // Unix-made archives keep the file mode in the upper 16 bits: 0x81A40000 shifted gives
        // 0100644, a regular file with 0644. For other systems the mode is 0, which matches none
        // of the special kinds tested below.
        const unsigned mode = system == ZIP_OPSYS_UNIX ? (attributes >> 16) : 0;
        const unsigned kind = mode & S_IFMT;
        // The trailing slash is the zip convention for a folder and works without a Unix mode.
        const bool isDir = rawName.endsWith(QLatin1Char('/')) || kind == S_IFDIR;
        if (kind == S_IFLNK || kind == S_IFCHR || kind == S_IFBLK || kind == S_IFIFO || kind == S_IFSOCK)
            return fail(Outcome::Invalid, QStringLiteral("%1 is a link or a special file").arg(rawName));
        // A name such as "../" cleans to nothing. It writes nothing but still goes on to the
        // progress call.
        if (!name.isEmpty()) {
            const QStringList steps = name.split(QLatin1Char('/'));
            // This has to come before mkpath and open, since both would follow a link standing in
            // the path.
            if (throughLink(folder, steps))
                return fail(Outcome::Invalid, QStringLiteral("%1 lies behind a link").arg(rawName));
            const QString target = QDir(folder).filePath(name);
            if (isDir) {
                if (!QDir().mkpath(target))
                    return fail(Outcome::Failed, QStringLiteral("Cannot create %1").arg(target));
            } else {
                // An archive need not list its folders, or may list them after their files, so the
                // parent is made here.
                if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                    return fail(Outcome::Failed, QStringLiteral("Cannot create %1").arg(QFileInfo(target).absolutePath()));
                std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
                if (!in)
                    return fail(Outcome::Invalid, QString::fromUtf8(zip_strerror(archive.get())));
                QFile out(target);
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return fail(Outcome::Failed, QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
                char buffer[65536];
                for (;;) {
                    // A negative count is a read error and zero is the end of the member, so the
                    // two must be told apart before the count is used.
                    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
                    if (n < 0)
                        return fail(Outcome::Invalid, QString::fromUtf8(zip_file_strerror(in.get())));
                    if (n == 0)
                        break;
                    written += n;
                    // Declared sizes may lie; what is written counts.
                    if (written > m_maxBytes)
                        return fail(Outcome::Invalid,
                                    QStringLiteral("it would unpack to more than %1 bytes").arg(m_maxBytes));
                    if (out.write(buffer, n) != n)
                        return fail(Outcome::Failed, QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
                }
                out.close();
                // Permissions are set once the data is written and closed. A mode of 0 means none
                // was recorded, and 0644 stands in for it.
                out.setPermissions(filePermissions(mode ? mode : 0644));
            }
        }
        if (stat.valid & ZIP_STAT_SIZE)
            done += qint64(stat.size);
        // The callback is asked after each member, so a long single file is finished before a
        // cancellation takes effect.
        if (progress && !progress(done, total))
            return Outcome::Cancelled;
    }
    return Outcome::Done;
}

ArchiveExtractor::Outcome ArchiveExtractor::extractTar(const QString &archivePath, const QString &folder,
                                                       const Progress &progress) {
    const QByteArray path = QFile::encodeName(archivePath);
    // libarchive reads a tar as a forward stream, so the second pass needs a newly opened reader.
    // The lambda gives both passes the same setup, and a null result means the reason is in why.
    auto open = [&path](QString *why) {
        std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
        // Compression is detected from the data, so gzip and other wrappings need no branch of
        // their own. The formats are limited to tar.
        archive_read_support_filter_all(reader.get());
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_gnutar(reader.get());
        if (archive_read_open_filename(reader.get(), path.constData(), 65536) != ARCHIVE_OK) {
            *why = archiveErrorOf(reader.get());
            // Freed after the message has been taken, because the error text lives in the reader.
            reader.reset();
        }
        return reader;
    };

    // The first pass only sums the regular files, for the progress total.
    QString why;
    qint64 total = 0;
    {
        auto reader = open(&why);
        if (!reader)
            return fail(Outcome::Invalid, why);
        archive_entry *entry = nullptr;
        qint64 members = 0;
        int rc = ARCHIVE_OK;
        while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            // A tar has no member count up front, so the limit is tested while reading.
            if (++members > MAX_MEMBERS)
                return fail(Outcome::Invalid, QStringLiteral("more than %1 members").arg(MAX_MEMBERS));
            // Hard links are left out because the second pass links them to an existing file
            // instead of writing their data.
            if (archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry))
                total += archive_entry_size(entry);
        }
        // The loop stops on any status but ARCHIVE_OK, a warning included. Only a proper end of
        // archive lets the extraction go on.
        if (rc != ARCHIVE_EOF)
            return fail(Outcome::Invalid, archiveErrorOf(reader.get()));
        // An archive without members also reads to a proper end, so it needs a test of its own.
        if (members == 0)
            return fail(Outcome::Invalid, QStringLiteral("the archive holds nothing"));
    }
    if (total > m_maxBytes)
        return fail(Outcome::Invalid, QStringLiteral("it would unpack to more than %1 bytes").arg(m_maxBytes));

    auto reader = open(&why);
    if (!reader)
        return fail(Outcome::Invalid, why);
    archive_entry *entry = nullptr;
    qint64 done = 0;
    qint64 written = 0;
    int rc = ARCHIVE_OK;
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // The UTF-8 form is null when the name cannot be converted, and the stored bytes are used
        // then.
        const QString rawName = QString::fromUtf8(archive_entry_pathname_utf8(entry)
                                                      ? archive_entry_pathname_utf8(entry)
                                                      : archive_entry_pathname(entry));
        m_names.append(rawName);
        // Absolute and drive names are refused here, whereas cleanZipName strips them for zip
        // members.
        if (rawName.startsWith(QLatin1Char('/')) || (rawName.size() >= 2 && rawName[1] == QLatin1Char(':')))
            return fail(Outcome::Invalid, QStringLiteral("%1 has an absolute name").arg(rawName));
        // Steps of ".." that stay under the top are applied, so "a/../b" is written as b.
        const std::optional<QStringList> steps = normalisedSteps(rawName.split(QLatin1Char('/')));
        if (!steps)
            return fail(Outcome::Invalid, QStringLiteral("%1 would be written outside the folder").arg(rawName));
        const mode_t type = archive_entry_filetype(entry);
        const char *hardlink = archive_entry_hardlink(entry);
        // An entry such as "./" names the folder itself and leaves no steps, so there is nothing
        // to create.
        if (!steps->isEmpty()) {
            // Links unpacked earlier from this archive count as well. With a link "l" in place, a
            // later member "l/x" is refused even if the link stays inside the folder.
            if (throughLink(folder, *steps))
                return fail(Outcome::Invalid, QStringLiteral("%1 lies behind a link").arg(rawName));
            const QString target = QDir(folder).filePath(steps->join(QLatin1Char('/')));
            if (!hardlink && type != AE_IFDIR && !QDir().mkpath(QFileInfo(target).absolutePath()))
                return fail(Outcome::Failed, QStringLiteral("Cannot create %1").arg(QFileInfo(target).absolutePath()));
            // Tested ahead of the type, since a hard link can also be marked as a regular file and
            // would then be written as an empty one.
            if (hardlink) {
                // A hard link names its file from the top of the archive, so its steps are not
                // joined to the link's own folder as a symbolic link's are below.
                const std::optional<QStringList> linked =
                    normalisedSteps(QString::fromUtf8(hardlink).split(QLatin1Char('/')));
                if (QString::fromUtf8(hardlink).startsWith(QLatin1Char('/')) || !linked || linked->isEmpty() ||
                    throughLink(folder, *linked))
                    return fail(Outcome::Invalid, QStringLiteral("%1 links outside the folder").arg(rawName));
                const QString source = QDir(folder).filePath(linked->join(QLatin1Char('/')));
                const QFileInfo sourceInfo(source);
                // The source must have been unpacked already, so the order of members matters.
                // isFile follows links, which is why a link is ruled out separately.
                if (!sourceInfo.isFile() || sourceInfo.isSymLink())
                    return fail(Outcome::Invalid, QStringLiteral("%1 links to no file of the archive").arg(rawName));
                // Neither link nor QFile::copy replaces an existing file.
                QFile::remove(target);
#if defined(Q_OS_UNIX)
                if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
                    return fail(Outcome::Failed, QStringLiteral("Cannot link %1").arg(target));
#else
                if (!QFile::copy(source, target))
                    return fail(Outcome::Failed, QStringLiteral("Cannot write %1").arg(target));
#endif
            } else if (type == AE_IFDIR) {
                if (!QDir().mkpath(target))
                    return fail(Outcome::Failed, QStringLiteral("Cannot create %1").arg(target));
            } else if (type == AE_IFLNK) {
                const QString linkTarget = QString::fromUtf8(archive_entry_symlink(entry));
                // A symbolic link's target counts from the folder holding it: "a/b/l" with target
                // "../c" is read as a, b, .., c and gives a/c. This judges the text alone, and
                // linkLeadingOut checks the real destination at the end.
                QStringList from = *steps;
                from.removeLast();
                const std::optional<QStringList> resolved =
                    normalisedSteps(from + linkTarget.split(QLatin1Char('/')));
                if (linkTarget.isEmpty() || linkTarget.startsWith(QLatin1Char('/')) || !resolved)
                    return fail(Outcome::Invalid, QStringLiteral("%1 links outside the folder").arg(rawName));
                // QFile::link fails on an existing name. The target text is stored as written, so
                // a relative link stays relative.
                QFile::remove(target);
                if (!QFile::link(linkTarget, target))
                    return fail(Outcome::Failed, QStringLiteral("Cannot create link %1").arg(target));
            } else if (type == AE_IFREG) {
                QFile out(target);
                // throughLink leaves out the last component, so a link at the target itself is
                // removed here. Opening it would truncate and write the file it points to. The
                // QFile above has not opened anything yet.
                if (QFileInfo(target).isSymLink())
                    QFile::remove(target);
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return fail(Outcome::Failed, QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
                const void *block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                int data = ARCHIVE_OK;
                while ((data = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                    // Blocks come with their own offset, and a sparse file skips ranges. Seeking
                    // first puts each block in its place, and the skipped ranges read back as
                    // zeros.
                    if (!out.seek(offset) || out.write(static_cast<const char *>(block), qint64(size)) != qint64(size))
                        return fail(Outcome::Failed, QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
                    written += qint64(size);
                    // Declared sizes may lie (sparse members); what is written counts.
                    if (written > m_maxBytes)
                        return fail(Outcome::Invalid, QStringLiteral("it would unpack to more than %1 bytes")
                                                          .arg(m_maxBytes));
                }
                // The block loop also ends on damaged data, so anything but the end of the entry
                // fails the extraction.
                if (data != ARCHIVE_EOF)
                    return fail(Outcome::Invalid, archiveErrorOf(reader.get()));
                out.close();
                // Only regular files get the archive's permissions. Folders keep what mkpath gives
                // them.
                out.setPermissions(filePermissions(archive_entry_perm(entry)));
            } else {
                // Devices, pipes and sockets arrive here, as do entries with no known type.
                return fail(Outcome::Invalid, QStringLiteral("%1 is a device or other special file").arg(rawName));
            }
        }
        // The same condition as in the first pass, so done arrives at total when the last member
        // is through.
        if (type == AE_IFREG && !hardlink)
            done += archive_entry_size(entry);
        if (progress && !progress(done, total))
            return Outcome::Cancelled;
    }
    // A stream that breaks between two members ends the loop as well, and must not pass for a
    // finished archive.
    if (rc != ARCHIVE_EOF)
        return fail(Outcome::Invalid, archiveErrorOf(reader.get()));
    // This waits until all members are on disk, because a link may lead through another unpacked
    // after it. With "a/l" pointing to ".." and "m" to "a/l/../x", the text of m reads as a/x, but
    // a/l is the folder itself, so m leads above it.
    if (const std::optional<QString> leading = linkLeadingOut(folder))
        return fail(Outcome::Invalid, QStringLiteral("%1 links outside the folder").arg(*leading));
    return Outcome::Done;
}

} // namespace larkspan
