/*
 * Drives the import dialog through the running main window and checks what the user sees and what
 * lands in the database. The dialog is modal, so a test first stores a handler in m_prompts, then
 * calls triggerImport(). The handler works the panel's widgets, found by object name, and returns
 * the dialog result; the test then compares values captured by reference. File choosers are
 * answered from a queue that must be filled before the click that opens them. Tests that import
 * compare manuscriptId() before and after. The title rules at the end are tested without a dialog.
 */
#include "export/docx/docxexporter.h"
#include "export/markdown/markdownexporter.h"
#include "gui/common/openmanuscript.h"
#include "gui/compile/importdialog.h"
#include "gui/compile/importsourcepanel.h"
#include "support/outlinerows.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "support/importdialogfixture.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

using namespace larkspan;
using test::treeLines;
using test::typeInto;

// File > Import… through the running window: the dialog parses the source
// on every change and previews it; Import builds a new manuscript (with what
// a round-trip archive carries) and opens it; bad sources create nothing.
class TestImportDialog : public QObject, protected test::ImportDialogFixture {
    Q_OBJECT
private slots:
    // Qt Test runs these two around each test function, and around each row of a data-driven one,
    // so no test sees another's manuscript, source files or recorded prompts.
    void init();
    void cleanup();

    // Qt Test finds private slots by name through the meta-object. A slot ending in _data supplies
    // rows to the slot of the same name without the suffix, so the pairs must be renamed together.
    void previewFollowsSourceMappingAndTitle();
    void folderModeReadsOneChapterPerFile();
    void importBuildsRestoresAndOpensTheArchive();
    void wordDocumentFillsTheTitleAndImports();
    void badSourcesCreateNothing_data();
    void badSourcesCreateNothing();
    void cancellingChangesNothing();
    void bytesThatAreNotUtf8AreReplacedAndTold();
    void frontMatterFillsTheDetailsAndLossesAreListed();
    void titleFromSourceName_data();
    void titleFromSourceName();
};

namespace {
// These are the exact texts of preview rows and are compared by equality, so a wording change in
// the preview must be made here too.
const QString LEAD_CHAPTER = QStringLiteral("(Text before the first chapter, as a chapter of its own)");
const QString LEAD_SCENE = QStringLiteral("(Text before the first scene, as a scene of its own)");
} // namespace

// A failed check here makes Qt Test skip the test function, so the tests can use m_window and m_db
// without checking them.
void TestImportDialog::init() {
    QVERIFY(setUpImportFixture());
}

void TestImportDialog::cleanup() {
    tearDownImportFixture();
}

