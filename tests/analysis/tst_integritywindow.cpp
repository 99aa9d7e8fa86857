/*
 * Drives the analysis dialogs the way a user would, through the main window's menu bar, and
 * compares what they show with exact texts. Most tests create a small book with one scene, then
 * call openThrough(), which triggers a menu entry and hands the resulting modal dialog to a lambda
 * for inspection. Prompts, the window and the database come from the fixture, which init() sets up
 * before each test function and cleanup() tears down. Where a dialog changes stored data, the test
 * reads the settings or the database after the dialog has closed.
 */
#include "gui/analysis/analysiscommands.h"
#include "gui/analysis/continuitydialog.h"
#include "gui/analysis/projecthealthdialog.h"
#include "gui/analysis/referenceauditdialog.h"
#include "gui/common/nodeselection.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "integrations/grammar/setuphelper.h"
#include "services/analysis/continuityservice.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"
#include "utils/ids.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

using namespace larkspan;
using larkspan::test::menuEntry;

// The continuity check, the reference audit and the project health report,
// opened through the running window's menus.
class TestIntegrityWindow : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each test function, and around each data row of a
    // data-driven one, so no test may rely on a book left by another.
    void init();
    void cleanup();

    // The _data suffix makes Qt Test call this first to fill the table; the slot of the same name
    // then runs once for each row.
    void withoutAManuscriptEachCommandSays_data();
    void withoutAManuscriptEachCommandSays();
    void sevenCardsAndGoTo();
    void suppressedRulesAreStoredSortedAndSurviveARestart();
    void healthShowsFiveSectionsAndCopiesTheText();
    void everyHealthRowShowsItsWholeText();
    void auditClearsOnlyTheMissingReferences();

private:
    // Runs the menu entry with `inspect` looking at the modal dialog it opens.
    template <typename Dialog> void openThrough(const QString &path, const std::function<void(Dialog &)> &inspect);
    // Returns the new entity's id. An invalid introId leaves the character without an introduction
    // node.
    QString addCharacter(const QString &manuscriptId, const QString &name, const QVariant &introId);
};

// The fixture has to exist before the window is shown. If showWindow() fails here, Qt Test skips
// the test function instead of running it without a window.
void TestIntegrityWindow::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestIntegrityWindow::cleanup() { tearDownWindowFixture(); }

// Callers must name Dialog explicitly, because a lambda cannot deduce the std::function parameter.
// A QVERIFY or QCOMPARE that fails inside inspect returns from that lambda only: the test is
// marked as failed, but the code after openThrough() still runs.
template <typename Dialog>
void TestIntegrityWindow::openThrough(const QString &path, const std::function<void(Dialog &)> &inspect) {
    // Set only when a dialog of the wanted type turns up, so an entry that opens nothing, or some
    // other dialog, fails at the end instead of passing with inspect never run.
    bool seen = false;
    // The handler must be in place before the trigger, since the checks run while the command is
    // still waiting for its dialog's result.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *wanted = qobject_cast<Dialog *>(&dialog)) {
            seen = true;
            // Shown explicitly so that inspect can test visibility and real layout sizes.
            wanted->show();
            inspect(*wanted);
        }
        // The command sees the dialog as dismissed, whatever inspect did in it.
        return int(QDialog::Rejected);
    };
    QAction *entry = menuEntry(m_window->menuBar(), path);
    QVERIFY2(entry && entry->isEnabled(), qPrintable(path));
    entry->trigger();
    // The handler captures locals of this call by reference, so it must not outlive the call.
    m_prompts.dialogHandler = {};
    QVERIFY2(seen, qPrintable(path));
}

QString TestIntegrityWindow::addCharacter(const QString &manuscriptId, const QString &name, const QVariant &introId) {
    const QString id = m_window->services().entities->createEntity(QStringLiteral("character"), manuscriptId, name,
                                                                     QStringList{name});
    // Written straight into the table, so the id need not belong to an existing node. The audit
    // test uses this to make a broken reference. The type is stored as 'scene' whatever the id
    // points to.
    if (introId.isValid())
        m_db->execute(QStringLiteral("UPDATE entities SET introduction_node_id = ?, introduction_node_type = 'scene' "
                                     "WHERE id = ?"),
                      {introId, id});
    return id;
}

