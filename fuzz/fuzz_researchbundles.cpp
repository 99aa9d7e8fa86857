// Feeds arbitrary bytes as a research bundle: an input that starts like a
// zip is the whole archive, anything else is its manifest beside a picture
// and a document stored under their digests, so mutations reach the item
// walk. The bundle is opened (the manifest read under its cap) and imported
// into a scratch manuscript. Beyond not crashing: after every input the
// library is either unchanged or holds exactly the items the import
// reports, each under a parent of the library, and every refusal says why.
#include "fuzzsupport.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchbundle.h"
#include "services/research/researcherrors.h"
#include "services/research/researchlibraryservice.h"
#include "utils/errors.h"
#include "utils/sha256.h"
#include "utils/zipwriter.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <cstdio>

namespace {

const QByteArray &picture() {
    // A 1x1 PNG.
    static const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    return png;
}

const QByteArray &document() {
    static const QByteArray text("Notes on the harbour.\n");
    return text;
}

QByteArray bundleAround(const QByteArray &manifest) {
    larkspan::ZipWriter zip;
    zip.setCompressionLevel(1);
    zip.add(larkspan::ResearchBundle::MANIFEST_NAME, manifest);
    zip.add(QStringLiteral("images/") + larkspan::sha256Hex(picture()), picture(), true);
    zip.add(QStringLiteral("documents/") + larkspan::sha256Hex(document()), document(), true);
    return zip.toBytes();
}

struct Library {
    larkspan::ResearchLibraryService research;
    larkspan::ImageService images;
    larkspan::DocumentService documents;
    Library(larkspan::DBHandler &db, const QString &manuscriptId)
        : research(db, manuscriptId), images(db), documents(db, manuscriptId) {}
};

// FUZZ_VERBOSE=1 prints what became of each input, for looking at seeds.
bool verbose() {
    static const bool on = qEnvironmentVariableIsSet("FUZZ_VERBOSE");
    return on;
}

void saysWhy(const std::exception &error) {
    if (verbose())
        fprintf(stderr, "refused: %s\n", error.what());
    if (QString::fromUtf8(error.what()).trimmed().isEmpty())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    larkspan::fuzz::Book &book = larkspan::fuzz::sharedBook();
    static Library library(book.db, book.id);
    const QString scratch = larkspan::fuzz::emptiedScratchFolder(QStringLiteral("bundles"));
    const QString path = QDir(scratch).filePath(QStringLiteral("input.lkresearch"));
    const QByteArray input = larkspan::fuzz::bytesOf(data, size);
    const QByteArray archive = input.startsWith("PK") ? QByteArray(input) : bundleAround(input);
    larkspan::fuzz::writeInput(path, reinterpret_cast<const uint8_t *>(archive.constData()), size_t(archive.size()));

    const QList<larkspan::ResearchItem> before = library.research.listAllForManuscript();
    // Small limits, so an input that claims much is stopped early.
    larkspan::BundleLimits limits;
    limits.manifestCapBytes = 256 * 1024;
    limits.inflatedBudgetBytes = 4 * 1024 * 1024;
    larkspan::BundleReport report;
    bool imported = false;
    try {
        const larkspan::OpenedBundle bundle(path, limits);
        (void)bundle.itemCount();
        (void)bundle.sourceTitle();
        report = larkspan::ResearchBundle::importBundle(bundle, library.research, &library.images, QString(),
                                                        &library.documents);
        imported = true;
        if (verbose())
            fprintf(stderr, "imported %d item(s), %d note(s)\n", report.items, int(report.notes.size()));
    } catch (const larkspan::ResearchBundleError &error) {
        saysWhy(error);
    } catch (const larkspan::LarkspanError &error) {
        saysWhy(error);
    }

    const QList<larkspan::ResearchItem> after = library.research.listAllForManuscript();
    const qsizetype added = after.size() - before.size();
    if (!imported && added != 0)
        __builtin_trap();
    if (imported && added != report.items)
        __builtin_trap();
    // Every item hangs under the library's top level: its parents exist and
    // the walk up ends, so no imported item is lost in a loop.
    QHash<QString, QString> parentOf;
    for (const larkspan::ResearchItem &row : after)
        parentOf.insert(row.id, row.parentId);
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it) {
        QString step = it.value();
        for (qsizetype depth = 0; !step.isEmpty(); ++depth) {
            if (!parentOf.contains(step) || depth > parentOf.size())
                __builtin_trap();
            step = parentOf.value(step);
        }
    }

    // Keep the library small for the next input.
    if (added > 0) {
        QSet<QString> old;
        for (const larkspan::ResearchItem &row : before)
            old.insert(row.id);
        for (const larkspan::ResearchItem &row : after) {
            const QString &id = row.id;
            if (old.contains(id))
                continue;
            try {
                library.research.deleteItem(id);
            } catch (const larkspan::NotFound &) {
                // Gone with its folder already.
            }
        }
    }
    return 0;
}