// Walks one open dialog through successive states: no source, a parsed file, an emptied title, a
// changed level mapping, and a file without headings. The steps build on each other, so their
// order matters.
void TestImportDialog::previewFollowsSourceMappingAndTitle() {
    // "Opening words." stands above the first heading and counts as a chapter, so One and Two make
    // 3 chapters. Quay, Tower and Harbour are the 3 scenes, and Top is the 1 section.
    const QString path = write(QStringLiteral("my_great-novel.md"),
                               "Opening words.\n\n# One\n## Quay\nRain.\n## Tower\n### Top\nWind.\n# Two\n## Harbour\n");
    // Set by the last statement of the checks. It stays false if the handler never ran or a check
    // inside it failed, so the test can't pass without having looked at the dialog.
    bool checked = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        // Another dialog is rejected straight away, which lets triggerImport() return instead of
        // blocking; the check on the captured values then fails.
        if (!import)
            return int(QDialog::Rejected);
        // QCOMPARE and QVERIFY leave with a bare return, which doesn't compile in a lambda
        // returning int. This inner void lambda gives them a place to return from, and the handler
        // still closes the dialog after a failure.
        [&] {
            QCOMPARE(import->windowTitle(), QStringLiteral("Import"));
            auto *button = import->findChild<QPushButton *>(QStringLiteral("importButton"));
            QVERIFY(!button->isEnabled());
            ImportSourcePanel *panel = import->markdownPanel();
            // Queued before the click, because the click runs the file prompt to its end before it
            // returns.
            m_prompts.queueAnswer(path);
            QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("importBrowseButton")), Qt::LeftButton);
            QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Select Markdown File"));
            auto *tree = panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree"));
            auto *summary = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"));
            // The preview says where the text above the first heading goes.
            QCOMPARE(treeLines(*tree), (QStringList{LEAD_CHAPTER, "One", " Quay", " Tower", "  Top", "Two", " Harbour"}));
            QCOMPARE(summary->text(), QStringLiteral("3 chapters  \u00b7  3 scenes  \u00b7  1 section"));
            auto *title = panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit"));
            QCOMPARE(title->text(), QStringLiteral("My Great Novel"));
            QVERIFY(button->isEnabled());

            // A title is required.
            typeInto(title, QString());
            // The source is still parsed at this point, so the empty title alone disables Import.
            QVERIFY(!button->isEnabled());
            typeInto(title, QStringLiteral("Salt"));
            QVERIFY(button->isEnabled());

            // Level 2 to Ignore parses again at once: "##" lines become prose.
            auto *level2 = panel->findChild<QComboBox *>(QStringLiteral("importLevel2Combo"));
            // End selects the last entry of the combo box through the keyboard, as a user would,
            // so the signals of a real change fire.
            level2->setFocus();
            QTest::keyClick(level2, Qt::Key_End);
            QCOMPARE(level2->currentText(), QStringLiteral("Ignore"));
            // With level 2 ignored, One's text down to "### Top" is prose in front of its first
            // scene and gets the lead row. Top is still a section and needs a parent, hence the
            // untitled scene; those two are the 2 scenes. Two has no scene left, so its prose gets
            // no row of its own.
            QCOMPARE(treeLines(*tree),
                     (QStringList{LEAD_CHAPTER, "One", " " + LEAD_SCENE, " (Untitled scene)", "  Top", "Two"}));
            QCOMPARE(summary->text(), QStringLiteral("3 chapters  \u00b7  2 scenes  \u00b7  1 section"));
            // The typed title survives a new parse; it is not filled in again from the file name.
            QCOMPARE(title->text(), QStringLiteral("Salt"));

            // A source without structural headings has nothing to import.
            typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")),
                     write(QStringLiteral("notes.md"), "Only prose here.\n"));
            QCOMPARE(treeLines(*tree), QStringList{"(Preamble text)"});
            QCOMPARE(summary->text(), QStringLiteral("No structure detected"));
            // The title is still "Salt", so here Import is disabled for lack of structure, not for
            // lack of a title.
            QVERIFY(!button->isEnabled());
            checked = true;
        }();
        // Rejected on purpose: this test is about the preview, and nothing is imported.
        return int(QDialog::Rejected);
    };
    triggerImport();
    QVERIFY(checked);
}

void TestImportDialog::folderModeReadsOneChapterPerFile() {
    // Created out of order, and with names whose plain string order differs from the numeric one:
    // as strings, "10-end" sorts before "2-middle". The expected preview can therefore come from
    // neither creation order nor simple string order.
    for (const QString &name : {QStringLiteral("10-end.md"), QStringLiteral("2-middle.md"), QStringLiteral("Intro.md"),
                                QStringLiteral("1-start.md")})
        write(QStringLiteral("salt_roads/") + name, "Words.\n\n## Scene\nText.\n");
    bool checked = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        [&] {
            ImportSourcePanel *panel = import->markdownPanel();
            auto *path = panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit"));
            // Read as a single file first. "Words." becomes the lead chapter, and "## Scene" has
            // no chapter heading above it, so the preview supplies an untitled one. This step also
            // fills in the title that is checked at the end.
            typeInto(path, m_sources.filePath(QStringLiteral("salt_roads/1-start.md")));
            QCOMPARE(treeLines(*panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree"))),
                     (QStringList{LEAD_CHAPTER, "(Untitled chapter)", " Scene"}));
            QTest::mouseClick(panel->findChild<QRadioButton *>(QStringLiteral("importFolderRadio")), Qt::LeftButton);
            // Switching the mode drops the old path and the preview with it, since a file path is
            // no valid folder source.
            QCOMPARE(path->text(), QString());
            QCOMPARE(path->placeholderText(), QStringLiteral("Select a folder of Markdown files\u2026"));
            auto *level1 = panel->findChild<QComboBox *>(QStringLiteral("importLevel1Combo"));
            // In folder mode the file itself is the chapter, so level 1 headings are fixed to
            // Ignore and the user can't map them.
            QCOMPARE(level1->currentText(), QStringLiteral("Ignore"));
            QVERIFY(!level1->isEnabled());
            QCOMPARE(panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree"))->topLevelItemCount(), 0);

            m_prompts.queueAnswer(m_sources.filePath(QStringLiteral("salt_roads")));
            QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("importBrowseButton")), Qt::LeftButton);
            QCOMPARE(m_prompts.asked().last().kind, QStringLiteral("dir"));
            QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Select Markdown Folder"));
            // Numbers in the names sort by value, 1, 2, 10, and the name without a number comes
            // last. The same "Words." that made a lead chapter in file mode now belongs to the
            // chapter named after its file, so it shows as a lead scene.
            QCOMPARE(treeLines(*panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree"))),
                     (QStringList{"1 Start", " " + LEAD_SCENE, " Scene", "2 Middle", " " + LEAD_SCENE, " Scene",
                                  "10 End", " " + LEAD_SCENE, " Scene", "Intro", " " + LEAD_SCENE, " Scene"}));
            // The title the first file filled in stays.
            QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit"))->text(), QStringLiteral("1 Start"));
            checked = true;
        }();
        return int(QDialog::Rejected);
    };
    triggerImport();
    QVERIFY(checked);
}