void TestIntegrityWindow::withoutAManuscriptEachCommandSays_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("continuity") << "Writing Tools>Continuity Check\u2026" << "No Manuscript"
                                << "Open a manuscript before running Continuity Check.";
    QTest::newRow("audit") << "Writing Tools>Audit Node References\u2026" << "No Manuscript"
                           << "Open a manuscript before auditing node references.";
    QTest::newRow("health") << "Tools>Project Health\u2026" << "Project Health" << "Please open a manuscript first.";
}

void TestIntegrityWindow::withoutAManuscriptEachCommandSays() {
    QFETCH(QString, path);
    // Drops whatever was recorded earlier, so that the count of one below covers this command
    // alone.
    m_prompts.clear();
    QAction *entry = menuEntry(m_window->menuBar(), path);
    // The entry has to stay enabled with no manuscript open, because the message is what tells the
    // user why nothing happens.
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("information"));
    // QTEST compares with the named column of the current data row, which is why title and text
    // are not fetched above.
    QTEST(m_prompts.asked().first().title, "title");
    QTEST(m_prompts.asked().first().text, "text");
}

void TestIntegrityWindow::sevenCardsAndGoTo() {
    // The name fills 6 of the 12 words, which is enough for one suggestion once Oren exists as a
    // character.
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"),
                                               QStringLiteral("<p>Oren waits. Oren waits. Oren waits. Oren waits. Oren "
                                                              "waits. Oren waits.</p>"));
    addCharacter(book.manuscriptId, QStringLiteral("Oren"), QVariant());
    ContinuityService *first = nullptr;
    openThrough<ContinuityDialog>(QStringLiteral("Writing Tools>Continuity Check\u2026"), [&](ContinuityDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Continuity Check \u2014 Harbour Lights"));
        const QList<QFrame *> cards = dialog.findChildren<QFrame *>(QStringLiteral("continuityCard"));
        // There is one card for each active rule, with or without findings: seven cards here for a
        // single suggestion.
        QCOMPARE(cards.size(), 7);
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("continuityStatus"))->text(),
                 QStringLiteral("1 suggestion found."));
        QList<QPushButton *> goTo = dialog.findChildren<QPushButton *>(QStringLiteral("continuityGoTo"));
        QCOMPARE(goTo.size(), 1);
        // Cleared first, so that the scene can be selected afterwards only because of the click.
        m_window->selection().clear();
        goTo.first()->click();
        // Go To must leave the dialog open so that the user can carry on through the findings.
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(book.sceneId));
    });
    // Read after the first run and compared after a second one: the command has to keep one
    // service instead of making a new one each time.
    first = m_window->findChild<AnalysisCommands *>()->continuityService();
    QVERIFY(first);
    openThrough<ContinuityDialog>(QStringLiteral("Writing Tools>Continuity Check\u2026"), [](ContinuityDialog &) {});
    QCOMPARE(m_window->findChild<AnalysisCommands *>()->continuityService(), first);
}

