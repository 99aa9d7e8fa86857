/*
 * Exercises the export and import of research bundles: zip archives holding a research.json
 * manifest plus pictures and documents named by the SHA-256 of their bytes. Bundles come from a
 * real export or are written by hand with ZipWriter to be damaged, oversized or hostile; most are
 * then imported into a store whose rows are counted. Two outcomes are told apart: a bundle refused
 * or cancelled as a whole leaves the library as it was, while a single bad attachment is dropped
 * with a note and its item still arrives.
 */
#include "images/storefixture.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchbundle.h"
#include "services/research/researcherrors.h"
#include "services/research/researchlibraryservice.h"
#include "utils/clock.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <zip.h>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// A real PNG of 4 by 3 pixels. Another colour gives other bytes and so another digest, which lets
// a test make distinct pictures at will.
QByteArray pngBytes(QRgb colour) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// The digest in lower-case hex, the form used for entry names in the archive. The import does not
// match an upper-case digest to such an entry.
QString sha(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct ArchiveEntry {
    QString name;
    bool deflated;
    QByteArray bytes;
};

// The archive as libzip sees it, in directory order.
QList<ArchiveEntry> entriesOf(const QString &path) {
    // An archive that cannot be opened yields an empty list, so the caller's check on the number
    // of entries fails before it indexes into the list.
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return {};
    QList<ArchiveEntry> out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        // The size from the directory is the unpacked size, so one read fills the whole buffer.
        QByteArray bytes(qsizetype(stat.size), '\0');
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        zip_fread(file, bytes.data(), stat.size);
        zip_fclose(file);
        // The name belongs to the open archive, so it is copied into a QString before the archive
        // is let go.
        out << ArchiveEntry{QString::fromUtf8(stat.name), stat.comp_method == ZIP_CM_DEFLATE, bytes};
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
    return out;
}

// A table name cannot be a bound parameter, so it is pasted into the SQL; callers pass literals.
int count(StoreFixture &store, const char *table) {
    return store.db.execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).scalar().toInt();
}

} // namespace

class TestResearchBundle : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test, also after one that failed halfway, so the fixed clock of the manifest
    // test cannot reach the tests after it.
    void cleanup() { Clock::clearOverride(); }

    void manifestBytesAndEntries();
    void roundTripBetweenManuscripts();
    void secondImportReusesPictures();
    void exportOneFolder();
    void nothingToExportWritesNoFile();
    void missingAttachmentTravelsWithoutIt();
    void newerVersionsOnlyAddNotes();
    void refusedBundlesAddNothing_data();
    void refusedBundlesAddNothing();
    void badAttachmentsArriveWithoutThem_data();
    void badAttachmentsArriveWithoutThem();
    void oneBlobNamedByManyEntriesIsUnpackedOnce();
    void unpackedBytesOverTheBudgetRefuseTheBundle();
    void cancelledImportLeavesTheLibraryAsItWas();
    void cancelledExportWritesNothing();
    void proposedFileNames_data();
    void proposedFileNames();

private:
    // One folder serves the whole run, so each test or data row picks a file name of its own.
    QTemporaryDir m_dir;
};