// A full round trip: fill the open manuscript, export it with metadata, import that file under
// another title, then check that a second manuscript holds the content and that links point at its
// own rows.
void TestImportDialog::importBuildsRestoresAndOpensTheArchive() {
    // The open manuscript, written out as a round-trip archive.
    const QString oldId = manuscriptId();
    // The ids are made here so that the scene, the annotation and the entity can refer to the
    // rows, and so that old ids can be told from new ones after the import.
    const QString arrival = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString lantern = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString stairs = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, description, content, position, "
                                 "chapter_anchor) VALUES (?, ?, 'Arrival', 'Rain.', '<p>Hello!</p>', 1, 'normal')"),
                  {arrival, oldId});
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) VALUES (?, ?, "
                                 "'The Lantern', 2, 'normal')"),
                  {lantern, oldId});
    m_db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, 'Stairs', "
                                 "'<p>Up.</p>', 1)"),
                  {stairs, lantern});
    m_db->execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, author, created_at) "
                                 "VALUES ('n1', ?, 'scene', ?, 'Check', 'Jane', '2026-01-01')"),
                  {oldId, stairs});
    EntityService entities(*m_db);
    const QString mara = entities.createEntity(QStringLiteral("character"), oldId, QStringLiteral("Mara"),
                                               QStringList{QStringLiteral("Mara")});
    // Stores the old chapter's id in the entity. The import gives the chapter a new id, so this
    // link has to be translated; the last check of the test covers that.
    entities.setIntroductionNode(mara, QStringLiteral("chapter"), arrival);
    entities.createEntity(QStringLiteral("location"), oldId, QStringLiteral("Quay"), QStringList{QStringLiteral("quay")});
    const QString path = m_sources.filePath(QStringLiteral("archive.md"));
    MarkdownExportOptions options;
    // Without this option the file would be a plain Markdown export, and the summary and restore
    // checks below would have nothing to find.
    options.roundTripMetadata = true;
    MarkdownExporter(*m_db, m_window->services().settings.get(), oldId).exportTo(path, options);

    // Drops earlier prompts, so the later search for the summary box sees this import alone.
    m_prompts.clear();
    QString summary;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        ImportSourcePanel *panel = import->markdownPanel();
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        // Typed after the path, so it replaces the title that the source filled in.
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit")), QStringLiteral("Back Again"));
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importAuthorEdit")), QStringLiteral("Jane Doe"));
        summary = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        return test::clickDialogButton(dialog, QStringLiteral("Import"));
    };
    triggerImport();
    // There are three nodes but two metadata blocks, which fits the data: Arrival has a
    // description, Stairs has an annotation, and The Lantern has neither. The entities are Mara
    // and Quay.
    QCOMPARE(summary, QStringLiteral("2 chapters  \u00b7  1 scene  \u00b7  round-trip archive (2 node metadata blocks, "
                                     "2 entities)"));

    // The new manuscript is open and current.
    const QString newId = manuscriptId();
    QVERIFY(newId != oldId);
    QCOMPARE(m_window->manuscript().title().value_or(QString()), QStringLiteral("Back Again"));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Imported 'Back Again' \u2014 2 chapters"));
    const QStringList outline = treeLines(*m_window->tree());
    QVERIFY2(outline.join('\n').contains(QStringLiteral("Arrival")), qPrintable(outline.join('\n')));
    QVERIFY(outline.join('\n').contains(QStringLiteral("Stairs")));
    // The author from the dialog is also written to the settings under "author".
    QCOMPARE(m_window->services().settings->get(QStringLiteral("author")).get<std::string>(), std::string("Jane Doe"));

    const auto box = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                  [](const auto &r) { return r.title == QStringLiteral("Round-trip Archive Imported"); });
    QVERIFY(box != m_prompts.asked().end());
    // Both entities count as created although the old manuscript has the same two: they are made
    // anew for the new manuscript instead of being matched to the existing ones.
    QCOMPARE(box->text, QStringLiteral("Restored project metadata from the round-trip archive:\n\n"
                                       "  \u2022 Entities created: 2\n  \u2022 Entities updated: 0\n\n"
                                       "Node descriptions and annotations were restored to their nodes."));

    // Descriptions, annotations and entities arrived, pointing at the new nodes.
    const QString newArrival =
        m_db->execute(QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND title = 'Arrival'"), {newId})
            .scalar()
            .toString();
    // The chapter is looked up by title within the new manuscript, because its new id can't be
    // known in advance.
    QCOMPARE(m_db->execute(QStringLiteral("SELECT description FROM chapters WHERE id = ?"), {newArrival}).scalar().toString(),
             QStringLiteral("Rain."));
    QCOMPARE(m_db->execute(QStringLiteral("SELECT body FROM annotations WHERE manuscript_id = ?"), {newId}).scalar().toString(),
             QStringLiteral("Check"));
    const QList<EntityRecord> characters = EntityService(*m_db).listEntities(QStringLiteral("character"), newId);
    QCOMPARE(characters.size(), 1);
    // Compares with the new chapter's id. If the link were copied untranslated it would hold the
    // old id and point into the other manuscript.
    QCOMPARE(characters[0].introductionNodeId, std::optional<QString>(newArrival));
}

