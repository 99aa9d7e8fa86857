#pragma once

#include "utils/jsontext.h"

#include "services/research/researcherrors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include "services/research/researchrecords.h"
#include <functional>
#include <memory>

namespace larkspan {

class DocumentService;
class ImageService;
class ResearchLibraryService;

// What an export wrote or an import brought in.
struct BundleReport {
    int items = 0;
    int folders = 0;
    int images = 0;
    int documents = 0;
    int bindingsDropped = 0;
    int reusedImages = 0;
    QStringList notes;
};

// How far a long export or import got; answering false stops it (the import
// then rolls back, the export writes nothing).
using BundleProgress = std::function<bool(qint64 done, qint64 total)>;

// The author pressed Cancel: nothing was changed or written.
class ResearchBundleCancelled : public ResearchBundleError {
public:
    ResearchBundleCancelled() : ResearchBundleError(QStringLiteral("The research bundle work was cancelled.")) {}
};

// What an import may unpack: the manifest, and every picture and document
// of the archive together, each distinct one counted once.
struct BundleLimits {
    qint64 manifestCapBytes = 8ll * 1024 * 1024;
    qint64 inflatedBudgetBytes = 512ll * 1024 * 1024;
};

// A bundle opened for import: its archive, and its manifest read and
// checked once, for the question before the import and for the import.
class OpenedBundle {
public:
    // Raises ResearchBundleError with a sentence for the author when the
    // file is not a bundle.
    explicit OpenedBundle(const QString &path, const BundleLimits &limits = {});
    ~OpenedBundle();
    OpenedBundle(const OpenedBundle &) = delete;
    OpenedBundle &operator=(const OpenedBundle &) = delete;

    const OrderedJson &manifest() const { return m_manifest; }
    const QString &path() const { return m_path; }
    const BundleLimits &limits() const { return m_limits; }
    int itemCount() const;
    // The manifest's source_title, or "another manuscript".
    QString sourceTitle() const;

    class Archive;
    Archive &archive() const { return *m_archive; }

private:
    QString m_path;
    BundleLimits m_limits;
    std::unique_ptr<Archive> m_archive;
    OrderedJson m_manifest;
};

// A research library, or one folder of it, as a zip archive: the manifest
// "research.json" (deflated, first) and each picture and document once,
// stored uncompressed under images/{sha256} and documents/{sha256}.
// Bindings stay behind (their ids mean nothing in another book); tags go.
class ResearchBundle {
public:
    static inline const QString BUNDLE_SUFFIX = QStringLiteral(".lkresearch");
    static inline const QString MANIFEST_NAME = QStringLiteral("research.json");
    static constexpr int FORMAT_VERSION = 1;
    static constexpr int RESEARCH_VERSION = 1;
    // Limits on what an import reads, so a crafted archive cannot exhaust
    // the memory: the manifest's number of entries (its size and the bytes
    // unpacked are in BundleLimits).
    static constexpr int MAX_ITEMS = 100000;

    static const QStringList &itemFields();

    // The library's own manuscript is the one written out or brought into;
    // `documents` belongs to the same one.
    // Raises when the library cannot be read or the archive not written.
    static BundleReport exportBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                     const QString &rootId = {},
                                     const QString &manuscriptTitle = {}, DocumentService *documents = nullptr,
                                     const BundleProgress &progress = {});
    // The manifest object; raises ResearchBundleError with a sentence for
    // the author when the file is not a bundle.
    static OrderedJson readManifest(const QString &path);
    // Checks the whole bundle and unpacks each distinct picture and document
    // once, then brings it in inside one transaction: an item whose
    // attachment is missing or refused arrives without it and a note says
    // so; a bundle refused whole, or a cancelled import, adds nothing.
    static BundleReport importBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                     const QString &parentId = {},
                                     DocumentService *documents = nullptr);
    static BundleReport importBundle(const OpenedBundle &bundle, ResearchLibraryService &research,
                                     ImageService *images, const QString &parentId,
                                     DocumentService *documents, const BundleProgress &progress = {},
                                     qint64 imageCapBytes = -1);

    // The manifest text as written: ASCII, two-blank indent.
    static QString manifestText(const OrderedJson &manifest);
    // A folder's path as the pickers show it ("Publication / Print / Covers").
    static QString folderPath(const QList<ResearchItem> &rows, const ResearchItem &item);
    // The proposed file name for a folder path or "{title} research".
    static QString proposedFileName(const QString &base);
};

} // namespace larkspan
