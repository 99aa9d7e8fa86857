/*
 * Opens the export dialog from the menu of a running window, works its widgets by object name and
 * checks what reaches the disk, the database and the message boxes. withExportDialog() hands the
 * dialog to a lambda of the test, and clickExportAndWait() presses Export and waits if a worker
 * was started. Answers to save prompts, questions and name prompts are queued in m_prompts in the
 * order they will be asked, and m_prompts.asked() is read for what was shown. Chapters and scenes
 * go straight into the database through addChapter() and addScene().
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/compile/exportdialog.h"
#include "gui/compile/exportjob.h"
#include "gui/compile/presetmanagementdialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/compile/compilepresetservice.h"
#include "services/images/imageservice.h"
#include "services/store/settingsservice.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"
#include "utils/zipreader.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QFile>
#include <QDate>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QComboBox>
#include <QStandardItemModel>
#include <QUuid>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSemaphore>
#include <QSpinBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

// File > Export… through the running window: the dialog's presets and
// formats, a DOCX written on the worker and read back by LibreOffice, the
// file name, the result and failure boxes, and a cancelled run.
class TestExportDialog : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exportWithoutAManuscriptSaysSo();
    void firstOpeningListsSixManuscriptAndTwoGlobalPresets();
    void formatsWithoutAnExporterAreListedButDisabled();
    void choosingTheKindlePresetSelectsEpub();
    void exportWritesADocxLibreOfficeOpens();
    void eachFormatOfOneFileIsWritten_data();
    void eachFormatOfOneFileIsWritten();
    void thePictureFolderKeepsWhatTheExportDidNotWrite_data();
    void thePictureFolderKeepsWhatTheExportDidNotWrite();
    void betaReaderPackageWritesTheChosenChapters();
    void submissionPresetWritesItsKeysThenThePanel();
    void declinedSubmissionCheckWritesNothing();
    void offeredFileName_data();
    void offeredFileName();
    void failedExportShowsTheBoxAndLeavesNoFile_data();
    void failedExportShowsTheBoxAndLeavesNoFile();
    void cancelDuringTheExportLeavesNoFileBehind();
    void fountainScopeFollowsTheCurrentNode();
    void managementDialogRenamesDefaultsDuplicatesAndDeletes();
    void savingAPresetFromThePanel();

private:
    // Opens File > Export… and runs `body` on the dialog; the dialog is
    // rejected afterwards unless the body closed it.
    void withExportDialog(const std::function<void(ExportDialog &)> &body);
    void clickExportAndWait(ExportDialog &dialog);
    // Dereferences the id, so a manuscript must be open, as init() leaves it.
    QString manuscriptId() const { return *m_window->manuscript().id(); }
    void selectPreset(ExportDialog &dialog, const QString &text);
    QStringList partFilesIn(const QString &folder) const;
    QString addChapter(const QString &title, int position, const QString &special = {});
    QString addScene(const QString &chapterId, const QString &title, const QString &content);

    // Lasts as long as the test object, and cleanup() does not empty it. Files of earlier tests
    // and rows are still there, so each test writes under names or suffixes of its own.
    QTemporaryDir m_out;
};

void TestExportDialog::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    // Made as File > New Manuscript makes it, without clicking through its form.
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Harbour Lights"), QString());
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->manuscript().isOpen());
    // Tests that take the first prompt or count them must not find any from the set-up.
    m_prompts.clear();
}

// The hook and the dialog handler refer to locals of the test that set them, so both are emptied
// before those could be called again.
void TestExportDialog::cleanup() {
    ExportJob::beforeCommitHook() = nullptr;
    m_prompts.dialogHandler = nullptr;
    tearDownWindowFixture();
}

// A special chapter such as "contents" goes to the front anchor with its type; without one the
// anchor is normal and the type null. The insert tells the window nothing, so a test that needs
// the new rows in the window announces the change itself.
QString TestExportDialog::addChapter(const QString &title, int position, const QString &special) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_db->execute("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) VALUES (?, ?, "
                  "?, ?, ?, ?)",
                  {id, manuscriptId(), title, position, special.isEmpty() ? "normal" : "front",
                   special.isEmpty() ? QVariant() : special});
    return id;
}

// The position is fixed at 0, which is enough as long as a test gives each chapter a single scene.
// The content is stored as HTML.
QString TestExportDialog::addScene(const QString &chapterId, const QString &title, const QString &content) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_db->execute("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, 0)",
                  {id, chapterId, title, content});
    return id;
}

// Relies on the menu entry to open the dialog inside trigger(): the handler has run by the time
// trigger() returns, and ran proves that it met an ExportDialog. A QVERIFY that fails in the body
// leaves the body alone, and the calling test goes on.
void TestExportDialog::withExportDialog(const std::function<void(ExportDialog &)> &body) {
    bool ran = false;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *exportDialog = qobject_cast<ExportDialog *>(&dialog);
        if (!exportDialog)
            return int(QDialog::Rejected);
        ran = true;
        body(*exportDialog);
        // A dialog that nobody closed still has the result 0, which is QDialog::Rejected.
        return dialog.result();
    };
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Export\u2026"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QVERIFY(ran);
}

// The spy is set up before the click, so a quick export cannot finish unseen. When the save prompt
// is cancelled or the submission check declined no job is running, and the method returns at once
// instead of waiting for a signal that will not come.
void TestExportDialog::clickExportAndWait(ExportDialog &dialog) {
    QSignalSpy finished(&dialog, &ExportDialog::exportFinished);
    QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    if (dialog.runningJob())
        QVERIFY(finished.wait(60000));
}

// The text is the whole entry, with its [Manuscript] or [Global] prefix and a "(default)" mark
// where there is one. Changing the index makes the dialog react as it does to a choice by the
// author.
void TestExportDialog::selectPreset(ExportDialog &dialog, const QString &text) {
    auto *presets = dialog.findChild<QComboBox *>("presetCombo");
    const int index = presets->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    presets->setCurrentIndex(index);
}

// QDir leaves out hidden files unless asked, and a partial file whose name starts with a dot would
// then go unnoticed.
QStringList TestExportDialog::partFilesIn(const QString &folder) const {
    return QDir(folder).entryList({"*.part"}, QDir::Files | QDir::Hidden);
}

void TestExportDialog::exportWithoutAManuscriptSaysSo() {
    m_window->manuscriptFileCommands().closeManuscript();
    QVERIFY(!m_window->manuscript().isOpen());
    // Closing the manuscript may ask something too; the count of one below is meant for the export
    // alone.
    m_prompts.clear();
    // Triggered directly, since withExportDialog() would fail here: no export dialog opens, just a
    // message.
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Export\u2026"))->trigger();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QString("Export"));
    QCOMPARE(m_prompts.asked().first().text, QString("No manuscript is open."));
}

void TestExportDialog::firstOpeningListsSixManuscriptAndTwoGlobalPresets() {
    withExportDialog([&](ExportDialog &dialog) {
        auto *presets = dialog.findChild<QComboBox *>("presetCombo");
        QStringList texts;
        for (int i = 0; i < presets->count(); ++i)
            texts << presets->itemText(i);
        // The order is part of the check: the entry for no preset first, then the six of the
        // manuscript, then the two global ones.
        QCOMPARE(texts, QStringList({"\u2014 Current Settings \u2014", "[Manuscript] Standard Manuscript Submission (DOCX)",
                                     "[Manuscript] Print Paperback (PDF)", "[Manuscript] Kindle / KDP (EPUB)",
                                     "[Manuscript] Submission", "[Manuscript] Detailed", "[Manuscript] Draft (default)",
                                     "[Global] Global Detailed", "[Global] Global Draft (default)"}));
        // The default preset of the manuscript is chosen on opening, not the first row, and it
        // brings its format along.
        QCOMPARE(presets->currentText(), QString("[Manuscript] Draft (default)"));
        QCOMPARE(dialog.selectedFormat(), QString("docx"));
        QVERIFY(dialog.activePresetSettings().has_value());
        QCOMPARE(dialog.activePresetSettings()->size(), 13u);
    });
    // The first global listing wrote both global starters.
    const OrderedJson config = m_db->loadConfig();
    QVERIFY(config.contains("global_compile_presets"));
    QCOMPARE(config["global_compile_presets"].size(), 2u);
    QCOMPARE(config["global_compile_presets"][0]["preset_name"].get<std::string>(), std::string("Global Draft"));
}

void TestExportDialog::formatsWithoutAnExporterAreListedButDisabled() {
    withExportDialog([&](ExportDialog &dialog) {
        auto *formats = dialog.findChild<QComboBox *>("formatCombo");
        QCOMPARE(formats->count(), 9);
        auto *model = qobject_cast<QStandardItemModel *>(formats->model());
        // Every format written as one file runs; the others wait, and say so.
        const QStringList runs = {"DOCX (.docx)", "PDF (.pdf)",     "Plain Text (.txt)",   "EPUB 3 (.epub)",
                                  "HTML (.html)", "Markdown (.md)", "LaTeX (.tex)", "Fountain (.fountain)",
                                  "Beta Reader Package"};
        // Checked both ways: a format named in the list must be enabled and carry no notice, and
        // any other must be disabled and carry it. A format added to the dialog changes the count
        // above, and belongs in the list once it can export.
        for (int i = 0; i < formats->count(); ++i) {
            const bool expected = runs.contains(formats->itemText(i));
            QCOMPARE(model->item(i)->isEnabled(), expected);
            QCOMPARE(formats->itemData(i, Qt::ToolTipRole).toString().contains("not part of this version yet"),
                     !expected);
        }
    });
}

void TestExportDialog::choosingTheKindlePresetSelectsEpub() {
    withExportDialog([&](ExportDialog &dialog) {
        // Nothing but the preset is touched here; the format combo, the page of options and the
        // Export button have to follow from it.
        selectPreset(dialog, "[Manuscript] Kindle / KDP (EPUB)");
        QCOMPARE(dialog.findChild<QComboBox *>("formatCombo")->currentText(), QString("EPUB 3 (.epub)"));
        // Pages are known by index, so moving a page within the stack breaks this check.
        QCOMPARE(dialog.findChild<QStackedWidget *>("exportPages")->currentIndex(), 4);
        QVERIFY(dialog.findChild<QPushButton *>("exportButton")->isEnabled());
    });
}

// The last column holds the bytes the file must begin with, PK being the mark of a ZIP archive,
// which an EPUB is. It stays empty for formats with no fixed opening.
void TestExportDialog::eachFormatOfOneFileIsWritten_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("pdf") << "PDF (.pdf)" << ".pdf" << QByteArray("%PDF");
    QTest::newRow("plain text") << "Plain Text (.txt)" << ".txt" << QByteArray();
    QTest::newRow("epub") << "EPUB 3 (.epub)" << ".epub" << QByteArray("PK");
    QTest::newRow("fountain") << "Fountain (.fountain)" << ".fountain" << QByteArray();
    QTest::newRow("html") << "HTML (.html)" << ".html" << QByteArray("<!DOCTYPE html>");
    QTest::newRow("markdown") << "Markdown (.md)" << ".md" << QByteArray();
    QTest::newRow("latex") << "LaTeX (.tex)" << ".tex" << QByteArray("\\documentclass");
}

void TestExportDialog::eachFormatOfOneFileIsWritten() {
    QFETCH(QString, format);
    QFETCH(QString, suffix);
    QFETCH(QByteArray, starts);
    const QString chapter = addChapter("Arrival", 1);
    addScene(chapter, "Dock", "<p>The lamps of the harbour came on one by one.</p>");
    // Queued without an extension, which the dialog has to add: harbour becomes harbour.pdf in the
    // first row.
    const QString target = m_out.filePath("harbour");
    m_prompts.queueAnswer(target);
    withExportDialog([&](ExportDialog &dialog) {
        auto *formats = dialog.findChild<QComboBox *>("formatCombo");
        formats->setCurrentIndex(formats->findText(format));
        QCOMPARE(formats->currentText(), format);
        clickExportAndWait(dialog);
    });
    QFile written(target + suffix);
    QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(written.fileName()));
    const QByteArray bytes = written.readAll();
    // Every array starts with an empty one, so rows without a fixed opening pass here and rely on
    // the text check that follows.
    QVERIFY2(bytes.startsWith(starts), bytes.left(80).constData());
    // The sentence can be searched for where the file is plain text. PDF and EPUB may hold it
    // compressed, so for them the opening bytes have to do.
    if (starts.isEmpty() || suffix == ".html" || suffix == ".tex")
        QVERIFY2(bytes.contains("The lamps of the harbour came on one by one."), bytes.constData());
    QVERIFY(partFilesIn(m_out.path()).isEmpty());
    // Nothing of the staging is left beside the book.
    QVERIFY(QDir(m_out.path()).entryList({".larkspan-export-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
    const auto &asked = m_prompts.asked();
    QVERIFY(std::any_of(asked.begin(), asked.end(),
                        [](const auto &r) { return r.kind == "information" && r.title.startsWith("Export Completed"); }));
}

void TestExportDialog::thePictureFolderKeepsWhatTheExportDidNotWrite_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("html") << "HTML (.html)" << ".html";
    QTest::newRow("markdown") << "Markdown (.md)" << ".md";
    QTest::newRow("latex") << "LaTeX (.tex)" << ".tex";
}

// Exports the same book twice to the same place and changes the picture folder in between. The
// second run must replace its own picture and leave everything else in the folder alone.
void TestExportDialog::thePictureFolderKeepsWhatTheExportDidNotWrite() {
    QFETCH(QString, format);
    QFETCH(QString, suffix);
    const QString chapter = addChapter("Arrival", 1);
    ImageService &images = *m_window->services().images;
    const ImageRecord image =
        images.insertImage(manuscriptId(), test::pngBytes(40, 30, QColor(30, 90, 160)), "map.png", "Harbour map");
    // The scene starts empty because each side needs the other: the placement needs the scene's
    // id, and the scene's text needs the token of the placement. The update below puts that token
    // into a paragraph of its own.
    const QString scene = addScene(chapter, "Dock", QString());
    PlacementFields fields;
    fields.nodeType = QStringLiteral("scene");
    fields.nodeId = scene;
    const QString placement = images.createPlacement(manuscriptId(), image.id, PLACEMENT_INLINE, fields).id;
    m_db->execute("UPDATE scenes SET content = ? WHERE id = ?",
                  {QString("<p>The lamps came on.</p><p>" + tokenFor(placement) + "</p>"), scene});
    // Each row writes a book of its own name beside the others.
    const QString base = "harbour_" + suffix.mid(1);
    const QString target = m_out.filePath(base);
    // For the .html row the base is harbour_html, so the book is harbour_html.html and its
    // pictures lie in harbour_html-images.
    const QDir folder(m_out.filePath(base + "-images"));
    // Queues one answer for each run, since each run asks for the target again.
    auto exportOnce = [&] {
        m_prompts.queueAnswer(target);
        withExportDialog([&](ExportDialog &dialog) {
            auto *formats = dialog.findChild<QComboBox *>("formatCombo");
            formats->setCurrentIndex(formats->findText(format));
            QCOMPARE(formats->currentText(), format);
            clickExportAndWait(dialog);
        });
    };
    exportOnce();
    QVERIFY(QFileInfo(target + suffix).isFile());
    // The first run settles which names the export uses; the test takes them from the folder and
    // assumes none.
    const QStringList written = folder.entryList(QDir::Files);
    QVERIFY2(!written.isEmpty(), qPrintable(written.join(", ")));
    QFile picture(folder.filePath(written.first()));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    // These bytes are the measure for the second run, after the file has been overwritten with
    // other content.
    const QByteArray pictureBytes = picture.readAll();
    picture.close();

    // The author keeps a note and a sketch folder beside the pictures, and a
    // picture of the same name as one the export writes has gone stale.
    auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    writeFile(folder.filePath("notes.txt"), "kept by the author");
    QVERIFY(folder.mkpath("sketches"));
    writeFile(folder.filePath("sketches/quay.txt"), "a sketch");
    writeFile(folder.filePath(written.first()), "stale");
    // Without this the box of the first run would satisfy the check for a completed second one.
    m_prompts.clear();
    exportOnce();
    const auto &asked = m_prompts.asked();
    QVERIFY(std::any_of(asked.begin(), asked.end(),
                        [](const auto &r) { return r.kind == "information" && r.title.startsWith("Export Completed"); }));
    // A missing file reads as "(missing)", so a failed comparison tells it from an empty one.
    auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    };
    QCOMPARE(read(folder.filePath("notes.txt")), QByteArray("kept by the author"));
    QCOMPARE(read(folder.filePath("sketches/quay.txt")), QByteArray("a sketch"));
    QCOMPARE(read(folder.filePath(written.first())), pictureBytes);
    // The folder should hold the files of the first run and the note, with no second copy of the
    // picture under another name. The sketches folder is not in the list, as QDir::Files leaves
    // folders out. Both sides are sorted before they are compared.
    QStringList expected = written;
    expected << "notes.txt";
    expected.sort();
    QCOMPARE(folder.entryList(QDir::Files, QDir::Name), expected);
    QVERIFY(QDir(m_out.path()).entryList({".larkspan-export-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
}

void TestExportDialog::exportWritesADocxLibreOfficeOpens() {
    const QString chapter = addChapter("Arrival", 1);
    addScene(chapter, "Dock", "<p>The lamps of the harbour came on one by one.</p>");
    // A contents page is what brings the note about updating fields into the result box checked
    // below.
    addChapter("Contents", 0, "contents");
    const QString target = m_out.filePath("harbour");
    m_prompts.queueAnswer(target);
    withExportDialog([&](ExportDialog &dialog) { clickExportAndWait(dialog); });
    const QString written = target + ".docx";
    QVERIFY(QFileInfo(written).isFile());
    QVERIFY(partFilesIn(m_out.path()).isEmpty());
    const auto &asked = m_prompts.asked();
    const auto result = std::find_if(asked.begin(), asked.end(), [](const auto &r) { return r.kind == "information"; });
    QVERIFY(result != asked.end());
    QVERIFY2(result->title.startsWith("Export Completed"), qPrintable(result->title));
    // The start and the end of the message are checked separately, which leaves room for other
    // lines between them.
    QVERIFY(result->text.startsWith("DOCX exported to:\n" + written));
    QVERIFY(result->text.endsWith("\n\nContents page note:\nIf the table of contents does not appear updated, use Tools "
                                  "\u2192 Update \u2192 Update all fields in your word processor."));

    // The converted PDF goes into a folder of its own, where LibreOffice names it after the
    // source: harbour.docx gives harbour.pdf. That keeps it apart from the PDF another test writes
    // under the same name in m_out.
    QTemporaryDir pdfDir;
    const test::ToolRun run = test::convertWithLibreOffice(written, "pdf", pdfDir.path());
    // A missing program and a failed conversion are reported apart, so that a machine without the
    // tool is not mistaken for a broken DOCX.
    QVERIFY2(run.found, "soffice is not installed");
    QVERIFY2(run.ok(), qPrintable(run.describe("soffice")));
    QVERIFY(QFileInfo(pdfDir.filePath("harbour.pdf")).size() > 0);
    const test::ToolRun text = test::runTool("pdftotext", {pdfDir.filePath("harbour.pdf"), "-"}, 60000, {});
    QVERIFY2(text.found, "pdftotext is not installed");
    QVERIFY(text.output.contains("The lamps of the harbour came on one by one."));
}

void TestExportDialog::betaReaderPackageWritesTheChosenChapters() {
    const QString first = addChapter("Arrival", 1);
    addScene(first, "Dock", "<p>The lamps of the harbour came on one by one.</p>");
    const QString second = addChapter("Departure", 2);
    addScene(second, "Quay", "<p>Nobody waved from the quay.</p>");
    SettingsService &settings = *m_window->services().settings;
    // Both values are taken before a dialog opens, because a package has its own choice of scene
    // titles and notes, which must not stay behind in the manuscript's settings.
    const OrderedJson sceneTitlesBefore = settings.get("show_scene_titles_in_derived");
    const OrderedJson notesBefore = settings.get("include_author_notes_in_derived");
    // The changed button text proves that the format was found: an unknown name would give index
    // -1 and clear the combo.
    auto chooseBeta = [](ExportDialog &dialog) {
        auto *formats = dialog.findChild<QComboBox *>("formatCombo");
        formats->setCurrentIndex(formats->findText("Beta Reader Package"));
        QCOMPARE(dialog.findChild<QPushButton *>("exportButton")->text(), QString("Export Package\u2026"));
    };

    // With every chapter unticked the author is told, and the dialog stays.
    withExportDialog([&](ExportDialog &dialog) {
        chooseBeta(dialog);
        auto *list = dialog.findChild<QListWidget *>("betaChapters");
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(0)->text(), QString("Arrival"));
        // No answer for a save prompt is queued, since the missing selection has to stop the
        // export before a file name is asked for.
        QTest::mouseClick(dialog.findChild<QPushButton *>("betaSelectNone"), Qt::LeftButton);
        QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
        QVERIFY(dialog.isVisible() || dialog.result() != QDialog::Accepted);
    });
    const auto warned = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                     [](const auto &r) { return r.title == "No Chapters Selected"; });
    QVERIFY(warned != m_prompts.asked().end());
    QCOMPARE(warned->text, QString("Please select at least one chapter to export."));

    // The second chapter alone, with a cover note, as a PDF.
    m_prompts.clear();
    // The .pdf is added by the dialog, as the file is read back under beta.pdf.
    m_prompts.queueAnswer(m_out.filePath("beta"));
    withExportDialog([&](ExportDialog &dialog) {
        chooseBeta(dialog);
        auto *list = dialog.findChild<QListWidget *>("betaChapters");
        // The chapters start ticked, so unticking Arrival leaves Departure as the whole content of
        // the package.
        list->item(0)->setCheckState(Qt::Unchecked);
        dialog.findChild<QPlainTextEdit *>("betaCoverNote")->setPlainText("  Thank you for reading.  ");
        dialog.findChild<QCheckBox *>("betaSceneTitles")->setChecked(false);
        // The click is not followed by a wait: the package has to be written by the time it
        // returns, as the file is opened right after the dialog closes.
        QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
    });
    const auto save = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                   [](const auto &r) { return r.kind == "save"; });
    QVERIFY(save != m_prompts.asked().end());
    QCOMPARE(save->title, QString("Export Beta Reader Package"));
    // The offered name is made of the manuscript's title, the word beta and the current day,
    // joined by underscores.
    QCOMPARE(save->text, QString("Harbour Lights_beta_%1.pdf").arg(QDate::currentDate().toString("yyyy-MM-dd")));
    QFile pdf(m_out.filePath("beta.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.readAll().startsWith("%PDF"));
    const test::ToolRun text = test::runTool("pdftotext", {m_out.filePath("beta.pdf"), "-"}, 60000, {});
    QVERIFY2(text.found, "pdftotext is not installed");
    QVERIFY(text.output.contains("Thank you for reading."));
    QVERIFY(text.output.contains("Nobody waved from the quay."));
    // The sentence of the unticked chapter must be missing, which shows that the selection reached
    // the file and not just the list.
    QVERIFY(!text.output.contains("The lamps of the harbour"));
    // The two settings of the run read as before.
    QCOMPARE(settings.get("show_scene_titles_in_derived"), sceneTitlesBefore);
    QCOMPARE(settings.get("include_author_notes_in_derived"), notesBefore);
    QVERIFY(std::any_of(m_prompts.asked().begin(), m_prompts.asked().end(), [](const auto &r) {
        return r.kind == "information" && r.text.startsWith("Beta reader package exported to:");
    }));
}

void TestExportDialog::submissionPresetWritesItsKeysThenThePanel() {
    // New books keep the author only as a setting; the check must see it.
    m_window->services().settings->setManuscript("author", "Ann Author");
    // Answers are used up in the order of the prompts: first the submission check, then the save
    // prompt. Swapping these two lines would hand each prompt the other's answer.
    m_prompts.queueAnswer(int(QMessageBox::Yes)); // export despite the findings
    // The extension in capitals has to be recognised, or the file would end up as sub.DOCX.docx.
    m_prompts.queueAnswer(m_out.filePath("sub.DOCX"));
    withExportDialog([&](ExportDialog &dialog) {
        selectPreset(dialog, "[Manuscript] Standard Manuscript Submission (DOCX)");
        // Changed after the preset was chosen, so the value read back at the end must be the one
        // from the panel.
        dialog.findChild<QCheckBox *>("showSceneTitles")->setChecked(true);
        clickExportAndWait(dialog);
    });
    QVERIFY(QFileInfo(m_out.filePath("sub.DOCX")).isFile());
    QVERIFY(!QFileInfo(m_out.filePath("sub.DOCX.docx")).exists());
    // The worker's own connection read what the dialog had just written.
    QVERIFY(ZipReader(m_out.filePath("sub.DOCX")).entry("word/styles.xml").contains("Times New Roman"));
    const auto question = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                       [](const auto &r) { return r.kind == "question"; });
    QVERIFY(question != m_prompts.asked().end());
    QCOMPARE(question->title, QString("Submission Format Check"));
    QVERIFY(question->text.startsWith("This manuscript may not fully match standard submission formatting:\n\n  \u2022 No "
                                      "title page found."));
    // The author stored as a setting above was found, so the check complains of the title page but
    // not of a missing name.
    QVERIFY(!question->text.contains("Author name"));
    QVERIFY(question->text.endsWith("\n\nExport anyway?"));

    // Written in the order of the preset, then the panel's eight keys.
    QStringList order;
    // The row ids of freshly added settings rise, so this order is the one in which the export
    // wrote them.
    for (const Row &row : m_db->execute("SELECT key FROM manuscript_settings ORDER BY rowid"))
        order << row.value(0).toString();
    // Four keys from the preset and the eight of the panel make twelve. The panel comes second, so
    // its value stands where both hold the same key.
    QStringList expected = {"docx_font_family", "docx_font_size_pt", "docx_line_spacing", "docx_margin_inches"};
    expected += ExportDialog::compileKeys();
    QStringList written;
    // Drops settings the export did not write, such as the author set above, and keeps the order
    // of the rest, so the comparison covers sequence as well as presence.
    for (const QString &key : order)
        if (expected.contains(key))
            written << key;
    QCOMPARE(written, expected);
    SettingsService &settings = *m_window->services().settings;
    QCOMPARE(settings.get("docx_font_family").get<std::string>(), std::string("Times New Roman"));
    QCOMPARE(settings.get("show_scene_titles_in_derived").get<bool>(), true);
}

void TestExportDialog::declinedSubmissionCheckWritesNothing() {
    // One answer is enough: after a No there must be no save prompt to answer.
    m_prompts.queueAnswer(int(QMessageBox::No));
    bool stillOpen = false;
    withExportDialog([&](ExportDialog &dialog) {
        selectPreset(dialog, "[Manuscript] Standard Manuscript Submission (DOCX)");
        clickExportAndWait(dialog);
        stillOpen = dialog.result() != QDialog::Accepted;
    });
    QVERIFY(stillOpen);
    // One key from the preset and one from the panel stand for the two groups the export writes; a
    // declined check must come before both.
    QVERIFY(!m_window->services().settings->hasManuscriptOverride("docx_font_family"));
    QVERIFY(!m_window->services().settings->hasManuscriptOverride("show_chapter_titles_in_derived"));
    for (const auto &record : m_prompts.asked())
        QVERIFY(record.kind != "save");
}

// In the first row the two accented letters, the colon and the slash each become an underscore,
// while the spaces stay. A title of blanks falls back to manuscript, and an extension already in
// the title is not added twice.
void TestExportDialog::offeredFileName_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("offered");
    QTest::newRow("unicode, colon, slash") << "\u00dcn\u00efcode: Part 1/2" << "_n_code_ Part 1_2.docx";
    QTest::newRow("empty") << "   " << "manuscript.docx";
    QTest::newRow("already has the extension") << "Notes.docx" << "Notes.docx";
}

void TestExportDialog::offeredFileName() {
    QFETCH(QString, title);
    QFETCH(QString, offered);
    // The title is changed in the table and in the open manuscript, so that the two agree
    // whichever of them the dialog reads.
    m_db->execute("UPDATE manuscript SET title = ? WHERE id = ?", {title, manuscriptId()});
    m_window->manuscript().open(manuscriptId(), title);
    bool stillOpen = false;
    withExportDialog([&](ExportDialog &dialog) {
        clickExportAndWait(dialog); // the save prompt is cancelled
        stillOpen = dialog.result() != QDialog::Accepted;
    });
    QVERIFY(stillOpen);
    const auto save = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                   [](const auto &r) { return r.kind == "save"; });
    QVERIFY(save != m_prompts.asked().end());
    QCOMPARE(save->title, QString("Export to DOCX"));
    QCOMPARE(save->text, offered);
}

void TestExportDialog::failedExportShowsTheBoxAndLeavesNoFile_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("targetIsFolder");
    QTest::newRow("folder missing") << "missing-folder/book.docx" << false;
    // Written whole beside it, then the rename fails: nothing partial stays.
    QTest::newRow("target is a folder") << "taken.docx" << true;
}

void TestExportDialog::failedExportShowsTheBoxAndLeavesNoFile() {
    QFETCH(QString, target);
    QFETCH(bool, targetIsFolder);
    if (targetIsFolder) {
        // The inner folder keeps taken.docx from being empty, so it cannot be removed as an empty
        // folder to make room for the file.
        QVERIFY(QDir(m_out.path()).mkpath(target + "/inside"));
        target = m_out.filePath(target);
    } else {
        target = m_out.filePath(target);
    }
    // Both targets can be chosen in the prompt and fail later, in the job, which is where the
    // failure box comes from.
    m_prompts.queueAnswer(target);
    bool stillOpen = false;
    withExportDialog([&](ExportDialog &dialog) {
        clickExportAndWait(dialog);
        stillOpen = dialog.result() != QDialog::Accepted;
    });
    QVERIFY(stillOpen);
    // Tests for a file and not for existence, because in the second row the path is there, as a
    // folder.
    QCOMPARE(QFileInfo(target).isFile(), false);
    QVERIFY(partFilesIn(m_out.path()).isEmpty());
    const auto box = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                  [](const auto &r) { return r.kind == "critical"; });
    QVERIFY(box != m_prompts.asked().end());
    QCOMPARE(box->title, QString("Export Failed"));
    // The opening "Failed to export DOCX:" with its line break has 23 characters, so a length
    // above 24 asks for at least two more: the box must give a reason after the heading.
    QVERIFY2(box->text.startsWith("Failed to export DOCX:\n") && box->text.size() > 24, qPrintable(box->text));
}

void TestExportDialog::cancelDuringTheExportLeavesNoFileBehind() {
    const QString chapter = addChapter("Arrival", 1);
    addScene(chapter, "Dock", "<p>Quiet water.</p>");
    const auto before = m_db->execute("SELECT id, title, content FROM scenes ORDER BY id").rows();
    // A file already lies at the target, so the test can tell a cancelled export that leaves it
    // alone from one that replaces or deletes it.
    QFile existing(m_out.filePath("book.docx"));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("the author's earlier copy");
    existing.close();

    // The worker waits, export done, until the author has pressed Cancel.
    QSemaphore cancelled;
    // Holds the worker at the last point before the finished file takes the target's place, which
    // is the latest moment a cancel can still keep the old copy.
    ExportJob::beforeCommitHook() = [&cancelled] { cancelled.acquire(); };
    m_prompts.queueAnswer(m_out.filePath("book.docx"));
    bool stillOpen = false;
    withExportDialog([&](ExportDialog &dialog) {
        QSignalSpy finished(&dialog, &ExportDialog::exportFinished);
        QTest::mouseClick(dialog.findChild<QPushButton *>("exportButton"), Qt::LeftButton);
        QVERIFY(dialog.runningJob());
        auto *progress = dialog.findChild<QProgressDialog *>("exportProgress");
        QVERIFY(progress && progress->isVisible());
        // The window keeps answering while the worker runs.
        QCoreApplication::processEvents();
        // Looked up without a name, since the Cancel button is the one push button the progress
        // dialog has.
        QTest::mouseClick(progress->findChild<QPushButton *>(), Qt::LeftButton);
        // Released after the click, never before it: the worker must find the cancel when it goes
        // on, or it would commit the file.
        cancelled.release();
        QVERIFY(finished.wait(60000));
        QVERIFY(dialog.runningJob() == nullptr);
        stillOpen = dialog.result() != QDialog::Accepted;
    });
    QVERIFY(stillOpen);
    QVERIFY(partFilesIn(m_out.path()).isEmpty());
    QFile kept(m_out.filePath("book.docx"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the author's earlier copy"));
    QCOMPARE(m_db->execute("SELECT id, title, content FROM scenes ORDER BY id").rows(), before);
    // A cancelled run ends silently, with neither the result box nor the failure box.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind != "information" && record.kind != "critical", qPrintable(record.title));
}

void TestExportDialog::fountainScopeFollowsTheCurrentNode() {
    const QString first = addChapter("One", 1);
    const QString second = addChapter("Two", 2);
    addChapter("Contents", 0, "contents");
    const QString scene = addScene(second, "Night", "<p>x</p>");
    // The rows were inserted behind the window's back. The announcement and the round of events
    // let it show the new scene, which clickNode() needs in order to make it the current node.
    m_window->manuscript().session()->announceStructureChanged(scene);
    QCoreApplication::processEvents();
    clickNode(scene);
    withExportDialog([&](ExportDialog &dialog) {
        auto *scope = dialog.findChild<QComboBox *>("fountainScope");
        QStringList texts;
        for (int i = 0; i < scope->count(); ++i)
            texts << scope->itemText(i);
        // Ordinary chapters are offered by title, while the contents page, a special chapter, is
        // not.
        QVERIFY(texts.contains("One") && texts.contains("Two") && !texts.contains("Contents"));
        QCOMPARE(texts.first(), QString("Whole manuscript"));
        // A scene is current, yet the scope goes to the chapter that holds it: Night selects Two,
        // and the entry carries that chapter's id.
        QCOMPARE(scope->currentData().toString(), second);
        Q_UNUSED(first);
    });
}

void TestExportDialog::managementDialogRenamesDefaultsDuplicatesAndDeletes() {
    CompilePresetService &presets = *m_window->services().compilePresets;
    QString reloadedText;
    withExportDialog([&](ExportDialog &dialog) {
        // Takes over from the handler that withExportDialog() set, so the management dialog opened
        // from inside the export dialog arrives here. cleanup() empties it.
        m_prompts.dialogHandler = [&](QDialog &inner) {
            auto *manage = qobject_cast<PresetManagementDialog *>(&inner);
            if (!manage)
                return int(QDialog::Rejected);
            // The checks sit in a lambda without a result, because a failing QCOMPARE returns
            // without a value and the handler has to return an int. It also means the dialog is
            // closed below even after a failed check.
            [&] {
            QTableWidget *table = manage->table();
            // Rows are looked up by name for each step, since renaming, copying or deleting may
            // move them. A name that is not there gives -1.
            const auto rowOf = [table](const QString &name) {
                for (int r = 0; r < table->rowCount(); ++r)
                    if (table->item(r, 0)->text() == name)
                        return r;
                return -1;
            };
            // Column 3 holds one widget for each row with that row's buttons, which share their
            // object names from row to row.
            const auto click = [table](int row, const char *button) {
                QTest::mouseClick(table->cellWidget(row, 3)->findChild<QPushButton *>(button), Qt::LeftButton);
            };
            // Only the six presets of the manuscript are listed; the two global ones of the combo
            // are not.
            QCOMPARE(table->rowCount(), 6);
            QCOMPARE(table->item(rowOf("Draft"), 1)->text(), QString("\u2713"));
            // The name cell of a built-in preset has two spaces and a mark after the name, and the
            // lookup needs both.
            const int builtin = rowOf("Kindle / KDP (EPUB)  (built-in)");
            QVERIFY(builtin >= 0);
            auto *deleteBuiltin = table->cellWidget(builtin, 3)->findChild<QPushButton *>("deleteButton");
            QVERIFY(!deleteBuiltin->isEnabled());
            QCOMPARE(deleteBuiltin->toolTip(), QString("Built-in presets cannot be deleted. Duplicate to customise."));
            // Draft is the default already, so there is nothing for its button to set.
            QVERIFY(!table->cellWidget(rowOf("Draft"), 3)->findChild<QPushButton *>("setDefaultButton")->isEnabled());

            // Detailed is taken, so the rename is refused with a warning and Submission keeps its
            // name for the next step.
            m_prompts.queueAnswer(QString("Detailed"));
            click(rowOf("Submission"), "renameButton");
            QCOMPARE(m_prompts.asked().last().kind, QString("warning"));
            QCOMPARE(m_prompts.asked().last().text, QString("Preset 'Detailed' already exists for this manuscript"));
            // Blanks around the new name are trimmed: the row is found as Final.
            m_prompts.queueAnswer(QString("  Final  "));
            click(rowOf("Submission"), "renameButton");
            QVERIFY(rowOf("Final") >= 0);

            // There is one default at a time, so the tick has to leave Draft as it reaches
            // Detailed.
            click(rowOf("Detailed"), "setDefaultButton");
            QCOMPARE(table->item(rowOf("Detailed"), 1)->text(), QString("\u2713"));
            QCOMPARE(table->item(rowOf("Draft"), 1)->text(), QString());

            m_prompts.queueAnswer(QString("Kindle copy"));
            click(rowOf("Kindle / KDP (EPUB)  (built-in)"), "duplicateButton");
            // The prompt uses the bare name, without the built-in mark shown in the table.
            QCOMPARE(m_prompts.asked().last().text, QString("Name for the copy of 'Kindle / KDP (EPUB)':"));
            QVERIFY(rowOf("Kindle copy") >= 0);
            // A copy of a built-in preset is an ordinary one and can be deleted.
            QVERIFY(table->cellWidget(rowOf("Kindle copy"), 3)->findChild<QPushButton *>("deleteButton")->isEnabled());

            // Detailed is the default by now, so the manuscript still has one after Draft is gone.
            m_prompts.queueAnswer(int(QMessageBox::Yes));
            click(rowOf("Draft"), "deleteButton");
            QCOMPARE(m_prompts.asked().last().text, QString("Are you sure you want to delete preset 'Draft'?"));
            QCOMPARE(rowOf("Draft"), -1);
            }();
            QTest::mouseClick(manage->findChild<QPushButton *>("closeButton"), Qt::LeftButton);
            return inner.result();
        };
        QTest::mouseClick(dialog.findChild<QPushButton *>("managePresetsButton"), Qt::LeftButton);
        // Read after the click has returned, when the management dialog is closed and the combo
        // has been filled again with the new default selected.
        reloadedText = dialog.findChild<QComboBox *>("presetCombo")->currentText();
    });
    QCOMPARE(reloadedText, QString("[Manuscript] Detailed (default)"));
    QCOMPARE(presets.getDefaultPreset(manuscriptId())->presetName, QString("Detailed"));
    bool found = false;
    // Looks at the stored presets, not at the table: the copy must have lost the built-in flag and
    // kept the source's settings, here the EPUB format.
    for (const CompilePreset &p : presets.listPresets(manuscriptId()))
        if (p.presetName == "Kindle copy") {
            found = true;
            QVERIFY(!p.isBuiltin);
            QCOMPARE(p.settings["output_format"].get<std::string>(), std::string("epub3"));
        }
    QVERIFY(found);
}

void TestExportDialog::savingAPresetFromThePanel() {
    CompilePresetService &presets = *m_window->services().compilePresets;
    withExportDialog([&](ExportDialog &dialog) {
        auto *combo = dialog.findChild<QComboBox *>("presetCombo");
        auto *save = dialog.findChild<QPushButton *>("savePresetButton");
        const int before = combo->count();
        m_prompts.queueAnswer(QString("   ")); // blanks are ignored here
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(combo->count(), before);
        // The last prompt is still the request for a name, so neither a confirmation nor an error
        // followed the blank answer.
        QCOMPARE(m_prompts.asked().last().kind, QString("text"));

        // Changed so that the saved preset can be seen to hold the panel's value and not that of
        // the selected preset.
        dialog.findChild<QSpinBox *>("indexColumns")->setValue(3);
        m_prompts.queueAnswer(QString("  Three Columns "));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(m_prompts.asked().last().title, QString("Preset Saved"));
        QCOMPARE(m_prompts.asked().last().text, QString("Preset 'Three Columns' saved."));
        QCOMPARE(combo->count(), before + 1);
        // The new preset stands right after the entry for no preset, ahead of the other manuscript
        // presets.
        QCOMPARE(combo->itemText(1), QString("[Manuscript] Three Columns"));
        // The reload selects the default again, not the new preset.
        QCOMPARE(combo->currentText(), QString("[Manuscript] Draft (default)"));

        // A name already in use gives an error box.
        m_prompts.queueAnswer(QString("Draft"));
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(m_prompts.asked().last().title, QString("Error"));
        QCOMPARE(m_prompts.asked().last().text, QString("Preset 'Draft' already exists for this manuscript"));
    });
    bool found = false;
    for (const CompilePreset &p : presets.listPresets(manuscriptId()))
        if (p.presetName == "Three Columns") {
            found = true;
            QCOMPARE(p.settings["index_column_count"].get<int>(), 3);
            // Just the panel's eight keys are saved, where the Draft preset that was selected
            // holds thirteen.
            QCOMPARE(p.settings.size(), 8u);
            // Saving leaves the default where it was, which is why the combo went back to Draft
            // above.
            QVERIFY(!p.isDefault);
        }
    QVERIFY(found);
}

LARKSPAN_TEST_MAIN(TestExportDialog)
#include "tst_exportdialog.moc"