// Pins the manifest byte for byte: key order, indentation, escapes and which keys are left out. A
// change to the written format shows up here, even one that the import would still read.
void TestResearchBundle::manifestBytesAndEntries() {
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    ImageService images(store.db);
    DocumentService documents(store.db, store.manuscriptId);
    // The export stamps the manifest with the current time, so the clock is fixed. The 123456
    // microseconds come back as the fraction .123456 in the expected text.
    Clock::setStampOverride([] { return stampAt(QDateTime(QDate(2026, 7, 24), QTime(10, 15, 30), Qt::UTC), 123456); });
    const QByteArray picture = pngBytes(qRgb(200, 10, 10));
    const QString imageId = images.insertImage(store.manuscriptId, picture, QStringLiteral("harbour.png"),
                                               QStringLiteral("Harbour")).id;
    const QByteArray pdf("%PDF-1.4 a small document");
    const QString documentId = documents.insertDocument(pdf, std::nullopt, QStringLiteral("a.pdf")).id;
    // This title and the next lie outside ASCII: the accented letter must come out as one escape,
    // the dragon as a surrogate pair of two.
    const QString folder = research.addFolder({}, QStringLiteral("Caf\u00e9"));
    const QString note = research.addNote(folder, QStringLiteral("Dragon \U0001F409"),
                                          QStringLiteral("line\n\"q\""));
    // Set as b, a and expected in the manifest as a, b.
    research.setTags(note, {QStringLiteral("b"), QStringLiteral("a")});
    research.addImage(folder, QStringLiteral("Pic"), imageId);
    // A second item on the same picture: both entries describe it in full, but the archive holds
    // its bytes once and the report counts one image.
    research.addImage(folder, QStringLiteral("Same pic"), imageId);
    research.addDocument({}, QStringLiteral("Doc"), documentId);
    // Links to chapters do not travel; this one is there to be counted as dropped.
    research.addBinding(note, RESEARCH_TARGET_CHAPTER, QStringLiteral("c1"));

    const QString path = m_dir.filePath(QStringLiteral("manifest.lkresearch"));
    const BundleReport report = ResearchBundle::exportBundle(path, research, &images, {},
                                                             QStringLiteral("Le Caf\u00e9"), &documents);
    // Folders count as items too: one folder, one note, two pictures and one document make five.
    QCOMPARE(report.items, 5);
    QCOMPARE(report.folders, 1);
    QCOMPARE(report.images, 1);
    QCOMPARE(report.documents, 1);
    QCOMPARE(report.bindingsDropped, 1);

    // These fields are empty in all five items and are still written, as null. Tags, image_id and
    // document_id behave differently: an item without them lacks the key altogether.
    const QString nulls = QStringLiteral(
        "      \"url\": null,\n      \"url_title\": null,\n      \"url_description\": null,\n"
        "      \"excerpt_text\": null,\n      \"source_citation\": null,\n");
    // Builds one expected entry. Title and body come in already escaped for JSON, and body brings
    // its own quotes or is the word null. The tail holds the optional keys, starting with their
    // comma.
    auto entry = [&](const QString &kind, const QString &title, const QString &body, int position, int ref,
                     const QString &parent, const QString &tail) {
        return QStringLiteral("    {\n      \"kind\": \"%1\",\n      \"title\": \"%2\",\n      \"description\": null,\n"
                              "      \"body_md\": %3,\n")
                   .arg(kind, title, body) +
               nulls +
               QStringLiteral("      \"position\": %1,\n      \"ref\": %2,\n      \"parent\": %3%4\n    }")
                   .arg(position)
                   .arg(ref)
                   .arg(parent, tail);
    };
    // The name here is the picture's own, Harbour, not the title of the item that shows it.
    const QString picEntry = QStringLiteral(",\n      \"image_id\": {\n        \"sha256\": \"%1\",\n        \"name\": "
                                            "\"Harbour\",\n        \"mime_type\": \"image/png\",\n        "
                                            "\"original_name\": \"harbour.png\"\n      }")
                                 .arg(sha(picture));
    // Refs number the entries through the whole bundle, while positions start again in each
    // folder. So Doc has ref 4 but position 1, being second at the top level, and the three
    // entries inside the folder name ref 0 as their parent.
    const QString expected =
        QStringLiteral("{\n  \"format\": 1,\n  \"research_version\": 1,\n  \"exported_at\": "
                       "\"2026-07-24T10:15:30.123456+00:00\",\n  \"source_title\": \"Le Caf\\u00e9\",\n"
                       "  \"root_title\": \"\",\n  \"items\": [\n") +
        entry("folder", "Caf\\u00e9", "null", 0, 0, "null", {}) + ",\n" +
        entry("note", "Dragon \\ud83d\\udc09", "\"line\\n\\\"q\\\"\"", 0, 1, "0",
              QStringLiteral(",\n      \"tags\": [\n        \"a\",\n        \"b\"\n      ]")) +
        ",\n" + entry("image", "Pic", "null", 1, 2, "0", picEntry) + ",\n" +
        entry("image", "Same pic", "null", 2, 3, "0", picEntry) + ",\n" +
        entry("document", "Doc", "null", 1, 4, "null",
              QStringLiteral(",\n      \"document_id\": {\n        \"sha256\": \"%1\",\n        \"mime_type\": "
                             "\"application/pdf\",\n        \"original_name\": \"a.pdf\"\n      }")
                  .arg(sha(pdf))) +
        QStringLiteral("\n  ]\n}");

    const QList<ArchiveEntry> entries = entriesOf(path);
    // The manifest, then the one picture, then the one document.
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].name, QStringLiteral("research.json"));
    QVERIFY(entries[0].deflated);
    QCOMPARE(QString::fromLatin1(entries[0].bytes), expected);
    // The manifest must be pure ASCII. The cast matters where char is signed: a byte such as 0xC3
    // would be negative there and pass the comparison.
    for (char c : entries[0].bytes)
        QVERIFY(uchar(c) < 0x80);
    QCOMPARE(entries[1].name, QStringLiteral("images/") + sha(picture));
    // The manifest is deflated, pictures and documents are stored as they are.
    QVERIFY(!entries[1].deflated);
    QCOMPARE(entries[1].bytes, picture);
    QCOMPARE(entries[2].name, QStringLiteral("documents/") + sha(pdf));
    QVERIFY(!entries[2].deflated);
    QCOMPARE(entries[2].bytes, pdf);
    // Reading back turns the escape into the accented letter again.
    QCOMPARE(QString::fromStdString(ResearchBundle::readManifest(path)["source_title"].get<std::string>()),
             QStringLiteral("Le Caf\u00e9"));
}

