/*
 * Drives the manuscript report through a real main window and checks what it displays, exports,
 * selects and does when a build fails or is cancelled. Each test starts from a freshly set up
 * window, usually creates a small book with known prose, opens the report through the menu, and
 * then reads widgets back by object name. The book has to exist before the report is opened,
 * because without a manuscript the menu entry only raises a prompt. Prompts are recorded by the
 * fixture, so tests clear that record before the step whose messages they count. Tests that depend
 * on activation go through one helper that moves the focus away and back, which makes the dialog
 * rebuild.
 */
#include "gui/analysis/reportdialog.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/editorarea.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/editor/spellcheckcommands.h"
#include "services/spelling/spellcheckservice.h"
#include "services/structure/annotationservice.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTimer>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

// The manuscript report through the running window: Reports > Manuscript
// Report..., its scope list, its tabs and what a double-click does.
class TestReportWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls these two around every test function, and around every data row of a function
    // that has rows, so no test sees the book or the dialog of another.
    void init();
    void cleanup();

    void oneMaximisedWindowRaisedAgain();
    void withoutAManuscriptTheAuthorIsTold();
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row.
    // Renaming one of the two without the other breaks the pairing.
    void aBookWithoutProseShowsZeros_data();
    void aBookWithoutProseShowsZeros();
    void scopeListChoosesAndFollowsDeletion();
    void columnWidthsSurviveRebuilds();
    void doubleClickSelectsTheNode();
    void everyActivationBuildsAfresh();
    void aFailedBuildKeepsTheTabs();
    void storedTextIsShownAsWritten();
    void jumpsShowTheWindowWhereTheyLand();
    void phraseDetailSaysWhatItCounts();
    void theReportIsReadAwayFromTheWindow();
    void exportNamesAndWritesTheFile_data();
    void exportNamesAndWritesTheFile();
    void showTabMatchesLabels_data();
    void showTabMatchesLabels();
    void aNewManuscriptClosesTheReport();

private:
    // Gives null unless exactly one report dialog exists under the main window, so callers check
    // the result before using it.
    ReportDialog *openReport();
    QString valueShown(ReportDialog *dialog, const QString &page, const QString &label);
    void activate(QWidget *window);
    QStringList spellingWords(ReportDialog *dialog);
    QString m_sceneId;
    QString m_secondSceneId;
    QString m_chapterId;
};

void TestReportWindow::init() {
    setUpWindowFixture();
    // A failed check in init() makes Qt Test skip the test function, so no test runs against a
    // window that did not appear.
    QVERIFY(showWindow());
}

void TestReportWindow::cleanup() { tearDownWindowFixture(); }

// Goes through the menu entry rather than constructing the dialog, then counts the dialogs under
// the main window. Two dialogs give null just as none does, so a second window opened by mistake
// fails the caller's check. A closed dialog still waiting for its deferred deletion is counted
// too.
ReportDialog *TestReportWindow::openReport() {
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    QApplication::processEvents();
    const QList<ReportDialog *> dialogs = m_window->findChildren<ReportDialog *>();
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

// Finds the page by object name among the tabs, then the label named "value:" plus the visible
// caption, for example "value:Total Words". Only pages now held by the tab widget are searched, so
// one that has been taken out cannot supply an old value.
QString TestReportWindow::valueShown(ReportDialog *dialog, const QString &page, const QString &label) {
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->objectName() == page)
            if (auto *value = tabs->widget(i)->findChild<QLabel *>(QStringLiteral("value:") + label))
                return value->text();
    // A text instead of an empty string, so that a comparison which fails for want of the page or
    // label says so in its output.
    return QStringLiteral("(missing)");
}

// Collects the first column of the spelling table from whichever page holds one. With no such
// table the list is empty, so a test that expects a word to be gone should first have seen it
// present.
QStringList TestReportWindow::spellingWords(ReportDialog *dialog) {
    QStringList words;
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    for (int i = 0; i < tabs->count(); ++i)
        if (auto *table = tabs->widget(i)->findChild<QTableWidget *>(QStringLiteral("spellingTable")))
            for (int row = 0; row < table->rowCount(); ++row)
                words.append(table->item(row, 0)->text());
    return words;
}

