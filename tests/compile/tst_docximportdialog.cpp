/*
 * Runs the import dialog from the menu action to the stored manuscript, with Word documents made
 * by pandoc, by the program's own exporter or by hand from zip parts. Each test installs
 * m_prompts.dialogHandler and calls triggerImport(); the handler then plays the user inside the
 * open dialog and returns its result code. What the handler saw is kept in locals and checked
 * afterwards, together with the database. A successful import opens a new manuscript, so the tests
 * compare manuscriptId() before and after.
 */
#include "export/docx/docxexporter.h"
#include "export/roundtripexporter.h"
#include "gui/common/openmanuscript.h"
#include "gui/compile/importdialog.h"
#include "gui/compile/importsourcepanel.h"
#include "support/outlinerows.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "support/testhome.h"
#include "support/validators.h"
#include "support/importdialogfixture.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/zipwriter.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

using namespace larkspan;
using test::treeLines;
using test::typeInto;

// File > Import… with a Word document, through the running window: a
// document pandoc made is previewed and imported with its formatting; the
// program's own round-trip DOCX comes back with its metadata; documents
// that are no DOCX or that are refused show why and create nothing.
class TestDocxImportDialog : public QObject, protected test::ImportDialogFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void importsWordDocument();
    void roundTripDocxComesBack();
    void refusedDocumentsCreateNothing_data();
    void refusedDocumentsCreateNothing();

private:
    static ImportSourcePanel *chooseDocx(ImportDialog &dialog);
};

void TestDocxImportDialog::init() {
    QVERIFY(setUpImportFixture());
}

void TestDocxImportDialog::cleanup() {
    tearDownImportFixture();
}

// The format list, moved with the keyboard as a person would.
ImportSourcePanel *TestDocxImportDialog::chooseDocx(ImportDialog &dialog) {
    auto *format = dialog.findChild<QComboBox *>(QStringLiteral("importFormatCombo"));
    // One press of Down moves a single entry, so this relies on the Word format coming right after
    // the one first selected. If that order changes the result is null, and the handlers then
    // reject the dialog or fail their check.
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Down);
    return format->currentText() == QLatin1String("Word Document (.docx)") ? dialog.docxPanel() : nullptr;
}

