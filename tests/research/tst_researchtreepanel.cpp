/*
 * Presses toolbar buttons, answers dialogs and sends drag events in a real window, then compares
 * the rows shown with what the store holds and with the signals the panel sent. A test usually
 * opens a book, lets fillLibrary() write five items straight into the store and refresh the panel,
 * and then acts on one of them through its saved id. Answers are queued before the command that
 * asks for them, since the dialog runs inside that command. Signal spies are set up after the
 * starting selection, so their counts belong to the action under test.
 */
#include "researchwindow.h"

#include "gui/research/researchdetailview.h"
#include "gui/research/researchicons.h"
#include "gui/research/researchlook.h"

#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>

using namespace larkspan;
using namespace larkspan::test;

// The research tree in the running window: its toolbar's create, rename and
// delete commands, drag-and-drop moves, the Research view and the selection
// a manuscript brings back.
class TestResearchTreePanel : public QObject, protected ResearchWindow {
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and also after each data row, so a row starts
    // without the window of the one before it and has to open its own book.
    void cleanup() { tearDownWindowFixture(); }

    void newItemsGoWhereTheSelectionSays();
    void blankTitlesCreateAndRenameNothing();
    void renameShowsTheStoredTitleAndReportsTheItem();
    // Qt Test pairs a slot with the one of the same name plus _data and runs it once for each row
    // the latter adds. Renaming one without the other breaks the pair.
    void deleteAsksAsTheItemSays_data();
    void deleteAsksAsTheItemSays();
    void dragMovesThroughTheStore_data();
    void dragMovesThroughTheStore();
    void withoutAManuscriptNothingIsCreated();
    void researchViewAndItsSelectionComeBack();
    void rebuildReselectsAndHidesOrphans();
    void focusModeCountsTheSelectedItemsWords();
    void kindsShowAsDrawnIcons();
    void selectingAnItemShowsItAndTheKeysAreListed();

private:
    // Emoji and dingbats, which come out as empty boxes without an emoji font.
    static bool hasEmoji(const QString &text) {
        // toUcs4() joins surrogate pairs into one code point. Walking over QChar values would only
        // meet the halves, between 0xD800 and 0xDFFF, and the test against 0x1F000 could not
        // succeed.
        for (char32_t c : text.toUcs4())
            if ((c >= 0x2600 && c <= 0x27BF) || c >= 0x1F000)
                return true;
        return false;
    }
    // Both sides of a comparison are rendered at the same 16 by 16 size, so two images are equal
    // only when the same drawing stands behind them.
    static QImage imageOf(const QIcon &icon) { return icon.pixmap(16, 16).toImage(); }
    // Builds Sources { Harbour notes, Letters { Draft } } and Loose (a
    // top-level folder) through the store, then shows them.
    void fillLibrary() {
        // A parent is added before its children, because they need its id. The order also fixes
        // the rows: Harbour notes comes before Letters inside Sources, and Loose comes after
        // Sources.
        ResearchLibraryService research = store();
        m_sources = research.addFolder({}, QStringLiteral("Sources"));
        m_note = research.addNote(m_sources, QStringLiteral("Harbour notes"));
        m_letters = research.addFolder(m_sources, QStringLiteral("Letters"));
        m_draft = research.addNote(m_letters, QStringLiteral("Draft"));
        m_loose = research.addFolder({}, QStringLiteral("Loose"));
        // The items went into the store behind the panel's back, so it has to read them again
        // before row() can find them.
        panel().refreshTree();
        // The menu entry toggles the panel. Triggering it while the panel is already shown would
        // hide it, hence the check first.
        if (panel().isHidden())
            entry("View>Research Library")->trigger();
        // Lets the events posted by showing the panel be handled before a test measures a row or
        // clicks on it.
        QCoreApplication::processEvents();
    }
    // Reads the parent from the store, not from the tree, so a move that only changed the view
    // would be noticed. An empty result means the top level. The item must exist, as value() is
    // taken without a check.
    QString parentOf(const QString &itemId) {
        return store().get(itemId).value().parentId;
    }
    // Plays a whole drag without a mouse by sending enter, move and drop to the viewport in turn.
    // The point is in viewport coordinates, as visualItemRect() returns them. The outcome is left
    // in m_dropAccepted, and the tree has been rebuilt by the time this returns.
    void dropOn(const QString &draggedId, const QPoint &point) {
        ResearchTreeWidget &tree = treeWidget();
        tree.setCurrentItem(row(draggedId));
        // mimeData() hands over a new object that the caller owns. The three events only keep a
        // pointer to it, so it has to live until the drop has been delivered.
        std::unique_ptr<QMimeData> data(tree.model()->mimeData({tree.currentIndex()}));
        // The enter makes the view the drag's target, which the move and the drop then reach.
        QDragEnterEvent enter(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &enter);
        QDragMoveEvent move(point, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
        QDropEvent drop(QPointF(point), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &drop);
        // The receiver leaves its verdict on the event object itself, which is gone after this
        // function, so it is copied out for the test to read.
        m_dropAccepted = drop.isAccepted();
        // The rebuild comes on the next turn.
        QCoreApplication::processEvents();
    }

    // Store ids from the latest fillLibrary() call. Qt Test runs the test functions on one object,
    // so these keep the values of an earlier test until fillLibrary() runs again.
    QString m_sources;
    QString m_note;
    QString m_letters;
    QString m_draft;
    QString m_loose;
    // Written by dropOn() and meaningful only after it; the next drop overwrites it.
    bool m_dropAccepted = false;
};

// Makes six items in a row, where the selection left by one step decides the parent of the next.
// Reordering the steps would change the expected parents.
void TestResearchTreePanel::newItemsGoWhereTheSelectionSays() {
    openResearchBook();
    QSignalSpy changed(&panel(), &ResearchTreePanel::researchChanged);
    // Nothing selected: items and folders alike go to the top level.
    m_prompts.queueAnswer(QStringLiteral("Loose note"));
    press("researchAddNoteAction");
    // With a manuscript open, no notice may appear; the same button without one shows a notice
    // instead of the title dialog.
    QVERIFY(asked("information").isEmpty());
    QCOMPARE(asked("text").last().title, QString("New note"));
    // A new item becomes the selected one, which is how the test learns the id the store gave it.
    const QString looseNote = panel().selectedItemId();
    QCOMPARE(store().get(looseNote)->kind, QString("note"));
    QVERIFY(parentOf(looseNote).isEmpty());
    // The note just made is still selected. Without clearing it, the folder would test going
    // beside an item, which also ends at the top level and would hide the difference.
    panel().clearSelection();
    // The blanks around the title are dropped before it is stored: "  Sources  " is expected back
    // as "Sources".
    m_prompts.queueAnswer(QStringLiteral("  Sources  "));
    press("researchAddFolderAction");
    QCOMPARE(asked("text").last().title, QString("New folder"));
    QCOMPARE(asked("text").last().text, QString("Title:"));
    // Children are listed in order with the newest last, so last() is the folder and the note
    // stands before it.
    const QList<ResearchItem> top = store().listChildren({});
    QCOMPARE(top.size(), 2);
    const QString sources = top.last().id;
    QCOMPARE(top.last().title, QString("Sources"));
    QCOMPARE(panel().selectedItemId(), sources);

    // A selected folder takes the new item inside it.
    m_prompts.queueAnswer(QStringLiteral("Quay"));
    press("researchAddQuotationAction");
    QCOMPARE(asked("text").last().title, QString("New quotation"));
    const QString quay = panel().selectedItemId();
    QCOMPARE(parentOf(quay), sources);
    QCOMPARE(store().get(quay)->kind, QString("quotation"));
    // An excerpt that is absent and one that is empty both pass, since value_or() turns the first
    // into the second.
    QCOMPARE(store().get(quay)->excerptText.value_or(QString()), QString());

    // A selected item puts a new item, and a new folder, beside itself.
    m_prompts.queueAnswer(QStringLiteral("Chart"));
    press("researchAddLinkAction");
    const QString chart = panel().selectedItemId();
    QCOMPARE(parentOf(chart), sources);
    treeWidget().setCurrentItem(row(quay));
    m_prompts.queueAnswer(QStringLiteral("Maps"));
    press("researchAddFolderAction");
    const QString maps = panel().selectedItemId();
    QCOMPARE(parentOf(maps), sources);
    // The context menu's New top-level folder ignores the selection.
    std::unique_ptr<QMenu> menu(panel().buildContextMenu(nullptr));
    // Separators show as a dash in this list and count as entries of the menu, so positions in it
    // match those in actions().
    QCOMPARE(entryTexts(menu.get()),
             QStringList({"New folder", "New top-level folder", "\u2014", "New note", "New image", "New link",
                          "New quotation", "New document", "\u2014", "Rename", "Delete"}));
    m_prompts.queueAnswer(QStringLiteral("Elsewhere"));
    // Index 1 is New top-level folder. Maps, a folder, is selected here, so plain New folder would
    // have gone inside it; the empty parent shows that the selection played no part.
    menu->actions().at(1)->trigger();
    QCOMPARE(asked("text").last().title, QString("New top-level folder"));
    QVERIFY(parentOf(panel().selectedItemId()).isEmpty());

    // Two blanks of indent stand for one level. Maps comes after Chart although Quay was selected
    // when it was made: a new item goes to the end of its siblings, not directly below the
    // selected one.
    QCOMPARE(shownRows(), QStringList({"Loose note", "Sources", "  Quay", "  Chart", "  Maps", "Elsewhere"}));
    // One signal for each of the six creations; selecting and clearing in between add none.
    QCOMPARE(changed.size(), 6);
}

// Sources is selected so that the rename has a target; otherwise it could do nothing for want of
// an item, not because of the blank title.
void TestResearchTreePanel::blankTitlesCreateAndRenameNothing() {
    openResearchBook();
    fillLibrary();
    const QStringList before = shownRows();
    treeWidget().setCurrentItem(row(m_sources));
    for (const char *action : {"researchAddFolderAction", "researchAddNoteAction", "researchRenameAction"}) {
        m_prompts.queueAnswer(QStringLiteral("   "));
        press(action);
    }
    // Cancelled dialogs too.
    press("researchAddImageAction");
    // Three dialogs were answered with blanks, and the image one had no answer queued, which
    // counts as a cancel. All four were asked, so nothing was skipped beforehand.
    QCOMPARE(asked("text").size(), 4);
    QCOMPARE(store().listAllForManuscript().size(), 5);
    QCOMPARE(store().get(m_sources)->title, QString("Sources"));
    QCOMPARE(shownRows(), before);
}

void TestResearchTreePanel::renameShowsTheStoredTitleAndReportsTheItem() {
    openResearchBook();
    fillLibrary();
    treeWidget().setCurrentItem(row(m_note));
    // The row is made current before the spies exist, so the single itemSelected counted below
    // comes from the rename alone.
    QSignalSpy selected(&panel(), &ResearchTreePanel::itemSelected);
    QSignalSpy changed(&panel(), &ResearchTreePanel::researchChanged);
    m_prompts.queueAnswer(QStringLiteral("  Quay at dusk "));
    press("researchRenameAction");
    QCOMPARE(asked("text").last().title, QString("Rename"));
    QCOMPARE(store().get(m_note)->title, QString("Quay at dusk"));
    QCOMPARE(row(m_note)->text(0), QString("Quay at dusk"));
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first().toString(), m_note);
    QCOMPARE(changed.size(), 1);
    // The row keeps its place: no rebuild, the same row stays current.
    QCOMPARE(treeWidget().currentItem(), row(m_note));
    // The remembered selection is kept by id, so a rename leaves it valid.
    QCOMPARE(settings().get("research_last_selected_item_id"), OrderedJson(m_note.toStdString()));
}

