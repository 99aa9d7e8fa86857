/*
 * Drives the Citations panel inside a running main window and checks what it lists and what its
 * menus do. A typical test opens a book with given markup, adds sources, shows the panel through
 * the View menu, then triggers a menu entry or clicks an item. Results are read back from the
 * stored content, the bibliography, the editor or the rebuilt tree. Message boxes and dialogs are
 * answered through m_prompts, so answers and handlers must be set before the action that opens
 * them.
 */
#include "citationbook.h"
#include "gui/citations/citationspanel.h"
#include "gui/citations/insertcitationdialog.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/resizableimagetextedit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;
using test::clickDialogButton;
using test::entryTexts;
using test::menuEntry;

// The Citations page of the running window: what it lists, its menus, and
// the commands its entries run.
class TestCitationsPanel : public QObject, protected test::CitationBook {
    Q_OBJECT
private slots:
    // Runs once before the first test, so CSL styles are available to every window opened
    // afterwards.
    void initTestCase() { registerCslProcessor(); }
    // Qt Test calls this after every test and after every data row, so no window or prompt state
    // should be carried from one to the next.
    void cleanup() { tearDownWindowFixture(); }

    void emptyStateNamesTheCitationMenu();
    void labelsAndOccurrences();
    void sourceLabels_data();
    void sourceLabels();
    void treeMenus();
    void secondKeyOnlyIsListedAsNotCited();
    void unlinkingACitationWithoutSourceAsksFirst();
    void editingAnOccurrenceRewritesItsToken();
    void addCitationForASourcePreselectsIt();
    void goToSelectsTheChipOrTheRawToken_data();
    void goToSelectsTheChipOrTheRawToken();
    void deletingASourceCitedOnlyAsASecondKeyIsRefused();
    void deletingAnUnusedSourceAsksThenRemovesIt();

private:
    // Looked up by object name on each call instead of being kept, since the window is torn down
    // after every test and a stored pointer would dangle.
    CitationsPanel &panel() { return *part<CitationsPanel>(QStringLiteral("citationsPanel")); }
    // Goes through the real menu entry, so the command is tested as well. A failed check returns
    // from this helper alone: the test is marked as failed, but its remaining lines still run.
    void showPanel() {
        choose(QStringLiteral("View>Citations"));
        QCOMPARE(part<QStackedWidget>(QStringLiteral("rightStack"))->currentWidget(), &panel());
        QVERIFY(panel().isVisible());
    }
    // Searches the top level, where the sources are; occurrences are their children. Returns
    // nullptr when the key is not listed. Look items up again after a change to the text or the
    // bibliography, because the panel rebuilds its tree and old pointers do not survive that.
    QTreeWidgetItem *sourceItem(const QString &key) {
        for (int i = 0; i < panel().tree()->topLevelItemCount(); ++i)
            if (panel().tree()->topLevelItem(i)->data(0, CitationsPanel::ROLE_KEY).toString() == key)
                return panel().tree()->topLevelItem(i);
        return nullptr;
    }
    QStringList topLabels() {
        QStringList labels;
        for (int i = 0; i < panel().tree()->topLevelItemCount(); ++i)
            labels << panel().tree()->topLevelItem(i)->text(0);
        return labels;
    }
    QAction *entry(QMenu *menu, const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
};

void TestCitationsPanel::emptyStateNamesTheCitationMenu() {
    openBook();
    showPanel();
    QVERIFY(panel().emptyLabel()->isVisible());
    QVERIFY(!panel().tree()->isVisible());
    QVERIFY(!panel().hintLabel()->isVisible());
    QCOMPARE(panel().emptyLabel()->text(), QStringLiteral("No citations yet.\nUse Citation \u2192 Insert Citation\u2026"));
    // The hint names an entry that exists where it says.
    QVERIFY(menuEntry(m_window->menuBar(), QStringLiteral("Citation>Insert Citation\u2026")));
    // With no parent given, nothing else owns the menu, so the unique_ptr has to delete it. The
    // other tests build their menus the same way.
    std::unique_ptr<QMenu> menu(panel().buildEmptyMenu(nullptr));
    QCOMPARE(entryTexts(menu.get()), QStringList{QStringLiteral("Add citation\u2026")});
    // It opens the plain insert command: refused here, with no editable node open.
    menu->actions().first()->trigger();
    QCOMPARE(asked(QStringLiteral("information"), QStringLiteral("Not editable")), 1);
}

void TestCitationsPanel::labelsAndOccurrences() {
    openBook(QStringLiteral("<p>See [[cite:smith2020|42]] and [[cite:ghost]].</p><p>Again [[cite-in:smith2020]].</p>"));
    addSource(QStringLiteral("smith2020"), {QStringLiteral("Smith")}, 2020, QStringLiteral("On Method"));
    addSource(QStringLiteral("jones"), {QStringLiteral("jones")}, 1999, QStringLiteral("Unused Work"));
    addSource(QStringLiteral("vries"), {QStringLiteral("de Vries")}, 2001, QStringLiteral("Dikes"));
    showPanel();
    QVERIFY(panel().tree()->isVisible());
    QVERIFY(!panel().emptyLabel()->isVisible());
    // Sorted by label without regard to case: de Vries among the d's.
    QCOMPARE(topLabels(), (QStringList{QStringLiteral("de Vries (2001) \u2014 Dikes   (not cited)"),
                                       QStringLiteral("ghost  (source not in bibliography)"),
                                       QStringLiteral("jones (1999) \u2014 Unused Work   (not cited)"),
                                       QStringLiteral("Smith (2020) \u2014 On Method")}));
    QTreeWidgetItem *smith = sourceItem(QStringLiteral("smith2020"));
    QVERIFY(smith->font(0).bold());
    QVERIFY(smith->isExpanded());
    // Bold marks a source that is cited, whether or not the bibliography knows it: ghost is bold,
    // while jones, which exists but is unused, is not.
    QVERIFY(sourceItem(QStringLiteral("ghost"))->font(0).bold());
    QVERIFY(!sourceItem(QStringLiteral("jones"))->font(0).bold());
    QCOMPARE(smith->childCount(), 2);
    QTreeWidgetItem *first = smith->child(0);
    QCOMPARE(first->data(0, CitationsPanel::ROLE_NODE_TYPE).toString(), QStringLiteral("scene"));
    QCOMPARE(first->data(0, CitationsPanel::ROLE_NODE_ID).toString(), m_scene);
    QCOMPARE(first->data(0, CitationsPanel::ROLE_OCC_INDEX).toInt(), 0);
    // The index counts all tokens in the node from zero, not those of one source. Here smith2020
    // is 0, ghost is 1 and the second smith2020 is 2, which is how the panel can point at one
    // exact token.
    QCOMPARE(smith->child(1)->data(0, CitationsPanel::ROLE_OCC_INDEX).toInt(), 2);
    // Two tokens in one paragraph: the breadcrumb carries the offset; one alone, none.
    QVERIFY2(first->text(0) != smith->child(1)->text(0), qPrintable(first->text(0)));
    QVERIFY(!first->text(0).isEmpty());
}

void TestCitationsPanel::sourceLabels_data() {
    QTest::addColumn<QString>("csl");
    QTest::addColumn<QString>("label");
    QTest::newRow("author, year, title") << R"({"author":[{"family":"Smith"}],"issued":{"date-parts":[[2020]]},"title":"On Method"})"
                                         << "Smith (2020) \u2014 On Method";
    // With no author or editor the title takes the place of the name, and it still follows the
    // dash, so it appears twice.
    QTest::newRow("no names: the title leads") << R"({"issued":{"date-parts":[[2020]]},"title":"On Method"})"
                                               << "On Method (2020) \u2014 On Method";
    // An editor stands in for a missing author, and a raw date is used with its surrounding spaces
    // trimmed. Without a title the dash is dropped too.
    QTest::newRow("editor, raw year") << R"({"editor":[{"literal":"UNESCO"}],"issued":{"raw":" 1990s "}})"
                                      << "UNESCO (1990s)";
    // A name with no family or literal part gives an empty lead, so the label starts with the
    // space before the dash.
    QTest::newRow("given name only") << R"({"author":[{"given":"Ann"}],"title":"T"})" << " \u2014 T";
    QTest::newRow("nothing but a type") << R"({"type":"book"})" << "k";
    // An empty record means the source is unknown, whereas a record with nothing but a type is
    // known and shows its bare key.
    QTest::newRow("empty record") << R"({})" << "k  (source not in bibliography)";
}

void TestCitationsPanel::sourceLabels() {
    QFETCH(QString, csl);
    QFETCH(QString, label);
    QCOMPARE(CitationsPanel::sourceLabel(QStringLiteral("k"), OrderedJson::parse(csl.toStdString())), label);
}

void TestCitationsPanel::treeMenus() {
    openBook(QStringLiteral("<p>See [[cite:smith2020]].</p>"));
    addSource(QStringLiteral("smith2020"), {QStringLiteral("Smith")}, 2020, QStringLiteral("On Method"));
    addSource(QStringLiteral("jones"), {QStringLiteral("Jones")}, 1999, QStringLiteral("Unused"));
    showPanel();
    QTreeWidgetItem *occurrence = sourceItem(QStringLiteral("smith2020"))->child(0);
    std::unique_ptr<QMenu> onOccurrence(panel().buildTreeMenu(occurrence, nullptr));
    QCOMPARE(entryTexts(onOccurrence.get()),
             (QStringList{"Go to citation", "Edit citation\u2026", "Unlink this occurrence (convert to text)",
                          "Remove this occurrence (delete from text)", "\u2014", "Add citation\u2026",
                          "Delete citation entirely (unlink all uses first)"}));
    // While uses remain, the delete entry is shown but disabled, and its longer label tells the
    // author what to do first.
    QVERIFY(!onOccurrence->actions().last()->isEnabled());
    std::unique_ptr<QMenu> onUnused(panel().buildTreeMenu(sourceItem(QStringLiteral("jones")), nullptr));
    QCOMPARE(entryTexts(onUnused.get()), (QStringList{"Add citation\u2026", "Delete citation entirely"}));
    QVERIFY(onUnused->actions().last()->isEnabled());
    QSignalSpy deleting(&panel(), &CitationsPanel::deleteSourceRequested);
    // No answer is queued, so any confirmation falls back to No. jones therefore stays in the tree
    // for the click below.
    onUnused->actions().last()->trigger();
    QCOMPARE(deleting.count(), 1);
    QCOMPARE(deleting.first().first().toString(), QStringLiteral("jones"));
    std::unique_ptr<QMenu> onBlank(panel().buildTreeMenu(nullptr, nullptr));
    QCOMPARE(entryTexts(onBlank.get()), QStringList{"Add citation\u2026"});
    // A click on an occurrence asks to go there; a source item asks nothing.
    QSignalSpy going(&panel(), &CitationsPanel::occurrenceActivated);
    // visualItemRect gives viewport coordinates, so the click has to be sent to the viewport and
    // not to the tree itself.
    QTest::mouseClick(panel().tree()->viewport(), Qt::LeftButton, {},
                      panel().tree()->visualItemRect(sourceItem(QStringLiteral("jones"))).center());
    QCOMPARE(going.count(), 0);
    QTest::mouseClick(panel().tree()->viewport(), Qt::LeftButton, {}, panel().tree()->visualItemRect(occurrence).center());
    QCOMPARE(going.count(), 1);
    // The signal carries the node and the token's index in it, which together identify one
    // occurrence.
    QCOMPARE(going.first(), (QVariantList{QVariant::fromValue(NodeRef{NodeType::SCENE, m_scene}), 0}));
}

void TestCitationsPanel::secondKeyOnlyIsListedAsNotCited() {
    // The panel files each token under one key: the first of a list, here a, or the read source of
    // a secondary citation, here d. That leaves b and c marked as not cited although both appear
    // in the text.
    openBook(QStringLiteral("<p>Both [[cite:a;b]].</p><p>[[cite-sec:c|d|p. 2]]</p>"));
    for (const char *key : {"a", "b", "c", "d"})
        addSource(QString::fromLatin1(key), {QString::fromLatin1(key).toUpper() + QStringLiteral("author")}, 2000,
                  QStringLiteral("T"));
    showPanel();
    QVERIFY(sourceItem(QStringLiteral("a"))->data(0, CitationsPanel::ROLE_USED).toBool());
    QVERIFY(!sourceItem(QStringLiteral("b"))->data(0, CitationsPanel::ROLE_USED).toBool());
    QVERIFY(sourceItem(QStringLiteral("b"))->text(0).endsWith(QStringLiteral("   (not cited)")));
    // A secondary citation is filed under the work actually read.
    QVERIFY(sourceItem(QStringLiteral("d"))->data(0, CitationsPanel::ROLE_USED).toBool());
    QVERIFY(!sourceItem(QStringLiteral("c"))->data(0, CitationsPanel::ROLE_USED).toBool());
}

void TestCitationsPanel::unlinkingACitationWithoutSourceAsksFirst() {
    const QString markup = QStringLiteral("<p>See [[cite:ghost]] here.</p>");
    openBook(markup);
    showPanel();
    QTreeWidgetItem *occurrence = sourceItem(QStringLiteral("ghost"))->child(0);
    std::unique_ptr<QMenu> menu(panel().buildTreeMenu(occurrence, nullptr));
    // A queued answer serves one prompt. The second trigger below finds the queue empty and gets
    // the default button.
    m_prompts.queueAnswer(int(QMessageBox::No));
    entry(menu.get(), QStringLiteral("Unlink this occurrence (convert to text)"))->trigger();
    QCOMPARE(asked(QStringLiteral("question"), QStringLiteral("Unlink citation")), 1);
    QCOMPARE(stored(), markup);
    // Closing the box keeps it too: No is the default.
    entry(menu.get(), QStringLiteral("Unlink this occurrence (convert to text)"))->trigger();
    // The count covers the whole test, so the second question brings it to 2.
    QCOMPARE(asked(QStringLiteral("question"), QStringLiteral("Unlink citation")), 2);
    QCOMPARE(stored(), markup);
    // Yes: the author chose to let it go.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    entry(menu.get(), QStringLiteral("Unlink this occurrence (convert to text)"))->trigger();
    QVERIFY2(!stored().contains(QStringLiteral("[[cite:ghost]]")), qPrintable(stored()));
    // ghost was listed only because the text cited it. With the token gone and no source stored,
    // nothing is left to show.
    QVERIFY(panel().emptyLabel()->isVisible());
}

void TestCitationsPanel::editingAnOccurrenceRewritesItsToken() {
    openBook(QStringLiteral("<p>See [[cite:a|p. 1]] and [[cite:a]].</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    // Switches to the markup view, where the editor shows raw tokens, so the rewritten token can
    // be looked for in its text further down.
    showTextAndImages(false);
    clickNode(m_scene);
    showPanel();
    QString seededLocator, title;
    // Runs while the dialog is open inside trigger(), and therefore copies the title and locator
    // into locals to be checked afterwards. Any other dialog is rejected, which would leave the
    // text unchanged and fail the test.
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *insert = qobject_cast<InsertCitationDialog *>(&dialog);
        if (!insert)
            return int(QDialog::Rejected);
        title = insert->windowTitle();
        seededLocator = insert->locatorEdit()->text();
        // The kind is picked by its stored data, so the test does not depend on the label shown in
        // the box.
        insert->kindBox()->setCurrentIndex(insert->kindBox()->findData(QStringLiteral("cite-in")));
        insert->locatorEdit()->setText(QStringLiteral("p. 7"));
        return clickDialogButton(*insert, QStringLiteral("Insert"));
    };
    std::unique_ptr<QMenu> menu(panel().buildTreeMenu(sourceItem(QStringLiteral("a"))->child(0), nullptr));
    entry(menu.get(), QStringLiteral("Edit citation\u2026"))->trigger();
    QCOMPARE(title, QStringLiteral("Edit Citation"));
    QCOMPARE(seededLocator, QStringLiteral("p. 1"));
    // Both tokens cite the same source, so this proves that the edit goes by occurrence: the first
    // is rewritten and the second is left alone.
    QCOMPARE(stored(), QStringLiteral("<p>See [[cite-in:a|p. 7]] and [[cite:a]].</p>"));
    // The open markup view shows the new token, and typing keeps it.
    QVERIFY2(m_window->contentEdit()->toPlainText().contains(QStringLiteral("[[cite-in:a|p. 7]]")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    QVERIFY(stored().contains(QStringLiteral("[[cite-in:a|p. 7]]")));
    // The panel was rebuilt from the new content.
    QCOMPARE(sourceItem(QStringLiteral("a"))->childCount(), 2);
}

void TestCitationsPanel::addCitationForASourcePreselectsIt() {
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    // Inserting needs an editable node open in the editor; without one the command is refused, as
    // the empty-state test shows.
    clickNode(m_scene);
    showPanel();
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *insert = qobject_cast<InsertCitationDialog *>(&dialog);
        // Confirms the dialog without touching any field, so the b in the stored token can only
        // come from the source whose menu was used.
        return insert ? clickDialogButton(*insert, QStringLiteral("Insert")) : int(QDialog::Rejected);
    };
    std::unique_ptr<QMenu> menu(panel().buildTreeMenu(sourceItem(QStringLiteral("b")), nullptr));
    entry(menu.get(), QStringLiteral("Add citation\u2026"))->trigger();
    QVERIFY2(stored().contains(QStringLiteral("[[cite:b]]")), qPrintable(stored()));
    QVERIFY(sourceItem(QStringLiteral("b"))->data(0, CitationsPanel::ROLE_USED).toBool());
}

// Both views are covered because the same citation has different text and a different position in
// each.
void TestCitationsPanel::goToSelectsTheChipOrTheRawToken_data() {
    QTest::addColumn<bool>("resolvedView");
    QTest::newRow("resolved view: the whole chip") << true;
    QTest::newRow("markup view: the raw token") << false;
}

void TestCitationsPanel::goToSelectsTheChipOrTheRawToken() {
    QFETCH(bool, resolvedView);
    // The citation of a stands before the target on purpose. Shown as a chip, it reads differently
    // from its token, so a position counted in the markup would not fit the resolved view.
    openBook(QStringLiteral("<p>First [[cite:a|p. 4]] one.</p><p>Then [[cite:b]] two.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    showTextAndImages(resolvedView);
    // The node is already open: going there loads it afresh, then selects.
    clickNode(m_scene);
    showPanel();
    QTreeWidgetItem *occurrence = sourceItem(QStringLiteral("b"))->child(0);
    QTest::mouseClick(panel().tree()->viewport(), Qt::LeftButton, {}, panel().tree()->visualItemRect(occurrence).center());
    QTextEdit *edit = m_window->contentEdit();
    // The selection may arrive after the click has returned, so this keeps the event loop running
    // until there is one or the wait times out.
    QTRY_VERIFY(edit->textCursor().hasSelection());
    const QString selected = edit->textCursor().selectedText();
    if (resolvedView) {
        QVERIFY(resolved().inResolvedView());
        // Going by the whole chip matters here: a bare cursor or part of the text would not show
        // the author which citation was meant.
        QCOMPARE(selected, QStringLiteral("(Brown 2002)"));
        QVERIFY(!edit->toPlainText().contains(QStringLiteral("[[")));
    } else {
        QCOMPARE(selected, QStringLiteral("[[cite:b]]"));
    }
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_scene));
}

void TestCitationsPanel::deletingASourceCitedOnlyAsASecondKeyIsRefused() {
    openBook(QStringLiteral("<p>Both [[cite:a;b]].</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    showPanel();
    // Listed as not cited, so the entry is offered ...
    std::unique_ptr<QMenu> menu(panel().buildTreeMenu(sourceItem(QStringLiteral("b")), nullptr));
    QAction *remove = entry(menu.get(), QStringLiteral("Delete citation entirely"));
    QVERIFY(remove && remove->isEnabled());
    // Yes is queued although no question is expected. If the deletion did ask, it would go through
    // and the last check would fail.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    remove->trigger();
    // ... but the reference list still needs it.
    QCOMPARE(asked(QStringLiteral("information"), QStringLiteral("Citation in use")), 1);
    QCOMPARE(asked(QStringLiteral("question"), QStringLiteral("Delete citation")), 0);
    // Deleting goes by a wider notion of use than the panel's label does: a second key in
    // [[cite:a;b]] is enough to keep the source.
    QVERIFY(m_window->services().bibliography->getEntry(m_id, QStringLiteral("b")));
}

void TestCitationsPanel::deletingAnUnusedSourceAsksThenRemovesIt() {
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    showPanel();
    std::unique_ptr<QMenu> menu(panel().buildTreeMenu(sourceItem(QStringLiteral("a")), nullptr));
    // No is the default answer: the entry stays.
    entry(menu.get(), QStringLiteral("Delete citation entirely"))->trigger();
    QVERIFY(m_window->services().bibliography->getEntry(m_id, QStringLiteral("a")));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    entry(menu.get(), QStringLiteral("Delete citation entirely"))->trigger();
    QVERIFY(!m_window->services().bibliography->getEntry(m_id, QStringLiteral("a")));
    // The text cites nothing, so removing the single source leaves the tree without items and the
    // empty-state label comes back.
    QVERIFY(panel().emptyLabel()->isVisible());
}

// With the widgets module in use this macro creates a QApplication, which the window, menus and
// simulated clicks all need.
QTEST_MAIN(TestCitationsPanel)
#include "tst_citationspanel.moc"
