/*
 * Packs a tree of research items into a zip archive and rebuilds such a tree from one. Export
 * walks the items parents first, numbers them, and writes a JSON manifest plus one entry per
 * distinct picture or document, named by the SHA-256 of its bytes. Import works from an
 * OpenedBundle, whose manifest was checked on opening: it lists the attachments, unpacks and
 * verifies them under size limits, and only then starts a database transaction that stores
 * attachments and items. Both directions gather what could not travel as notes in a BundleReport,
 * while exceptions end the whole run.
 */
#include "services/research/researchbundle.h"

#include "database/dbhandler.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researcherrors.h"
#include "services/research/researchlibraryservice.h"
#include "utils/clock.h"
#include "utils/sha256.h"
#include "utils/stderrlog.h"
#include "utils/zipwriter.h"

#include <QFile>
#include <functional>

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <zip.h>

namespace larkspan {

namespace {

// The pattern takes lower-case hex only, the form in which attachment entries are named. Import
// applies it before a digest from the manifest is used to look anything up in the archive.
bool isDigest(const QString &text) {
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{64}$"));
    return form.match(text).hasMatch();
}

QString quoted(const QString &text) { return QStringLiteral("\u201c%1\u201d").arg(text); }

// Keeps "no value" apart from "empty text": the first is written as null, the second as "".
// optionalTextMember() reads the difference back on import.
OrderedJson jsonOf(const std::optional<QString> &value) {
    if (!value)
        return nullptr;
    return toStd(*value);
}

// One decimal, counting 1024 * 1024 bytes to the megabyte: 1572864 bytes read as "1.5".
QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 1); }

} // namespace

// The archive of an import, read entry by entry straight from the file.
// Only names the bundle format builds are ever looked up and nothing is
// written to disk, so no entry name can reach outside; every read stops at
// its cap, whatever the archive's directory claims.
class OpenedBundle::Archive {
public:
    // The label is the quoted file name without its folders. It is set before the archive is
    // opened because the error below already needs it.
    explicit Archive(const QString &path) : m_label(quoted(QFileInfo(path).fileName())) {
        int error = 0;
        m_archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
        if (!m_archive)
            throw ResearchBundleError(
                QStringLiteral("%1 is not a research bundle: it is not a readable zip archive.").arg(m_label));
    }
    // zip_discard closes the archive without writing anything back, which is all a read-only
    // handle needs.
    ~Archive() {
        if (m_archive)
            zip_discard(m_archive);
    }
    // The object owns its zip handle; a copy would discard the same handle a second time.
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    bool contains(const QString &name) const { return locate(name) >= 0; }

