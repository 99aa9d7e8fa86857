/*
 * Opens the restore points window from its menu entry in a full main window and checks what it
 * lists and does. openManager() installs a handler in m_prompts and triggers the entry; the
 * handler receives the dialogs that open, works their widgets, copies what it sees into the test's
 * locals and returns the dialog's result. The test compares those copies once the entry has
 * returned. An answer to a question must be queued on m_prompts before the click that raises it.
 * init() gives each test a new manuscript with one chapter and one scene.
 */
#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/changegate.h"
#include "gui/settings/restorepointcommands.h"
#include "gui/settings/restorepointsdialog.h"
#include "gui/settings/snapshotcomparisondialog.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "support/outlinerows.h"
#include "services/history/restorepointservice.h"
#include "services/store/editservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

using namespace larkspan;

// The Restore Points window as the author reaches it from the File menu:
// the table, rename, delete, compare, and restoring with its undo.
class TestRestorePointsWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sizeText_data();
    void sizeText();
    void displayLabel_data();
    void displayLabel();
    void tableListsMilestonesFirstWithStars();
    void onlyTheUndoSnapshotMeansNothingToList();
    void renameStoresTheLabelAndShowsIt();
    void deleteAsksRemovesTheRowAndRefusesForeignPaths();
    void deletingTheLastRowDisablesTheButtons();
    void compareOpensTheComparisonOfThePoint();
    void restoreAsksWithTheChangeThenUndoBringsThePriorStateBack();
    void answeringNoLeavesTheManuscriptAndNoUndoSnapshot();

private:
    // The prompts of this kind, in the order asked.
    QList<ScriptedUserPrompts::Record> asked(const QString &kind) const {
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind)
                out << record;
        return out;
    }
    void setScene(const QString &html);
    QString sceneContent();
    RestorePointRecord point(const QString &label, bool milestone = false, const QString &note = {});
    // Runs File > Restore Points... with this handler for the dialogs it opens.
    void openManager(std::function<int(QDialog &)> handler);
    // Needs an open manuscript, because the path is dereferenced unchecked.
    QString manuscriptPath() const { return *m_manuscripts->manuscriptPath; }

    // The ids of the manuscript and of its one scene, set anew by init() for each test.
    QString m_id;
    QString m_scene;
};

void TestRestorePointsWindow::init() {
    setUpWindowFixture();
    m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    QVERIFY(showWindow());
    StructureService structure(m_window->dbHandler(), m_id);
    // The first element of what is returned is the new id, which the scene then needs as its
    // parent.
    const QString chapter = structure.createChapter(QStringLiteral("Arrival")).first();
    m_scene = structure.createScene(chapter, QStringLiteral("Dock")).first();
    m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
    // With this off, a delete goes ahead without a question. The delete test turns it back on to
    // see the question asked.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_minor_changes"), false);
    // Drops whatever the setup itself raised, so that asked() starts empty in each test.
    m_prompts.clear();
}

void TestRestorePointsWindow::cleanup() { tearDownWindowFixture(); }

void TestRestorePointsWindow::setScene(const QString &html) {
    m_window->services().edit->updateContent(NodeType::SCENE, m_scene, html);
}

// Reads the stored row directly rather than asking an editor or a service, so the tests judge what
// was really saved.
QString TestRestorePointsWindow::sceneContent() {
    return m_db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {m_scene}).scalar().toString();
}

// Goes through the gate that belongs to the window's own commands. The record returned holds the
// path and file name that the tests later look for on disk.
RestorePointRecord TestRestorePointsWindow::point(const QString &label, bool milestone, const QString &note) {
    return m_window->restorePointCommands().gate().createRestorePoint(label, true, milestone, note);
}

// The handler has to be in place before the trigger, since the dialogs open and finish while
// trigger() runs. It stays installed afterwards and still refers to the test's locals.
void TestRestorePointsWindow::openManager(std::function<int(QDialog &)> handler) {
    m_prompts.dialogHandler = std::move(handler);
    QAction *entry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Restore Points..."));
    // A failed check leaves only this helper. The calling test then goes on to its own checks with
    // its locals at their starting values.
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
}