void TestIntegrityWindow::suppressedRulesAreStoredSortedAndSurviveARestart() {
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), QStringLiteral("<p>Rain.</p>"));
    // A name no rule has is dropped at the next save.
    m_window->services().settings->setManuscript(QStringLiteral("continuity_suppressed_rules"),
                                                 OrderedJson::array({"Retired Rule"}));
    // Finds a rule by its menu text. Triggering flips it, so a second call for the same category
    // turns the rule back on.
    auto toggle = [](ContinuityDialog &dialog, const QString &category) {
        for (QAction *action : dialog.findChild<QMenu *>(QStringLiteral("continuityRulesMenu"))->actions())
            if (action->text() == category)
                action->trigger();
    };
    auto status = [](ContinuityDialog &dialog) {
        return dialog.findChild<QLabel *>(QStringLiteral("continuityStatus"))->text();
    };
    openThrough<ContinuityDialog>(QStringLiteral("Writing Tools>Continuity Check\u2026"), [&](ContinuityDialog &dialog) {
        // The stored name matches no rule, so the dialog does not count it as suppressed.
        QVERIFY(dialog.suppressedRules().isEmpty());
        QMenu *menu = dialog.findChild<QMenu *>(QStringLiteral("continuityRulesMenu"));
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Active rules"));
        // The first action is a heading, not a rule, and must not be clickable.
        QVERIFY(!menu->actions().first()->isEnabled());
        toggle(dialog, QStringLiteral("Keyword Density"));
        QCOMPARE(dialog.findChildren<QFrame *>(QStringLiteral("continuityCard")).size(), 6);
        QCOMPARE(status(dialog), QStringLiteral("No issues found.  (1 rule suppressed)"));
        // Keyword Density is already off, and toggling it again would bring it back. The other six
        // go off here, taking the cards from 6 to 0.
        for (const QString &category : ContinuityService::ruleCategories())
            if (category != QLatin1String("Keyword Density"))
                toggle(dialog, category);
        QCOMPARE(dialog.findChildren<QFrame *>(QStringLiteral("continuityCard")).size(), 0);
        QCOMPARE(status(dialog), QStringLiteral("All rules suppressed.  (7 rules suppressed)"));
    });
    // The order expected in the setting is alphabetical, not the order of ruleCategories() or of
    // the clicks. Comparing the whole array also proves that "Retired Rule" is gone.
    QStringList sorted = ContinuityService::ruleCategories();
    std::sort(sorted.begin(), sorted.end());
    OrderedJson expected = OrderedJson::array();
    for (const QString &name : sorted)
        expected.push_back(name.toStdString());
    QCOMPARE(m_window->services().settings->get(QStringLiteral("continuity_suppressed_rules")), expected);

    // Showing the window again stands in for a restart. The manuscript is then activated again,
    // and the suppressed rules have to come from the stored setting.
    QVERIFY(showWindow());
    m_window->manuscriptFileCommands().activateManuscript(book.manuscriptId, QStringLiteral("Harbour Lights"));
    openThrough<ContinuityDialog>(QStringLiteral("Writing Tools>Continuity Check\u2026"), [&](ContinuityDialog &dialog) {
        QCOMPARE(status(dialog), QStringLiteral("All rules suppressed.  (7 rules suppressed)"));
        // A checked action means an active rule, so with all seven suppressed nothing may be
        // checked. The heading passes too.
        for (QAction *action : dialog.findChild<QMenu *>(QStringLiteral("continuityRulesMenu"))->actions())
            QVERIFY2(!action->isChecked(), qPrintable(action->text()));
        // Turning one rule back on leaves 7 - 1 = 6 suppressed and brings back one card.
        toggle(dialog, QStringLiteral("Orphan Entities"));
        QCOMPARE(dialog.findChildren<QFrame *>(QStringLiteral("continuityCard")).size(), 1);
        QCOMPARE(status(dialog), QStringLiteral("No issues found.  (6 rules suppressed)"));
    });
}

void TestIntegrityWindow::everyHealthRowShowsItsWholeText() {
    createBookWithScene(QStringLiteral("Harbour Lights"), QStringLiteral("<p>Rain.</p>"));
    openThrough<ProjectHealthDialog>(QStringLiteral("Tools>Project Health\u2026"), [](ProjectHealthDialog &dialog) {
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("healthTree"));
        // Row heights and column widths are final only after the window has been laid out on
        // screen, so measuring has to wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // These two counters keep the loop from passing emptily: with no rows, or only short ones,
        // the height check would prove nothing.
        int checked = 0;
        int wrapped = 0;
        // At the size the dialog opens with, each cell is as tall as its
        // text wrapped to the cell's width.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            for (int column = 0; column < tree->columnCount(); ++column) {
                const QString text = (*it)->text(column);
                if (text.isEmpty())
                    continue;
                const QModelIndex index = tree->indexFromItem(*it, column);
                // An item under a collapsed parent has an empty rectangle, so the check also needs
                // the sections to be expanded.
                const QRect cell = tree->visualRect(index);
                // The text is measured in 10 px less than the cell's width, which can only make it
                // wrap sooner. The height of 1 << 20 is there so that it never limits the result.
                const QRect needed = QFontMetrics((*it)->font(column))
                                         .boundingRect(QRect(0, 0, cell.width() - 10, 1 << 20), Qt::TextWordWrap, text);
                QVERIFY2(cell.height() >= needed.height(),
                         qPrintable(QStringLiteral("%1 px tall for %2 px of \u201c%3\u201d")
                                        .arg(cell.height())
                                        .arg(needed.height())
                                        .arg(text)));
                ++checked;
                // Counts cells needing more than one line: with a 17 px font, a needed height of
                // 34 counts and 17 does not.
                wrapped += needed.height() > QFontMetrics((*it)->font(column)).height() ? 1 : 0;
            }
        }
        QVERIFY(checked > 10);
        QVERIFY(wrapped > 0); // some rows are long enough to need a second line
    });
}