    // The size the archive's directory gives for the entry; -1 when absent.
    qint64 declaredSize(const QString &name) const {
        const zip_int64_t index = locate(name);
        if (index < 0)
            return -1;
        // libzip marks in `valid` which members it filled in, so the size counts only when
        // ZIP_STAT_SIZE is set. A directory that gives no size is treated as damage and not as an
        // absent entry.
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(m_archive, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw damaged(name);
        return qint64(stat.size);
    }

    // The entry's bytes, refused past `cap` bytes while they arrive.
    QByteArray read(const QString &name, qint64 cap, const QString &tooLarge) const {
        // The declared size is checked first, so an entry that admits to being too large is
        // refused before it is opened. It also bounds the reserve() below: no more than `cap`
        // bytes are set aside on the directory's word.
        const qint64 declared = declaredSize(name);
        if (declared < 0)
            throw ResearchBundleError(QStringLiteral("The bundle is incomplete: %1 is missing from it.").arg(name));
        if (declared > cap)
            throw ResearchBundleError(tooLarge);
        zip_file_t *file = zip_fopen_index(m_archive, zip_uint64_t(locate(name)), 0);
        if (!file)
            throw damaged(name);
        QByteArray data;
        data.reserve(qsizetype(declared));
        constexpr qint64 chunk = 256 * 1024;
        // Each round grows the buffer by one chunk, reads into the new part and shrinks the buffer
        // to what arrived. An entry of 600 KiB may come as 256, 256 and 88 KiB, and a read of 0
        // then ends the loop. The cap is tested after each read, so the buffer never runs more
        // than one chunk past it.
        for (;;) {
            const qsizetype at = data.size();
            data.resize(at + qsizetype(chunk));
            const zip_int64_t got = zip_fread(file, data.data() + at, zip_uint64_t(chunk));
            // The entry has to be closed by hand on each way out of the loop that throws; nothing
            // here closes it automatically.
            if (got < 0) {
                zip_fclose(file);
                throw damaged(name);
            }
            data.resize(at + qsizetype(got));
            if (data.size() > cap) {
                zip_fclose(file);
                throw ResearchBundleError(tooLarge);
            }
            if (got == 0)
                break;
        }
        // Closing comes first in the condition so that it happens whatever the size is; it is also
        // where libzip can still report an error for the entry. The second test catches an entry
        // that unpacks to fewer or more bytes than its directory promised, even when it stayed
        // under the cap.
        if (zip_fclose(file) != 0 || data.size() != declared)
            throw damaged(name);
        return data;
    }

    const QString &label() const { return m_label; }

private:
    zip_int64_t locate(const QString &name) const {
        // Exact, case-sensitive names: only the ones the format builds are asked for.
        return zip_name_locate(m_archive, name.toUtf8().constData(), 0);
    }
    // Builds the error but leaves throwing to the caller, which may have an open entry to close
    // first.
    ResearchBundleError damaged(const QString &name) const {
        return ResearchBundleError(QStringLiteral("%1 is damaged: its entry %2 cannot be read.").arg(m_label, name));
    }

    QString m_label;
    zip_t *m_archive = nullptr;
};

namespace {

using BundleArchive = OpenedBundle::Archive;

// A version member read as a whole number the way a lenient reader would:
// numbers (truncated), numeric text and booleans pass; anything else stops.
int versionOf(const OrderedJson &manifest, const char *key, int missing) {
    // An absent member and an explicit null both give `missing`, so the caller decides what an
    // unmarked bundle counts as: 0 for "format", 1 for "research_version".
    if (!manifest.contains(key) || manifest.at(key).is_null())
        return missing;
    const OrderedJson &value = manifest.at(key);
    // Out-of-range numbers are clamped and not wrapped, so a huge version still compares as newer
    // than the known one. Fractions are cut towards zero: 1.9 gives 1.
    if (value.is_number_integer())
        return int(std::clamp<qint64>(value.get<qint64>(), INT_MIN, INT_MAX));
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return int(std::clamp(value.get<double>(), double(INT_MIN), double(INT_MAX)));
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        bool ok = false;
        // Surrounding blanks are allowed, so " 2 " gives 2, while "2.0" or "two" fails toInt() and
        // falls through to the error.
        const int parsed = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
        if (ok)
            return parsed;
    }
    throw ResearchBundleError(
        QStringLiteral("The bundle's \u201c%1\u201d is not a whole number.").arg(QLatin1String(key)));
}

// Reads and checks the manifest in one go, for OpenedBundle and readManifest() alike. Code that
// receives its result may count on a JSON object whose two versions are readable and whose
// "items", if present and not null, is a list of objects no longer than MAX_ITEMS. The fields
// inside each item are not checked here.
OrderedJson parseManifest(const BundleArchive &archive, qint64 capBytes) {
    if (!archive.contains(ResearchBundle::MANIFEST_NAME))
        throw ResearchBundleError(
            QStringLiteral("%1 is not a research bundle: it has no research.json.").arg(archive.label()));
    const QByteArray bytes = archive.read(
        ResearchBundle::MANIFEST_NAME, capBytes,
        QStringLiteral("The bundle's research.json is larger than %1 MB, more than a research bundle may hold.")
            .arg(megabytes(capBytes)));
    OrderedJson manifest;
    try {
        manifest = OrderedJson::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &error) {
        // The parser's words are for the log; the author learns what to do.
        printStderr(QStringLiteral("Larkspan: reading research.json of %1: %2").arg(archive.label(), QString::fromUtf8(error.what())));
        throw ResearchBundleError(QStringLiteral("The bundle's list of items (research.json) is damaged and cannot be "
                                                 "read. Export the research again from the book it came from."));
    }
    if (!manifest.is_object())
        throw ResearchBundleError(QStringLiteral("The bundle's research.json does not hold a JSON object."));
    // The results are dropped; the calls are made for their exception. A version that is no number
    // refuses the bundle on opening, so the same calls in importBundle() cannot fail halfway
    // through.
    versionOf(manifest, "format", 0);
    versionOf(manifest, "research_version", 1);
    // No "items" member, or a null one, is accepted and means a bundle with nothing in it.
    if (manifest.contains("items") && !manifest.at("items").is_null()) {
        const OrderedJson &items = manifest.at("items");
        if (!items.is_array())
            throw ResearchBundleError(QStringLiteral("The bundle's \u201citems\u201d is not a list."));
        if (items.size() > std::size_t(ResearchBundle::MAX_ITEMS))
            throw ResearchBundleError(QStringLiteral("The bundle lists %1 items, more than the %2 a bundle may hold.")
                                          .arg(qulonglong(items.size()))
                                          .arg(ResearchBundle::MAX_ITEMS));
        // The number in the message is the place in the JSON list and counts from 0.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!items[i].is_object())
                throw ResearchBundleError(QStringLiteral("Entry %1 of the bundle is not an object.").arg(qulonglong(i)));
    }
    return manifest;
}

QString textMember(const OrderedJson &entry, const char *key) {
    return entry.contains(key) ? jsonString(entry.at(key)) : QString();
}

// Null, a missing member and a member of another type all come back as no value, while "" comes
// back as a present, empty text. Use textMember() where that difference does not matter.
std::optional<QString> optionalTextMember(const OrderedJson &entry, const char *key) {
    if (!entry.contains(key) || !entry.at(key).is_string())
        return std::nullopt;
    return QString::fromStdString(entry.at(key).get<std::string>());
}

// The size is shown with one decimal and the cap in whole megabytes: 27262976 bytes against a cap
// of 26214400 read as "26.0 MB, more than the 25 MB". A cap that is not a whole number of
// megabytes is rounded down in the text.
QString tooLargeText(const QString &name, qint64 size, qint64 capBytes, const QString &what) {
    return QStringLiteral("The bundle's %1 is %2 MB, more than the %3 MB a %4 may be.")
        .arg(name, megabytes(size))
        .arg(capBytes / (1024 * 1024))
        .arg(what);
}

// Undoes what export does to absent names: it writes them as "", and here "" becomes no value
// again.
std::optional<QString> nullableEmpty(const QString &text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Names the members and their order but does not drive the code: exportBundle() writes each one by
// hand and importBundle() reads them by hand, so a new field has to be added in all of these
// places.
const QStringList &ResearchBundle::itemFields() {
    static const QStringList fields{QStringLiteral("kind"),        QStringLiteral("title"),
                                    QStringLiteral("description"), QStringLiteral("body_md"),
                                    QStringLiteral("url"),         QStringLiteral("url_title"),
                                    QStringLiteral("url_description"), QStringLiteral("excerpt_text"),
                                    QStringLiteral("source_citation"), QStringLiteral("position")};
    return fields;
}

QString ResearchBundle::manifestText(const OrderedJson &manifest) { return jsonDumpsIndented(manifest, 2); }

// Climbs from the item to its top-level ancestor and puts each title in front of those already
// found, giving "Places / Harbour / Map" for an item "Map". The item's own title is the last part.
// A parent that is not among `rows` ends the climb, and the path starts below it.
QString ResearchBundle::folderPath(const QList<ResearchItem> &rows, const ResearchItem &item) {
    QHash<QString, const ResearchItem *> byId;
    for (const ResearchItem &row : rows)
        byId.insert(row.id, &row);
    QStringList titles;
    QSet<QString> seen;
    const ResearchItem *current = &item;
    while (current) {
        const QString id = current->id;
        // Parents that form a loop would keep the climb going for ever; the first id met twice
        // stops it.
        if (seen.contains(id))
            break;
        seen.insert(id);
        const QString title = current->title;
        titles.prepend(title.isEmpty() ? QStringLiteral("Untitled") : title);
        current = current->isTopLevel() ? nullptr : byId.value(current->parentId, nullptr);
    }
    return titles.join(QStringLiteral(" / "));
}

QString ResearchBundle::proposedFileName(const QString &base) {
    QString out;
    // By code point, so a character beyond the basic plane is one underscore.
    for (const char32_t code : base.toUcs4()) {
        const bool kept = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
                          (code >= '0' && code <= '9') || code == '.' || code == '_' || code == ' ' || code == '-';
        out += kept ? QChar(char16_t(code)) : QChar(u'_');
    }
    return out + BUNDLE_SUFFIX;
}

// Gathers items and attachments in memory and writes the file as its last act. An empty `rootId`
// exports the whole library, another one that item with everything below it. An id that is not in
// the library leaves nothing to walk, and the call returns with a note and no file. Cancelling
// throws ResearchBundleCancelled.
BundleReport ResearchBundle::exportBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                          const QString &rootId, const QString &manuscriptTitle,
                                          DocumentService *documents, const BundleProgress &progress) {
    BundleReport report;
    // Documents must come from the manuscript whose items are exported. The check exists only in
    // builds with assertions on, so callers have to keep the rule themselves.
    Q_ASSERT(!documents || documents->manuscriptId() == research.manuscriptId());
    const QList<ResearchItem> all = research.listAllForManuscript();
    QHash<QString, QList<ResearchItem>> byParent;
    QHash<QString, ResearchItem> byId;
    for (const ResearchItem &row : all) {
        byParent[row.parentId] << row;
        byId.insert(row.id, row);
    }
    // Siblings are ordered by position, then by title. Items equal in both keep the order in which
    // the library listed them, since the sort is stable.
    for (auto &group : byParent)
        std::stable_sort(group.begin(), group.end(), [](const ResearchItem &a, const ResearchItem &b) {
            const qint64 pa = a.position;
            const qint64 pb = b.position;
            if (pa != pb)
                return pa < pb;
            return a.title.compare(b.title) < 0;
        });
    QList<ResearchItem> walked;
    QSet<QString> visited;
    // Adds an item before its children, so a parent's place in `walked` is lower than that of the
    // items below it. Import relies on this, because it can hang an item only under one it has
    // already created. `visited` lets each item in once and ends the recursion if parents form a
    // loop.
    std::function<void(const ResearchItem &)> walk = [&](const ResearchItem &item) {
        const QString id = item.id;
        if (visited.contains(id))
            return;
        visited.insert(id);
        walked << item;
        for (const ResearchItem &child : byParent.value(id))
            walk(child);
    };
    QString rootTitle;
    if (rootId.isEmpty()) {
        for (const ResearchItem &top : byParent.value(QString()))
            walk(top);
    } else if (byId.contains(rootId)) {
        rootTitle = byId.value(rootId).title;
        walk(byId.value(rootId));
    }
    if (walked.isEmpty()) {
        report.notes << QStringLiteral("There is nothing to export.");
        return report;
    }
    // An item's place in `walked` is its "ref" in the manifest. Library ids are not written; the
    // refs alone tie children to parents.
    QHash<QString, int> refOf;
    for (int i = 0; i < walked.size(); ++i)
        refOf.insert(walked[i].id, i);

    ZipWriter zip;
    // `blobs` keeps the order in which attachments were first met, which is their order in the
    // archive; `blobPaths` answers whether one is already there.
    QList<std::pair<QString, QByteArray>> blobs;
    QSet<QString> blobPaths;
    OrderedJson entries = OrderedJson::array();
    for (int i = 0; i < walked.size(); ++i) {
        // The total is one more than the number of items, the extra step standing for the manifest
        // and the writing. With 3 items the calls report 0, 1 and 2 of 4 here and 3 of 4 before
        // the archive is put together.
        if (progress && !progress(i, walked.size() + 1))
            throw ResearchBundleCancelled();
        const ResearchItem &item = walked[i];
        // Members in the order itemFields() names them.
        OrderedJson entry = OrderedJson::object();
        entry["kind"] = toStd(item.kind);
        entry["title"] = toStd(item.title);
        entry["description"] = jsonOf(item.description);
        entry["body_md"] = jsonOf(item.bodyMd);
        entry["url"] = jsonOf(item.url);
        entry["url_title"] = jsonOf(item.urlTitle);
        entry["url_description"] = jsonOf(item.urlDescription);
        entry["excerpt_text"] = jsonOf(item.excerptText);
        entry["source_citation"] = jsonOf(item.sourceCitation);
        // Written for the record: importBundle() does not read it and creates the items in the
        // order of the list, which already follows the positions.
        entry["position"] = item.position;
        entry["ref"] = i;
        const QString id = item.id;
        // The chosen root gets a null parent even if it sits in a folder of its library, since
        // that folder stays behind. On import a null parent means the place the caller picked.
        if (id != rootId && !item.isTopLevel() && refOf.contains(item.parentId))
            entry["parent"] = refOf.value(item.parentId);
        else
            entry["parent"] = nullptr;
        if (item.kind == RESEARCH_KIND_FOLDER)
            ++report.folders;
        const QString title = item.title;
        const QString missingNote = QStringLiteral("%1 points at something that is no longer in the library, so it "
                                                   "travels without it.")
                                        .arg(quoted(title.isEmpty() ? QStringLiteral("Untitled") : title));
        // Files the bytes under their digest and returns it. Two items with the same picture share
        // one entry and count once in the report, yet both get the digest. The folder is part of
        // the key, so equal bytes used as a picture and as a document are kept once in each
        // folder.
        auto addBlob = [&](const QString &folder, const QByteArray &bytes, int &counter) {
            const QString digest = sha256Hex(bytes);
            const QString blobPath = folder + QLatin1Char('/') + digest;
            if (!blobPaths.contains(blobPath)) {
                blobPaths.insert(blobPath);
                blobs.append({blobPath, bytes});
                ++counter;
            }
            return digest;
        };
        if (const std::optional<QString> &imageId = item.imageId) {
            std::optional<ImageRecord> image;
            if (images) {
                // A lookup that throws is logged and then handled like a picture that was not
                // found, so one bad record does not stop the export.
                try {
                    image = images->getImage(*imageId);
                } catch (const std::exception &error) {
                    printStderr(QStringLiteral("ResearchBundle::exportBundle: picture lookup failed: ") +
                                errorText(error));
                }
            }
            // No picture service, a failed lookup, no record and a record without bytes all end
            // here: the item is exported without "image_id" and a note is added.
            if (!image || image->data.isEmpty()) {
                report.notes << missingNote;
            } else {
                OrderedJson attached = OrderedJson::object();
                attached["sha256"] = toStd(addBlob(QStringLiteral("images"), image->data, report.images));
                attached["name"] = toStd(image->name.value_or(QString()));
                attached["mime_type"] = toStd(image->mimeType.isEmpty() ? QStringLiteral("image/png") : image->mimeType);
                attached["original_name"] = toStd(image->originalName.value_or(QString()));
                entry["image_id"] = attached;
            }
        }
        if (const std::optional<QString> &documentId = item.documentId) {
            std::optional<DocumentRecord> document;
            if (documents) {
                // Follows the same rule as the picture above: a failure costs the item its
                // document and nothing more.
                try {
                    document = documents->getDocument(*documentId);
                } catch (const std::exception &error) {
                    printStderr(QStringLiteral("ResearchBundle::exportBundle: document lookup failed: ") +
                                errorText(error));
                }
            }
            if (!document || document->data.isEmpty()) {
                report.notes << missingNote;
            } else {
                OrderedJson attached = OrderedJson::object();
                attached["sha256"] = toStd(addBlob(QStringLiteral("documents"), document->data, report.documents));
                attached["mime_type"] = toStd(document->mimeType.isEmpty()
                                                  ? QStringLiteral("application/octet-stream")
                                                  : document->mimeType);
                attached["original_name"] = toStd(document->originalName.value_or(QString()));
                entry["document_id"] = attached;
            }
        }
        // The tags are put on the entry before the bindings are counted, so a failure in the
        // second call leaves them in place. Bindings are only counted, for the note at the end,
        // and never written.
        try {
            const QStringList tags = research.getTags(id);
            if (!tags.isEmpty()) {
                OrderedJson list = OrderedJson::array();
                for (const QString &tag : tags)
                    list.push_back(toStd(tag));
                entry["tags"] = list;
            }
            report.bindingsDropped += int(research.getDirectBindings(id).size());
        } catch (const std::exception &error) {
            // Tags and bindings are extras: the item still travels.
            printStderr(QStringLiteral("ResearchBundle::exportBundle: tags or bindings of %1 unreadable: %2")
                            .arg(id, errorText(error)));
        }
        entries.push_back(entry);
    }
    report.items = int(walked.size());

    OrderedJson manifest = OrderedJson::object();
    manifest["format"] = FORMAT_VERSION;
    manifest["research_version"] = RESEARCH_VERSION;
    manifest["exported_at"] = toStd(isoNowUtcMicros());
    manifest["source_title"] = toStd(manuscriptTitle);
    manifest["root_title"] = toStd(rootTitle);
    manifest["items"] = entries;
    // The last chance to cancel. `path` is not touched before writeStreamed(), so stopping here or
    // earlier writes nothing to it.
    if (progress && !progress(walked.size(), walked.size() + 1))
        throw ResearchBundleCancelled();
    // The manifest goes in ahead of the attachments it refers to.
    zip.add(MANIFEST_NAME, manifestText(manifest).toUtf8());
    for (const auto &[blobPath, bytes] : blobs)
        zip.add(blobPath, bytes, true);
    // Streamed to the file: the blobs are in memory already, once is enough.
    zip.writeStreamed(path);
    if (report.bindingsDropped > 0)
        report.notes << QStringLiteral("%1 link(s) to chapters or scenes were left behind: they point at this book's "
                                       "structure, which the other book does not share.")
                            .arg(report.bindingsDropped);
    return report;
}

// The manifest is read out of the archive, so m_archive has to be constructed before m_manifest.
// Members are built in the order the class declares them, whatever the order of this list, so keep
// that in mind when moving them. A file that is no bundle makes the constructor throw.
OpenedBundle::OpenedBundle(const QString &path, const BundleLimits &limits)
    : m_path(path), m_limits(limits), m_archive(std::make_unique<Archive>(path)),
      m_manifest(parseManifest(*m_archive, limits.manifestCapBytes)) {}

// Defined here because Archive is a complete type only in this source file, and the unique_ptr
// needs that to delete it.
OpenedBundle::~OpenedBundle() = default;

int OpenedBundle::itemCount() const {
    return m_manifest.contains("items") && m_manifest.at("items").is_array() ? int(m_manifest.at("items").size()) : 0;
}

// A missing, empty or non-text title gives a phrase that still fits into a sentence.
QString OpenedBundle::sourceTitle() const {
    QString source;
    if (m_manifest.contains("source_title") && m_manifest.at("source_title").is_string())
        source = jsonString(m_manifest.at("source_title"));
    return source.isEmpty() ? QStringLiteral("another manuscript") : source;
}

// Opens the archive just for this call and applies the default limits. Use an OpenedBundle when
// the import is to follow, so that the file is opened and parsed once.
OrderedJson ResearchBundle::readManifest(const QString &path) {
    const BundleArchive archive(path);
    return parseManifest(archive, BundleLimits().manifestCapBytes);
}

// Opens the bundle with the default limits and runs the import below without progress, which means
// it cannot be cancelled.
BundleReport ResearchBundle::importBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                          const QString &parentId, DocumentService *documents) {
    const OpenedBundle bundle(path);
    return importBundle(bundle, research, images, parentId, documents);
}