// Makes the given window active by way of the main window. Without that detour a dialog that is
// already active would see no change of activation, and nothing would be rebuilt.
void TestReportWindow::activate(QWidget *window) {
    m_window->activateWindow();
    // activateWindow() is only a request to the window system; setActiveWindow() also sets Qt's
    // own notion of the active window, so the test does not hang on how the platform answers.
    QApplication::setActiveWindow(m_window.get());
    QApplication::processEvents();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    // The second pass delivers events that were posted while the first was running.
    QApplication::processEvents();
}

void TestReportWindow::oneMaximisedWindowRaisedAgain() {
    createBookWithScene(QStringLiteral("Harbour Lights"), QStringLiteral("<p>The cat sat. The dog ran.</p>"));
    // The opened book settles first: its writing session begins on the next turn.
    QApplication::processEvents();
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Manuscript Report \u2014 Harbour Lights"));
    QVERIFY(dialog->windowState() & Qt::WindowMaximized);
    QVERIFY(dialog->isVisible());
    // Six words in two sentences, each word of one syllable. Reading ease is 206.835 - 1.015 * 3 -
    // 84.6 * 1 = 119.19, shown as 119.2. The grade level is 0.39 * 3 + 11.8 * 1 - 15.59 = -2.62,
    // shown as -2.6, so neither score is clamped to its customary range.
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("6"));
    QCOMPARE(valueShown(dialog, "statisticsPage", "Flesch Reading Ease"), QStringLiteral("119.2  (Very Easy)"));
    QCOMPARE(valueShown(dialog, "statisticsPage", "Flesch-Kincaid Grade Level"), QStringLiteral("-2.6"));
    // Labels are compared as stored in the tab bar, where a doubled ampersand stands for one
    // visible "&"; a single one would mark a keyboard shortcut.
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i)
        labels.append(tabs->tabText(i));
    // Spelling is offered when the manuscript's dictionary opened (it does
    // here), Grammar whenever the manuscript has a grammar service.
    QCOMPARE(labels, (QStringList{"Statistics && Readability", "Entity Usage", "Sentence Breakdown",
                                  "Repeated Phrases", "Data Quality", "Conflicting Keywords", "Spelling", "Grammar",
                                  "Annotations", "Writing Sessions", "Revision Progress"}));
    // Raised again, it is the same window.
    QCOMPARE(openReport(), dialog);
    QCOMPARE(m_window->findChildren<ReportDialog *>().size(), 1);

    dialog->findChild<QPushButton *>(QString(), Qt::FindChildrenRecursively);
    for (QPushButton *button : dialog->findChildren<QPushButton *>())
        if (button->text() == QLatin1String("Close"))
            button->click();
    QApplication::processEvents();
    // Closing may delete the dialog or merely hide it, and either is accepted here.
    QVERIFY(m_window->findChildren<ReportDialog *>().isEmpty() ||
            !m_window->findChildren<ReportDialog *>().first()->isVisible());
    // processEvents() does not deliver deferred deletions. They are sent by hand so that a closed
    // dialog is gone before openReport() counts, or it would find two and return null.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ReportDialog *again = openReport();
    QVERIFY(again);
    QCOMPARE(again->findChild<QComboBox *>(QStringLiteral("reportScopeCombo"))->currentText(),
             QStringLiteral("Whole Manuscript"));
}

void TestReportWindow::withoutAManuscriptTheAuthorIsTold() {
    // Drops whatever was recorded while the window was being set up, so the count of one below
    // belongs to the menu entry alone.
    m_prompts.clear();
    menuEntry(m_window->menuBar(), QStringLiteral("Reports>Manuscript Report..."))->trigger();
    QVERIFY(m_window->findChildren<ReportDialog *>().isEmpty());
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().title, QStringLiteral("No Manuscript"));
    QCOMPARE(m_prompts.asked().first().text, QStringLiteral("Open a manuscript before viewing the report."));
}