void TestRestorePointsWindow::sizeText_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
    // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a MB,
    // so it stays in KB, and 1048575 / 1024 = 1023.999 is then rounded to 1024.0.
    QTest::newRow("just under a MB") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
    QTest::newRow("nothing") << qint64(0) << "0 B";
}

void TestRestorePointsWindow::sizeText() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(RestorePointsDialog::sizeText(bytes), text);
}

// Only "auto" has a wording of its own here. The other rows follow one rule: trim, turn
// underscores into spaces and capitalise each word, so before_restore becomes "Before Restore".
void TestRestorePointsWindow::displayLabel_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("auto") << "auto" << "Automatic";
    QTest::newRow("manual, any case") << " Manual " << "Manual";
    QTest::newRow("before restore") << "before_restore" << "Before Restore";
    QTest::newRow("undo") << "undo_last_restore" << "Undo Last Restore";
    QTest::newRow("gate label") << "add_chapter" << "Add Chapter";
    QTest::newRow("words") << "add chapter" << "Add Chapter";
    // A letter after a digit also counts as the start of a word: the b in draft2b follows the 2
    // and becomes B.
    QTest::newRow("after a digit") << "draft2b done" << "Draft2B Done";
}

void TestRestorePointsWindow::displayLabel() {
    QFETCH(QString, label);
    QFETCH(QString, shown);
    QCOMPARE(RestorePointsDialog::displayLabel(label), shown);
}