void TestResearchBundle::roundTripBetweenManuscripts() {
    const QString path = m_dir.filePath(QStringLiteral("trip.lkresearch"));
    const QByteArray picture = pngBytes(qRgb(1, 2, 3));
    const QByteArray text("plain notes about the harbour");
    {
        // The source store lives only in this block. It is gone before the import starts, so
        // whatever arrives has come through the file.
        StoreFixture source;
        ResearchLibraryService research(source.db, source.manuscriptId);
        ImageService images(source.db);
        DocumentService documents(source.db, source.manuscriptId);
        const QString places = research.addFolder({}, QStringLiteral("Places"),
                                                  QStringLiteral("Where it happens"));
        const QString harbour = research.addFolder(places, QStringLiteral("Harbour"));
        const QString link = research.addLink(harbour, QStringLiteral("Tide tables"),
                                              QStringLiteral("https://example.org/tides"), QStringLiteral("Tides"));
        // Two tags that differ only in case; both must survive the trip as separate tags.
        research.setTags(link, {QStringLiteral("sea"), QStringLiteral("Sea")});
        research.addImage(harbour, QStringLiteral("Quay"),
                          images.insertImage(source.manuscriptId, picture).id);
        research.addDocument(places, QStringLiteral("Notes"),
                             documents.insertDocument(text, std::nullopt, QStringLiteral("n.txt")).id);
        research.addQuotation({}, QStringLiteral("Motto"), QStringLiteral("Ever onward"));
        ResearchBundle::exportBundle(path, research, &images, {}, QStringLiteral("Book one"),
                                     &documents);
    }
    StoreFixture target;
    ResearchLibraryService research(target.db, target.manuscriptId);
    ImageService images(target.db);
    DocumentService documents(target.db, target.manuscriptId);
    // The import is aimed at this folder, so the top level of the bundle must land below it and
    // not beside it.
    const QString existing = research.addFolder({}, QStringLiteral("Existing"));
    const BundleReport report =
        ResearchBundle::importBundle(path, research, &images, existing, &documents);
    // Two folders, a link, a picture, a document and a quotation. The target store held no
    // pictures, so none is counted as reused.
    QCOMPARE(report.items, 6);
    QCOMPARE(report.folders, 2);
    QCOMPARE(report.images, 1);
    QCOMPARE(report.reusedImages, 0);
    QCOMPARE(report.documents, 1);
    QVERIFY(report.notes.isEmpty());

    const auto all = research.listAllForManuscript();
    QStringList tree;
    // Turns each item into a path such as Existing/Places/Harbour. The steps run from the item up
    // to the root, hence the prepend.
    for (const auto &item : all) {
        QStringList path;
        for (const auto &step : research.pathToRoot(item.id))
            path.prepend(step.title);
        tree << path.join('/');
    }
    // Sorted so that the comparison does not depend on the order in which the library lists its
    // items.
    tree.sort();
    QCOMPARE(tree, (QStringList{"Existing", "Existing/Motto", "Existing/Places", "Existing/Places/Harbour",
                                "Existing/Places/Harbour/Quay", "Existing/Places/Harbour/Tide tables",
                                "Existing/Places/Notes"}));
    // The titles are unique, so a title is enough to choose the check. Existing and Harbour have
    // no branch; the tree above covers them.
    for (const auto &item : all) {
        const QString title = item.title;
        if (title == "Tide tables") {
            QCOMPARE(research.getTags(item.id), (QStringList{"Sea", "sea"}));
            QCOMPARE(item.urlTitle.value_or(QString()), QStringLiteral("Tides"));
        } else if (title == "Quay") {
            QCOMPARE(images.getImage(item.imageId.value_or(QString()))->data, picture);
        } else if (title == "Notes") {
            const auto document = documents.getDocument(item.documentId.value_or(QString()));
            QCOMPARE(document->data, text);
            QCOMPARE(document->mimeType, QStringLiteral("text/plain"));
            QCOMPARE(document->originalName, std::optional<QString>(QStringLiteral("n.txt")));
        } else if (title == "Places") {
            QCOMPARE(item.description.value_or(QString()), QStringLiteral("Where it happens"));
        } else if (title == "Motto") {
            QCOMPARE(item.excerptText.value_or(QString()), QStringLiteral("Ever onward"));
        }
    }
}

// Pictures are recognised by content: importing a bundle into the book it came from adds the items
// again but not the picture.
void TestResearchBundle::secondImportReusesPictures() {
    const QString path = m_dir.filePath(QStringLiteral("twice.lkresearch"));
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    ImageService images(store.db);
    const QString imageId = images.insertImage(store.manuscriptId, pngBytes(qRgb(9, 9, 9))).id;
    research.addImage({}, QStringLiteral("A"), imageId);
    research.addImage({}, QStringLiteral("B"), imageId);
    ResearchBundle::exportBundle(path, research, &images);
    // Into the same book: the picture is there already.
    const BundleReport report = ResearchBundle::importBundle(path, research, &images);
    QCOMPARE(report.items, 2);
    // Counts newly stored pictures only, so it is zero here.
    QCOMPARE(report.images, 0);
    // One picture, named by two entries, was already in the book.
    QCOMPARE(report.reusedImages, 1);
    QCOMPARE(count(store, "images"), 1);
    // The two original items and their two imported copies.
    QCOMPARE(count(store, "research_items"), 4);
}