// The rows name items by a word because the real ids do not exist yet when this runs. An answer of
// 0 means that no reply is queued, and left is how many of the five items remain.
void TestResearchTreePanel::deleteAsksAsTheItemSays_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<int>("left");
    // Only Loose goes, so four of five are left. With nothing inside it there is nothing to ask
    // about.
    QTest::newRow("empty folder, no question") << "loose" << 0 << QString() << 4;
    // Two direct children; the draft below Letters is not counted.
    QTest::newRow("folder with children")
        << "sources" << int(QMessageBox::Yes)
        << "'Sources' contains 2 item(s) at the next level (and any nested items below).  Delete everything?" << 1;
    QTest::newRow("note") << "note" << int(QMessageBox::Yes) << "Delete 'Harbour notes'?" << 4;
    QTest::newRow("note kept on No") << "note" << int(QMessageBox::No) << "Delete 'Harbour notes'?" << 5;
}

void TestResearchTreePanel::deleteAsksAsTheItemSays() {
    QFETCH(QString, which);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(int, left);
    openResearchBook();
    fillLibrary();
    // Turns the word in the data row into the id that fillLibrary() has just received from the
    // store.
    const QHash<QString, QString> ids = {{"loose", m_loose}, {"sources", m_sources}, {"note", m_note}};
    treeWidget().setCurrentItem(row(ids.value(which)));
    QSignalSpy cleared(&panel(), &ResearchTreePanel::selectionCleared);
    // QMessageBox::Yes and QMessageBox::No are both non-zero, so 0 is free to mean that no
    // question is expected.
    if (answer)
        m_prompts.queueAnswer(answer);
    press("researchDeleteAction");
    const auto questions = asked("question");
    QCOMPARE(questions.size(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty()) {
        QCOMPARE(questions.first().title, QString("Delete"));
        QCOMPARE(questions.first().text, question);
    }
    QCOMPARE(store().listAllForManuscript().size(), left);
    QCOMPARE(shownRows().size(), left);
    // Five items were there, so any smaller number means that the deletion went through. Deleting
    // Sources leaves 1, as its note, Letters and the draft go with it; answering No leaves 5.
    const bool deleted = left < 5;
    // row() gives null for an id without a row, so a deleted item must be missing from the tree
    // and a kept one present.
    QCOMPARE(row(ids.value(which)) == nullptr, deleted);
    QCOMPARE(panel().selectedItemId().isEmpty(), deleted);
    QCOMPARE(cleared.size(), deleted ? 1 : 0);
}

// Words stand for ids here too, and newParent is only consulted for accepted drops. A refused one
// is compared with the parent the item had before.
void TestResearchTreePanel::dragMovesThroughTheStore_data() {
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target"); // empty: empty space below the rows
    QTest::addColumn<QString>("where");  // on, above
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("newParent");
    QTest::newRow("folder onto its own descendant") << "sources" << "draft" << "on" << false << "";
    // Draft is a note and cannot hold children, so Loose lands in Letters, the folder that Draft
    // is in.
    QTest::newRow("item onto a note joins the note's folder") << "loose" << "draft" << "on" << true << "letters";
    QTest::newRow("item onto a folder goes inside") << "note" << "loose" << "on" << true << "loose";
    QTest::newRow("above a row takes the row's parent") << "draft" << "note" << "above" << true << "sources";
    QTest::newRow("note on empty space goes to the top") << "draft" << "" << "on" << true << "";
    QTest::newRow("onto itself") << "note" << "note" << "on" << false << "sources";
}

void TestResearchTreePanel::dragMovesThroughTheStore() {
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(QString, where);
    QFETCH(bool, accepted);
    QFETCH(QString, newParent);
    openResearchBook();
    fillLibrary();
    const QHash<QString, QString> ids = {{"sources", m_sources}, {"note", m_note},   {"letters", m_letters},
                                         {"draft", m_draft},     {"loose", m_loose}, {"", QString()}};
    const QStringList before = shownRows();
    const QString draggedId = ids.value(dragged);
    const QString parentBefore = parentOf(draggedId);
    QSignalSpy changed(&panel(), &ResearchTreePanel::researchChanged);
    QPoint point;
    if (target.isEmpty()) {
        // Four pixels above the lower edge lies below the last row only if the rows leave room, so
        // the next check makes sure that no item is there.
        point = QPoint(20, treeWidget().viewport()->height() - 4);
        QVERIFY(!treeWidget().itemAt(point));
    } else {
        const QRect rect = treeWidget().visualItemRect(row(ids.value(target)));
        // One pixel inside the upper edge aims at the gap above the row, while the centre aims at
        // the row itself. The same target therefore serves both kinds of drop.
        point = where == "above" ? QPoint(rect.center().x(), rect.top() + 1) : rect.center();
    }
    dropOn(draggedId, point);
    QCOMPARE(m_dropAccepted, accepted);
    QCOMPARE(parentOf(draggedId), accepted ? ids.value(newParent) : parentBefore);
    QCOMPARE(changed.size(), accepted ? 1 : 0);
    // A refused drop is silent too: the user gets no dialog for it.
    QVERIFY(asked("warning").isEmpty() && asked("information").isEmpty());
    if (!accepted) {
        QCOMPARE(shownRows(), before);
        return;
    }
    // The moved item is the last of its new siblings, shown there and selected.
    const QList<ResearchItem> siblings = store().listChildren(ids.value(newParent));
    // Holds for a drop above a row as well: Draft dropped above Harbour notes joins Sources but
    // ends up after Letters. The drop picks the parent, not the place among the siblings.
    QCOMPARE(siblings.last().id, draggedId);
    QTreeWidgetItem *moved = row(draggedId);
    QVERIFY(moved);
    // A top-level row has no parent item, so itemIdOf() is given null there and must answer with
    // an empty id to match.
    QCOMPARE(ResearchTreeWidget::itemIdOf(moved->parent()), ids.value(newParent));
    QCOMPARE(treeWidget().currentItem(), moved);
    QCOMPARE(panel().selectedItemId(), draggedId);
}

// Opens and fills a book first, so that the rows really have to vanish on closing; a window that
// never had one would pass without effort.
void TestResearchTreePanel::withoutAManuscriptNothingIsCreated() {
    openResearchBook();
    fillLibrary();
    entry("File>Close Manuscript")->trigger();
    QVERIFY(shownRows().isEmpty());
    // Forgets the dialogs recorded so far, so that the counts below start from zero.
    m_prompts.clear();
    press("researchAddFolderAction");
    press("researchAddNoteAction");
    QCOMPARE(asked("information").size(), 2);
    for (const auto &record : asked("information")) {
        QCOMPARE(record.title, QString("Research"));
        QCOMPARE(record.text, QString("Open a manuscript before adding research items."));
    }
    press("researchRenameAction");
    press("researchDeleteAction");
    // Still the two notices from before: with nothing selected, rename and delete ask nothing and
    // report nothing.
    QCOMPARE(m_prompts.asked().size(), 2);
}

void TestResearchTreePanel::researchViewAndItsSelectionComeBack() {
    openResearchBook();
    fillLibrary();
    // fillLibrary() left the panel shown, so this hides it. The Research view then has to bring it
    // back by itself.
    entry("View>Research Library")->trigger();
    QVERIFY(panel().isHidden());
    entry("View>Research")->trigger();
    QVERIFY(part("researchDetailView")->isVisible());
    QVERIFY(!part("editorPanel")->isVisible());
    QVERIFY(panel().isVisible());
    QVERIFY(entry("View>Research")->isChecked());
    QVERIFY(entry("View>Research Library")->isChecked());
    QCOMPARE(settings().get("main_view_index"), OrderedJson(MAIN_VIEW_RESEARCH));
    treeWidget().setCurrentItem(row(m_draft));
    QCOMPARE(settings().get("research_last_selected_item_id"), OrderedJson(m_draft.toStdString()));
    // F6 walks on from the research view to the content editor.
    QTest::keyClick(m_window.get(), Qt::Key_F6);
    // The main views replace one another: the editor coming up hides the research view.
    QVERIFY(part("editorPanel")->isVisible());
    QVERIFY(!part("researchDetailView")->isVisible());
    // Goes back to the research view, so that this is the state the next window finds in the
    // settings.
    entry("View>Research")->trigger();

    // Another window over the same profile opens the manuscript as it was left.
    QVERIFY(showWindow());
    // Activation is reported by the window system some time after showing, so the test waits for
    // it before it goes on.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    reopen();
    QVERIFY(part("researchDetailView")->isVisible());
    QVERIFY(panel().isVisible());
    // Nothing was selected in this window, so the id can only come from what was remembered. Draft
    // sits two folders deep, which shows that nested rows are found as well.
    QCOMPARE(panel().selectedItemId(), m_draft);
    QCOMPARE(treeWidget().currentItem(), row(m_draft));
}

void TestResearchTreePanel::rebuildReselectsAndHidesOrphans() {
    openResearchBook();
    fillLibrary();
    treeWidget().setCurrentItem(row(m_letters));
    QSignalSpy selected(&panel(), &ResearchTreePanel::itemSelected);
    // An item whose parent is not among the manuscript's items is not shown.
    m_db->execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    // With foreign keys on, SQLite would refuse a parent that does not exist. Switching them on
    // again does not check rows already stored, so the stray item stays for the refresh to meet.
    const QString stray = store().addNote(QStringLiteral("no-such-folder"), QStringLiteral("Stray"));
    m_db->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    panel().refreshTree();
    QVERIFY(!row(stray));
    QCOMPARE(shownRows().size(), 5);
    QCOMPARE(treeWidget().currentItem(), row(m_letters));
    // The spy was set up after Letters was made current, so the one signal belongs to the rebuild,
    // which announces the row it selects again exactly once.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().first().toString(), m_letters);
}

void TestResearchTreePanel::focusModeCountsTheSelectedItemsWords() {
    openResearchBook();
    fillLibrary();
    ResearchItemUpdate words;
    // Body and description are counted together: "Gulls circle the quay" gives 4 and "at dusk"
    // gives 2, so 6. The double blank and the line break each separate words only once, and the
    // two words of the title are left out.
    words.bodyMd = QStringLiteral("Gulls  circle\nthe quay");
    words.description = QStringLiteral("at dusk");
    store().update(m_note, words);
    entry("View>Research")->trigger();
    treeWidget().setCurrentItem(row(m_note));
    entry("View>Focus Mode")->trigger();
    QLabel *count = part<QLabel>(QStringLiteral("focusWordCountLabel"));
    QCOMPARE(count->text(), QString("6 words \u00B7 Note"));
    // Another item brings its own count.
    treeWidget().setCurrentItem(row(m_sources));
    QCOMPARE(count->text(), QString("0 words \u00B7 Folder"));
    entry("View>Focus Mode")->trigger();
}

void TestResearchTreePanel::kindsShowAsDrawnIcons() {
    openResearchBook();
    ResearchLibraryService research = store();
    const QStringList kinds{"folder", "note", "image", "link", "quotation", "document"};
    QHash<QString, QString> idOfKind;
    idOfKind.insert("folder", research.addFolder({}, QStringLiteral("Sources")));
    idOfKind.insert("note", research.addNote({}, QStringLiteral("Notes")));
    idOfKind.insert("image", research.addImage({}, QStringLiteral("Picture")));
    idOfKind.insert("link", research.addLink({}, QStringLiteral("Chart"), QString()));
    idOfKind.insert("quotation", research.addQuotation({}, QStringLiteral("Quay"), QString()));
    idOfKind.insert("document", research.addDocument({}, QStringLiteral("Letter")));
    // The items were added to the store while the book was open, so it is opened again to have the
    // tree and the cards show them.
    reopen();
    entry("View>Research")->trigger();
    QCoreApplication::processEvents();

    // The toolbar: an icon on every button, no glyph in any text.
    const QList<QToolButton *> buttons = panel().findChildren<QToolBar *>().first()->findChildren<QToolButton *>();
    int withIcons = 0;
    for (QToolButton *button : buttons) {
        QVERIFY2(!hasEmoji(button->text()), qPrintable(button->text()));
        // The arrow for overflowing buttons is a QToolButton too but has no default action, so it
        // is not counted. Buttons folded away behind it are not visible and drop out as well.
        if (button->defaultAction() && !button->defaultAction()->icon().isNull() && button->isVisible())
            ++withIcons;
    }
    // All eight stand in the panel, none folded away behind the toolbar's arrow.
    QCOMPARE(withIcons, 8);

    // Each kind has its own drawn icon, on its tree row and its card.
    QSet<QByteArray> distinct;
    for (const QString &kind : kinds) {
        const QImage image = imageOf(ResearchIcons::kind(kind));
        QVERIFY2(image.pixelColor(8, 8).alpha() > 0 || image != QImage(16, 16, image.format()), qPrintable(kind));
        // The bytes are copied, since the image ends with this turn of the loop. Identical
        // drawings would fall together in the set, so six entries at the end mean six different
        // icons.
        distinct.insert(QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes()));
        QTreeWidgetItem *shown = row(idOfKind.value(kind));
        QVERIFY(shown);
        QVERIFY2(!hasEmoji(shown->text(0)), qPrintable(shown->text(0)));
        QCOMPARE(imageOf(shown->icon(0)), image);
    }
    QCOMPARE(distinct.size(), kinds.size());
    auto *view = part<ResearchDetailView>(QStringLiteral("researchDetailView"));
    // With nothing selected, the view shows its folder page with one card for each of the six
    // top-level items.
    QCOMPARE(view->currentPage(), view->folderPage());
    const QList<QLabel *> glyphs = view->findChildren<QLabel *>(QStringLiteral("researchCardGlyph"));
    QCOMPARE(glyphs.size(), kinds.size());
    for (QLabel *label : view->folderPage()->findChildren<QLabel *>())
        QVERIFY2(!hasEmoji(label->text()), qPrintable(label->objectName() + ": " + label->text()));
    for (QLabel *glyph : glyphs)
        QVERIFY(!glyph->pixmap().isNull());
    // A page's header too.
    panel().selectItemById(idOfKind.value("note"));
    // Searching from the current page keeps the hit to the page on show; a label of the same name
    // elsewhere in the view would prove nothing.
    auto *header = view->currentPage()->findChild<QLabel *>(QStringLiteral("researchLeafKindGlyph"));
    QVERIFY(header);
    QVERIFY(!hasEmoji(header->text()));
    QCOMPARE(header->pixmap().toImage(), imageOf(ResearchIcons::kind("note")));
}