// Writes a real .docx with the exporter and imports it through the Word panel, so the test depends
// on both directions agreeing.
void TestImportDialog::wordDocumentFillsTheTitleAndImports() {
    const QString oldId = manuscriptId();
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor) "
                                 "VALUES (?, ?, 'Arrival', '<p>Rain on the quay.</p>', 1, 'normal')"),
                  {QUuid::createUuid().toString(QUuid::WithoutBraces), oldId});
    // The file name would give the title "Harbour". The expected "Harbour Lights" shows that the
    // title stored in the document wins over the name.
    const QString path = m_sources.filePath(QStringLiteral("harbour.docx"));
    DocxExporter(*m_db, nullptr, m_window->services().settings.get(), oldId).exportTo(path, {});
    m_prompts.clear();
    QString title;
    QString author;
    QString summary;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        auto *format = import->findChild<QComboBox *>(QStringLiteral("importFormatCombo"));
        format->setFocus();
        // One step down from the preselected Markdown entry reaches Word, so this depends on the
        // order of the formats in the combo box.
        QTest::keyClick(format, Qt::Key_Down);
        ImportSourcePanel *panel = import->docxPanel();
        // A failed check here leaves just this small lambda: the failure is recorded, and the
        // handler goes on to click Import so that the dialog closes.
        [&] {
            QCOMPARE(import->selectedFormat(), ImportDialog::FORMAT_DOCX);
            QVERIFY(panel->isVisibleTo(import));
            QVERIFY(!import->markdownPanel()->isVisibleTo(import));
        }();
        // An author typed first is not overwritten by the document's own.
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importAuthorEdit")), QStringLiteral("J. Doe"));
        m_prompts.queueAnswer(path);
        QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("importBrowseButton")), Qt::LeftButton);
        [&] { QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Select Word Document")); }();
        title = panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit"))->text();
        author = panel->findChild<QLineEdit *>(QStringLiteral("importAuthorEdit"))->text();
        summary = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        return test::clickDialogButton(dialog, QStringLiteral("Import"));
    };
    triggerImport();
    // Compared after the dialog has closed, where a failing macro can return from the test
    // function itself.
    QCOMPARE(title, QStringLiteral("Harbour Lights"));
    QCOMPARE(author, QStringLiteral("J. Doe"));
    QCOMPARE(summary, QStringLiteral("1 chapter"));
    QVERIFY(manuscriptId() != oldId);
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Imported 'Harbour Lights' \u2014 1 chapters"));
    QVERIFY(treeLines(*m_window->tree()).join('\n').contains(QStringLiteral("Arrival")));
    // A plain document carries no entity block, so no summary box.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.title != QStringLiteral("Round-trip Archive Imported"), qPrintable(record.text));
}