// Exporting a folder takes the folder itself and what lies below it; its parent Top and the note
// Outside stay behind.
void TestResearchBundle::exportOneFolder() {
    const QString path = m_dir.filePath(QStringLiteral("folder.lkresearch"));
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    const QString top = research.addFolder({}, QStringLiteral("Top"));
    const QString sub = research.addFolder(top, QStringLiteral("Sub"));
    research.addNote(sub, QStringLiteral("Inside"));
    research.addNote({}, QStringLiteral("Outside"));
    // The link hangs on the exported folder itself, so it is within the export and has to be
    // reported as dropped.
    research.addBinding(sub, RESEARCH_TARGET_CHAPTER, QStringLiteral("c"));
    const BundleReport report = ResearchBundle::exportBundle(path, research, nullptr, sub);
    QCOMPARE(report.items, 2);
    QCOMPARE(report.bindingsDropped, 1);
    QCOMPARE(report.notes.last(), QStringLiteral("1 link(s) to chapters or scenes were left behind: they point at "
                                                 "this book's structure, which the other book does not share."));
    const OrderedJson manifest = ResearchBundle::readManifest(path);
    QCOMPARE(manifest["root_title"].get<std::string>(), std::string("Sub"));
    // Sub has a parent in the book, but Top is not in the bundle, so Sub becomes a root. Inside
    // then points to ref 0, which is Sub.
    QVERIFY(manifest["items"][0]["parent"].is_null());
    QCOMPARE(manifest["items"][1]["parent"].get<int>(), 0);
    // No attachments were exported, so the manifest is the only entry.
    QCOMPARE(entriesOf(path).size(), 1);
}

void TestResearchBundle::nothingToExportWritesNoFile() {
    const QString path = m_dir.filePath(QStringLiteral("empty.lkresearch"));
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    const BundleReport report = ResearchBundle::exportBundle(path, research, nullptr);
    // An empty library is answered with a note, not with an exception.
    QCOMPARE(report.notes, QStringList{QStringLiteral("There is nothing to export.")});
    QVERIFY(!QFile::exists(path));
}

void TestResearchBundle::missingAttachmentTravelsWithoutIt() {
    const QString path = m_dir.filePath(QStringLiteral("nodocs.lkresearch"));
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    DocumentService documents(store.db, store.manuscriptId);
    research.addDocument({}, QStringLiteral("Report"),
                         documents.insertDocument(QByteArray("words")).id);
    // Exported without a document service, so the item's document cannot be found and is treated
    // as one that is gone.
    const BundleReport report = ResearchBundle::exportBundle(path, research, nullptr);
    QCOMPARE(report.notes, QStringList{QStringLiteral("\u201cReport\u201d points at something that is no longer in the "
                                                      "library, so it travels without it.")});
    // The key is left out altogether, not written as null.
    QVERIFY(!ResearchBundle::readManifest(path)["items"][0].contains("document_id"));
}

// A higher version number does not stop an import: what can be read is taken over and the author
// is told.
void TestResearchBundle::newerVersionsOnlyAddNotes() {
    const QString path = m_dir.filePath(QStringLiteral("newer.lkresearch"));
    ZipWriter zip;
    // Both numbers lie above the 1 that the export writes, and each gives a note of its own. The
    // entry has a blank title and no kind, so it also shows the defaults: Untitled and note.
    zip.add(QStringLiteral("research.json"),
            QByteArray(R"({"format": 2, "research_version": 3, "items": [{"title": "  ", "ref": 0, "parent": null}]})"));
    zip.writeTo(path);
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    const BundleReport report = ResearchBundle::importBundle(path, research, nullptr);
    QCOMPARE(report.notes.size(), 2);
    QVERIFY(report.notes[0].startsWith(QStringLiteral("This bundle was written by a newer version of Larkspan.")));
    QVERIFY(report.notes[1].startsWith(QStringLiteral("These notes were written against research model 3;")));
    const auto all = research.listAllForManuscript();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].title, QStringLiteral("Untitled"));
    QCOMPARE(all[0].kind, QStringLiteral("note"));
}

void TestResearchBundle::refusedBundlesAddNothing_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("message");
    // The messages in these rows are fragments, matched anywhere in the error text, so the parts
    // that vary can be left out.
    QTest::newRow("not a zip") << "not-zip" << "is not a research bundle: it is not a readable zip archive.";
    QTest::newRow("no manifest") << "no-manifest" << "is not a research bundle: it has no research.json.";
    QTest::newRow("manifest not JSON") << "bad-json" << "The bundle's list of items (research.json) is damaged";
    QTest::newRow("manifest not an object") << "array" << "does not hold a JSON object.";
    QTest::newRow("format not a number") << "bad-format" << "\u201cformat\u201d is not a whole number.";
    // Entries are counted from zero: entry 0 is the good picture and entry 1 is the bad text after
    // it.
    QTest::newRow("entry not an object") << "bad-entry" << "Entry 1 of the bundle is not an object.";
    // The 9 MB of blanks sit inside an otherwise valid object, so the size is the one thing that
    // can refuse it.
    QTest::newRow("manifest over its cap") << "big-manifest" << "research.json is larger than 8.0 MB";
    QTest::newRow("too many items") << "too-many" << "items, more than the 100000 a bundle may hold.";
    QTest::newRow("unknown kind") << "video" << "Unknown research item kind: 'video'";
}

