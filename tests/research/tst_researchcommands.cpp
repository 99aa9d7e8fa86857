/*
 * Drives the research export and import commands through their menu entries in a real window, with
 * dialog answers queued beforehand and the dialogs that appeared read back afterwards. A test
 * opens a book, fills its library if it needs one, queues answers in the order the dialogs will
 * ask, triggers the entry, and checks researchWorkDone() before looking at messages, tables or the
 * shown tree. Damaged bundles are built by hand and sent through the same import entry. The last
 * test calls the text-building functions directly and needs no window of its own.
 */
#include "researchwindow.h"

#include "database/sqliteconnection.h"
#include "gui/research/researchcommands.h"
#include "services/history/restorepointservice.h"
#include "services/images/imageservice.h"
#include "services/research/documentservice.h"
#include "services/research/researchbundle.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QStatusBar>
#include <QTemporaryDir>

using namespace larkspan;
using namespace larkspan::test;

namespace {

// Encodes a 4 by 3 picture of one colour in memory. Different colours give different bytes and so
// different SHA-256 values, which lets a test put two distinct pictures in one bundle.
QByteArray pngBytes(QRgb colour) {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// toHex() writes lower-case digits, and the bundles built below name their picture entries with
// exactly this form. The upper-sha case depends on that spelling.
QString sha(const QByteArray &bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// File > Export Research… and Import Research… in the running window: what
// travels between two manuscripts, the questions and the report box, the
// restore point before an import, and bundles that are refused.
class TestResearchCommands : public QObject, protected ResearchWindow {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and after every data row, also when a check
    // failed midway, so each run has to open its own book.
    void cleanup() { tearDownWindowFixture(); }

    void exportThenImportBetweenTwoManuscripts();
    void exportSummaryCountsWhatItSays();
    void aFolderTravelsAloneUnderItsPathName();
    void withoutAManuscriptNothingIsAsked();
    void anEmptyLibraryHasNothingToExport();
    void badBundlesAreRefusedAndAddNothing_data();
    void badBundlesAreRefusedAndAddNothing();
    void oneBadItemArrivesWithoutItsAttachment_data();
    void oneBadItemArrivesWithoutItsAttachment();
    void reportText();

private:
    // Imports a bundle of one good picture item and one of this shape; its path.
    QString importBadBundle(const QString &shape);
    ImageService &images() { return *m_window->services().images; }
    // The table name is pasted into the statement because SQL cannot bind an identifier as a
    // parameter; callers pass literal table names only.
    int rows(const char *table) {
        return m_db->execute(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).scalar().toInt();
    }
    // Publication { Print { Covers { Cover art (picture) } }, Contract (PDF) },
    // and Ideas { Gulls (tags, a binding) }.
    void fillLibrary() {
        // Gives four folders and three items, seven rows in all, which the expected texts and
        // counts below rely on. Adding a row here changes those numbers. It needs an open
        // manuscript, since everything is stored under m_id.
        ResearchLibraryService research = store();
        DocumentService documents(*m_db, m_id);
        m_picture = pngBytes(qRgb(200, 10, 10));
        const QString imageId =
            images().insertImage(m_id, m_picture, QStringLiteral("cover.png"), QStringLiteral("Cover")).id;
        const QString documentId =
            documents.insertDocument(QByteArray("%PDF-1.4 contract"), std::nullopt, QStringLiteral("c.pdf")).id;
        const QString publication = research.addFolder({}, QStringLiteral("Publication"));
        const QString print = research.addFolder(publication, QStringLiteral("Print"));
        m_covers = research.addFolder(print, QStringLiteral("Covers"));
        research.addImage(m_covers, QStringLiteral("Cover art"), imageId);
        research.addDocument(publication, QStringLiteral("Contract"), documentId);
        const QString ideas = research.addFolder({}, QStringLiteral("Ideas"));
        const QString gulls = research.addNote(ideas, QStringLiteral("Gulls"), QStringLiteral("They circle."));
        research.setTags(gulls, {QStringLiteral("birds"), QStringLiteral("Sea")});
        research.addBinding(gulls, RESEARCH_TARGET_CHAPTER, QStringLiteral("chapter-1"));
        // The rows were written straight through the services, behind the panel's back, so the
        // tree is reloaded before a test reads shownRows().
        panel().refreshTree();
    }

    // One directory serves the whole test object and is removed with it. Files stay from one test
    // to the next, so each test and each data row writes under a name of its own.
    QTemporaryDir m_dir;
    QByteArray m_picture;
    QString m_covers;
};

void TestResearchCommands::exportThenImportBetweenTwoManuscripts() {
    openResearchBook(QStringLiteral("Le Caf\u00e9"));
    fillLibrary();
    // Taken now, while the first book is open, because the import into the second one is compared
    // against it.
    const QStringList sourceRows = shownRows();
    const QString path = m_dir.filePath(QStringLiteral("caf\u00e9"));
    // The answers are used up in the order the dialogs appear: first what should travel, then
    // where to save. Both must be queued before the trigger, as the command asks while it runs.
    m_prompts.queueAnswer(QStringLiteral("Everything in the research library"));
    m_prompts.queueAnswer(path);
    entry("File>Export Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    const auto item = asked("item");
    // The size is checked before first() is used: a failed QCOMPARE returns from the test, so an
    // empty list is never read.
    QCOMPARE(item.size(), 1);
    QCOMPARE(item.first().title, QString("Export Research"));
    QCOMPARE(item.first().text, QString("What should travel?"));
    const auto save = asked("save");
    QCOMPARE(save.size(), 1);
    // The suggested name is built from the book's title, with the accented letter replaced by an
    // underscore. The path typed by the user keeps its accent, as the next check shows.
    QCOMPARE(save.first().text, QString("Le Caf_ research.lkresearch"));
    // The suffix is added to a name typed without it.
    const QString written = path + QStringLiteral(".lkresearch");
    QVERIFY(QFile::exists(written));
    const auto exported = asked("information");
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported.first().title, QString("Research Exported"));
    // Folders and items are told apart: the seven rows read as 3 items and 4 folders. The link
    // left behind is the chapter binding on Gulls.
    QCOMPARE(exported.first().text,
             written + "\n\n3 item(s), 4 folder(s).\n\n1 picture(s) carried.\n\n1 document(s) carried.\n\n"
                       "1 link(s) to chapters or scenes were left behind: they point at this book's structure, which "
                       "the other book does not share.");

    // Into a second manuscript, at the top level.
    openAnother(QStringLiteral("Second"));
    QVERIFY(shownRows().isEmpty());
    m_prompts.queueAnswer(written);
    m_prompts.queueAnswer(QStringLiteral("Top level of the research library"));
    entry("File>Import Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    QCOMPARE(asked("open").size(), 1);
    QCOMPARE(asked("open").first().title, QString("Import Research"));
    // The question counts every row of the bundle, folders included: 3 items and 4 folders make 7.
    // The report after the import splits the same seven.
    QCOMPARE(asked("item").first().text,
             QString("Bring in 7 item(s) from \u201cLe Caf\u00e9\u201d.\nWhere should they go?"));
    const auto imported = asked("information");
    QCOMPARE(imported.size(), 1);
    QCOMPARE(imported.first().title, QString("Research Imported"));
    // The whole text is compared, so this also proves that the import says nothing about links;
    // the binding was dropped and reported at export.
    QCOMPARE(imported.first().text,
             written + "\n\n3 item(s), 4 folder(s).\n\n1 picture(s) carried.\n\n1 document(s) carried.");
    // The tree, the tags, the picture and the document arrived; the binding did not.
    QCOMPARE(shownRows(), sourceRows);
    ResearchLibraryService research = store();
    QString gulls;
    for (const ResearchItem &row : research.listAllForManuscript())
        if (row.title == "Gulls")
            gulls = row.id;
    // Compared in order: Sea stands before birds although fillLibrary() added it second.
    QCOMPARE(research.getTags(gulls), QStringList({"Sea", "birds"}));
    QVERIFY(research.getDirectBindings(gulls).isEmpty());
    QCOMPARE(rows("images"), 1);
    QCOMPARE(rows("research_documents"), 1);

    // The quiet restore point holds the library as it was before.
    const QList<RestorePointRecord> points =
        m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath);
    // Exactly one restore point exists, so the import made it and opening the book did not.
    QCOMPARE(points.size(), 1);
    QVERIFY2(points.first().filename.contains(RestorePointService::sanitizeLabel("Before importing research")),
             qPrintable(points.first().filename));
    {
        // Opens the restore point as a database in its own right and finds no research rows, which
        // proves it was taken before the import wrote anything. The block ends the connection
        // object before the next import starts.
        SqliteConnection before(points.first().path);
        QCOMPARE(before.execute(QStringLiteral("SELECT COUNT(*) FROM research_items")).scalar().toInt(), 0);
    }
    // Quiet means that the status bar does not announce the restore point, as it is a side effect
    // of the import and not something the user asked for.
    QVERIFY(!m_window->statusBar()->currentMessage().startsWith("Restore point created"));

    // Again, into one of its folders: the picture is the one it holds already.
    m_prompts.clear();
    // The earlier records were cleared just above, so first() below reads this import's report and
    // not the previous one.
    m_prompts.queueAnswer(written);
    m_prompts.queueAnswer(QStringLiteral("Publication / Print"));
    entry("File>Import Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    QCOMPARE(asked("information").first().text,
             written + "\n\n3 item(s), 4 folder(s).\n\n1 document(s) carried.\n\n"
                       "1 picture(s) were already in this book and were reused rather than copied again.");
    // Neither table gains a row on the second import, although the report calls the picture reused
    // and the document carried.
    QCOMPARE(rows("images"), 1);
    QCOMPARE(rows("research_documents"), 1);
    // The tree itself is not merged: seven new rows join the seven already there, even though
    // their titles are the same.
    QCOMPARE(research.listAllForManuscript().size(), 14);
    // Each import leaves its own restore point, so the second brings the count to two.
    QCOMPARE(m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath).size(), 2);
}

// Six items in one folder, one of them bound to a chapter: the box counts
// six items and one folder, and tells the binding left behind once.
void TestResearchCommands::exportSummaryCountsWhatItSays() {
    openResearchBook();
    ResearchLibraryService research = store();
    DocumentService documents(*m_db, m_id);
    const QString folder = research.addFolder({}, QStringLiteral("Harbour"));
    for (int i = 0; i < 5; ++i)
        research.addNote(folder, QStringLiteral("Note %1").arg(i));
    const QString documentId =
        documents.insertDocument(QByteArray("%PDF-1.4 tide tables"), std::nullopt, QStringLiteral("t.pdf")).id;
    const QString tides = research.addDocument(folder, QStringLiteral("Tides"), documentId);
    research.addBinding(tides, RESEARCH_TARGET_CHAPTER, QStringLiteral("chapter-1"));
    panel().refreshTree();
    // The name already ends in the suffix, and the report must show it unchanged, without a second
    // one added.
    const QString path = m_dir.filePath(QStringLiteral("harbour.lkresearch"));
    m_prompts.queueAnswer(QStringLiteral("Harbour"));
    m_prompts.queueAnswer(path);
    entry("File>Export Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    const auto exported = asked("information");
    QCOMPARE(exported.size(), 1);
    QCOMPARE(exported.first().text,
             path + "\n\n6 item(s), 1 folder(s).\n\n1 document(s) carried.\n\n"
                    "1 link(s) to chapters or scenes were left behind: they point at this book's structure, which "
                    "the other book does not share.");
}

void TestResearchCommands::aFolderTravelsAloneUnderItsPathName() {
    openResearchBook();
    fillLibrary();
    const QString path = m_dir.filePath(QStringLiteral("COVERS.LKRESEARCH"));
    m_prompts.queueAnswer(QStringLiteral("Publication / Print / Covers"));
    m_prompts.queueAnswer(path);
    entry("File>Export Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    // The suggestion uses the folder's whole path, with each slash turned into an underscore,
    // since a slash cannot stand in a file name.
    QCOMPARE(asked("save").first().text, QString("Publication _ Print _ Covers.lkresearch"));
    // A suffix in capitals is kept as typed.
    QVERIFY(QFile::exists(path));
    QCOMPARE(asked("information").first().text, path + "\n\n1 item(s), 1 folder(s).\n\n1 picture(s) carried.");
    const OrderedJson manifest = ResearchBundle::readManifest(path);
    QCOMPARE(jsonString(manifest.at("root_title")), QString("Covers"));
    // The chosen folder is itself an entry: Covers and the Cover art inside it make two. Its
    // ancestors Publication and Print stay behind.
    QCOMPARE(manifest.at("items").size(), std::size_t(2));
    // Covers comes first and has no parent here, although it sits under Print in the library; a
    // link to Print would point at an entry the bundle does not hold.
    QVERIFY(manifest.at("items")[0].at("parent").is_null());
}

void TestResearchCommands::withoutAManuscriptNothingIsAsked() {
    openResearchBook();
    fillLibrary();
    entry("File>Close Manuscript")->trigger();
    QVERIFY(researchWorkDone());
    // Export stays enabled once a manuscript was opened; the command checks.
    QVERIFY(entry("File>Export Research\u2026")->isEnabled());
    QVERIFY(entry("File>Import Research\u2026")->isEnabled());
    // Drops whatever was recorded while filling and closing the book, so the total of two below
    // counts only the boxes of these two commands.
    m_prompts.clear();
    entry("File>Export Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    entry("File>Import Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    // This counts dialogs of every kind. Two in all, both information boxes, means that neither
    // command went on to a file dialog or a question.
    QCOMPARE(m_prompts.asked().size(), 2);
    QCOMPARE(m_prompts.asked().at(0).title, QString("Export Research"));
    QCOMPARE(m_prompts.asked().at(1).title, QString("Import Research"));
    for (const auto &record : m_prompts.asked()) {
        QCOMPARE(record.kind, QString("information"));
        QCOMPARE(record.text, QString("No manuscript is open."));
    }
}

void TestResearchCommands::anEmptyLibraryHasNothingToExport() {
    openResearchBook();
    entry("File>Export Research\u2026")->trigger();
    QVERIFY(researchWorkDone());
    // A single dialog in total shows that the command stopped before asking what should travel or
    // where to save.
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().text, QString("There is nothing in the research library yet."));
}

void TestResearchCommands::badBundlesAreRefusedAndAddNothing_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // The shape picks the bundle that importBadBundle() builds and also names its file, which is
    // why the expected message contains not-zip.lkresearch.
    QTest::newRow("not a zip") << "not-zip" << "Import Research"
                               << "That does not look like a research bundle:\n\u201cnot-zip.lkresearch\u201d is not "
                                  "a research bundle: it is not a readable zip archive.";
    QTest::newRow("manifest not JSON") << "bad-json" << "Import Research"
                                       << "That does not look like a research bundle:\nThe bundle's list of items "
                                          "(research.json) is damaged and cannot be read. Export the research again "
                                          "from the book it came from.";
    // Refused whole, after the good first entry was checked: it does not stay.
    QTest::newRow("unknown kind") << "video" << "Import Failed"
                                  << "The research could not be imported:\nUnknown research item kind: 'video'";
}

void TestResearchCommands::badBundlesAreRefusedAndAddNothing() {
    QFETCH(QString, shape);
    QFETCH(QString, title);
    QFETCH(QString, message);
    openResearchBook();
    importBadBundle(shape);
    const auto critical = asked("critical");
    QCOMPARE(critical.size(), 1);
    QCOMPARE(critical.first().title, title);
    // Only the start is compared, so a message may go on with further detail after the expected
    // part.
    QVERIFY2(critical.first().text.startsWith(message), qPrintable(critical.first().text));
    QVERIFY(asked("information").isEmpty());
    QCOMPARE(rows("research_items"), 0);
    // The two zip shapes do hold a valid picture, so zero rows here means that nothing of it was
    // kept once the bundle was refused.
    QCOMPARE(rows("images"), 0);
    QVERIFY(shownRows().isEmpty());
}

void TestResearchCommands::oneBadItemArrivesWithoutItsAttachment_data() {
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QString>("note");
    QTest::newRow("missing blob") << "missing-blob" << "A picture referred to by the bundle was missing from it.";
    // The blob is in the archive under its lower-case name, but the manifest spells the hash in
    // capitals. It is not matched by ignoring case, so it counts as missing.
    QTest::newRow("sha256 not lower-case hex") << "upper-sha"
                                               << "A picture referred to by the bundle was missing from it.";
    QTest::newRow("picture over its cap") << "big-image"
                                          << "A picture could not be brought in: The bundle's images/";
}

// The good item arrives with its picture, the bad one without it, and the
// report says what was left out.
void TestResearchCommands::oneBadItemArrivesWithoutItsAttachment() {
    QFETCH(QString, shape);
    QFETCH(QString, note);
    openResearchBook();
    const QString path = importBadBundle(shape);
    QVERIFY(asked("critical").isEmpty());
    const auto imported = asked("information");
    QCOMPARE(imported.size(), 1);
    QCOMPARE(imported.first().title, QString("Research Imported"));
    // Both items are counted but only one picture, so the bad entry is kept as an item and loses
    // just its attachment. The text is matched as a prefix because the big-image note goes on with
    // a name and details not spelled out here.
    const QString expected = path + "\n\n2 item(s), 0 folder(s).\n\n1 picture(s) carried.\n\n" + note;
    QVERIFY2(imported.first().text.startsWith(expected), qPrintable(imported.first().text));
    QCOMPARE(rows("research_items"), 2);
    QCOMPARE(rows("images"), 1);
    QCOMPARE(shownRows().size(), 2);
}

QString TestResearchCommands::importBadBundle(const QString &shape) {
    // Lowers the picture cap to 1 MB for this manuscript, so that a blob of about 2 MB is enough
    // to exceed it. A book must already be open, as it is in both callers.
    settings().setManuscript(QStringLiteral("image_cap_hard_mb"), 1);
    const QString path = m_dir.filePath(shape + QStringLiteral(".lkresearch"));
    const QByteArray picture = pngBytes(qRgb(5, 6, 7));
    const QString good = QStringLiteral(R"({"kind": "image", "title": "Fine", "ref": 0, "parent": null,
        "image_id": {"sha256": "%1", "name": "", "mime_type": "image/png", "original_name": ""}})")
                             .arg(sha(picture));
    // The two-argument arg() fills both places in one pass, so a percent sign inside the first
    // entry could not be taken for the second placeholder.
    auto manifestWith = [&](const QString &second) {
        return QStringLiteral(R"({"format": 1, "source_title": "Elsewhere", "items": [%1, %2]})")
            .arg(good, second)
            .toUtf8();
    };
    if (shape == "not-zip") {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qWarning("cannot write %s", qPrintable(path));
        // Starts with the letters that open a real zip file, so a look at the first two bytes
        // alone would not reject it. The file object closes at the end of this block, before the
        // import reads the path.
        file.write("PK but not really an archive");
    } else {
        ZipWriter zip;
        // The good picture goes into every zip shape first, so each refusal or partial import is
        // tested with valid content beside the bad part.
        zip.add(QStringLiteral("images/") + sha(picture), picture, true);
        if (shape == "bad-json")
            zip.add(QStringLiteral("research.json"), QByteArray("{\"items\": [ {\"kind\": "));
        else if (shape == "video")
            zip.add(QStringLiteral("research.json"), manifestWith(QStringLiteral(R"({"kind": "video", "title": "Clip"})")));
        else if (shape == "missing-blob")
            zip.add(QStringLiteral("research.json"),
                    manifestWith(QStringLiteral(R"({"kind": "image", "title": "Gone", "image_id": {"sha256": "%1"}})")
                                     .arg(QString(64, QLatin1Char('a')))));
        else if (shape == "upper-sha")
            zip.add(QStringLiteral("research.json"),
                    manifestWith(QStringLiteral(R"({"kind": "image", "title": "Up", "image_id": {"sha256": "%1"}})")
                                     .arg(sha(picture).toUpper())));
        else if (shape == "big-image") {
            // A valid PNG followed by 2 MiB of filler. The hash is taken over the padded bytes, so
            // entry name and manifest agree and size is what sets this picture apart.
            QByteArray big = pngBytes(qRgb(1, 1, 1));
            big.append(QByteArray(2 * 1024 * 1024, 'z'));
            zip.add(QStringLiteral("images/") + sha(big), big);
            zip.add(QStringLiteral("research.json"),
                    manifestWith(QStringLiteral(R"({"kind": "image", "title": "Big", "image_id": {"sha256": "%1"}})")
                                     .arg(sha(big))));
        }
        zip.writeTo(path);
    }
    m_prompts.queueAnswer(path);
    m_prompts.queueAnswer(QStringLiteral("Top level of the research library"));
    entry("File>Import Research\u2026")->trigger();
    // QVERIFY leaves through a bare return, which does not compile in a function that returns a
    // QString, so trouble is only logged here and the checks are left to the callers.
    if (!researchWorkDone())
        qWarning("the import did not end");
    return path;
}

void TestResearchCommands::reportText() {
    BundleReport report;
    // The items field counts folders too: 3 entries with 1 folder among them are reported as 2
    // items and 1 folder. The picture count is left alone, and no picture line appears in the
    // text.
    report.items = 3;
    report.folders = 1;
    report.documents = 2;
    report.notes << QStringLiteral("A note.");
    // A folder is not counted among the items as well, and the documents that travel are told.
    QCOMPARE(ResearchCommands::reportText("/tmp/x.lkresearch", report),
             QString("/tmp/x.lkresearch\n\n2 item(s), 1 folder(s).\n\n2 document(s) carried.\n\nA note."));
    QCOMPARE(ResearchCommands::importQuestion(0, "another manuscript"),
             QString("Bring in 0 item(s) from \u201canother manuscript\u201d.\nWhere should they go?"));
}

// The Q_OBJECT class is defined in this .cpp and not in a header, so its moc file has to be
// included here, after the class.
LARKSPAN_TEST_MAIN(TestResearchCommands)
#include "tst_researchcommands.moc"