namespace {

// One picture or document of the archive, however many entries name it:
// unpacked and checked once, stored once.
struct Blob {
    bool isImage = false;
    // Also the key under which blobFor() finds a blob again.
    QString name; // images/{sha256} or documents/{sha256}
    QString digest;
    QByteArray bytes;
    // Why it cannot be brought in, for the note; empty when it can.
    QString refusal;
    // Set when the digest has the wrong form or the archive has no such entry. It is kept apart
    // from `refusal` because its note is worded differently and needs no reason.
    bool missing = false;
    // What the store gave back.
    QString storedId;
    bool reused = false;
    // Set at the first attempt to attach the blob, before the outcome is known, so further entries
    // naming a failed one add no second note.
    bool noted = false;
};

} // namespace

// Works in three steps: list the attachments, unpack and check them, then store everything in one
// transaction. The first two leave the database unwritten, so a bundle refused as a whole is
// refused before that. Without `images` or `documents` the attachments of that sort are passed
// over without a note. A negative `imageCapBytes` asks the image service for its cap; 0 is a real
// cap.
BundleReport ResearchBundle::importBundle(const OpenedBundle &bundle, ResearchLibraryService &research,
                                          ImageService *images, const QString &parentId,
                                          DocumentService *documents, const BundleProgress &progress,
                                          qint64 imageCapBytes) {
    const QString &manuscriptId = research.manuscriptId();
    Q_ASSERT(!documents || documents->manuscriptId() == manuscriptId);
    const BundleArchive &archive = bundle.archive();
    const OrderedJson &manifest = bundle.manifest();
    // The conditional yields a temporary copy of the list, which this reference keeps alive to the
    // end of the function.
    const OrderedJson &entries =
        manifest.contains("items") && manifest.at("items").is_array() ? manifest.at("items") : OrderedJson::array();
    const qint64 imageCap = !images ? 0
                            : imageCapBytes >= 0
                                ? imageCapBytes
                                : images->resolveCaps(manuscriptId).value(CAP_KEY_HARD) * BYTES_PER_MB;
    // Asks the caller whether to go on and turns a "no" into ResearchBundleCancelled, which leaves
    // whatever step is running.
    auto stillWanted = [&](qint64 done, qint64 total) {
        if (progress && !progress(done, total))
            throw ResearchBundleCancelled();
    };

    // Everything that refuses the bundle whole is checked before anything
    // is unpacked; each distinct attachment is listed once, in the order the
    // entries first name it.
    QList<Blob> blobs;
    QHash<QString, int> blobByName;
    // Per entry: the picture's and the document's index in `blobs`, or -1.
    QList<std::pair<int, int>> attachmentsOf;
    attachmentsOf.reserve(qsizetype(entries.size()));
    // Returns the index of the blob an entry names, adding it on first sight, or -1 when the entry
    // has no object with a "sha256" under `key`. Three entries with the same picture thus share
    // one index.
    auto blobFor = [&](const OrderedJson &entry, const char *key, bool isImage) {
        if (!entry.contains(key) || !entry.at(key).is_object() || !entry.at(key).contains("sha256"))
            return -1;
        const QString digest = jsonString(entry.at(key).at("sha256"));
        const QString name = (isImage ? QStringLiteral("images/") : QStringLiteral("documents/")) + digest;
        // Looking the name up first means the archive's directory is asked once per distinct
        // attachment.
        if (const auto found = blobByName.constFind(name); found != blobByName.constEnd())
            return found.value();
        Blob blob;
        blob.isImage = isImage;
        blob.name = name;
        blob.digest = digest;
        // A name that is no digest names no entry the format builds.
        blob.missing = !isDigest(digest) || archive.declaredSize(name) < 0;
        blobs << blob;
        blobByName.insert(name, int(blobs.size() - 1));
        return int(blobs.size() - 1);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const OrderedJson &entry = entries[i];
        const QString kind = textMember(entry, "kind");
        // An unknown kind stops the whole import here, before the costly unpacking. An empty or
        // absent one passes and becomes a note item when the entry is created.
        if (!kind.isEmpty() && !ResearchLibraryService::allKinds().contains(kind))
            throw ResearchLibraryError(QStringLiteral("Unknown research item kind: '%1'").arg(kind));
        // Appended once per entry, so attachmentsOf[i] belongs to entries[i] in the second pass.
        attachmentsOf.append({images ? blobFor(entry, "image_id", true) : -1,
                              documents ? blobFor(entry, "document_id", false) : -1});
        // Asked at entries 0, 1024, 2048 and so on. Reporting 0 of 1 leaves the progress at its
        // start, since nothing has been unpacked yet.
        if (i % 1024 == 0)
            stillWanted(0, 1);
    }

    // The bytes every distinct attachment unpacks to, against one budget
    // for the whole archive: the directory's sizes first, then each read
    // stops at what is left of it.
    qint64 declaredTotal = 0;
    for (Blob &blob : blobs) {
        if (blob.missing)
            continue;
        const qint64 cap = blob.isImage ? imageCap : DOCUMENT_HARD_CAP_BYTES;
        const qint64 size = archive.declaredSize(blob.name);
        // Too large for its own cap: only this attachment is lost, and its size is left out of the
        // total because it will not be unpacked.
        if (size > cap) {
            blob.refusal = tooLargeText(blob.name, size, cap, blob.isImage ? QStringLiteral("picture")
                                                                          : QStringLiteral("document"));
            continue;
        }
        declaredTotal += size;
    }
    const QString overBudget =
        QStringLiteral("The bundle's pictures and documents come to more than %1 MB once unpacked, more than a "
                       "research bundle may hold.")
            .arg(bundle.limits().inflatedBudgetBytes / (1024 * 1024));
    if (declaredTotal > bundle.limits().inflatedBudgetBytes)
        throw ResearchBundleError(overBudget);
    qint64 unpacked = 0;
    for (Blob &blob : blobs) {
        if (blob.missing || !blob.refusal.isEmpty())
            continue;
        const qint64 cap = blob.isImage ? imageCap : DOCUMENT_HARD_CAP_BYTES;
        // Each read is held to the smaller of two limits. With a budget of 100 MB, 95 MB used and
        // a cap of 25 MB, `left` is 5 MB and running past it refuses the bundle. With 40 MB used,
        // the cap of 25 MB applies and exceeding it costs only this attachment.
        const qint64 left = bundle.limits().inflatedBudgetBytes - unpacked;
        const QString what = blob.isImage ? QStringLiteral("picture") : QStringLiteral("document");
        try {
            // How far an entry past its cap would have gone is unknown, so the message is given
            // cap + 1, the least it can be.
            blob.bytes = left < cap ? archive.read(blob.name, left, overBudget)
                                    : archive.read(blob.name, cap, tooLargeText(blob.name, cap + 1, cap, what));
        } catch (const ResearchBundleError &error) {
            // The budget is the whole archive's; one entry that lies about
            // its size or is damaged only loses its own attachment.
            if (left < cap && error.message() == overBudget)
                throw;
            unpacked += std::min(left, cap); // what reading it may have unpacked
            blob.refusal = error.message();
            continue;
        }
        unpacked += blob.bytes.size();
        // The name promises the content; one that breaks it is not trusted.
        if (sha256Hex(blob.bytes) != blob.digest) {
            blob.bytes.clear();
            blob.refusal = QStringLiteral("The bundle's %1 is damaged: its content does not match its name.")
                               .arg(blob.name);
        }
        // Unpacking fills the first half of a scale of 1000: 30 MB out of 120 MB reports 125. The
        // max() avoids dividing by zero when the declared sizes add up to nothing.
        stillWanted(unpacked * 500 / std::max<qint64>(1, declaredTotal), 1000);
    }

    BundleReport report;
    // A newer format or research model adds a note and does not refuse the bundle; what this code
    // does not look for is passed over.
    if (versionOf(manifest, "format", 0) > FORMAT_VERSION)
        report.notes << QStringLiteral("This bundle was written by a newer version of Larkspan. What it understands "
                                       "may be more than this one does.");
    const int model = versionOf(manifest, "research_version", 1);
    if (model > RESEARCH_VERSION)
        report.notes << QStringLiteral("These notes were written against research model %1; this version of Larkspan "
                                       "understands 1. Anything newer than it knows about has been left out, so check "
                                       "what arrived before relying on it.")
                            .arg(model);

    DBHandler &db = research.dbHandler();
    // Attachments and items are stored inside one transaction. A cancellation or a library error
    // leaves the lambda as an exception and not by a normal return.
    db.transaction([&] {
        // The picture ids from before the import. insertImage() may answer with one of them, and
        // that picture is then counted as reused and not as new.
        QSet<QString> knownImages;
        if (images)
            for (const auto &row : db.execute(QStringLiteral("SELECT id FROM images")).rows())
                knownImages.insert(row.value(0).toString());
        // Each distinct attachment is stored once and its refusal noted once.
        auto attach = [&](int index, const OrderedJson &attached) -> std::optional<QString> {
            if (index < 0)
                return std::nullopt;
            Blob &blob = blobs[index];
            // Tested before `noted`, which is set for stored blobs as well; the other way round, a
            // second entry would lose its attachment.
            if (!blob.storedId.isEmpty())
                return blob.storedId;
            if (blob.noted)
                return std::nullopt;
            blob.noted = true;
            if (blob.missing) {
                report.notes << (blob.isImage
                                     ? QStringLiteral("A picture referred to by the bundle was missing from it.")
                                     : QStringLiteral("A document referred to by the bundle was missing from it."));
                return std::nullopt;
            }
            const QString prefix = blob.isImage ? QStringLiteral("A picture could not be brought in: %1")
                                                : QStringLiteral("A document could not be brought in: %1");
            if (!blob.refusal.isEmpty()) {
                report.notes << prefix.arg(blob.refusal);
                return std::nullopt;
            }
            try {
                if (blob.isImage) {
                    const ImageRecord stored =
                        images->insertImage(manuscriptId, blob.bytes, nullableEmpty(textMember(attached, "original_name")),
                                            nullableEmpty(textMember(attached, "name")));
                    ++(knownImages.contains(stored.id) ? report.reusedImages : report.images);
                    blob.storedId = stored.id;
                } else {
                    const DocumentRecord stored = documents->insertDocument(
                        blob.bytes, nullableEmpty(textMember(attached, "mime_type")),
                        nullableEmpty(textMember(attached, "original_name")));
                    ++report.documents;
                    blob.storedId = stored.id;
                }
            } catch (const ImageServiceError &error) {
                report.notes << prefix.arg(error.message());
            } catch (const DocumentServiceError &error) {
                report.notes << prefix.arg(error.message());
            }
            blob.bytes = QByteArray(); // stored: the memory goes back
            return blob.storedId.isEmpty() ? std::nullopt : std::optional<QString>(blob.storedId);
        };
        // Maps the refs of the manifest to the ids created here. It is filled as items are
        // created, so a parent can be found only if it came earlier in the list, as export
        // arranges.
        QHash<qint64, QString> createdByRef;
        const qint64 total = qint64(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const OrderedJson &entry = entries[i];
            // With no parent, or a null one, the entry goes where the caller asked; otherwise its
            // ref is looked up among the items already created.
            QString parent = parentId;
            if (entry.contains("parent") && !entry.at("parent").is_null()) {
                const OrderedJson &ref = entry.at("parent");
                parent = ref.is_number_integer() ? createdByRef.value(ref.get<qint64>()) : QString();
            }
            ResearchItemFields fields;
            const auto [imageIndex, documentIndex] = attachmentsOf[qsizetype(i)];
            // An index of 0 or more means blobFor() found an object under this key, so at() cannot
            // fail here.
            if (imageIndex >= 0)
                fields.imageId = attach(imageIndex, entry.at("image_id"));
            if (documentIndex >= 0)
                fields.documentId = attach(documentIndex, entry.at("document_id"));
            fields.description = optionalTextMember(entry, "description");
            fields.bodyMd = optionalTextMember(entry, "body_md");
            fields.url = optionalTextMember(entry, "url");
            fields.urlTitle = optionalTextMember(entry, "url_title");
            fields.urlDescription = optionalTextMember(entry, "url_description");
            fields.excerptText = optionalTextMember(entry, "excerpt_text");
            fields.sourceCitation = optionalTextMember(entry, "source_citation");
            QString kind = textMember(entry, "kind");
            if (kind.isEmpty())
                kind = RESEARCH_KIND_NOTE;
            const QString id = research.importItem(parent, kind, textMember(entry, "title"), fields);
            // An entry without a whole-number "ref" is still created, but no other entry can name
            // it as parent.
            if (entry.contains("ref") && entry.at("ref").is_number_integer())
                createdByRef.insert(entry.at("ref").get<qint64>(), id);
            ++report.items;
            if (kind == RESEARCH_KIND_FOLDER)
                ++report.folders;
            // Members of the list that are not text are skipped. Without a "tags" list setTags()
            // is not called at all.
            if (entry.contains("tags") && entry.at("tags").is_array()) {
                QStringList tags;
                for (const auto &tag : entry.at("tags"))
                    if (tag.is_string())
                        tags << QString::fromStdString(tag.get<std::string>());
                research.setTags(id, tags);
            }
            // Creating items fills the second half of the scale: entry 256 of 1024 reports 500 +
            // 125 = 625.
            if (i % 256 == 0)
                stillWanted(500 + qint64(i) * 500 / std::max<qint64>(1, total), 1000);
        }
        // Still inside the transaction, so the caller can say no even after the last item has been
        // created.
        stillWanted(1000, 1000);
    });
    return report;
}

} // namespace larkspan