// Each shape must be refused as a whole. Where the manifest can list items, a good picture comes
// before the bad entry, so the test also shows that nothing of the good one stays.
void TestResearchBundle::refusedBundlesAddNothing() {
    QFETCH(QString, shape);
    QFETCH(QString, message);
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    ImageService images(store.db);
    DocumentService documents(store.db, store.manuscriptId);
    store.exec("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES ('image_cap_hard_mb', '1')");
    // Gives the library something to lose: afterwards exactly this one item must be there.
    const QString before = research.addNote({}, QStringLiteral("Before"));
    const QString path = m_dir.filePath(shape + QStringLiteral(".lkresearch"));
    const QByteArray picture = pngBytes(qRgb(5, 6, 7));
    const QString good = QStringLiteral(R"({"kind": "image", "title": "Fine", "ref": 0, "parent": null,
        "image_id": {"sha256": "%1", "name": "", "mime_type": "image/png", "original_name": ""}})")
                             .arg(sha(picture));
    auto manifestWith = [&](const QString &second) {
        return QStringLiteral(R"({"format": 1, "items": [%1, %2]})").arg(good, second).toUtf8();
    };
    ZipWriter zip;
    // This shape never reaches the zip writer. The file closes at the end of the block, so its
    // bytes are on disk before the import reads it.
    if (shape == "not-zip") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is not an archive at all");
    } else {
        // The good picture's bytes are in the archive for all these shapes, so a missing
        // attachment cannot be the cause of the refusal.
        zip.add(QStringLiteral("images/") + sha(picture), picture, true);
        if (shape == "bad-json")
            zip.add(QStringLiteral("research.json"), QByteArray("{\"items\": [ {\"kind\": "));
        else if (shape == "array")
            zip.add(QStringLiteral("research.json"), QByteArray("[1, 2]"));
        else if (shape == "bad-format")
            zip.add(QStringLiteral("research.json"), QByteArray(R"({"format": "one", "items": []})"));
        else if (shape == "bad-entry")
            zip.add(QStringLiteral("research.json"), manifestWith(QStringLiteral("\"just text\"")));
        else if (shape == "big-manifest")
            // Deflated blanks: small in the archive, past the cap once unpacked.
            zip.add(QStringLiteral("research.json"),
                    "{\"items\": []" + QByteArray(9 * 1024 * 1024, ' ') + "}");
        else if (shape == "too-many") {
            QByteArray many("{\"items\": [");
            // The loop includes the limit itself, so it writes MAX_ITEMS + 1 entries, one more
            // than allowed. The comma goes in front of each entry but the first.
            for (int i = 0; i <= ResearchBundle::MAX_ITEMS; ++i)
                many += i ? ",{}" : "{}";
            zip.add(QStringLiteral("research.json"), many + "]}");
        } else if (shape == "video")
            zip.add(QStringLiteral("research.json"), manifestWith(QStringLiteral(R"({"kind": "video", "title": "Clip"})")));
        zip.writeTo(path);
    }
    try {
        ResearchBundle::importBundle(path, research, &images, {}, &documents);
        // Leaves the test at once, so an accepted bundle does not run on into the checks below.
        QFAIL("the bundle was accepted");
    } catch (const LarkspanError &error) {
        QVERIFY2(error.message().contains(message), qPrintable(error.message()));
    }
    QCOMPARE(count(store, "research_items"), 1);
    QVERIFY(research.get(before));
    // The good picture must not stay behind either, though nothing was wrong with it.
    QCOMPARE(count(store, "images"), 0);
    QCOMPARE(count(store, "research_documents"), 0);
}

void TestResearchBundle::badAttachmentsArriveWithoutThem_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("note");
    QTest::newRow("missing blob") << "missing-blob" << "A picture referred to by the bundle was missing from it.";
    // The picture is in the archive under its lower-case digest; written in upper case it does not
    // count as the same name.
    QTest::newRow("sha256 upper case") << "upper-sha" << "A picture referred to by the bundle was missing from it.";
    // A digest that is really a path is treated like a digest without an entry.
    QTest::newRow("sha256 escaping") << "escape-sha" << "A document referred to by the bundle was missing from it.";
    // The fragment starts after the measured size, so the row does not depend on how that number
    // is printed.
    QTest::newRow("picture over its cap") << "big-image" << "MB, more than the 1 MB a picture may be.";
    QTest::newRow("document deflate bomb") << "bomb-document" << "more than the 100 MB a document may be.";
    QTest::newRow("content not its name") << "wrong-content" << "is damaged: its content does not match its name.";
    // Ends before the digest, which depends on the bytes used in the test.
    QTest::newRow("entry damaged in the file") << "bad-crc" << "is damaged: its entry documents/";
}

