/*
 * Triggers the print preview menu entry on a fixture window and checks what the user would be
 * shown. Dialogs go to the handler in m_prompts, which answers them in place of a person, and
 * asked() keeps a record of them and of messages for the test to read back. init() opens a new
 * manuscript before each test. A test then writes its rows straight to the database, installs a
 * handler and only afterwards triggers the entry, because the checks that follow expect the whole
 * exchange to be over when the trigger returns.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/compile/compiledialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QUuid>
#include <QtTest>

using namespace larkspan;

// File > Print Preview... through the running window: the compile settings
// first, then the book in Qt's preview, painted from one build however often
// the preview asks, and its warnings told once when it closes.
class TestPrintPreview : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void withoutAManuscriptItSaysSo();
    void previewPaintsTheBookAndTellsEachWarningOnce();
    void cancellingTheSettingsShowsNothing();

private:
    QString addChapter(const QString &title, int position);
    void addScene(const QString &chapterId, const QString &content);
    void triggerPrintPreview() {
        test::menuEntry(m_window->menuBar(), QStringLiteral("File>Print Preview..."))->trigger();
    }
    // Dereferences the id unchecked, so call it only while a manuscript is open, as init()
    // verifies.
    QString manuscriptId() const { return *m_window->manuscript().id(); }
};

void TestPrintPreview::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    const QString id = m_manuscripts->createManuscript(QStringLiteral("Harbour Lights"), QString());
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->manuscript().isOpen());
    // Tests count records from zero, so whatever setting up the window and manuscript asked is
    // dropped.
    m_prompts.clear();
}

void TestPrintPreview::cleanup() {
    // The handlers capture locals of the test function by reference. Those are gone by now, so the
    // handler goes before teardown can show another dialog.
    m_prompts.dialogHandler = nullptr;
    tearDownWindowFixture();
}

QString TestPrintPreview::addChapter(const QString &title, int position) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_db->execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor) "
                                 "VALUES (?, ?, ?, ?, 'normal')"),
                  {id, manuscriptId(), title, position});
    return id;
}

// Position is fixed at 1, which suits one scene per chapter.
void TestPrintPreview::addScene(const QString &chapterId, const QString &content) {
    m_db->execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, 'Dock', ?, 1)"),
                  {QUuid::createUuid().toString(QUuid::WithoutBraces), chapterId, content});
}

void TestPrintPreview::withoutAManuscriptItSaysSo() {
    test::menuEntry(m_window->menuBar(), QStringLiteral("File>Close Manuscript"))->trigger();
    m_prompts.clear();
    triggerPrintPreview();
    // Dialogs are recorded too, so a count of one also proves that the compile settings did not
    // open first.
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked()[0].title, QStringLiteral("Print Preview"));
    QCOMPARE(m_prompts.asked()[0].text, QStringLiteral("No manuscript is open."));
}

void TestPrintPreview::previewPaintsTheBookAndTellsEachWarningOnce() {
    const QString chapter = addChapter(QStringLiteral("Arrival"), 1);
    addScene(chapter, QStringLiteral("<p>The lamps came on for <<nobody:name>>.</p>"));
    int previews = 0;
    int pages = 0;
    QString documentName;
    // Serves both dialogs in turn: the settings are accepted through their Preview button, then
    // the preview is inspected and closed. Anything else is rejected.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *compile = qobject_cast<CompileDialog *>(&dialog))
            return test::clickDialogButton(*compile, QStringLiteral("Preview"));
        auto *preview = qobject_cast<QPrintPreviewDialog *>(&dialog);
        if (!preview)
            return int(QDialog::Rejected);
        ++previews;
        // QCOMPARE returns without a value on failure, which this int-returning handler cannot do,
        // so it runs inside a void lambda of its own.
        [&] { QCOMPARE(preview->windowTitle(), QStringLiteral("Print Preview")); }();
        // The preview lays the pages out again as often as it likes.
        auto *widget = preview->findChild<QPrintPreviewWidget *>();
        // Without a widget, pages stays 0 and the check after the trigger fails.
        if (widget) {
            widget->updatePreview();
            widget->updatePreview();
            pages = widget->pageCount();
        }
        documentName = preview->printer()->docName();
        return int(QDialog::Rejected);
    };
    triggerPrintPreview();
    QCOMPARE(previews, 1);
    QVERIFY2(pages >= 1, qPrintable(QString::number(pages)));
    QCOMPARE(documentName, QStringLiteral("Harbour Lights"));
    // The compile settings chosen for the preview stay on the manuscript.
    QVERIFY(!m_window->services().settings->get(QStringLiteral("page_margin_mm")).is_null());

    const auto notes = std::find_if(m_prompts.asked().begin(), m_prompts.asked().end(),
                                    [](const auto &r) { return r.title == QStringLiteral("Print Preview Notes"); });
    QVERIFY(notes != m_prompts.asked().end());
    QVERIFY(notes->text.startsWith(QStringLiteral("Preview rendered with warnings:\n\n")));
    // The placeholder appears once in the notes although the preview was refreshed twice, so
    // repainting adds no warnings.
    QCOMPARE(notes->text.count(QStringLiteral("<<nobody:name>>")), 1);
}

void TestPrintPreview::cancellingTheSettingsShowsNothing() {
    addScene(addChapter(QStringLiteral("Arrival"), 1), QStringLiteral("<p>Rain.</p>"));
    int previews = 0;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        // The comparison adds 1 for a preview dialog and 0 for any other.
        previews += qobject_cast<QPrintPreviewDialog *>(&dialog) != nullptr;
        return int(QDialog::Rejected);
    };
    triggerPrintPreview();
    QCOMPARE(previews, 0);
    // Only dialog records are allowed, so a cancelled preview must not leave a notes message
    // either.
    for (const auto &record : m_prompts.asked())
        QVERIFY2(record.kind == QStringLiteral("dialog"), qPrintable(record.title));
}

LARKSPAN_TEST_MAIN(TestPrintPreview)
#include "tst_printpreview.moc"