void TestIntegrityWindow::healthShowsFiveSectionsAndCopiesTheText() {
    createBookWithScene(QStringLiteral("Harbour Lights"), QStringLiteral("<p>Rain.</p>"));
    openThrough<ProjectHealthDialog>(QStringLiteral("Tools>Project Health\u2026"), [](ProjectHealthDialog &dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Project Health"));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("healthTree"));
        QStringList titles;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            titles.append(tree->topLevelItem(i)->text(0));
        // The order matters as well as the names, since the External Tools section is fetched by
        // index 4 below. A mismatch returns here, before that index is used.
        QCOMPARE(titles, (QStringList{"Schema / Compatibility", "Reference Integrity", "Round-Trip / Export",
                                      "Restore / Backup", "External Tools"}));
        // What is really installed here, not what a table says.
        QStringList tools;
        QTreeWidgetItem *external = tree->topLevelItem(4);
        for (int i = 0; i < external->childCount(); ++i)
            tools.append(external->child(i)->text(0));
        // The expected line follows the machine running the test: with Java found it must end in
        // the very path findJava() returns, otherwise it must say not detected.
        const bool java = !setup_helper::findJava().isEmpty();
        QVERIFY2(tools.contains(java ? QStringLiteral("Java runtime: available \u2014 runs a local grammar server: ") +
                                           setup_helper::findJava()
                                     : QStringLiteral("Java runtime: not detected \u2014 runs a local grammar server "
                                                      "(optional)")),
                 qPrintable(tools.join('\n')));
        // Only the start is compared, because what follows the name may differ between machines.
        QVERIFY2(std::any_of(tools.begin(), tools.end(),
                             [](const QString &line) { return line.startsWith("PDF text extraction: available \u2014 Poppler "); }),
                 qPrintable(tools.join('\n')));
        const bool dictionaries = QFile::exists(QStringLiteral("/usr/share/hunspell/en_GB.dic"));
        QVERIFY2(std::any_of(tools.begin(), tools.end(),
                             [dictionaries](const QString &line) {
                                 return line.startsWith(dictionaries ? "Spelling dictionaries: available \u2014 "
                                                                     : "Spelling dictionaries: not detected");
                             }),
                 qPrintable(tools.join('\n')));
        QVERIFY(tools.contains("Zotero (citations): not detected \u2014 live reference import (optional)"));
        // Grammar checking is on by default and no server runs here.
        QVERIFY(tools.contains("LanguageTool (grammar): not detected \u2014 inline grammar checking (optional)"));
        QCOMPARE(external->text(1), QStringLiteral("Warning"));
        // The warning is the section's first child, ahead of the lines for the single tools.
        QCOMPARE(external->child(0)->text(0), QStringLiteral("LanguageTool (grammar) is enabled but not currently available."));

        auto *overall = dialog.findChild<QLabel *>(QStringLiteral("healthOverall"));
        // Kept from before any click, as the text that Refresh has to restore.
        const QString line = overall->text();
        QVERIFY(line.startsWith(QStringLiteral("Overall: ")));
        QPushButton *copy = nullptr;
        QPushButton *refresh = nullptr;
        // The buttons are told apart by their text. Each assignment keeps the earlier match when
        // the current button is a different one.
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            copy = button->text() == QLatin1String("Copy Report") ? button : copy;
            refresh = button->text() == QLatin1String("Refresh") ? button : refresh;
        }
        QVERIFY(copy && refresh);
        copy->click();
        const QString text = QGuiApplication::clipboard()->text();
        QCOMPARE(text, dialog.asText());
        QVERIFY(text.startsWith(QStringLiteral("Project Health \u2014 Overall: ") + line.mid(9) + "\n\n## Schema / "
                                                                                                 "Compatibility [OK]\n"));
        QVERIFY(text.contains(QStringLiteral("\n## Restore / Backup [Info]\n  0 restore points on disk.\n")));
        // Exactly one newline at the end, with no blank line after the last section.
        QVERIFY(text.endsWith(QLatin1Char('\n')) && !text.endsWith(QStringLiteral("\n\n")));
        copy->click();
        // Each copy adds its own note to the label, so two clicks leave two; Refresh then writes
        // the label anew without them.
        QCOMPARE(overall->text(), line + "   (copied)   (copied)");
        refresh->click();
        QCOMPARE(overall->text(), line);
    });
}