// Each row names a page, a caption and the text expected there. The averages and shares have a
// zero divisor in a book without words and must still read 0.0, while the two readability scores
// have no meaningful value and show a dash instead.
void TestReportWindow::aBookWithoutProseShowsZeros_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("shown");
    QTest::newRow("words") << "statisticsPage" << "Total Words" << "0";
    QTest::newRow("average") << "statisticsPage" << "Avg Words per Sentence" << "0.0";
    QTest::newRow("ease") << "statisticsPage" << "Flesch Reading Ease" << "\u2014  (not enough text)";
    QTest::newRow("grade") << "statisticsPage" << "Flesch-Kincaid Grade Level" << "\u2014";
    QTest::newRow("short share") << "sentenceBreakdownPage" << "Short" << "0 (0.0%)";
    QTest::newRow("long share") << "sentenceBreakdownPage" << "Long" << "0 (0.0%)";
    QTest::newRow("entities") << "dataQualityPage" << "Entities" << "0";
    QTest::newRow("shared keywords") << "conflictingKeywordsPage" << "Shared Keywords" << "0";
}

void TestReportWindow::aBookWithoutProseShowsZeros() {
    QFETCH(QString, page);
    QFETCH(QString, label);
    // The scene does have content, a paragraph with a line break, but not a single word. This is a
    // different case from a book with no scene.
    createBookWithScene(QStringLiteral("Empty"), QStringLiteral("<p><br /></p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QTEST(valueShown(dialog, page, label), "shown");
    auto *phrases = dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"));
    // An empty result is shown as one placeholder row, so the list has a row count of one and not
    // zero. Code that walks these rows cannot take each of them for a phrase.
    QCOMPARE(phrases->topLevelItemCount(), 1);
    QCOMPARE(phrases->topLevelItem(0)->text(1), QStringLiteral("No repeated phrases found."));
    QCOMPARE(dialog->findChild<QTreeWidget *>(QStringLiteral("dataQualityTree"))->topLevelItem(4)->text(0),
             QStringLiteral("No completeness findings detected."));
}

// Builds a chapter with three scenes, one of which keeps its prose in a section: Quay has 3 words,
// Hill has 2 through its section Top, and Dock has 1.
void TestReportWindow::scopeListChoosesAndFollowsDeletion() {
    const SceneBook book = createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>One two three.</p>"));
    const QString second = m_window->services().structure->createScene(book.chapterId, QStringLiteral("Hill")).first();
    const QString section = m_window->services().structure->createSection(second, QStringLiteral("Top")).first();
    m_window->services().edit->updateContent({NodeType::SECTION, section}, QStringLiteral("<p>Four five.</p>"));
    const QString dock = m_window->services().structure->createScene(book.chapterId, QStringLiteral("Dock")).first();
    m_window->services().edit->updateContent({NodeType::SCENE, dock}, QStringLiteral("<p>Six.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *scope = dialog->findChild<QComboBox *>(QStringLiteral("reportScopeCombo"));
    QStringList entries;
    for (int i = 0; i < scope->count(); ++i)
        entries.append(scope->itemText(i));
    // The order is that of the manuscript, and depth is shown by four leading spaces per level
    // below the chapter. The spaces are part of the item text, so currentText() returns them as
    // well.
    QCOMPARE(entries, (QStringList{"Whole Manuscript", "Arrival", "    Quay", "    Hill", "        Top", "    Dock"}));
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("6"));

    // Entry 3 is Hill. The scene has no prose of its own in this test, so the 2 words show that a
    // scope takes in the sections beneath the chosen node.
    scope->setCurrentIndex(3);
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("2"));
    QCOMPARE(dialog->findChild<QTreeWidget *>(QStringLiteral("sentenceBreakdownTree"))->topLevelItem(0)->text(1),
             QStringLiteral("1"));

    // Removes the very node the report is limited to. On the next activation the scope falls back
    // to the whole manuscript, and the total becomes 3 + 1 = 4, with Top gone along with its
    // scene.
    m_window->services().structure->deleteNode({NodeType::SCENE, second});
    activate(dialog);
    // Looked up again, since the dialog has been rebuilt since the pointer was fetched.
    scope = dialog->findChild<QComboBox *>(QStringLiteral("reportScopeCombo"));
    QCOMPARE(scope->currentText(), QStringLiteral("Whole Manuscript"));
    QStringList left;
    for (int i = 0; i < scope->count(); ++i)
        left.append(scope->itemText(i));
    QCOMPARE(left, (QStringList{"Whole Manuscript", "Arrival", "    Quay", "    Dock"}));
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("4"));
}

void TestReportWindow::columnWidthsSurviveRebuilds() {
    createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>One two three.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    // Widths chosen to be unlikely defaults, on two trees that sit on different pages. Switching
    // the scope to entry 2, the scene Quay, forces the rebuild, and the trees are then fetched
    // again by name because the earlier ones may have been replaced.
    dialog->findChild<QTreeWidget *>(QStringLiteral("entityUsageTree"))->setColumnWidth(0, 333);
    dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"))->setColumnWidth(1, 211);
    dialog->findChild<QComboBox *>(QStringLiteral("reportScopeCombo"))->setCurrentIndex(2);
    QCOMPARE(dialog->findChild<QTreeWidget *>(QStringLiteral("entityUsageTree"))->columnWidth(0), 333);
    QCOMPARE(dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"))->columnWidth(1), 211);
}

void TestReportWindow::doubleClickSelectsTheNode() {
    // The character is created by the callback handed to the fixture. The prose holds only "Karl"
    // and not the full name "Karl Voss", so the entity counts as used without its full name
    // appearing.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               QStringLiteral("<p>Karl walked the quay at dusk.</p>"),
                                               [this](const QString &manuscriptId) {
                                                   m_window->services().entities->createCharacter(
                                                       manuscriptId, QStringLiteral("Karl Voss"), QStringLiteral("Karl"));
                                               });
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    // The page has to be the current one, because the occurrence list is picked below by
    // visibility and a widget on a hidden tab is not visible.
    dialog->showTab(QStringLiteral("Entity Usage"));
    auto *usage = dialog->findChild<QTreeWidget *>(QStringLiteral("entityUsageTree"));
    QTreeWidgetItem *karl = usage->topLevelItem(0)->child(0);
    QCOMPARE(karl->text(0), QStringLiteral("Karl Voss"));
    QCOMPARE(karl->text(2), QStringLiteral("\u2713 Used"));
    usage->setCurrentItem(karl);
    QTreeWidget *occurrences = nullptr;
    // More than one page has a list with this object name, so the name alone would not settle
    // which one is meant. The visible list is the one on the current tab.
    for (QTreeWidget *list : dialog->findChildren<QTreeWidget *>(QStringLiteral("occurrenceList")))
        if (list->isVisible())
            occurrences = list;
    QVERIFY(occurrences);
    QCOMPARE(occurrences->topLevelItemCount(), 1);
    QCOMPARE(occurrences->topLevelItem(0)->text(0), QStringLiteral("Arrival > Quay"));
    // visualItemRect() answers in viewport coordinates, which is why the clicks go to the viewport
    // and not to the tree itself.
    const QRect rect = occurrences->visualItemRect(occurrences->topLevelItem(0));
    // A person's double-click: the first click, then the second one.
    QTest::mouseClick(occurrences->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(occurrences->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, book.sceneId}));
}