void TestImportDialog::badSourcesCreateNothing_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("summary");
    QTest::newRow("empty file") << QByteArray()
                                << QStringLiteral("Parse error: \u201cbook.md\u201d is empty: there is nothing to import.");
}

// Tries to import an unusable source and checks three things: the message shown, the disabled
// button, and that neither the open manuscript nor the project files changed.
void TestImportDialog::badSourcesCreateNothing() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, summary);
    const QString path = write(QStringLiteral("book.md"), bytes);
    const QString before = manuscriptId();
    const QStringList files = projectFiles();
    QString shown;
    // Starts as true, the failing value, so the test also fails if the handler never reaches the
    // button.
    bool importEnabled = true;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        ImportSourcePanel *panel = import->markdownPanel();
        // A title is given first, so a missing one can't be the reason that Import is disabled.
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit")), QStringLiteral("Book"));
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        shown = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        auto *button = import->findChild<QPushButton *>(QStringLiteral("importButton"));
        importEnabled = button->isEnabled();
        // A disabled button ignores the click, so the dialog keeps its initial result, Rejected.
        // Were the click to start an import, the comparisons below would show a new manuscript or
        // new files.
        QTest::mouseClick(button, Qt::LeftButton);
        return dialog.result();
    };
    triggerImport();
    QCOMPARE(shown, summary);
    QVERIFY(!importEnabled);
    QCOMPARE(manuscriptId(), before);
    QCOMPARE(projectFiles(), files);
}

void TestImportDialog::bytesThatAreNotUtf8AreReplacedAndTold() {
    // 0xE9 and 0xEF each open a three-byte sequence in UTF-8, but a newline and a "v" follow
    // instead of continuation bytes. Both are therefore invalid, which gives the 2 replaced
    // characters, one in the heading and one in the body.
    const QString path = write(QStringLiteral("book.md"), QByteArray("# Caf\xe9\n\nNa\xefve.\n"));
    const QString before = manuscriptId();
    QString shown;
    // Starts as false, because here the button must turn out enabled: replaced characters are
    // reported but don't block the import.
    bool importEnabled = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        ImportSourcePanel *panel = import->markdownPanel();
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit")), QStringLiteral("Book"));
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        shown = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        importEnabled = import->findChild<QPushButton *>(QStringLiteral("importButton"))->isEnabled();
        return test::clickDialogButton(dialog, QStringLiteral("Import"));
    };
    triggerImport();
    QCOMPARE(shown, QStringLiteral("1 chapter  \u00b7  2 characters that were not UTF-8 were replaced by "
                                   "\u201c\ufffd\u201d"));
    QVERIFY(importEnabled);
    QVERIFY(manuscriptId() != before);
    // The replacement must reach the imported manuscript, not just the preview. The heading is
    // checked in the outline and the body in the database.
    QVERIFY2(treeLines(*m_window->tree()).join('\n').contains(QStringLiteral("Caf\ufffd")),
             qPrintable(treeLines(*m_window->tree()).join('\n')));
    const QString content = m_db->execute(QStringLiteral("SELECT content FROM chapters WHERE manuscript_id = ?"),
                                          {manuscriptId()})
                                .scalar()
                                .toString();
    QVERIFY2(content.contains(QStringLiteral("Na\ufffdve.")), qPrintable(content));
}