// One bad item does not refuse the bundle: the good items arrive, the bad
// one arrives without its attachment, and a note says what was left out.
void TestResearchBundle::badAttachmentsArriveWithoutThem() {
    QFETCH(QString, shape);
    QFETCH(QString, note);
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    ImageService images(store.db);
    DocumentService documents(store.db, store.manuscriptId);
    // Lowers the picture cap to 1 MB, so a file of 2 MB is enough to pass it.
    store.exec("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES ('image_cap_hard_mb', '1')");
    const QString path = m_dir.filePath(shape + QStringLiteral(".lkresearch"));
    const QByteArray picture = pngBytes(qRgb(5, 6, 7));
    const QString good = QStringLiteral(R"({"kind": "image", "title": "Fine", "ref": 0, "parent": null,
        "image_id": {"sha256": "%1", "name": "", "mime_type": "image/png", "original_name": ""}})")
                             .arg(sha(picture));
    ZipWriter zip;
    zip.add(QStringLiteral("images/") + sha(picture), picture, true);
    QString bad;
    if (shape == "missing-blob") {
        // 64 letters a have the form of a real digest, but no entry carries that name.
        bad = QStringLiteral(R"({"kind": "image", "title": "Bad", "image_id": {"sha256": "%1"}})")
                  .arg(QString(64, QLatin1Char('a')));
    } else if (shape == "upper-sha") {
        bad = QStringLiteral(R"({"kind": "image", "title": "Bad", "image_id": {"sha256": "%1"}})")
                  .arg(sha(picture).toUpper());
    } else if (shape == "escape-sha") {
        bad = QStringLiteral(R"({"kind": "document", "title": "Bad", "document_id": {"sha256": "../../../etc/passwd"}})");
    } else if (shape == "big-image") {
        QByteArray big = pngBytes(qRgb(1, 1, 1));
        // The front is still a real PNG; the 2 MB behind it only push the size over the cap.
        big.append(QByteArray(2 * 1024 * 1024, 'z'));
        zip.add(QStringLiteral("images/") + sha(big), big);
        bad = QStringLiteral(R"({"kind": "image", "title": "Bad", "image_id": {"sha256": "%1"}})").arg(sha(big));
    } else if (shape == "bomb-document") {
        // Deflated zeros: a few hundred kilobytes that inflate past the cap.
        const QByteArray bomb(qsizetype(DOCUMENT_HARD_CAP_BYTES + 1), '\0');
        // One byte over the document cap. The test with many entries below uses a blob of exactly
        // the cap, which is accepted, so the two together pin the edge.
        zip.add(QStringLiteral("documents/") + sha(bomb), bomb);
        bad = QStringLiteral(R"({"kind": "document", "title": "Bad", "document_id": {"sha256": "%1"}})").arg(sha(bomb));
    } else if (shape == "wrong-content") {
        // The entry is named after the digest of other bytes, so hashing what was unpacked gives a
        // different name.
        const QString claimed = sha(QByteArray("something else"));
        zip.add(QStringLiteral("documents/") + claimed, QByteArray("%PDF-1.4 not what the name says"), true);
        bad = QStringLiteral(R"({"kind": "document", "title": "Bad", "document_id": {"sha256": "%1"}})").arg(claimed);
    }
    const QByteArray spoiled("%PDF-1.4 these bytes get spoiled in the file");
    if (shape == "bad-crc") {
        // Stored without compression, so the text can be found and changed in the finished file.
        zip.add(QStringLiteral("documents/") + sha(spoiled), spoiled, true);
        bad = QStringLiteral(R"({"kind": "document", "title": "Bad", "document_id": {"sha256": "%1"}})").arg(sha(spoiled));
    }
    zip.add(QStringLiteral("research.json"), QStringLiteral(R"({"format": 1, "items": [%1, %2]})").arg(good, bad).toUtf8());
    zip.writeTo(path);
    // The damage has to come after the archive is written, since the writer would compute a
    // matching checksum for bytes changed earlier.
    if (shape == "bad-crc") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("spoiled");
        QVERIFY(at > 0);
        // One letter for another keeps the length, so the offsets in the archive still hold and
        // only the entry's checksum is wrong.
        bytes[at] = 'S';
        // Reading left the position at the end; without going back the write would append a second
        // copy.
        file.seek(0);
        file.write(bytes);
    }

    const BundleReport report =
        ResearchBundle::importBundle(path, research, &images, {}, &documents);
    // Both items arrive, with one picture between them and one note about the attachment left out.
    QCOMPARE(report.items, 2);
    QCOMPARE(report.images, 1);
    QCOMPARE(report.notes.size(), 1);
    QVERIFY2(report.notes.first().contains(note), qPrintable(report.notes.first()));
    QCOMPARE(count(store, "research_items"), 2);
    QCOMPARE(count(store, "images"), 1);
    QCOMPARE(count(store, "research_documents"), 0);
    for (const ResearchItem &item : research.listAllForManuscript()) {
        const bool fine = item.title == QLatin1String("Fine");
        // Fine must have its picture and Bad must have none.
        QCOMPARE(!item.imageId.has_value(), !fine);
        QVERIFY(!item.documentId.has_value());
    }
}