void TestReportWindow::everyActivationBuildsAfresh() {
    // The made-up word is certain to be reported as misspelt, which gives the test something that
    // can later disappear.
    const SceneBook book = createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>The zqxvw sailed on.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    activate(dialog);
    QVERIFY(spellingWords(dialog).contains(QStringLiteral("zqxvw")));
    // Ignored in the editor, with nothing written to the file.
    SpellCheckService *spelling = m_window->editorArea().spelling().service();
    QVERIFY(spelling);
    spelling->ignoreWord(QStringLiteral("zqxvw"));
    dialog->findChild<QComboBox *>(QStringLiteral("phraseLengthCombo"))->setCurrentIndex(3);
    // Read after the phrase length has been set, so that a rebuild caused by the combo box is not
    // charged to the activation. From here each call of activate() must add exactly one.
    const int built = dialog->rebuildCount();
    activate(dialog);
    QCOMPARE(dialog->rebuildCount(), built + 1);
    // Clears replaced pages that still await deletion, so that the lookup of the combo box by name
    // finds the current one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!spellingWords(dialog).contains(QStringLiteral("zqxvw")));
    QCOMPARE(dialog->findChild<QComboBox *>(QStringLiteral("phraseLengthCombo"))->currentText(), QStringLiteral("3-word"));
    // Here the stored text changes, whereas the ignored word above changed only the spelling
    // service. Both must show after the next activation.
    m_window->services().edit->updateContent({NodeType::SCENE, book.sceneId}, QStringLiteral("<p>One two three four.</p>"));
    activate(dialog);
    QCOMPARE(dialog->rebuildCount(), built + 2);
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("4"));
}