void TestRestorePointsWindow::tableListsMilestonesFirstWithStars() {
    setScene(QStringLiteral("<p>one two three</p>"));
    const RestorePointRecord milestone = point(QStringLiteral("Draft 1"), true, QStringLiteral("Sent to Jo"));
    const RestorePointRecord automatic = point(QStringLiteral("auto"));
    // Puts a third snapshot beside the two points, which both the table and the summary must leave
    // out.
    m_window->services().restorePoints->createUndoRestorePoint(manuscriptPath(), m_db->connection.get());
    // Filled in by the handler while the dialog is alive, because its table and labels need not
    // outlast openManager().
    QStringList types, files;
    QString summary, tooltip, words, firstPath, secondFile;
    int columns = 0, currentRow = -1;
    bool bold = false;
    openManager([&](QDialog &dialog) {
        // Any other kind of dialog is turned away at once, which leaves the locals at their
        // starting values for the checks below to catch.
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        QTableWidget *table = window->table();
        columns = table->columnCount();
        for (int column = 0; column < columns; ++column)
            files << table->horizontalHeaderItem(column)->text();
        types << table->item(0, 1)->text() << table->item(1, 1)->text();
        words = table->item(0, 2)->text();
        // The first column carries the snapshot's path as user data, which ties the row to a file
        // whatever text it shows.
        firstPath = table->item(0, 0)->data(Qt::UserRole).toString();
        secondFile = table->item(1, 3)->text();
        // Read from the last column, so the bold type is seen to reach beyond the label, and only
        // in the milestone's row.
        bold = table->item(0, 4)->font().bold() && !table->item(1, 4)->font().bold();
        tooltip = table->item(0, 3)->toolTip();
        currentRow = table->currentRow();
        summary = window->summaryLabel()->text();
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    QCOMPARE(columns, 5);
    // The words of the scene, "one two three", counted without the markup.
    QCOMPARE(words, QString("3"));
    QCOMPARE(firstPath, milestone.path);
    QCOMPARE(secondFile, automatic.filename);
    QCOMPARE(currentRow, 0);
    QCOMPARE(files, QStringList({"Created", "Type", "Words", "File", "Size"}));
    // The milestone is older yet first; the undo snapshot is not a point.
    QCOMPARE(types, QStringList({"\u2605 Draft 1", "Automatic"}));
    QVERIFY(bold);
    QCOMPARE(tooltip, QString("Milestone: Draft 1\nSent to Jo"));
    // The expected text is built from the two listed points alone, so counting the undo snapshot
    // in the number or the total would break the match. The next two checks fix the wording
    // itself.
    QCOMPARE(summary, RestorePointsDialog::summaryText({milestone, automatic}));
    QVERIFY2(summary.startsWith("2 restore points \u00b7 "), qPrintable(summary));
    QVERIFY(summary.endsWith(" total on disk"));
}

void TestRestorePointsWindow::onlyTheUndoSnapshotMeansNothingToList() {
    m_window->services().restorePoints->createUndoRestorePoint(manuscriptPath(), m_db->connection.get());
    bool opened = false;
    // Runs only if a dialog opens, which must not happen here: a message takes the window's place.
    openManager([&](QDialog &) {
        opened = true;
        return int(QDialog::Rejected);
    });
    QVERIFY(!opened);
    QCOMPARE(m_prompts.asked().last().text, QString("No restore points are available for this manuscript."));
    // Zero takes the plural and still gives a complete line.
    QCOMPARE(RestorePointsDialog::summaryText({}), QString("0 restore points \u00b7 0 B total on disk"));
}

void TestRestorePointsWindow::renameStoresTheLabelAndShowsIt() {
    const RestorePointRecord milestone = point(QStringLiteral("Draft 1"), true, QStringLiteral("note"));
    QString shown, tooltip;
    openManager([&](QDialog &dialog) {
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        // Queued first, because the rename prompt is raised and answered before mouseClick()
        // returns.
        m_prompts.queueAnswer(QStringLiteral("  Second draft  "));
        QTest::mouseClick(window->renameButton(), Qt::LeftButton);
        shown = window->table()->item(0, 1)->text();
        tooltip = window->table()->item(0, 0)->toolTip();
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    // The answer is used in two forms: trimmed and stored as "Second draft", but shown through the
    // label rules as "Second Draft". The star and the note of the milestone survive the rename.
    QCOMPARE(shown, QString("\u2605 Second Draft"));
    QCOMPARE(tooltip, QString("Milestone: Second Draft\nnote"));
    // Read back by path rather than from the table, which shows that the new label was stored and
    // not merely displayed.
    QCOMPARE(RestorePointService::readRecord(milestone.path).label, QString("Second draft"));
}

// Works in two parts: the window's button with its question answered No and then Yes, and after
// that a direct call with a path from outside the restore folder.
void TestRestorePointsWindow::deleteAsksRemovesTheRowAndRefusesForeignPaths() {
    m_window->services().settings->setManuscript(QStringLiteral("confirm_minor_changes"), true);
    const RestorePointRecord older = point(QStringLiteral("first"));
    const RestorePointRecord newer = point(QStringLiteral("second"));
    int rowsAfterNo = 0, rowsAfterYes = 0, current = -1;
    openManager([&](QDialog &dialog) {
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        // No row is picked by hand. The window opens with the first row current, which is the
        // newer of these two plain points, so both clicks are aimed at that one.
        m_prompts.queueAnswer(int(QMessageBox::No));
        QTest::mouseClick(window->deleteButton(), Qt::LeftButton);
        rowsAfterNo = window->table()->rowCount();
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        QTest::mouseClick(window->deleteButton(), Qt::LeftButton);
        rowsAfterYes = window->table()->rowCount();
        current = window->table()->currentRow();
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    QCOMPARE(rowsAfterNo, 2);
    QCOMPARE(rowsAfterYes, 1);
    // The remaining row becomes the current one after the delete.
    QCOMPARE(current, 0);
    QVERIFY(!QFileInfo::exists(newer.path));
    // The details kept beside the snapshot must go with it, or they would be left without a file
    // to describe.
    QVERIFY(!QFileInfo::exists(newer.path + ".meta.json"));
    QVERIFY(QFileInfo::exists(older.path));
    const auto question = asked("question").at(0);
    QCOMPARE(question.title, QString("Delete Restore Point"));
    QCOMPARE(question.text, "Delete restore point '" + newer.filename +
                                "'?\n\nThis removes that restore point permanently but does not affect manuscript "
                                "content.");

    // A file outside this manuscript's restore folder is never deleted.
    const QString foreign = QFileInfo(manuscriptPath()).absolutePath() + "/elsewhere.larkspan";
    // An exact copy of a real snapshot, so its location is the only ground for refusing it.
    QVERIFY(QFile::copy(older.path, foreign));
    m_window->services().settings->setManuscript(QStringLiteral("confirm_minor_changes"), false);
    m_prompts.clear();
    // The record gets the foreign path too, so that it agrees with the path argument and a
    // mismatch between them is not what gets refused.
    RestorePointRecord record = older;
    record.path = foreign;
    QVERIFY(!m_window->restorePointCommands().deleteRestorePointFromDialog(foreign, record));
    QVERIFY(QFileInfo::exists(foreign));
    QCOMPARE(m_prompts.asked().last().kind, QString("critical"));
    QCOMPARE(m_prompts.asked().last().text,
             QString("Failed to delete restore point:\nRestore point path is outside this manuscript's restore "
                     "directory"));
}

void TestRestorePointsWindow::deletingTheLastRowDisablesTheButtons() {
    point(QStringLiteral("only"));
    QList<bool> enabled;
    bool stillOpen = false;
    openManager([&](QDialog &dialog) {
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        // init() switched the confirmation off, so this one click deletes the only point.
        QTest::mouseClick(window->deleteButton(), Qt::LeftButton);
        // Rejected is also what result() holds before a dialog has finished, so this shows that
        // emptying the list did not accept the window.
        stillOpen = window->table()->rowCount() == 0 && window->result() == QDialog::Rejected;
        enabled = {window->renameButton()->isEnabled(), window->deleteButton()->isEnabled(),
                   window->compareButton()->isEnabled(), window->restoreButton()->isEnabled(),
                   window->cancelButton()->isEnabled()};
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    QVERIFY(stillOpen);
    // In the order rename, delete, compare, restore, cancel: with no row to act on, leaving is all
    // that remains.
    QCOMPARE(enabled, QList<bool>({false, false, false, false, true}));
}

void TestRestorePointsWindow::compareOpensTheComparisonOfThePoint() {
    setScene(QStringLiteral("<p>Old line</p><p>Same line</p>"));
    const RestorePointRecord before = point(QStringLiteral("before edit"));
    setScene(QStringLiteral("<p>New line</p><p>Same line</p>"));
    QString title, stats, counter;
    // Entered twice, one call inside the other. The first call gets the restore points window and
    // clicks Compare; that click opens the comparison, which arrives here as a second call before
    // the click returns. The type of the dialog tells the two apart.
    openManager([&](QDialog &dialog) {
        if (auto *comparison = qobject_cast<SnapshotComparisonDialog *>(&dialog)) {
            QSignalSpy shown(comparison, &SnapshotComparisonDialog::comparisonShown);
            // The comparison may be ready by now or may still come with the signal, so it is
            // waited for only in the second case. After ten seconds the handler gives up and the
            // empty strings fail the checks below.
            if (!comparison->shownComparison() && !shown.wait(10000))
                return int(QDialog::Rejected);
            title = comparison->windowTitle();
            stats = comparison->statsLabel()->text();
            counter = comparison->counterLabel()->text();
            return test::clickDialogButton(dialog, QStringLiteral("Close"));
        }
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        QTest::mouseClick(window->compareButton(), Qt::LeftButton);
        return test::clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    QCOMPARE(title, "Compare Snapshot \u2014 " + before.filename);
    // Replacing "Old line" with "New line" counts as one line added and one removed, yet the
    // counter treats the pair as a single difference. Three lines are unchanged although the scene
    // has only one shared paragraph, so the compared text holds more than the scene's paragraphs.
    QCOMPARE(stats, QString("+1 added  \u22121 removed  3 unchanged"));
    QCOMPARE(counter, QString("Diff 1 of 1"));
}

void TestRestorePointsWindow::restoreAsksWithTheChangeThenUndoBringsThePriorStateBack() {
    setScene(QStringLiteral("<p>short</p>"));
    point(QStringLiteral("short version"));
    QString words;
    // 1,235 words against the snapshot's single word give a change of +1,234, large enough to show
    // the thousands separator in both numbers of the question.
    for (int i = 0; i < 1235; ++i)
        words += QStringLiteral("word ");
    const QString longer = QStringLiteral("<p>") + words.trimmed() + QStringLiteral("</p>");
    setScene(longer);
    // Taken from the database and not from the string above, so the undo is measured against what
    // was really stored.
    const QString beforeRestore = sceneContent();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    openManager([&](QDialog &dialog) {
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        return window ? test::clickDialogButton(dialog, QStringLiteral("Restore Selected")) : int(QDialog::Rejected);
    });
    const auto question = asked("question").last();
    QCOMPARE(question.title, QString("Restore Manuscript"));
    QVERIFY2(question.text.startsWith("Restore to: short version\nSnapshot date: "), qPrintable(question.text));
    QVERIFY2(question.text.contains("\nCurrent word count: 1,235   \u2022   Snapshot: 1   \u2022   Change: +1,234\n\n"),
             qPrintable(question.text));
    QVERIFY(question.text.endsWith("This will replace the current manuscript with the selected saved state.\nThe "
                                   "current state will be preserved as an undo snapshot."));
    // The manuscript was reopened on the point's content, with the undo snapshot beside it.
    QVERIFY(m_db->hasConnection());
    // The longer text is nothing but "word" repeated, so "short" can only have come from the
    // restored point.
    QVERIFY(sceneContent().contains("short"));
    // Kept so that the check after the undo looks for this very file.
    const QString undo = m_window->services().restorePoints->getUndoRestorePointPath(manuscriptPath());
    QVERIFY(QFileInfo::exists(undo));
    QAction *undoEntry = test::menuEntry(m_window->menuBar(), QStringLiteral("File>Undo Last Restore"));
    QVERIFY(undoEntry->isEnabled());

    // Lets the undo run without a question, so no further answer has to be queued.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), false);
    undoEntry->trigger();
    // The undo brings back the earlier text and uses up its snapshot: the file goes and the menu
    // entry is disabled, so it cannot be run twice.
    QCOMPARE(sceneContent(), beforeRestore);
    QVERIFY(!QFileInfo::exists(undo));
    QVERIFY(!undoEntry->isEnabled());
}

void TestRestorePointsWindow::answeringNoLeavesTheManuscriptAndNoUndoSnapshot() {
    setScene(QStringLiteral("<p>kept</p>"));
    point(QStringLiteral("snap"));
    setScene(QStringLiteral("<p>current</p>"));
    m_prompts.queueAnswer(int(QMessageBox::No));
    openManager([&](QDialog &dialog) {
        auto *window = qobject_cast<RestorePointsDialog *>(&dialog);
        if (!window)
            return int(QDialog::Rejected);
        window->show();
        // The double-click is aimed at a position on screen, so the window has to be shown and
        // laid out first. The other tests press buttons directly and skip this.
        if (!QTest::qWaitForWindowExposed(window))
            return int(QDialog::Rejected);
        // The rectangle is in the coordinates of the table's viewport, which is why the clicks go
        // to the viewport and not to the table.
        const QRect cell = window->table()->visualItemRect(window->table()->item(0, 3));
        // A person's double-click: the first press and release, then the second press.
        QTest::mouseClick(window->table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(window->table()->viewport(), Qt::LeftButton, {}, cell.center());
        // No button is pressed here: the double-click alone has to lead to the question and its
        // No.
        return dialog.result();
    });
    // Shows that the double-click reached the question, and must come first because last() needs a
    // list that is not empty.
    QVERIFY(!asked("question").isEmpty());
    QCOMPARE(asked("question").last().title, QString("Restore Manuscript"));
    QVERIFY(sceneContent().contains("current"));
    // A refused restore must not leave a snapshot behind, or there would be something to undo
    // although nothing was replaced.
    QVERIFY(!m_window->services().restorePoints->hasUndoRestorePoint(manuscriptPath()));
}

LARKSPAN_TEST_MAIN(TestRestorePointsWindow)
#include "tst_restorepointswindow.moc"