namespace {

// A bundle of `entries` items that all name the one document `blob`.
void writeAmplifyingBundle(const QString &path, const QByteArray &blob, int entries) {
    const QString digest = sha(blob);
    QByteArray manifest("{\"format\": 1, \"items\": [");
    // The entries name no parent, so all of them land directly in the target folder.
    for (int i = 0; i < entries; ++i) {
        if (i)
            manifest += ',';
        // The first arg fills both places marked %1, the title and the ref; the digest then goes
        // into %2.
        manifest += QStringLiteral(R"({"kind": "document", "title": "D%1", "ref": %1, "document_id": {"sha256": "%2"}})")
                        .arg(i)
                        .arg(digest)
                        .toUtf8();
    }
    manifest += "]}";
    ZipWriter zip;
    zip.add(QStringLiteral("research.json"), manifest);
    // Deflated, as a hostile bundle would: small in the file, large unpacked.
    zip.add(QStringLiteral("documents/") + digest, blob);
    zip.writeTo(path);
}

} // namespace

// One large blob named by many entries: unpacked and checked once, stored
// once. Unpacked again for each entry it would go far past the budget of
// the whole archive (and take hours).
void TestResearchBundle::oneBlobNamedByManyEntriesIsUnpackedOnce() {
    const QString path = m_dir.filePath(QStringLiteral("amplifying.lkresearch"));
    QByteArray blob(qsizetype(DOCUMENT_HARD_CAP_BYTES), '\0');
    // Replaces eight bytes by eight, so the blob keeps exactly the size of the cap.
    blob.replace(0, 8, "%PDF-1.4");
    const int entries = 2000;
    writeAmplifyingBundle(path, blob, entries);
    // These two checks guard the test itself: the file must be small, and unpacking it once per
    // entry must really exceed the budget. The cast keeps the product in 64 bits.
    QVERIFY(QFileInfo(path).size() < 1024 * 1024);
    QVERIFY(qint64(entries) * blob.size() > BundleLimits().inflatedBudgetBytes);

    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    DocumentService documents(store.db, store.manuscriptId);
    const OpenedBundle bundle(path);
    QCOMPARE(bundle.itemCount(), entries);
    int asked = 0;
    // The callback counts its calls and lets the import go on while done stays within total.
    // Should done ever pass total, it would cancel and the test would fail.
    const BundleReport report = ResearchBundle::importBundle(bundle, research, nullptr, {},
                                                             &documents, [&](qint64 done, qint64 total) {
                                                                 ++asked;
                                                                 return done <= total;
                                                             });
    QVERIFY(asked > 1);
    QCOMPARE(report.items, entries);
    // Counts stored documents, not the entries that name them.
    QCOMPARE(report.documents, 1);
    QVERIFY2(report.notes.isEmpty(), qPrintable(report.notes.join('\n')));
    QCOMPARE(count(store, "research_documents"), 1);
    // All the items share the one stored document.
    QCOMPARE(store.db.execute(QStringLiteral("SELECT COUNT(DISTINCT document_id) FROM research_items")).scalar().toInt(),
             1);
}

void TestResearchBundle::unpackedBytesOverTheBudgetRefuseTheBundle() {
    const QString path = m_dir.filePath(QStringLiteral("budget.lkresearch"));
    // Distinct documents that together unpack past a budget each one fits.
    BundleLimits limits;
    // The budget is 1024 KB and each document unpacks to 600 KB. One fits, but two come to 1200
    // KB, so the sum is refused and not a single document.
    limits.inflatedBudgetBytes = 1024 * 1024;
    QByteArray manifest("{\"items\": [");
    ZipWriter zip;
    for (int i = 0; i < 3; ++i) {
        // Each blob repeats a different letter. Equal blobs would share one digest and be unpacked
        // once, staying within the budget.
        QByteArray blob(600 * 1024, char('a' + i));
        if (i)
            manifest += ',';
        manifest += QStringLiteral(R"({"kind": "document", "title": "D%1", "document_id": {"sha256": "%2"}})")
                        .arg(i)
                        .arg(sha(blob))
                        .toUtf8();
        zip.add(QStringLiteral("documents/") + sha(blob), blob);
    }
    zip.add(QStringLiteral("research.json"), manifest + "]}");
    zip.writeTo(path);

    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    DocumentService documents(store.db, store.manuscriptId);
    const QString before = research.addNote({}, QStringLiteral("Before"));
    // Opening happens outside the try block, so it must succeed; the refusal is expected from the
    // import.
    const OpenedBundle bundle(path, limits);
    QVERIFY(research.get(before));
    try {
        ResearchBundle::importBundle(bundle, research, nullptr, {}, &documents);
        QFAIL("the bundle was accepted");
    } catch (const ResearchBundleError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("once unpacked, more than a research bundle may hold")),
                 qPrintable(error.message()));
    }
    QCOMPARE(count(store, "research_items"), 1);
    // Documents that still fitted before the budget ran out must not stay in the library either.
    QCOMPARE(count(store, "research_documents"), 0);
}