// The suggested name replaces the colon, the space and the slash of the title with one underscore
// each, so "Notes: Draft/2" becomes "Notes__Draft_2". An ending typed as ".CSV" is accepted as it
// is, and a name without an ending gets ".csv".
void TestReportWindow::exportNamesAndWritesTheFile_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("written");
    QTest::newRow("punctuated title") << "Notes: Draft/2" << "out.CSV" << "Notes__Draft_2_statistics_readability.csv"
                                      << "out.CSV";
    QTest::newRow("no ending") << "Tides" << "plain" << "Tides_statistics_readability.csv" << "plain.csv";
}

void TestReportWindow::exportNamesAndWritesTheFile() {
    QFETCH(QString, title);
    QFETCH(QString, chosen);
    createBookWithScene(title, QStringLiteral("<p>One two three.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    QTemporaryDir dir;
    m_prompts.clear();
    // One answer is queued, for the save dialog. The message that follows needs none, which makes
    // two recorded prompts in all.
    m_prompts.queueAnswer(dir.filePath(chosen));
    dialog->findChild<QPushButton *>(QStringLiteral("exportCsv:statistics_readability"))->click();
    QCOMPARE(m_prompts.asked().size(), 2);
    QCOMPARE(m_prompts.asked().at(0).kind, QStringLiteral("save"));
    QCOMPARE(m_prompts.asked().at(0).title, QStringLiteral("Export Statistics & Readability CSV"));
    QTEST(m_prompts.asked().at(0).text, "suggested");
    QFETCH(QString, written);
    QCOMPARE(m_prompts.asked().at(1).title, QStringLiteral("Export Complete"));
    QCOMPARE(m_prompts.asked().at(1).text,
             QStringLiteral("CSV exported to:\n%1\n\nRows: 1").arg(dir.filePath(written)));
    QFile file(dir.filePath(written));
    // Opened under the name expected after the ending was settled, so a file written under the
    // bare chosen name "plain" would fail here.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains(",3,1,3,3.0,"));
}

// The lookup ignores case, surrounding blanks and whether the ampersand is doubled. An empty or
// unknown label must return false and leave the current tab alone.
void TestReportWindow::showTabMatchesLabels_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<int>("index");
    QTest::newRow("one ampersand") << "Statistics & Readability" << true << 0;
    QTest::newRow("doubled, blanks, case") << "  statistics && READABILITY " << true << 0;
    QTest::newRow("later tab") << "Conflicting Keywords" << true << 5;
    QTest::newRow("empty") << "" << false << 2;
    QTest::newRow("absent") << "No Such Tab" << false << 2;
}

void TestReportWindow::showTabMatchesLabels() {
    QFETCH(QString, label);
    createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>One.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    // Starts from tab 2, which none of the successful rows expects. A result of 0 or 5 therefore
    // proves a move, and 2 proves that a failed lookup moved nothing.
    tabs->setCurrentIndex(2);
    QTEST(dialog->showTab(label), "shown");
    QTEST(tabs->currentIndex(), "index");
}

void TestReportWindow::aNewManuscriptClosesTheReport() {
    createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>One.</p>"));
    // A QPointer turns null if the dialog is destroyed, so the last check can be made whether the
    // new manuscript deletes the report or only hides it.
    QPointer<ReportDialog> dialog = openReport();
    QVERIFY(dialog);
    createManuscriptThroughMenu(QStringLiteral("Second Book"));
    QApplication::processEvents();
    QVERIFY(!dialog || !dialog->isVisible());
}

void TestReportWindow::aFailedBuildKeepsTheTabs() {
    // The sentence is repeated so that the phrase list has a real first row, and the character
    // gives the entity tree a child. Both are selected further down to set off a read.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               QStringLiteral("<p>Karl walked the quay. Karl walked the quay.</p>"),
                                               [this](const QString &manuscriptId) {
                                                   m_window->services().entities->createCharacter(
                                                       manuscriptId, QStringLiteral("Karl Voss"), QStringLiteral("Karl"));
                                               });
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    // The page pointers are kept to compare identity later: the same widgets must still be in
    // place, not new ones with the same content.
    QList<QWidget *> pages;
    for (int i = 0; i < tabs->count(); ++i)
        pages.append(tabs->widget(i));
    // The store fails from here on: a table the report reads is gone.
    m_db->execute(QStringLiteral("ALTER TABLE sections RENAME TO sections_away"));
    m_db->execute(QStringLiteral("UPDATE scenes SET title = title WHERE id = ?"), {book.sceneId});
    m_prompts.clear();

    auto *scope = dialog->findChild<QComboBox *>(QStringLiteral("reportScopeCombo"));
    // Four actions follow, each needing the store: another scope, another phrase length, an entity
    // and a phrase. Each must report its own failure, hence the four equal messages expected
    // below.
    scope->setCurrentIndex(1);
    auto *length = dialog->findChild<QComboBox *>(QStringLiteral("phraseLengthCombo"));
    length->setCurrentIndex(0);
    auto *usage = dialog->findChild<QTreeWidget *>(QStringLiteral("entityUsageTree"));
    usage->setCurrentItem(usage->topLevelItem(0)->child(0));
    auto *phrases = dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"));
    phrases->setCurrentItem(phrases->topLevelItem(0));

    QStringList told;
    for (const auto &asked : m_prompts.asked())
        told.append(asked.title + QStringLiteral(": ") + asked.text);
    QCOMPARE(told, QStringList(4, QStringLiteral("Manuscript Report: The report could not be rebuilt.")));
    QList<QWidget *> after;
    for (int i = 0; i < tabs->count(); ++i)
        after.append(tabs->widget(i));
    QCOMPARE(after, pages);
    // Both combo boxes go back to what the kept pages were built from. Left on the new choice,
    // they would describe a report that is not the one on display.
    QCOMPARE(scope->currentText(), QStringLiteral("Whole Manuscript"));
    QCOMPARE(length->currentText(), QStringLiteral("3-word"));
    // Puts the table back under its own name before the fixture is torn down.
    m_db->execute(QStringLiteral("ALTER TABLE sections_away RENAME TO sections"));
}

