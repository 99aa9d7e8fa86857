// Research bundles of a large library: export and re-import of 500 items
// with 200 pictures of 1 to 4 MB and 50 documents, each against the zip
// tools doing the same archive work (zip -0 of the same blobs plus one
// deflated manifest; unzip of the bundle), and the research tree's rebuild
// over 5,000 items.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "gui/research/researchtreepanel.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchbundle.h"
#include "services/research/researchlibraryservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>

using namespace larkspan;

namespace {

// The mix adds up to ITEMS: 50 folders, 200 pictures, 50 documents, and notes for what is left,
// 500 - 300 = 200. Folders count as items too.
constexpr int ITEMS = 500;
constexpr int PICTURES = 200;
constexpr int DOCUMENTS = 50;
constexpr int FOLDERS = 50;
constexpr int TREE_ITEMS = 5000;

// Each draw from the generator gives 32 bits and fills one quint32. The buffer starts
// uninitialised because zeroing megabytes first would be wasted work.
QByteArray randomBytes(std::mt19937 &random, qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    for (qsizetype i = 0; i < size / 4; ++i)
        words[i] = random();
    return bytes;
}

// A real PNG followed by noise up to `size` bytes: the store reads its
// header, and the noise is as incompressible as a photograph.
QByteArray pictureOfSize(std::mt19937 &random, qsizetype size, int seed) {
    QImage image(8, 8, QImage::Format_RGB32);
    // The remainder keeps the hue within 0 to 359, the range fromHsv accepts.
    image.fill(QColor::fromHsv(seed % 360, 200, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The noise fills the gap between the encoded PNG and `size`, so `size` must not be below the
    // PNG's own length. Callers here ask for at least 1 MiB, far more than an 8 by 8 image takes.
    return png + randomBytes(random, size - png.size());
}

// Lowercase hex SHA-256, 64 characters. It names the loose blob files for zip, and in the
// hand-made bundle below it ties manifest entries to their blob.
QString sha(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Members initialise in declaration order and lean on it: the home comes before the handler, the
// handler before the services, the manuscript before the services that take its id, and the
// directory before the two paths inside it. Reordering them would use members not yet built.
struct Library {
    QString home = bench::useTemporaryHome();
    DBHandler handler{home};
    ManuscriptService manuscripts{handler, handler.defaultProjectDir};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler, 10, 2000);
    SettingsService settings{handler};
    ImageService images{handler, &settings};
    DocumentService documents{handler, manuscript.manuscriptId};
    ResearchLibraryService research{handler, manuscript.manuscriptId};
    QTemporaryDir dir;
    QString blobs = dir.filePath(QStringLiteral("blobs"));
    QString bundle = dir.filePath(QStringLiteral("library.lkresearch"));
    qint64 blobBytes = 0;
    // Median seconds of the two external tools, left by their benchmarks for the export and import
    // ones to divide by. Zero means that the tool has not finished a run, and the ratio is then
    // left out.
    double zipSeconds = 0;
    double unzipSeconds = 0;

    Library() {
        // A fixed seed repeats the same noise and sizes from run to run, so timings can be
        // compared. Both bounds are inclusive, which puts a picture between 1 and 4 MiB.
        std::mt19937 random(44);
        std::uniform_int_distribution<qsizetype> megabytes(1024 * 1024, 4 * 1024 * 1024);
        const QString id = manuscript.manuscriptId;
        QDir().mkpath(blobs + QStringLiteral("/images"));
        QDir().mkpath(blobs + QStringLiteral("/documents"));
        // Writes a second, loose copy of each blob handed to the store, so that zip archives the
        // same bytes as the export. The blob's hash is its file name, and blobBytes sums the
        // sizes.
        auto keep = [this](const QString &folder, const QByteArray &bytes) {
            QFile file(QStringLiteral("%1/%2/%3").arg(blobs, folder, sha(bytes)));
            if (file.open(QIODevice::WriteOnly))
                file.write(bytes);
            blobBytes += bytes.size();
        };
        // Folders 0 to 9 get an empty parent id; the other forty go under one of those ten. Folder
        // 23, for instance, goes into folder 3.
        QStringList folders;
        for (int i = 0; i < FOLDERS; ++i)
            folders << research.addFolder(i < 10 ? QString() : folders.at(i % 10), QStringLiteral("Folder %1").arg(i));
        for (int i = 0; i < PICTURES; ++i) {
            const QByteArray bytes = pictureOfSize(random, megabytes(random), i);
            const QString imageId = images.insertImage(id, bytes, QStringLiteral("p%1.png").arg(i)).id;
            research.addImage(folders.at(i % FOLDERS), QStringLiteral("Picture %1").arg(i), imageId);
            keep(QStringLiteral("images"), bytes);
        }
        for (int i = 0; i < DOCUMENTS; ++i) {
            const QByteArray bytes = QByteArray("%PDF-1.4\n") + randomBytes(random, 200 * 1024);
            const QString documentId = documents.insertDocument(bytes, std::nullopt, QStringLiteral("d%1.pdf").arg(i)).id;
            research.addDocument(folders.at(i % FOLDERS), QStringLiteral("Document %1").arg(i), documentId);
            keep(QStringLiteral("documents"), bytes);
        }
        // The count starts at 300, after the folders, pictures and documents, so the notes are
        // numbered 300 to 499. Each carries one shared tag and one of seven, t0 to t6.
        for (int i = FOLDERS + PICTURES + DOCUMENTS; i < ITEMS; ++i) {
            const QString note = research.addNote(folders.at(i % FOLDERS), QStringLiteral("Note %1").arg(i),
                                                  QStringLiteral("Gulls over the harbour, note %1.").arg(i));
            research.setTags(note, {QStringLiteral("harbour"), QStringLiteral("t%1").arg(i % 7)});
        }
        // The manifest the zip baseline deflates: the one the export writes.
        ResearchBundle::exportBundle(bundle, research, &images, {}, QStringLiteral("Bench"), &documents);
    }
};

// Built on the first call and shared by the benchmarks that follow. Callers fetch it before their
// loop, which keeps the long setup out of the timings. It is never deleted, so no destructor of
// its members runs at exit.
Library &library() {
    static Library *instance = new Library;
    return *instance;
}

void bmZipStoredBlobsAndManifest(benchmark::State &state) {
    Library &l = library();
    const QString out = l.dir.filePath(QStringLiteral("baseline.zip"));
    QFile manifest(l.dir.filePath(QStringLiteral("research.json")));
    if (manifest.open(QIODevice::WriteOnly))
        manifest.write(ResearchBundle::manifestText(ResearchBundle::readManifest(l.bundle)).toUtf8());
    // Closing flushes the buffered text to disk before zip, a separate process, reads the file.
    manifest.close();
    std::vector<double> runs;
    for (auto _ : state) {
        // zip adds to an archive that already exists, so each run has to start without one.
        QFile::remove(out);
        // The first call creates the archive with the deflated manifest; the second adds the blobs
        // to it uncompressed (-0). Their times are summed below as one baseline.
        const bench::Timed deflated =
            bench::timeProgram(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-j"), out, manifest.fileName()});
        const bench::Timed stored = bench::timeProgram(
            QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-r"), QStringLiteral("-j"),
                                    out, l.blobs + QStringLiteral("/images"), l.blobs + QStringLiteral("/documents")});
        if (!deflated.ok || !stored.ok) {
            // SkipWithError does not leave the loop by itself, hence the return. zipSeconds then
            // stays 0 and the export reports no ratio.
            state.SkipWithError("zip failed");
            return;
        }
        runs.push_back(deflated.wallSeconds + stored.wallSeconds);
        state.SetIterationTime(runs.back());
    }
    l.zipSeconds = bench::percentile(runs, 0.5);
    state.counters["blob_MB"] = double(l.blobBytes) / 1048576.0;
}
// Benchmarks run in the order they are registered, so this one has to stay above the export, which
// reads zipSeconds. Filtering it out drops the over_zip counter.
BENCHMARK(bmZipStoredBlobsAndManifest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void bmExportBundle(benchmark::State &state) {
    Library &l = library();
    // A file of its own, so that the bundle made by the constructor stays as it is for unzip and
    // import.
    const QString out = l.dir.filePath(QStringLiteral("export.lkresearch"));
    std::vector<double> runs;
    BundleReport report;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        report = ResearchBundle::exportBundle(out, l.research, &l.images, {},
                                              QStringLiteral("Bench"), &l.documents);
        runs.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(runs.back());
    }
    const double median = bench::percentile(runs, 0.5);
    state.counters["items"] = report.items;
    state.counters["pictures"] = report.images;
    state.counters["documents"] = report.documents;
    if (l.zipSeconds > 0)
        state.counters["over_zip"] = median / l.zipSeconds; // target: at most 1.5
}
BENCHMARK(bmExportBundle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void bmUnzipBundle(benchmark::State &state) {
    Library &l = library();
    const QString out = l.dir.filePath(QStringLiteral("unzipped"));
    std::vector<double> runs;
    for (auto _ : state) {
        // Each run unpacks into a directory that does not exist yet. The removal is not timed, as
        // only the program's own wall time is recorded.
        QDir(out).removeRecursively();
        const bench::Timed timed =
            bench::timeProgram(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), l.bundle,
                                                         QStringLiteral("-d"), out});
        if (!timed.ok) {
            state.SkipWithError("unzip failed");
            return;
        }
        runs.push_back(timed.wallSeconds);
        state.SetIterationTime(runs.back());
    }
    // Frees the disk space of the last unpacked copy, several hundred megabytes of blobs, before
    // the import runs.
    QDir(out).removeRecursively();
    l.unzipSeconds = bench::percentile(runs, 0.5);
}
BENCHMARK(bmUnzipBundle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Each run brings the bundle into a manuscript of its own, so nothing is reused.
void bmImportBundle(benchmark::State &state) {
    Library &l = library();
    std::vector<double> runs;
    BundleReport report;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = l.manuscripts.createManuscript(QStringLiteral("Import %1").arg(runs.size()),
                                                              QStringLiteral("Bench"));
        // These two services are bound to the new manuscript's id, while the image service is the
        // library's own.
        ResearchLibraryService research(l.handler, target);
        DocumentService documents(l.handler, target);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        report = ResearchBundle::importBundle(l.bundle, research, &l.images, {}, &documents);
        runs.push_back(double(timer.nsecsElapsed()) / 1e9);
        state.SetIterationTime(runs.back());
        state.PauseTiming();
        QFile::remove(*l.manuscripts.manuscriptPath);
        state.ResumeTiming();
    }
    // The library is shared, so its own manuscript is opened again after the throwaway ones for
    // the benchmarks that follow.
    l.manuscripts.openManuscriptById(l.manuscript.manuscriptId);
    const double median = bench::percentile(runs, 0.5);
    state.counters["items"] = report.items;
    state.counters["pictures"] = report.images;
    if (l.unzipSeconds > 0)
        state.counters["over_unzip"] = median / l.unzipSeconds; // target: at most 1.5
}
BENCHMARK(bmImportBundle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A hostile bundle of well under a megabyte: 50,000 entries that all name
// one document of 100 MB, deflated. Each distinct blob is unpacked and
// checked once, so this costs one document's unpacking and 50,000 rows.
void bmImportAmplifyingBundle(benchmark::State &state) {
    Library &l = library();
    const QString path = l.dir.filePath(QStringLiteral("amplifying.lkresearch"));
    // The blob is zeros up to exactly the cap, which deflate shrinks to very little. The header
    // replaces eight bytes with eight, so the length holds, and the digest has to be taken after
    // that.
    QByteArray blob(qsizetype(DOCUMENT_HARD_CAP_BYTES), '\0');
    blob.replace(0, 8, "%PDF-1.4");
    const QString digest = sha(blob);
    // The JSON is assembled by hand and closed by the "]}" added when it is zipped. Every entry
    // but the first begins with a comma: entry 0 is titled D0 and has none, entry 1 is ",{...}"
    // with D1.
    QByteArray manifest("{\"format\": 1, \"items\": [");
    constexpr int entries = 50000;
    for (int i = 0; i < entries; ++i)
        manifest += QStringLiteral(R"(%1{"kind": "document", "title": "D%2", "document_id": {"sha256": "%3"}})")
                        .arg(i ? QStringLiteral(",") : QString())
                        .arg(i)
                        .arg(digest)
                        .toUtf8();
    ZipWriter zip;
    zip.add(QStringLiteral("research.json"), manifest + "]}");
    zip.add(QStringLiteral("documents/") + digest, blob);
    zip.writeTo(path);
    BundleReport report;
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = l.manuscripts.createManuscript(QStringLiteral("Amplified"), QStringLiteral("Bench"));
        ResearchLibraryService research(l.handler, target);
        DocumentService documents(l.handler, target);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        report = ResearchBundle::importBundle(path, research, &l.images, {}, &documents);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        QFile::remove(*l.manuscripts.manuscriptPath);
        state.ResumeTiming();
    }
    l.manuscripts.openManuscriptById(l.manuscript.manuscriptId);
    state.counters["items"] = report.items;
    state.counters["documents"] = report.documents;
    state.counters["bundle_kb"] = double(QFileInfo(path).size()) / 1024.0; // target: import under 10 s
}
BENCHMARK(bmImportAmplifyingBundle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// 5,000 items in folders three levels deep, in a profile of their own.
struct TreeLibrary {
    // As in Library, declaration order matters: the panel is constructed from the prompts and the
    // research service above it.
    DBHandler handler{bench::useTemporaryHome()};
    bench::GeneratedManuscript manuscript = bench::generateLargeManuscript(handler, 4, 400);
    ResearchLibraryService research{handler, manuscript.manuscriptId};
    ScriptedUserPrompts prompts;
    ResearchTreePanel panel{prompts, &research};

    TreeLibrary() {
        const QString id = manuscript.manuscriptId;
        // One transaction spans all 5,000 additions, sparing a commit for each.
        handler.transaction([&] {
            QStringList folders;
            // Folders 0 to 19 are at the top, and each later one goes under (i - 20) / 20. Folders
            // 20 to 419 thus fall under 0 to 19, and 420 to 499 under 20 to 23, which makes the
            // third level.
            for (int i = 0; i < 500; ++i)
                folders << research.addFolder(i < 20 ? QString() : folders.at((i - 20) / 20),
                                              QStringLiteral("Folder %1").arg(i));
            // 4,500 notes over 500 folders put nine in each.
            for (int i = 500; i < TREE_ITEMS; ++i)
                research.addNote(folders.at(i % 500), QStringLiteral("Note %1").arg(i),
                                 QStringLiteral("A line of notes about the harbour at dusk, item %1.").arg(i));
        });
        panel.resize(300, 800);
        panel.showLibrary(&research);
    }
};

void bmTreeRebuild(benchmark::State &state) {
    // The library may call this function several times while it settles on an iteration count; the
    // static keeps one tree across those calls.
    static TreeLibrary *tree = new TreeLibrary;
    for (auto _ : state)
        tree->panel.refreshTree();
    // Counts top-level rows only, not the nested ones, so it is not to be compared with "items".
    state.counters["rows"] = tree->panel.tree()->topLevelItemCount();
    state.counters["items"] = TREE_ITEMS; // target: under 100 ms
}
BENCHMARK(bmTreeRebuild)->Unit(benchmark::kMillisecond);

} // namespace

// The BENCHMARK lines register themselves before main starts, so nothing needs listing here.
int main(int argc, char **argv) { return bench::runWidgetBenchmarks(argc, argv); }