void TestDocxImportDialog::importsWordDocument() {
    // Level-one headings become chapters and level-two headings scenes. The text covers the edge
    // cases: words before the first heading, a table, a quotation, a chapter with text but no
    // scenes (Tower) and one with nothing in it (Empty).
    const QString markdown = write(QStringLiteral("salt.md"), "---\ntitle: Salt Roads\nauthor: Ann Writer\n---\n\n"
                                                              "Opening words.\n\n# Quay\n\n## Rain\n\nRain on the "
                                                              "**quay**.\n\n| a | b |\n|---|---|\n| x | y |\n\n"
                                                              "## Dusk\n\n> *Low* tide.\n\n# Tower\n\nWind.\n\n"
                                                              "# Empty\n");
    const QString docx = m_sources.filePath(QStringLiteral("salt.docx"));
    // Needs pandoc on the machine; if it cannot run, the test fails here with the tool's own
    // report.
    const test::ToolRun pandoc = test::runTool(QStringLiteral("pandoc"), {markdown, QStringLiteral("-o"), docx});
    QVERIFY2(pandoc.ok(), qPrintable(pandoc.describe(QStringLiteral("pandoc"))));
    const QString before = manuscriptId();

    // Set as the last step of the checks in the handler. If the dialog does not open, or a check
    // inside it fails, it stays false and the test fails after triggerImport().
    bool checked = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        bool ready = false;
        // QVERIFY and QCOMPARE leave a function with a plain return, which does not compile in a
        // handler that returns int, so the checks sit in a lambda of their own without a result.
        // When one fails, ready is still false and the dialog is rejected.
        [&] {
            ImportSourcePanel *panel = chooseDocx(*import);
            QVERIFY(panel);
            // The file question is asked during the click, so its answer has to be queued first.
            m_prompts.queueAnswer(docx);
            QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("importBrowseButton")), Qt::LeftButton);
            QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Select Word Document"));
            // A leading space marks one level down: Rain and Dusk are scenes of Quay.
            QCOMPARE(treeLines(*panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree"))),
                     (QStringList{"(Text before the first chapter, as a chapter of its own)", "Quay", " Rain",
                                  " Dusk", "Tower", "Empty"}));
            // The four chapters are the opening text, Quay, Tower and Empty.
            QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text(),
                     QStringLiteral("4 chapters  \u00b7  2 scenes"));
            // The document's own title and author fill the fields.
            QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit"))->text(), QStringLiteral("Salt Roads"));
            QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("importAuthorEdit"))->text(), QStringLiteral("Ann Writer"));
            ready = import->findChild<QPushButton *>(QStringLiteral("importButton"))->isEnabled();
            checked = true;
        }();
        return ready ? test::clickDialogButton(dialog, QStringLiteral("Import")) : int(QDialog::Rejected);
    };
    triggerImport();
    QVERIFY(checked);

    const QString id = manuscriptId();
    QVERIFY(id != before);
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Salt Roads"));
    // A table name cannot be a bound parameter, so it is put into the SQL text. The search goes by
    // title alone, across manuscripts, and relies on titles that occur once in the database.
    auto content = [&](const QString &table, const QString &title) {
        return m_db->execute(QStringLiteral("SELECT content FROM %1 WHERE title = ?").arg(table), {title}).scalar().toString();
    };
    // pandoc's Body Text keeps 180 twips after (12 px), First Paragraph
    // follows it through basedOn, Block Text has its own 480-twip indent.
    QCOMPARE(content(QStringLiteral("scenes"), QStringLiteral("Rain")),
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:12px; margin-left:0px; margin-right:0\">Rain on the "
                            "<b>quay</b>.</p>"));
    // A twip is 1/1440 inch and a CSS pixel 1/96 inch. The indent of 480 twips is a third of an
    // inch, 32 px, and the 180 twips of the ordinary paragraphs are an eighth, 12 px.
    QCOMPARE(content(QStringLiteral("scenes"), QStringLiteral("Dusk")),
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:7px; margin-left:32px; margin-right:0\"><i>Low</i> "
                            "tide.</p>"));
    QCOMPARE(content(QStringLiteral("chapters"), QStringLiteral("Tower")),
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:12px; margin-left:0px; margin-right:0\">Wind.</p>"));
    // The words above the first heading are kept, in a first chapter.
    QVERIFY(m_db->execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ? AND position = 1"), {id})
                .scalar()
                .toString()
                .contains(QStringLiteral("Opening words.")));
    // A leaf without paragraphs holds the empty text.
    QCOMPARE(m_db->execute(QStringLiteral("SELECT content IS NOT NULL AND content = '' FROM chapters WHERE "
                                          "manuscript_id = ? AND title = 'Empty'"),
                           {id})
                 .scalar()
                 .toInt(),
             1);
    // The outline in the window must show the imported scenes too, not just the database.
    const QStringList outline = treeLines(*m_window->tree());
    QVERIFY2(outline.join('\n').contains(QStringLiteral("Dusk")), qPrintable(outline.join('\n')));
}