void TestResearchTreePanel::selectingAnItemShowsItAndTheKeysAreListed() {
    openResearchBook();
    fillLibrary();
    QVERIFY(part("editorPanel")->isVisible());
    QVERIFY(!part("researchDetailView")->isVisible());
    // A click on a row, as the author makes it, shows the item.
    QTreeWidgetItem *note = row(m_note);
    // A row outside the visible area has a rectangle beyond the viewport, and a click there would
    // miss it.
    treeWidget().scrollToItem(note);
    QTest::mouseClick(treeWidget().viewport(), Qt::LeftButton, {}, treeWidget().visualItemRect(note).center());
    QCOMPARE(panel().selectedItemId(), m_note);
    auto *view = part<ResearchDetailView>(QStringLiteral("researchDetailView"));
    QVERIFY(view->isVisible());
    QVERIFY(!part("editorPanel")->isVisible());
    QVERIFY(entry("View>Research")->isChecked());
    QCOMPARE(view->loadedItemId(), m_note);

    // The keys that lead to the Research Library and the Research view
    // stand in the View menu beside them.
    QMenu *menu = topMenu(m_window->menuBar(), "View");
    // Separators are kept in the list as "-", so the runs compared below must be direct neighbours
    // in the menu, with no divider in between.
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QString("-") : action->text());
    QCOMPARE(texts.mid(texts.indexOf("Research Library"), 3),
             QStringList({"Research Library", "Smart Collections", "Next Left Panel"}));
    // indexOf() compares whole entries, so "Research" does not stop at "Research Library" further
    // up or down.
    QCOMPARE(texts.mid(texts.indexOf("Research"), 2), QStringList({"Research", "Next Main View"}));
    QCOMPARE(entry("View>Next Left Panel")->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(entry("View>Next Main View")->shortcut(), QKeySequence(Qt::Key_F6));
    // The keys still work with the menu bar hidden, as in focus mode.
    m_window->menuBar()->hide();
    // Qt matches an action's shortcut through the visible widgets it belongs to. With the bar
    // hidden, the key works only if the action is reachable another way. The research view is
    // showing, so F6 leads to the editor.
    QTest::keyClick(m_window.get(), Qt::Key_F6);
    QVERIFY(part("editorPanel")->isVisible());
}

LARKSPAN_TEST_MAIN(TestResearchTreePanel)
#include "tst_researchtreepanel.moc"
