#pragma once

#include "utils/jsontext.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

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
    // the memory: the manifest's inflated size and its number of entries.
    static constexpr qint64 MANIFEST_CAP_BYTES = 64ll * 1024 * 1024;
    static constexpr int MAX_ITEMS = 100000;

    static const QStringList &itemFields();

    // Raises when the library cannot be read or the archive not written.
    static BundleReport exportBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                     const QString &manuscriptId, const QString &rootId = {},
                                     const QString &manuscriptTitle = {}, DocumentService *documents = nullptr);
    // The manifest object; raises ResearchBundleError with a sentence for
    // the author when the file is not a bundle.
    static OrderedJson readManifest(const QString &path);
    // Checks the whole bundle first, then brings it in inside one
    // transaction: a bundle that is refused adds nothing.
    static BundleReport importBundle(const QString &path, ResearchLibraryService &research, ImageService *images,
                                     const QString &manuscriptId, const QString &parentId = {},
                                     DocumentService *documents = nullptr);

    // The manifest text as written: ASCII, two-blank indent.
    static QString manifestText(const OrderedJson &manifest);
    // A folder's path as the pickers show it ("Publication / Print / Covers").
    static QString folderPath(const QList<QVariantMap> &rows, const QVariantMap &item);
    // The proposed file name for a folder path or "{title} research".
    static QString proposedFileName(const QString &base);
};

} // namespace larkspan