// The open manuscript written out as a round-trip DOCX and imported again:
// descriptions, annotations and entities come back on the new nodes.
void TestDocxImportDialog::roundTripDocxComesBack() {
    const QString oldId = manuscriptId();
    const QString arrival = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString lantern = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString stairs = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Arrival carries a description and no scene. The Lantern has neither description nor
    // annotation, but holds the scene Stairs, which the annotation and the entity below refer to
    // by id.
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                 "chapter_anchor) VALUES (?, ?, 'Arrival', 'Rain all day.', '<p>Hello!</p>', 1, 'normal')"),
                  {arrival, oldId});
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) VALUES "
                                 "(?, ?, 'The Lantern', 2, 'normal')"),
                  {lantern, oldId});
    m_db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, 'Stairs', "
                                 "'<p>Up <b>we</b> go.</p>', 1)"),
                  {stairs, lantern});
    m_db->execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, "
                                 "created_at) VALUES ('n1', ?, 'scene', ?, 'Check the stairs', 'Jane', '2026-01-01')"),
                  {oldId, stairs});
    EntityService entities(*m_db);
    const QString mara = entities.createEntity(QStringLiteral("character"), oldId, QStringLiteral("Mara"),
                                               QStringList{QStringLiteral("Mara")});
    // The entity stores the id of a node. The import makes nodes with new ids, so this reference
    // has to be moved to the new scene, which the end of the test checks.
    entities.setIntroductionNode(mara, QStringLiteral("scene"), stairs);
    const QString path = m_sources.filePath(QStringLiteral("archive.docx"));
    // The options take just a pointer to this object, so it has to stay alive until exportTo() has
    // returned.
    RoundTripExporter blocks(*m_db, oldId);
    DocxExportOptions options;
    options.roundTripMetadata = true;
    options.roundTripBlocks = &blocks;
    DocxExporter(*m_db, nullptr, m_window->services().settings.get(), oldId).exportTo(path, options);

    m_prompts.clear();
    // Filled by the handler and compared after the dialog has closed, because QCOMPARE cannot be
    // used directly in a handler that returns int.
    QString summary;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        ImportSourcePanel *panel = import ? chooseDocx(*import) : nullptr;
        if (!panel)
            return int(QDialog::Rejected);
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        // Typed after the path, since loading a document can fill this field with the document's
        // own title, as importsWordDocument() shows.
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit")), QStringLiteral("Back Again"));
        summary = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        return test::clickDialogButton(dialog, QStringLiteral("Import"));
    };
    triggerImport();
    // The document holds three nodes, Arrival, The Lantern and Stairs, but two metadata blocks;
    // the entity is counted separately.
    QCOMPARE(summary, QStringLiteral("2 chapters  \u00b7  1 scene  \u00b7  round-trip archive (2 node metadata blocks, "
                                     "1 entity)"));

    const QString newId = manuscriptId();
    QVERIFY(newId != oldId);
    // Binds the new manuscript id as the one parameter, so each query given to it must have
    // exactly one placeholder.
    auto scalar = [&](const QString &sql) { return m_db->execute(sql, {newId}).scalar().toString(); };
    QCOMPARE(scalar(QStringLiteral("SELECT description FROM chapters WHERE manuscript_id = ? AND title = 'Arrival'")),
             QStringLiteral("Rain all day."));
    // Scenes are tied to a manuscript through their chapter, hence the join. Without it the old
    // Stairs, which is still in the database, could be found instead.
    const QString newStairs = scalar(QStringLiteral(
        "SELECT s.id FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE c.manuscript_id = ? AND s.title = 'Stairs'"));
    // A new id shows that the scene was created and the old one not reused, so the lookups by
    // newStairs below cannot hit the old rows.
    QVERIFY(!newStairs.isEmpty() && newStairs != stairs);
    // The bold text comes back as it was, while the paragraph now spells out its margins, which
    // the exported HTML did not have.
    QCOMPARE(m_db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {newStairs}).scalar().toString(),
             QStringLiteral("<p style=\"margin-top:0; margin-bottom:11px; margin-left:0px; margin-right:0\">Up <b>we</b> "
                            "go.</p>"));
    QCOMPARE(m_db->execute(QStringLiteral("SELECT body FROM annotations WHERE node_id = ?"), {newStairs}).scalar().toString(),
             QStringLiteral("Check the stairs"));
    const QList<EntityRecord> characters = EntityService(*m_db).listEntities(QStringLiteral("character"), newId);
    // Checked before characters[0] is read, because indexing an empty list is not allowed.
    QCOMPARE(characters.size(), 1);
    // Must be the new scene: the old id would still name an existing row, but one in the other
    // manuscript.
    QCOMPARE(characters[0].introductionNodeId, std::optional<QString>(newStairs));
    // No carrier text reached the prose.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM scenes s JOIN chapters c ON c.id = s.chapter_id WHERE "
                                   "c.manuscript_id = ? AND instr(s.content, '\u27e6') > 0")),
             QStringLiteral("0"));
}