// Puts markup into an entity name, a scene title and an annotation, and checks that each is
// displayed literally. The title is written straight to the database before the report is opened,
// so the first build already reads it.
void TestReportWindow::storedTextIsShownAsWritten() {
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               QStringLiteral("<p>Karl walked the quay at dusk.</p>"),
                                               [this](const QString &manuscriptId) {
                                                   m_window->services().entities->createCharacter(
                                                       manuscriptId, QStringLiteral("<i>Karl</i> Voss"), QStringLiteral("Karl"));
                                               });
    m_db->execute(QStringLiteral("UPDATE scenes SET title = ? WHERE id = ?"), {QStringLiteral("<b>Quay</b>"), book.sceneId});
    AnnotationService(*m_db, book.manuscriptId)
        .addAnnotation(NodeRef{NodeType::SCENE, book.sceneId}, QStringLiteral("<u>check</u> the tide"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *usage = dialog->findChild<QTreeWidget *>(QStringLiteral("entityUsageTree"));
    // Selecting the entity, and then the scene in the sentence breakdown, fills the detail labels
    // that repeat the stored names.
    usage->setCurrentItem(usage->topLevelItem(0)->child(0));
    auto *breakdown = dialog->findChild<QTreeWidget *>(QStringLiteral("sentenceBreakdownTree"));
    breakdown->setCurrentItem(breakdown->topLevelItem(0)->child(0)->child(0));
    int shown = 0;
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->text().contains(QLatin1String("<i>")) && !label->text().contains(QLatin1String("<b>")))
            continue;
        ++shown;
        // A QLabel left on automatic format would interpret a text that looks like HTML, so the
        // tags would vanish from view and act as formatting.
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    }
    // The count keeps the loop from passing merely because no label contained the markup.
    QCOMPARE(shown, 2);
    auto *notes = dialog->findChild<QTreeWidget *>(QStringLiteral("annotationsTree"));
    // A tooltip has no plain text setting, and Qt renders one that looks like HTML as rich text.
    // The stored text must therefore arrive escaped, with "<u>" written as "&lt;u&gt;".
    const QString tip = notes->topLevelItem(0)->child(0)->toolTip(1);
    QVERIFY2(!tip.contains(QLatin1String("<u>")) && tip.contains(QLatin1String("&lt;u&gt;")), qPrintable(tip));
}