// Cancel at any point, also while the items are being written: the library
// is as it was.
void TestResearchBundle::cancelledImportLeavesTheLibraryAsItWas() {
    const QString path = m_dir.filePath(QStringLiteral("cancel.lkresearch"));
    // The document is small but named 3000 times, so most of the progress lies in writing items.
    writeAmplifyingBundle(path, QByteArray("%PDF-1.4 small"), 3000);
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    DocumentService documents(store.db, store.manuscriptId);
    const QString before = research.addNote({}, QStringLiteral("Before"));
    const OpenedBundle bundle(path);
    qint64 furthest = 0;
    try {
        // The callback cancels once done reaches three quarters of total: with a total of 4000 it
        // would go on at 2999 and stop at 3000.
        ResearchBundle::importBundle(bundle, research, nullptr, {}, &documents,
                                     [&](qint64 done, qint64 total) {
                                         furthest = done;
                                         // Past the half: the items are being written.
                                         return done * 4 < total * 3;
                                     });
        QFAIL("the import was not cancelled");
    } catch (const ResearchBundleCancelled &) {
        // Cancelled as asked; what matters is what stayed.
    }
    // Makes sure the cancel came after real progress; an import stopped at its first step would
    // pass the other checks without proving much.
    QVERIFY(furthest > 500);
    QCOMPARE(count(store, "research_items"), 1);
    QVERIFY(research.get(before));
    // The item count alone would miss a document that was stored and then left without an item.
    QCOMPARE(count(store, "research_documents"), 0);
}

void TestResearchBundle::cancelledExportWritesNothing() {
    const QString path = m_dir.filePath(QStringLiteral("cancelled-export.lkresearch"));
    StoreFixture store;
    ResearchLibraryService research(store.db, store.manuscriptId);
    // Twenty notes, so a cancel at ten falls in the middle of the export.
    for (int i = 0; i < 20; ++i)
        research.addNote({}, QStringLiteral("N%1").arg(i));
    int asked = 0;
    try {
        ResearchBundle::exportBundle(path, research, nullptr, {}, {}, nullptr,
                                     [&](qint64 done, qint64) {
                                         ++asked;
                                         return done < 10;
                                     });
        QFAIL("the export was not cancelled");
    } catch (const ResearchBundleCancelled &) {
        // What the author asked for: nothing written.
    }
    // The calls with done from 0 to 9 go on and the one with 10 stops, which makes eleven. A
    // higher count would mean the export carried on after being cancelled.
    QCOMPARE(asked, 11);
    QVERIFY(!QFile::exists(path));
}

void TestResearchBundle::proposedFileNames_data() {
    QTest::addColumn<QStringList>("titles"); // a chain of folders, top first
    QTest::addColumn<QString>("expected");
    // The separators between the folders come out as underscores in the file name.
    QTest::newRow("folder path") << QStringList{"Publication", "Print", "Covers"}
                                 << "Publication _ Print _ Covers.lkresearch";
    // An empty chain stands for the whole library. The name is then made from a plain title, whose
    // accented letter becomes an underscore.
    QTest::newRow("whole library") << QStringList{} << "Le Caf_ research.lkresearch";
    // A folder without a title still gets a step of its own in the name.
    QTest::newRow("untitled step") << QStringList{"Top", ""} << "Top _ Untitled.lkresearch";
}

void TestResearchBundle::proposedFileNames() {
    QFETCH(QStringList, titles);
    QFETCH(QString, expected);
    if (titles.isEmpty()) {
        QCOMPARE(ResearchBundle::proposedFileName(QStringLiteral("Le Caf\u00e9 research")), expected);
        // The dragon takes two UTF-16 units in a QString but must give one underscore, not two.
        QCOMPARE(ResearchBundle::proposedFileName(QStringLiteral("\U0001F409")), QStringLiteral("_.lkresearch"));
        return;
    }
    QList<ResearchItem> rows;
    QString parent;
    // Builds the chain of folders without a database: ids are the indexes as text, and each row
    // names the one before it as its parent. The first keeps an empty parent, which marks the top
    // level.
    for (int i = 0; i < titles.size(); ++i) {
        ResearchItem row;
        row.id = QString::number(i);
        row.title = titles[i];
        row.parentId = parent;
        rows << row;
        parent = QString::number(i);
    }
    // Starts from the deepest folder; the titles above it have to be found through the parent ids
    // in the rows.
    QCOMPARE(ResearchBundle::proposedFileName(ResearchBundle::folderPath(rows, rows.last())), expected);
}

// No window is opened, and QImage can be filled and encoded without a GUI application.
QTEST_GUILESS_MAIN(TestResearchBundle)
#include "tst_researchbundle.moc"