void TestDocxImportDialog::refusedDocumentsCreateNothing_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("summary");

    // Builds the smallest package the rows need, a content types part without entries and the main
    // document part, so that the XML of that second part decides the outcome.
    auto docx = [](const QByteArray &document) {
        ZipWriter zip;
        zip.add(QStringLiteral("[Content_Types].xml"),
                "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
        zip.add(QStringLiteral("word/document.xml"), document);
        return zip.toBytes();
    };
    const QByteArray open = "<?xml version=\"1.0\"?>";
    // Leaves w:document and w:body open, so that a row can add content before it closes them. The
    // text refers to an entity x, which just the "external entity" row declares; the expected
    // messages in the other rows show that the refusal comes before the reader stumbles over the
    // undeclared name.
    const QByteArray root = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                            "<w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p>";
    // Shared by two rows: a bare DOCTYPE is refused in the same words as one that declares an
    // entity.
    const QString refused = QStringLiteral("Parse error: \u201cbook.docx\u201d was refused: its part \"word/document.xml\" "
                                           "declares a document type, which a Word document never does and which could "
                                           "make the reader fetch other files.");
    QTest::newRow("0 bytes") << QByteArray()
                             << QStringLiteral("Parse error: \u201cbook.docx\u201d is empty: there is nothing to import.");
    // A readable zip without a Word main part, to keep this case apart from a file with no content
    // at all.
    ZipWriter notDocx;
    notDocx.add(QStringLiteral("notes.txt"), "Just notes.");
    QTest::newRow("a zip that is no DOCX")
        << notDocx.toBytes()
        << QStringLiteral("Parse error: \u201cbook.docx\u201d is not a Word document (.docx): it holds no Word main "
                          "document part.");
    QTest::newRow("DOCTYPE") << docx(open + "<!DOCTYPE w:document>" + root + "</w:body></w:document>") << refused;
    // The entity points at a local file. The refusal depends on the document type alone, so the
    // file named there plays no part in the result.
    QTest::newRow("external entity")
        << docx(open + "<!DOCTYPE w:document [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + root + "</w:body></w:document>")
        << refused;
    // 32 MiB are 33,554,432 spaces. Deflate shrinks a run of one byte by up to about 1000 to 1, so
    // the part stores some tens of kilobytes. Spaces between elements are legal XML, which leaves
    // the size as the reason for refusal.
    QTest::newRow("deflate bomb")
        << docx(open + root + QByteArray(32 * 1024 * 1024, ' ') + "</w:body></w:document>")
        << QStringLiteral("Parse error: \u201cbook.docx\u201d was refused: its part \"word/document.xml\" inflates to far "
                          "more than it stores, as a deflate bomb does.");
}

void TestDocxImportDialog::refusedDocumentsCreateNothing() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, summary);
    // The file has the same name in each row because the expected messages quote it.
    const QString path = write(QStringLiteral("book.docx"), bytes);
    const QString before = manuscriptId();
    // Taken together with the manuscript id, so that a project file left behind by a refused
    // import would be noticed even if the open manuscript stayed the same.
    const QStringList files = projectFiles();
    QString shown;
    // Starts as true, the value that fails the check below, so a handler that gives up early
    // cannot pass for a disabled button.
    bool importEnabled = true;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        ImportSourcePanel *panel = import ? chooseDocx(*import) : nullptr;
        if (!panel)
            return int(QDialog::Rejected);
        // The title is filled in so that an empty one cannot be the reason for the disabled
        // button.
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit")), QStringLiteral("Book"));
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        shown = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        auto *button = import->findChild<QPushButton *>(QStringLiteral("importButton"));
        importEnabled = button->isEnabled();
        // Clicked although it should be disabled: a disabled button ignores the click, and
        // result() then still holds its initial value, which equals Rejected. If the button did
        // react, the comparisons after triggerImport() would show what it created.
        QTest::mouseClick(button, Qt::LeftButton);
        return dialog.result();
    };
    triggerImport();
    QCOMPARE(shown, summary);
    QVERIFY(!importEnabled);
    QCOMPARE(manuscriptId(), before);
    QCOMPARE(projectFiles(), files);
}

LARKSPAN_TEST_MAIN(TestDocxImportDialog)
#include "tst_docximportdialog.moc"