void TestIntegrityWindow::auditClearsOnlyTheMissingReferences() {
    const SceneBook book = createBookWithScene(QStringLiteral("Harbour Lights"), QStringLiteral("<p>Rain.</p>"));
    // A fresh UUID belongs to no node, so Oren's reference is broken, while Tamsin's points to the
    // real scene. Having both shows that clearing is selective.
    const QString lost = addCharacter(book.manuscriptId, QStringLiteral("Oren"), newUuid());
    addCharacter(book.manuscriptId, QStringLiteral("Tamsin"), book.sceneId);
    // Joins the three columns of each row, so that one comparison covers entity, field and target
    // as well as the order of the rows.
    auto rows = [](ReferenceAuditDialog &dialog) {
        QStringList out;
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("auditTree"));
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            out.append(tree->topLevelItem(i)->text(0) + " | " + tree->topLevelItem(i)->text(1) + " | " +
                       tree->topLevelItem(i)->text(2));
        return out;
    };
    auto clearButton = [](ReferenceAuditDialog &dialog) {
        return dialog.findChild<QPushButton *>(QStringLiteral("auditClearButton"));
    };
    openThrough<ReferenceAuditDialog>(QStringLiteral("Writing Tools>Audit Node References\u2026"),
                                      [&](ReferenceAuditDialog &dialog) {
        QCOMPARE(rows(dialog), (QStringList{"Oren | Introduction node | \u26a0 Missing",
                                            "Tamsin | Introduction node | Quay (scene)"}));
        auto *tree = dialog.findChild<QTreeWidget *>(QStringLiteral("auditTree"));
        QCOMPARE(tree->topLevelItem(0)->foreground(2).color(), QColor(Qt::red));
        QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("auditSummary"))
                    ->text()
                    .contains(QStringLiteral("1 point to a node that no longer exists.")));
        QVERIFY(clearButton(dialog)->isEnabled());
        // The answer is queued before the click, because the confirmation is asked while click()
        // is still running.
        m_prompts.queueAnswer(int(QMessageBox::No));
        clearButton(dialog)->click();
        // Answering No has to leave the broken reference in the list.
        QCOMPARE(rows(dialog).first(), QStringLiteral("Oren | Introduction node | \u26a0 Missing"));
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        clearButton(dialog)->click();
        QCOMPARE(m_prompts.asked().last().title, QStringLiteral("Clear Missing References"));
        QCOMPARE(m_prompts.asked().last().text,
                 QStringLiteral("Clear 1 reference(s) that point to deleted nodes?\n\nThe entity records are kept; only "
                                "the broken node links are removed."));
        // The dialog must update its own list and summary after clearing, without being reopened.
        QCOMPARE(rows(dialog), QStringList{"Tamsin | Introduction node | Quay (scene)"});
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("auditSummary"))->text(),
                 QStringLiteral("1 reference(s) checked \u2014 all resolve to existing nodes."));
        // With nothing missing there is nothing left to clear, so the button goes off.
        QVERIFY(!clearButton(dialog)->isEnabled());
    });
    // Checks the table itself, not the dialog's view of it. If the row had been deleted, value(0)
    // would give an empty Row and the name check would fail.
    const Row oren = m_db->execute(QStringLiteral("SELECT primary_name, introduction_node_id FROM entities WHERE id = ?"),
                                   {lost})
                         .rows()
                         .value(0);
    QCOMPARE(oren.value(0).toString(), QStringLiteral("Oren"));
    // The link becomes NULL while the entity and its name remain, as the confirmation text
    // promises.
    QVERIFY(oren.value(1).isNull());
}

// The class with Q_OBJECT is defined in this .cpp, so the moc file has to be included after it;
// without that the meta-object code would be missing at link time.
LARKSPAN_TEST_MAIN(TestIntegrityWindow)
#include "tst_integritywindow.moc"