void TestImportDialog::cancellingChangesNothing() {
    const QString before = manuscriptId();
    const QStringList files = projectFiles();
    m_prompts.dialogHandler = [&](QDialog &dialog) { return test::clickDialogButton(dialog, QStringLiteral("Cancel")); };
    triggerImport();
    QCOMPARE(manuscriptId(), before);
    QCOMPARE(projectFiles(), files);
    // The import dialog itself is recorded with the kind "dialog"; another kind would mean that
    // cancelling brought up a further prompt.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind == QStringLiteral("dialog"), qPrintable(record.title));
}

void TestImportDialog::frontMatterFillsTheDetailsAndLossesAreListed() {
    // The picture is referenced but never written to disk, so it must be listed as a loss. The
    // file name would give the title "Export", so "Salt Roads" can come from the front matter
    // alone.
    const QString path = write(QStringLiteral("export.md"),
                               "---\ntitle: \"Salt Roads\"\nauthor: \"Ann Writer\"\ndate: 2026-01-02\n---\n\n"
                               "# One\n\nWords.\n\n![Map](export-images/map.png)\n");
    QStringList lines;
    QString title;
    QString author;
    QString summary;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *import = qobject_cast<ImportDialog *>(&dialog);
        if (!import)
            return int(QDialog::Rejected);
        ImportSourcePanel *panel = import->markdownPanel();
        typeInto(panel->findChild<QLineEdit *>(QStringLiteral("importPathEdit")), path);
        lines = treeLines(*panel->findChild<QTreeWidget *>(QStringLiteral("importPreviewTree")));
        title = panel->findChild<QLineEdit *>(QStringLiteral("importTitleEdit"))->text();
        author = panel->findChild<QLineEdit *>(QStringLiteral("importAuthorEdit"))->text();
        summary = panel->findChild<QLabel *>(QStringLiteral("importSummaryLabel"))->text();
        // The preview is the subject here, so the dialog is closed without importing.
        return int(QDialog::Rejected);
    };
    triggerImport();
    // The front matter names the book; it is not text of it.
    QCOMPARE(lines, QStringList{"One"});
    QCOMPARE(title, QStringLiteral("Salt Roads"));
    QCOMPARE(author, QStringLiteral("Ann Writer"));
    QCOMPARE(summary, QStringLiteral("1 chapter  \u00b7  not imported: 1 picture whose file is missing (kept as its Markdown text)"));
}

void TestImportDialog::titleFromSourceName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("title");
    // The directory and ".md" are dropped, "_" and "-" turn into spaces, and the words get
    // capitals: "my_great-novel" becomes "My Great Novel".
    QTest::newRow("file") << "/books/my_great-novel.md" << false << "My Great Novel";
    // Two underscores give two spaces; runs are not collapsed.
    QTest::newRow("each joiner a space") << "/books/a__b.md" << false << "A  B";
    // Cutting ".docx" leaves "part.one". The inner dot stays, and the letter after it is
    // capitalised as well.
    QTest::newRow("only the last extension") << "/books/part.one.docx" << false << "Part.One";
    // A folder has no extension to cut, so ".v2" stays and becomes ".V2". This is why the function
    // needs the folder flag.
    QTest::newRow("folder keeps its dots") << "/books/salt_roads.v2" << true << "Salt Roads.V2";
    // The trailing slash must be ignored; taken literally, the last path component would be empty
    // and so would the title.
    QTest::newRow("folder with a slash") << "/books/salt-roads/" << true << "Salt Roads";
}

// Calls the static function directly, so a wrong title rule shows up here apart from any dialog
// behaviour.
void TestImportDialog::titleFromSourceName() {
    QFETCH(QString, path);
    QFETCH(bool, folder);
    QFETCH(QString, title);
    QCOMPARE(ImportSourcePanel::titleFromPath(path, folder), title);
}

// The class with Q_OBJECT is declared in this .cpp, so the generated .moc has to be included after
// it; without that the meta-object that lists the test slots is missing and linking fails.
LARKSPAN_TEST_MAIN(TestImportDialog)
#include "tst_importdialog.moc"