void TestReportWindow::jumpsShowTheWindowWhereTheyLand() {
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               QStringLiteral("<p>Karl walked the quay. Karl walked the quay.</p>"));
    // Attached to the manuscript itself, so the first jump leads to a node that is neither chapter
    // nor scene.
    AnnotationService(*m_db, book.manuscriptId)
        .addAnnotation(NodeRef{NodeType::MANUSCRIPT, book.manuscriptId}, QStringLiteral("Whole book"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    activate(dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Annotations")));
    auto *notes = dialog->findChild<QTreeWidget *>(QStringLiteral("annotationsTree"));
    QTreeWidgetItem *whole = notes->topLevelItem(0)->child(0);
    QCOMPARE(whole->text(1), QStringLiteral("Whole book"));
    // Cleared before each jump, so that a selection left over from opening the book cannot satisfy
    // the comparison.
    m_window->selection().clear();
    // An item outside the visible area has a rectangle outside the viewport, and the clicks would
    // miss it.
    notes->scrollToItem(whole);
    const QRect rect = notes->visualItemRect(whole);
    QTest::mouseClick(notes->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(notes->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::MANUSCRIPT, book.manuscriptId}));
    QApplication::processEvents();
    // A jump has to bring the main window forward as well as change its selection, since the
    // maximised report would otherwise cover the place it leads to.
    QCOMPARE(QApplication::activeWindow(), m_window.get());

    // The first jump left the main window active, so the report is brought back before the second
    // one, this time from a phrase to a scene.
    activate(dialog);
    QCOMPARE(QApplication::activeWindow(), dialog);
    QVERIFY(dialog->showTab(QStringLiteral("Repeated Phrases")));
    auto *phrases = dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"));
    phrases->setCurrentItem(phrases->topLevelItem(0));
    QTreeWidget *occurrences = nullptr;
    for (QTreeWidget *list : dialog->findChildren<QTreeWidget *>(QStringLiteral("occurrenceList")))
        if (list->isVisible())
            occurrences = list;
    QVERIFY(occurrences);
    QCOMPARE(occurrences->topLevelItem(0)->text(0), QStringLiteral("Arrival > Quay"));
    m_window->selection().clear();
    const QRect row = occurrences->visualItemRect(occurrences->topLevelItem(0));
    QTest::mouseClick(occurrences->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(occurrences->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(m_window->selection().node(), std::optional<NodeRef>(NodeRef{NodeType::SCENE, book.sceneId}));
    QApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), m_window.get());
}

// Three occurrences in the first scene and one in the second give 4 occurrences in 2 nodes, so the
// detail line counts scenes once however often the phrase recurs in them. The phrase itself is
// listed in lower case.
void TestReportWindow::phraseDetailSaysWhatItCounts() {
    const SceneBook book = createBookWithScene(
        QStringLiteral("Tides"), QStringLiteral("<p>Karl walked home. Karl walked home. Karl walked home.</p>"));
    addScene(book.manuscriptId, book.chapterId, QStringLiteral("Hill"), QStringLiteral("<p>Karl walked home.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *phrases = dialog->findChild<QTreeWidget *>(QStringLiteral("phraseList"));
    QTreeWidgetItem *top = phrases->topLevelItem(0);
    QCOMPARE(top->text(1), QStringLiteral("karl walked home"));
    QCOMPARE(top->text(2), QStringLiteral("4"));
    phrases->setCurrentItem(top);
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("phraseDetailLabel"))->text(),
             QStringLiteral("\"karl walked home\"  \u2014  4 occurrences in 2 nodes"));
}

void TestReportWindow::theReportIsReadAwayFromTheWindow() {
    createBookWithScene(QStringLiteral("Tides"), QStringLiteral("<p>One two three. Four five six.</p>"));
    ReportDialog *dialog = openReport();
    QVERIFY(dialog);
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("reportTabs"));
    // Takes the current page widgets in tab order. Comparing two such lists tells whether the
    // pages were replaced or left in place.
    auto pagesNow = [tabs] {
        QList<QWidget *> pages;
        for (int i = 0; i < tabs->count(); ++i)
            pages.append(tabs->widget(i));
        return pages;
    };
    const QList<QWidget *> before = pagesNow();
    auto *progress = dialog->findChild<QWidget *>(QStringLiteral("reportProgress"));
    QVERIFY(progress->isHidden());

    // Cancelled while it reads: the pages stay as they were.
    QTimer clicker;
    // A zero interval fires on every pass of the event loop. The handler can only run during the
    // rebuild if the rebuild lets events through, and it waits for the progress widget before it
    // clicks Cancel.
    clicker.setInterval(0);
    bool offered = false;
    connect(&clicker, &QTimer::timeout, [&] {
        if (!progress->isHidden()) {
            offered = true;
            dialog->findChild<QPushButton *>(QStringLiteral("reportCancel"))->click();
        }
    });
    clicker.start();
    // Returns normally after a cancel; an exception here would fail the test.
    dialog->rebuildTabsOrThrow();
    clicker.stop();
    // Without this check a build that never displayed the progress widget would go unnoticed, as
    // nothing would have been cancelled.
    QVERIFY(offered);
    QCOMPARE(pagesNow(), before);
    QVERIFY(progress->isHidden());

    // Read to the end, the window's timers going on meanwhile: new pages.
    int ticks = 0;
    QTimer tick;
    tick.setInterval(0);
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start();
    dialog->rebuildTabsOrThrow();
    // Copied straight after the call, before any other event processing, so that it counts only
    // ticks that came while the report was being read.
    const int during = ticks;
    tick.stop();
    QVERIFY(during > 0);
    QVERIFY(pagesNow() != before);
    QCOMPARE(valueShown(dialog, "statisticsPage", "Total Words"), QStringLiteral("6"));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestReportWindow)
#include "tst_reportwindow.moc"
