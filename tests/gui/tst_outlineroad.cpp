/*
 * Drives a shown window through outline edits and then checks the rows in the manuscript file, the
 * rebuilt tree and the node left selected. init() makes a new manuscript for each run and turns
 * the confirmation and restore-point settings off; tests that are about them turn them on. Prompts
 * are scripted, so answers are queued before the action that asks, in the order of the questions.
 * Commands may put off part of their work, which settle() runs before results are read. Tests that
 * write through a service call announceStructureChanged() so that the window takes up the change.
 */
#include "database/dbhandler.h"
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/outline/indexpanel.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/outline/outlinecommands.h"
#include "support/outlinerows.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "gui/settings/restorepointcommands.h"
#include "services/store/editservice.h"
#include "services/entities/entityservice.h"
#include "services/store/manuscriptservice.h"
#include "services/structure/nodestatusservice.h"
#include "services/history/restorepointservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <memory>

using namespace larkspan;

namespace {

// Passes stored HTML through a QTextDocument, so the tests compare the words and paragraph breaks
// and don't depend on the exact markup. Paragraphs come out separated by a newline, and an empty
// string gives an empty text.
QString plainOf(const QString &html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// The entries of a menu as the author reads them: "-" a separator, "[x]" a
// disabled entry, "x>" a submenu followed by its entries in brackets, a
// checked entry marked with "*".
QStringList readMenu(const QMenu *menu) {
    QStringList out;
    for (QAction *action : menu->actions()) {
        // A separator has no entry text to compare, so it is written as a dash and skips the marks
        // below.
        if (action->isSeparator()) {
            out.append(QStringLiteral("-"));
            continue;
        }
        QString text = action->text();
        // The marks are applied from the inside out: the star first, then the brackets, then the
        // submenu. A checked and disabled entry would read "[x*]", and a submenu reads "Set
        // Status>(a*|b)".
        if (action->isChecked())
            text += QLatin1Char('*');
        if (!action->isEnabled())
            text = QLatin1Char('[') + text + QLatin1Char(']');
        // The submenu is read by the same method, so its entries carry the same marks, and nested
        // levels would work too.
        if (action->menu())
            text += QStringLiteral(">(") + readMenu(action->menu()).join(QLatin1Char('|')) + QLatin1Char(')');
        out.append(text);
    }
    return out;
}

// The status submenu of a node whose status is still "todo".
QString statusSubmenu() {
    QStringList labels;
    for (const QString &status : NodeStatusService::nodeStatusKeys())
        labels.append(NodeStatusService::statusLabel(status) +
                      (status == NodeStatusService::STATUS_TODO ? QStringLiteral("*") : QString()));
    return QStringLiteral("Set Status>(") + labels.join(QLatin1Char('|')) + QLatin1Char(')');
}

// The special-chapter entries of a manuscript that has a front epigraph, an
// index and a bibliography.
QStringList specialEntries() {
    // The missing names matter as much as the listed ones. A special chapter that exists is no
    // longer offered, so the index and the bibliography have no Add entry, and the front epigraph
    // shows up as an offer to move it to the back.
    return {QStringLiteral("-"),
            QStringLiteral("Add Front Cover"),
            QStringLiteral("Add Title"),
            QStringLiteral("Add Prologue"),
            QStringLiteral("Add Foreword"),
            QStringLiteral("Add Preface"),
            QStringLiteral("Add Dedication"),
            QStringLiteral("Add Contents Page"),
            QStringLiteral("-"),
            QStringLiteral("Add Epilogue"),
            QStringLiteral("Add Acknowledgments"),
            QStringLiteral("Add About the Author"),
            QStringLiteral("Add Back Cover"),
            QStringLiteral("Add Appendix"),
            QStringLiteral("Move Epigraph to Back")};
}

} // namespace

// Restructuring the outline the way an author does: in the running window,
// through the tree's own context menu, drops onto the tree's viewport, the
// Edit menu's split entries and the content editor, and reading back both
// the manuscript file and the rebuilt outline.
class TestOutlineRoad : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void contextMenuOffersTheEntriesOfEachNodeKind_data();
    void contextMenuOffersTheEntriesOfEachNodeKind();
    void bibliographyHeadingStoresRetitlesAndTicks();
    void addingTitlesTheNewNodesAndSelectsThem();
    void removingWarnsOfReferencesClearsTheEditorsAndRenumbers();
    void rollUpMergesTheScenesAndCarriesTheirReferences();
    void splittingAtTheCursorCutsTheStoredMarkup_data();
    void splittingAtTheCursorCutsTheStoredMarkup();
    void splittingToASiblingOffersToMoveReferences();
    void movesStepAndIntoAnotherChapterRenumber();
    void droppingOnTheTreeMovesTheNode_data();
    void droppingOnTheTreeMovesTheNode();
    void gatedCommandsAskFirstAndKeepARestorePointForAYes_data();
    void gatedCommandsAskFirstAndKeepARestorePointForAYes();
    void automaticRestorePointOnlyWhileChangesArePending();
    void indexPanelFollowsTheIndexChapterAndItsTerms();

private:
    void setGates(bool on);
    // Lets the deferred deletion and rebuild run.
    static void settle();
    // Opens the tree's context menu on a node through a real context-menu
    // event, reads it and, when `choose` is given, clicks that entry; a
    // disabled entry is not clicked and the menu is closed.
    QStringList contextMenu(const QString &nodeId, const QString &choose = {});
    void clickNode(const QString &nodeId);
    // Drops the current item of the tree at `at` of the tree's viewport.
    bool dropAt(const QPoint &at, Qt::DropAction *action = nullptr);
    // Gives a point in viewport coordinates where the tree would show the wanted drop indicator
    // for the node.
    QPoint pointOn(const QString &nodeId, OutlineDrop::Indicator where);
    QString addChild(NodeType parentType, const QString &parentId);
    // A chapter holding the given number of scenes, made by the window's own commands.
    QString chapterWithScenes(int scenes);

    // Returns one value as text. A NULL comes out as an empty string here, so code that must tell
    // the two apart uses column() or looks at the scalar itself.
    QString value(const QString &sql, const QVariantList &params = {}) {
        return m_db->execute(sql, params).scalar().toString();
    }
    QStringList column(const QString &sql, const QVariantList &params = {}) {
        QStringList out;
        // NULL is spelled out as "<null>", so that a list comparison can tell it from a stored
        // empty text.
        for (const Row &row : m_db->execute(sql, params))
            out.append(row.value(0).isNull() ? QStringLiteral("<null>") : row.value(0).toString());
        return out;
    }
    // Lists the author's own chapters in order. Front and back matter is filtered out, so adding
    // an epilogue or an index does not shift the positions the tests compare.
    QStringList chapterIds() {
        return column(QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND chapter_anchor = 'normal' "
                                     "AND special_type IS NULL ORDER BY position"),
                      {manuscriptId()});
    }
    QStringList chapterTitles() {
        return column(QStringLiteral("SELECT title FROM chapters WHERE manuscript_id = ? AND chapter_anchor = 'normal' "
                                     "AND special_type IS NULL ORDER BY position"),
                      {manuscriptId()});
    }
    QStringList sceneIds(const QString &chapterId) {
        return column(QStringLiteral("SELECT id FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterId});
    }
    QStringList sceneTitles(const QString &chapterId) {
        return column(QStringLiteral("SELECT title FROM scenes WHERE chapter_id = ? ORDER BY position"), {chapterId});
    }
    // Every node with its title and prose, in reading order.
    QString structureDump();
    // The rebuilt outline: one line per item, indented by depth.
    QStringList treeLines();
    QStringList treeChildTexts(const QString &nodeId);
    // Lists the points of the current manuscript file. The path is dereferenced, so a manuscript
    // must have been created or opened first.
    QList<RestorePointRecord> restorePoints() {
        return m_window->services().restorePoints->listRestorePoints(*m_manuscripts->manuscriptPath);
    }
    // Filters the prompt log by kind and keeps its order. Tests use it to count the questions of
    // one kind, and an empty result for "critical" means that no command reported an error.
    QList<ScriptedUserPrompts::Record> asked(const QString &kind) {
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind)
                out.append(record);
        return out;
    }
    // Gives an empty string when no manuscript is open, so a query that uses it then finds no rows
    // instead of failing on the dereference.
    QString manuscriptId() const { return m_window->manuscript().id().value_or(QString()); }

};

void TestOutlineRoad::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    // Goes through the menu so the manuscript file and the window's state come about as they do
    // for an author, and the check below stops the run if that fails.
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    QVERIFY(m_window->manuscript().id());
    // Quiet unless a test checks the gates.
    setGates(false);
    // Creating the manuscript goes through scripted dialogs of its own. The log and the handler
    // are reset, so each test counts its prompts from zero and meets no leftover answer.
    m_prompts.clear();
    m_prompts.dialogHandler = {};
}

void TestOutlineRoad::cleanup() { tearDownWindowFixture(); }

// Switches the question and the restore point together. A test that needs just one of them sets
// that setting itself, as the roll-up test does.
void TestOutlineRoad::setGates(bool on) {
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), on);
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_before_major_changes"), on);
}

void TestOutlineRoad::settle() {
    // Handling one posted event can post another, as when a deletion asks for a rebuild, so the
    // queue is worked through several times and not once.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Returns the entries as they stood before the click. A missing node or a menu that did not open
// yields a marker text instead, so a failed comparison names the cause. Since the menu blocks the
// event that opens it, reading and clicking are scheduled first and run from inside the menu's
// loop.
QStringList TestOutlineRoad::contextMenu(const QString &nodeId, const QString &choose) {
    const QModelIndex item = test::outlineRow(*m_window->tree(), nodeId);
    if (!item.isValid())
        return {QStringLiteral("<no item>")};
    // The row has to be scrolled into view before its rectangle is taken, because the point must
    // fall inside the viewport.
    m_window->tree()->scrollTo(item);
    const QPoint at = m_window->tree()->visualRect(item).center();
    QStringList shown;
    bool opened = false;
    // The menu runs its own loop; the author's click comes from inside it.
    QTimer::singleShot(0, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened = true;
        // Read before the click, since the click closes the menu and may start a command that
        // changes what the entries would say.
        shown = readMenu(menu);
        // "Submenu>Entry" opens the submenu as a click would, then clicks the entry in it.
        const QStringList path = choose.split(QLatin1Char('>'));
        // An empty text matches nothing. A call without `choose` therefore finds no target, and
        // the branch below closes the menu after it was read.
        auto find = [](const QMenu *in, const QString &text) -> QAction * {
            for (QAction *action : in->actions())
                if (!text.isEmpty() && !action->isSeparator() && action->text() == text)
                    return action;
            return nullptr;
        };
        QAction *target = find(menu, path.first());
        // A disabled entry ends here without a click. The move test relies on this to show that
        // Move Chapter Up on the first chapter changes nothing.
        if (!target || !target->isEnabled()) {
            menu->close();
            return;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(target).center());
        // For a plain entry the click above was the whole job. A path with a second part goes on
        // only if the entry really has a submenu.
        if (path.size() < 2 || !target->menu())
            return;
        QMenu *sub = target->menu();
        // The submenu may open with a delay. Its entries can be clicked only once it is laid out,
        // so this keeps handling events until it is visible.
        QTRY_VERIFY(sub->isVisible());
        QAction *entry = find(sub, path.at(1));
        // Closing the outer menu lets the blocked event return, so a wrong entry name does not
        // leave the test waiting inside the menu's loop.
        if (!entry) {
            menu->close();
            return;
        }
        QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(entry).center());
    });
    QWidget *viewport = m_window->tree()->viewport();
    // The event carries the same point twice, in viewport and in screen coordinates, because the
    // tree finds the row from the first and a menu is placed by the second.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    // The flag separates a menu that did not open from one that opened without entries.
    if (!opened)
        return {QStringLiteral("<no menu>")};
    return shown;
}

// Selects a node with a real mouse click, so the window reacts as it does for an author and loads
// the node into the editors. A failed check returns from this helper and marks the test as failed,
// but the calling test goes on with its next line.
void TestOutlineRoad::clickNode(const QString &nodeId) {
    const QModelIndex item = test::outlineRow(*m_window->tree(), nodeId);
    QVERIFY2(item.isValid(), qPrintable(nodeId));
    m_window->tree()->scrollTo(item);
    const QRect rect = m_window->tree()->visualRect(item);
    QTest::mouseClick(m_window->tree()->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_window->tree()->currentIndex(), item);
}

// Does not scroll, so the row must already be in view. A missing node gives a point outside the
// viewport, where a drop meets no row.
QPoint TestOutlineRoad::pointOn(const QString &nodeId, OutlineDrop::Indicator where) {
    const QModelIndex item = test::outlineRow(*m_window->tree(), nodeId);
    if (!item.isValid())
        return {-1, -1};
    const QRect rect = m_window->tree()->visualRect(item);
    switch (where) {
    case OutlineDrop::Indicator::AboveItem:
        // One pixel inside the upper edge is near enough to the border to mean "between two rows";
        // the centre of the row means "on the item".
        return {rect.center().x(), rect.top() + 1};
    case OutlineDrop::Indicator::BelowItem:
        return {rect.center().x(), rect.bottom() - 1};
    default:
        return rect.center();
    }
}

// Plays the events of a drag without running one. What is dragged is the tree's current item, so
// callers click the source first. The result tells whether the tree accepted the drop, and
// `action` receives the drop action left after it was handled.
bool TestOutlineRoad::dropAt(const QPoint &at, Qt::DropAction *action) {
    OutlineView &tree = *m_window->tree();
    // The model hands over a new object. With no QDrag to own it, the pointer keeps it alive for
    // all three events and frees it at the end.
    std::unique_ptr<QMimeData> mime(tree.model()->mimeData({tree.currentIndex()}));
    QWidget *viewport = tree.viewport();
    // The actions the tree's own drag offers.
    const Qt::DropActions actions = tree.model()->supportedDragActions();
    // Enter, move and drop are sent in the order of a real drag, because a view decides on
    // entering and moving whether it will take the drop and where.
    QDragEnterEvent enter(at, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, actions, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // The tree's own drag proposes a move; Shift asks for one here, where no drag runs.
    QDropEvent drop(QPointF(at), actions, mime.get(), Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(viewport, &drop);
    // Read after the event was delivered, since the handler may replace the proposed action.
    if (action)
        *action = drop.dropAction();
    return drop.isAccepted();
}

QString TestOutlineRoad::addChild(NodeType parentType, const QString &parentId) {
    // The parent type picks the child table and its parent column: a manuscript gets chapters, a
    // chapter gets scenes, and anything else is taken as a scene that gets sections.
    const QString table = parentType == NodeType::MANUSCRIPT ? QStringLiteral("chapters")
                          : parentType == NodeType::CHAPTER  ? QStringLiteral("scenes")
                                                             : QStringLiteral("sections");
    const QString parentColumn = parentType == NodeType::MANUSCRIPT ? QStringLiteral("manuscript_id")
                                 : parentType == NodeType::CHAPTER  ? QStringLiteral("chapter_id")
                                                                    : QStringLiteral("scene_id");
    // Uses the window's own command, so positions, default titles and the tree come about as they
    // do for an author. The new row exists for certain only after settle().
    m_window->outlineCommands().addChildNode({parentType, parentId});
    settle();
    // The child with the highest position is taken as the one just added. Chapters are not
    // filtered by kind here, so the tests add normal chapters before they create special ones.
    return value(QStringLiteral("SELECT id FROM %1 WHERE %2 = ? ORDER BY position DESC LIMIT 1").arg(table, parentColumn),
                 {parentId});
}

// With 0 this makes a chapter without scenes. Its id comes from addChild(), so the tree has
// already been rebuilt when it returns.
QString TestOutlineRoad::chapterWithScenes(int scenes) {
    const QString chapterId = addChild(NodeType::MANUSCRIPT, manuscriptId());
    for (int i = 0; i < scenes; ++i)
        addChild(NodeType::CHAPTER, chapterId);
    return chapterId;
}

// Takes a snapshot of the stored text as one string. Ids, titles and prose are written in position
// order, so a reorder, a new title or a changed text makes two snapshots differ. Statuses and
// settings are not part of it.
QString TestOutlineRoad::structureDump() {
    QStringList lines;
    for (const Row &chapter : m_db->execute(
             QStringLiteral("SELECT id, title, content, special_type FROM chapters WHERE manuscript_id = ? ORDER BY "
                            "chapter_anchor, position"),
             {manuscriptId()})) {
        lines.append(QStringLiteral("C %1 %2 %3 %4")
                         .arg(chapter.value(0).toString(), chapter.value(1).toString(), chapter.value(2).toString(),
                              chapter.value(3).toString()));
        for (const Row &scene : m_db->execute(
                 QStringLiteral("SELECT id, title, content FROM scenes WHERE chapter_id = ? ORDER BY position"),
                 {chapter.value(0)})) {
            lines.append(QStringLiteral(" S %1 %2 %3")
                             .arg(scene.value(0).toString(), scene.value(1).toString(), scene.value(2).toString()));
            for (const Row &section : m_db->execute(
                     QStringLiteral("SELECT id, title, content FROM sections WHERE scene_id = ? ORDER BY position"),
                     {scene.value(0)}))
                lines.append(QStringLiteral("  X %1 %2 %3")
                                 .arg(section.value(0).toString(), section.value(1).toString(),
                                      section.value(2).toString()));
        }
    }
    // The manuscript row holds prose of its own, so it is added as a last line and an edit at the
    // root shows as well.
    lines.append(QStringLiteral("M ") + value(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"),
                                              {manuscriptId()}));
    return lines.join(QLatin1Char('\n'));
}

QStringList TestOutlineRoad::treeLines() {
    QStringList lines;
    std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &item, int depth) {
        lines.append(QString(depth, QLatin1Char(' ')) + test::rowText(item));
        for (int i = 0; i < test::childCount(item); ++i)
            walk(test::childRow(item, i), depth + 1);
    };
    for (int i = 0; i < test::topRowCount(*m_window->tree()); ++i)
        walk(m_window->tree()->model()->index(i, 0), 0);
    return lines;
}

// Gives the texts the tree shows for the direct children, which the tests compare with the stored
// titles. A node missing from the tree gives an empty list too, just like a node without children.
QStringList TestOutlineRoad::treeChildTexts(const QString &nodeId) {
    QStringList texts;
    if (const QModelIndex item = test::outlineRow(*m_window->tree(), nodeId); item.isValid())
        for (int i = 0; i < test::childCount(item); ++i)
            texts.append(test::rowText(test::childRow(item, i)));
    return texts;
}

// ---------------------------------------------------------------- context menu

void TestOutlineRoad::contextMenuOffersTheEntriesOfEachNodeKind_data() {
    // The rows use short names because no node exists yet when this method runs. The test builds
    // the nodes and maps each name to its id.
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("entries");
    const QStringList specials = specialEntries();
    const QString status = statusSubmenu();
    const QString target = QStringLiteral("Set Word Target...");

    QTest::newRow("manuscript root") << "root"
                                     << (QStringList{QStringLiteral("Add Chapter")} + specials +
                                         QStringList{QStringLiteral("-"), QStringLiteral("Roll Up Chapters"),
                                                     QStringLiteral("-"), target});
    const QStringList chapterTail = {QStringLiteral("-"), QStringLiteral("Remove Chapter..."), QStringLiteral("-"),
                                     target, QStringLiteral("-"), status};
    // The chapter is first among the normal ones, so moving up is disabled, although a front
    // epigraph exists. Roll Up Scenes is offered because this chapter has scenes; the next row
    // leaves it out.
    QTest::newRow("first chapter, with scenes")
        << "chapter1"
        << (QStringList{QStringLiteral("[Move Chapter Up]"), QStringLiteral("Move Chapter Down"), QStringLiteral("-"),
                        QStringLiteral("Add Scene"), QStringLiteral("Add Chapter")} +
            specials + QStringList{QStringLiteral("Roll Up Scenes")} + chapterTail);
    // The index and the bibliography do not count as neighbours either, so the last normal chapter
    // cannot move down.
    QTest::newRow("last chapter, without scenes")
        << "chapter2"
        << (QStringList{QStringLiteral("Move Chapter Up"), QStringLiteral("[Move Chapter Down]"), QStringLiteral("-"),
                        QStringLiteral("Add Scene"), QStringLiteral("Add Chapter")} +
            specials + chapterTail);
    // Scenes and sections carry the status submenu but no word target, which is offered on the
    // root and on chapters.
    QTest::newRow("first scene, with sections")
        << "scene1"
        << QStringList{QStringLiteral("[Move Scene Up]"),  QStringLiteral("Move Scene Down"),
                       QStringLiteral("Move Scene to Chapter..."), QStringLiteral("-"),
                       QStringLiteral("Add Section"),      QStringLiteral("Add Scene"),
                       QStringLiteral("Roll Up Sections"), QStringLiteral("-"),
                       QStringLiteral("Remove Scene..."),  QStringLiteral("-"),
                       status};
    QTest::newRow("last scene, without sections")
        << "scene2"
        << QStringList{QStringLiteral("Move Scene Up"),   QStringLiteral("[Move Scene Down]"),
                       QStringLiteral("Move Scene to Chapter..."), QStringLiteral("-"),
                       QStringLiteral("Add Section"),     QStringLiteral("Add Scene"),
                       QStringLiteral("-"),               QStringLiteral("Remove Scene..."),
                       QStringLiteral("-"),               status};
    QTest::newRow("first section")
        << "section1"
        << QStringList{QStringLiteral("[Move Section Up]"), QStringLiteral("Move Section Down"),
                       QStringLiteral("Move Section to Scene..."), QStringLiteral("-"),
                       QStringLiteral("Add Section"), QStringLiteral("-"),
                       QStringLiteral("Remove Section..."), QStringLiteral("-"),
                       status};
    const QStringList specialHead = QStringList{QStringLiteral("Add Chapter")} + specials;
    QTest::newRow("front epigraph") << "epigraph_front"
                                    << (specialHead + QStringList{QStringLiteral("-"),
                                                                  QStringLiteral("Remove Epigraph_front..."),
                                                                  QStringLiteral("-"), target, QStringLiteral("-"),
                                                                  status});
    // Unlike the front epigraph, the index chapter offers no status submenu.
    QTest::newRow("index") << "index"
                           << (specialHead + QStringList{QStringLiteral("-"), QStringLiteral("Remove Index..."),
                                                         QStringLiteral("-"), target});
    // The tick stands on References because the test stores that label before it opens the menu.
    QTest::newRow("bibliography")
        << "bibliography"
        << (specialHead +
            QStringList{QStringLiteral("-"), QStringLiteral("Remove Bibliography..."), QStringLiteral("-"),
                        QStringLiteral("Bibliography Heading>(Match citation style|Bibliography|References*)"),
                        QStringLiteral("-"), target, QStringLiteral("-"), status});
}

void TestOutlineRoad::contextMenuOffersTheEntriesOfEachNodeKind() {
    QFETCH(QString, node);
    QFETCH(QStringList, entries);
    QHash<QString, QString> ids;
    ids.insert(QStringLiteral("root"), manuscriptId());
    // Two scenes are the least that give both a first scene, which cannot go up, and a last one,
    // which cannot go down.
    ids.insert(QStringLiteral("chapter1"), chapterWithScenes(2));
    const QStringList scenes = sceneIds(ids.value(QStringLiteral("chapter1")));
    ids.insert(QStringLiteral("scene1"), scenes.value(0));
    ids.insert(QStringLiteral("scene2"), scenes.value(1));
    // The first scene gets two sections so that Move Section Down is enabled for the first of
    // them, while the second scene stays without sections for its own row.
    addChild(NodeType::SCENE, scenes.value(0));
    addChild(NodeType::SCENE, scenes.value(0));
    ids.insert(QStringLiteral("section1"),
               value(QStringLiteral("SELECT id FROM sections WHERE scene_id = ? ORDER BY position"), {scenes.value(0)}));
    ids.insert(QStringLiteral("chapter2"), addChild(NodeType::MANUSCRIPT, manuscriptId()));
    // The service creates these chapters behind the window's back, so the tree knows nothing of
    // them until the announcement below.
    for (const QString &type : {QStringLiteral("epigraph_front"), QStringLiteral("index"), QStringLiteral("bibliography")})
        ids.insert(type, m_window->services().structure->createSpecialChapter(type));
    m_window->services().settings->setManuscript(QStringLiteral("bibliography_label"), std::string("References"));
    m_window->manuscript().session()->announceStructureChanged(manuscriptId());
    // Taken after the whole setup, so a later difference can come only from opening the menu.
    const QString before = structureDump();

    QCOMPARE(contextMenu(ids.value(node)), entries);
    // Reading the menu changes nothing and asks nothing.
    QCOMPARE(structureDump(), before);
    QVERIFY(m_prompts.asked().isEmpty());
}

void TestOutlineRoad::bibliographyHeadingStoresRetitlesAndTicks() {
    const QString bibliography = m_window->services().structure->createSpecialChapter(QStringLiteral("bibliography"));
    // Rebuilds the tree and makes the bibliography the open node, which the later checks of the
    // selection and the title editor depend on.
    m_window->manuscript().session()->announceStructureChanged(bibliography);
    const QString heading = QStringLiteral("Bibliography Heading>(%1)");
    // Called without an entry to choose, so this just reads the menu. With no label stored, the
    // tick stands on matching the citation style.
    QVERIFY(contextMenu(bibliography).contains(heading.arg(QStringLiteral("Match citation style*|Bibliography|References"))));

    contextMenu(bibliography, QStringLiteral("Bibliography Heading>References"));
    // One click has to reach five places: the stored setting, the chapter's title, the tree row,
    // the title editor and the tick in the menu. Each is read on its own, since one could be
    // updated without the others.
    QCOMPARE(m_window->services().settings->get(QStringLiteral("bibliography_label")), OrderedJson("References"));
    QCOMPARE(value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {bibliography}), QStringLiteral("References"));
    QCOMPARE(test::rowText(test::outlineRow(*m_window->tree(), bibliography)), QStringLiteral("References"));
    // The open page stays the Bibliography chapter, shown anew.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), bibliography);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("References"));
    QVERIFY(contextMenu(bibliography).contains(heading.arg(QStringLiteral("Match citation style|Bibliography|References*"))));

    contextMenu(bibliography, QStringLiteral("Bibliography Heading>Match citation style"));
    QCOMPARE(m_window->services().settings->get(QStringLiteral("bibliography_label")), OrderedJson(""));
    // Without a chosen label the title follows the citation style again, which gives Bibliography
    // in this manuscript.
    QCOMPARE(value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {bibliography}), QStringLiteral("Bibliography"));
}

// ---------------------------------------------------------------- adding

void TestOutlineRoad::addingTitlesTheNewNodesAndSelectsThem() {
    // The manuscript holds prose of its own, typed into the root.
    clickNode(manuscriptId());
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Gulls over the pier"));
    // The file is read right after the typing, with no settle() between, so the editor has to save
    // as the author types.
    QCOMPARE(plainOf(value(QStringLiteral("SELECT content FROM manuscript WHERE id = ?"), {manuscriptId()})),
             QStringLiteral("Gulls over the pier"));

    // The returned list was read before the click, so its first entry confirms that the menu
    // offered what was then chosen.
    QCOMPARE(contextMenu(manuscriptId(), QStringLiteral("Add Chapter")).value(0), QStringLiteral("Add Chapter"));
    settle();
    // One Add Chapter makes two chapters here, because the prose in the root needs a chapter of
    // its own before an empty one can follow it.
    QCOMPARE(chapterTitles(), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
    const QStringList chapters = chapterIds();
    // The first chapter took the prose, the second is selected and shown.
    QCOMPARE(plainOf(value(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapters[0]})),
             QStringLiteral("Gulls over the pier"));
    QCOMPARE(treeChildTexts(manuscriptId()), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), chapters[1]);
    QCOMPARE(m_window->titleEdit()->toPlainText(), QStringLiteral("Chapter 2"));
    // Adding a chapter has to mark the manuscript as changed, since the automatic restore point is
    // made only while that mark is set.
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());

    // Three scenes in the second chapter, then one added after the second.
    for (int i = 0; i < 3; ++i) {
        // The second chapter holds no prose, so three calls make exactly three scenes, unlike the
        // first chapter added to a root with text.
        contextMenu(chapters[1], QStringLiteral("Add Scene"));
        settle();
    }
    QCOMPARE(sceneTitles(chapters[1]),
             (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2"), QStringLiteral("Scene 3")}));
    QStringList scenes = sceneIds(chapters[1]);
    // The author names the first scene.
    clickNode(scenes[0]);
    m_window->titleEdit()->setFocus();
    // Selects the old title so that the typing replaces it. The new name is not a numbered
    // default, and renumbering has to leave it alone.
    QTest::keyClick(m_window->titleEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(m_window->titleEdit(), QStringLiteral("Quay"));
    // The new scene goes in right after the second one. Quay and Scene 2 stay, the new scene
    // becomes Scene 3, and the old Scene 3 is retitled Scene 4.
    contextMenu(scenes[1], QStringLiteral("Add Scene"));
    settle();
    QCOMPARE(sceneTitles(chapters[1]), (QStringList{QStringLiteral("Quay"), QStringLiteral("Scene 2"),
                                                    QStringLiteral("Scene 3"), QStringLiteral("Scene 4")}));
    const QStringList after = sceneIds(chapters[1]);
    QCOMPARE(after[1], scenes[1]);
    QCOMPARE(after[3], scenes[2]); // the old third scene is the fourth now
    // The inserted scene is selected, not the last one in the chapter.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), after[2]);
    QCOMPARE(treeChildTexts(chapters[1]), sceneTitles(chapters[1]));

    // A section under a scene without prose: one section, titled.
    contextMenu(after[2], QStringLiteral("Add Section"));
    settle();
    // A scene without text needs no first section to take its prose, so a single section appears.
    QCOMPARE(column(QStringLiteral("SELECT title FROM sections WHERE scene_id = ?"), {after[2]}),
             QStringList{QStringLiteral("Section 1")});
    QCOMPARE(treeChildTexts(after[2]), QStringList{QStringLiteral("Section 1")});
    // A command that failed would have reported through a critical prompt, which the checks above
    // might not show.
    QVERIFY(asked(QStringLiteral("critical")).isEmpty());
}

// ---------------------------------------------------------------- removing

void TestOutlineRoad::removingWarnsOfReferencesClearsTheEditorsAndRenumbers() {
    // Three scenes are needed: after one is removed two remain, and a second removal then leaves a
    // single scene for the chapter to absorb.
    const QString chapter = chapterWithScenes(3);
    const QString other = chapterWithScenes(0);
    const QString third = chapterWithScenes(0);
    QStringList scenes = sceneIds(chapter);
    m_window->services().edit->updateContent({NodeType::SCENE, scenes[1]}, QStringLiteral("<p>Rain at dawn</p>"));
    const QString ann =
        m_window->services().entities->createCharacter(manuscriptId(), QStringLiteral("Ann"), QStringLiteral("Ann"));
    m_window->services().entities->setIntroductionNode(ann, QStringLiteral("scene"), scenes[1]);
    // Rebuilds the outline and opens the named scene, so the editor takes up the text that the
    // service wrote past it.
    m_window->manuscript().session()->announceStructureChanged(scenes[1]);
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("Rain at dawn"));

    // Declining the warning keeps everything.
    const QString before = structureDump();
    // The gates are off, yet this question still comes: the warning about references does not
    // depend on the confirmation setting.
    m_prompts.queueAnswer(int(QMessageBox::No));
    contextMenu(scenes[1], QStringLiteral("Remove Scene..."));
    settle();
    QCOMPARE(structureDump(), before);
    const auto warnings = asked(QStringLiteral("question"));
    // One question, not two, even though a reference is affected and a node is removed.
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings[0].title, QStringLiteral("Remove Scene"));
    QCOMPARE(warnings[0].text, QStringLiteral("1 entity reference(s) point to this scene or its contents:\n\n"
                                              "  \u2022 Ann: Introduction node\n\n"
                                              "These references will be cleared. Continue?"));

    // Yes: the editors are emptied before the deletion runs.
    m_prompts.clear();
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    contextMenu(scenes[1], QStringLiteral("Remove Scene..."));
    // There is no settle() before these three checks, because they look at the moment between the
    // click and the deferred deletion. If the editors still held the scene then, a late save could
    // write to a node that is being deleted.
    QVERIFY(!m_window->selection().nodeId());
    QCOMPARE(m_window->contentEdit()->toPlainText(), QString());
    QVERIFY(!m_window->tree()->currentIndex().isValid());
    settle();
    // The third scene moves up to the second place and its default title changes from Scene 3 to
    // Scene 2.
    QCOMPARE(sceneIds(chapter), (QStringList{scenes[0], scenes[2]}));
    QCOMPARE(sceneTitles(chapter), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2")}));
    QCOMPARE(treeChildTexts(chapter), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2")}));
    // The removed node can't stay selected, so its parent takes over.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), chapter);
    // The column has to be NULL. The value() helper would turn that into an empty text, so the
    // scalar is tested directly.
    QVERIFY(m_db->execute(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {ann})
                .scalar()
                .isNull());

    // Removing one of the last two scenes: the chapter absorbs the other one.
    m_window->services().edit->updateContent({NodeType::SCENE, scenes[2]}, QStringLiteral("<p>Low tide</p>"));
    // No answer is queued: this scene has no references and the gates are off, so the removal runs
    // without a question.
    contextMenu(scenes[0], QStringLiteral("Remove Scene..."));
    settle();
    QVERIFY(sceneIds(chapter).isEmpty());
    QCOMPARE(plainOf(value(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapter})),
             QStringLiteral("Low tide"));
    QVERIFY(treeChildTexts(chapter).isEmpty());

    // Removing the first chapter renumbers the others.
    QCOMPARE(chapterTitles(),
             (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3")}));
    // The selection goes to the root this time, since that is the parent of a chapter.
    contextMenu(chapter, QStringLiteral("Remove Chapter..."));
    settle();
    QCOMPARE(chapterIds(), (QStringList{other, third}));
    QCOMPARE(chapterTitles(), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
    QCOMPARE(treeChildTexts(manuscriptId()), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2")}));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), manuscriptId());
    QVERIFY(asked(QStringLiteral("critical")).isEmpty());
}

// ---------------------------------------------------------------- roll-up

void TestOutlineRoad::rollUpMergesTheScenesAndCarriesTheirReferences() {
    const QString chapter = chapterWithScenes(2);
    const QStringList scenes = sceneIds(chapter);
    m_window->services().edit->updateContent({NodeType::SCENE, scenes[0]}, QStringLiteral("<p>Rain at dawn</p>"));
    m_window->services().edit->updateContent({NodeType::SCENE, scenes[1]}, QStringLiteral("<p>Low tide</p>"));
    const QString ann =
        m_window->services().entities->createCharacter(manuscriptId(), QStringLiteral("Ann"), QStringLiteral("Ann"));
    // The reference points to the second scene, so the roll-up has to carry it over from a node
    // that disappears.
    m_window->services().entities->setIntroductionNode(ann, QStringLiteral("scene"), scenes[1]);
    m_window->manuscript().session()->announceStructureChanged(chapter);

    // Turns on the question but not the restore point, and the wording follows: the text says that
    // the step cannot be undone, where the gated test, with both on, expects the sentence about
    // the restore point.
    m_window->services().settings->setManuscript(QStringLiteral("confirm_major_changes"), true);
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    contextMenu(chapter, QStringLiteral("Roll Up Scenes"));
    settle();
    const auto questions = asked(QStringLiteral("question"));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].title, QStringLiteral("Roll Up Chapter"));
    // References are announced as moved here, not as cleared as in the removal, because the
    // chapter that takes the text can take them too.
    QCOMPARE(questions[0].text,
             QStringLiteral("Merge all scenes back into this chapter?\n\nAll scenes will be removed and their content "
                            "combined into this node.\n\nThis cannot be undone.\n\n1 entity reference(s) to the scenes "
                            "will be moved onto this chapter:\n\n  \u2022 Ann: Introduction node"));
    QVERIFY(sceneIds(chapter).isEmpty());
    const QString merged = plainOf(value(QStringLiteral("SELECT content FROM chapters WHERE id = ?"), {chapter}));
    // Both texts must be there and in scene order. The merged text is not compared as a whole, so
    // what separates the scenes is left open.
    QVERIFY2(merged.contains(QStringLiteral("Rain at dawn")) && merged.contains(QStringLiteral("Low tide")) &&
                 merged.indexOf(QStringLiteral("Rain")) < merged.indexOf(QStringLiteral("Low")),
             qPrintable(merged));
    // Type and id name the target together, so both have to change; a chapter's id with the type
    // scene would point to nothing.
    QCOMPARE(value(QStringLiteral("SELECT introduction_node_type FROM entities WHERE id = ?"), {ann}),
             QStringLiteral("chapter"));
    QCOMPARE(value(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {ann}), chapter);
    QVERIFY(treeChildTexts(chapter).isEmpty());
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), chapter);
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("Low tide")));
}

// ---------------------------------------------------------------- splits

void TestOutlineRoad::splittingAtTheCursorCutsTheStoredMarkup_data() {
    QTest::addColumn<bool>("toChildren");
    QTest::addColumn<QStringList>("typed"); // paragraphs typed into the scene
    QTest::addColumn<QString>("cursorBefore"); // the cursor stands before this text; empty: at the end
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    const QStringList two = {QStringLiteral("Rain at dawn."), QStringLiteral("Low tide at noon.")};
    // The plain text puts "Low" at 14 and "tide" at 18, so the cut falls inside the second
    // paragraph. The first half ends in "Low " with its space, and the rest of the paragraph opens
    // the second half.
    QTest::newRow("children, inside a paragraph") << true << two << "tide" << "Rain at dawn.\nLow "
                                                  << "tide at noon.";
    // A cut at the edge must not leave an empty paragraph behind in either half.
    QTest::newRow("children, at a paragraph edge") << true << two << "Low" << "Rain at dawn." << "Low tide at noon.";
    // "Rain" stands at 0, so the first half is empty and the second holds everything. The row
    // after this one is the opposite case.
    QTest::newRow("children, at the very start") << true << two << "Rain" << "" << "Rain at dawn.\nLow tide at noon.";
    QTest::newRow("children, at the end") << true << two << "" << "Rain at dawn.\nLow tide at noon." << "";
    // The angle brackets are stored as entities, so "<<" takes 8 characters in the markup but 2 on
    // the screen. A cut that used the cursor position directly in the stored text would land in
    // the wrong place.
    const QStringList tokens = {QStringLiteral("Ann said <<Ann:name>> twice."),
                                QStringLiteral("See [[cite:smith2020|p. 4]] later.")};
    QTest::newRow("children, between the tokens") << true << tokens << "twice" << "Ann said <<Ann:name>> "
                                                  << "twice.\nSee [[cite:smith2020|p. 4]] later.";
    QTest::newRow("sibling, between the tokens") << false << tokens << "See" << "Ann said <<Ann:name>> twice."
                                                 << "See [[cite:smith2020|p. 4]] later.";
}

void TestOutlineRoad::splittingAtTheCursorCutsTheStoredMarkup() {
    QFETCH(bool, toChildren);
    QFETCH(QStringList, typed);
    QFETCH(QString, cursorBefore);
    QFETCH(QString, first);
    QFETCH(QString, second);
    // The second scene is there to show that a sibling goes in between the two and not at the end
    // of the chapter.
    const QString chapter = chapterWithScenes(2);
    const QString scene = sceneIds(chapter).value(0);
    const QString next = sceneIds(chapter).value(1);
    clickNode(scene);
    m_window->contentEdit()->setFocus();
    for (int i = 0; i < typed.size(); ++i) {
        if (i > 0)
            QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
        QTest::keyClicks(m_window->contentEdit(), typed[i]);
    }
    // Confirms that the typed paragraphs were saved before the split, since the halves below are
    // read from the file. Each Return became one newline in the plain text.
    QCOMPARE(plainOf(value(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {scene})),
             typed.join(QLatin1Char('\n')));
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    const QString shown = m_window->contentEdit()->toPlainText();
    // An empty search text stands for the end of the document. It is handled apart because
    // indexOf() finds an empty string at 0, which would be the start.
    cursor.setPosition(cursorBefore.isEmpty() ? int(shown.size()) : int(shown.indexOf(cursorBefore)));
    m_window->contentEdit()->setTextCursor(cursor);

    QAction *split = test::menuEntry(m_window->menuBar(), toChildren ? QStringLiteral("Edit>Split to Sections")
                                                                     : QStringLiteral("Edit>Split Scene"));
    QVERIFY(split);
    QVERIFY(split->isEnabled());
    split->trigger();
    settle();
    QVERIFY(asked(QStringLiteral("critical")).isEmpty());

    QStringList halves;
    QString selected;
    if (toChildren) {
        halves = column(QStringLiteral("SELECT content FROM sections WHERE scene_id = ? ORDER BY position"), {scene});
        const QStringList sections =
            column(QStringLiteral("SELECT id FROM sections WHERE scene_id = ? ORDER BY position"), {scene});
        QCOMPARE(sections.size(), 2);
        // After a split into sections the first half is expected as the selected node; after a
        // split into siblings it is the new scene, the second half.
        selected = sections[0];
        // The prose moves into the sections, so the scene itself must not keep a copy of it.
        QVERIFY(m_db->execute(QStringLiteral("SELECT content FROM scenes WHERE id = ?"), {scene}).scalar().toString()
                    .isEmpty());
        // Untitled halves show their positional labels.
        QCOMPARE(treeChildTexts(scene), (QStringList{QStringLiteral("Section 1"), QStringLiteral("Section 2")}));
    } else {
        const QStringList ids = sceneIds(chapter);
        // The original, the new scene and the old neighbour, in that order. Checking the first and
        // the last id proves that the new one sits between them.
        QCOMPARE(ids.size(), 3);
        QCOMPARE(ids[0], scene);
        QCOMPARE(ids[2], next);
        halves = column(QStringLiteral("SELECT content FROM scenes WHERE chapter_id = ? ORDER BY position LIMIT 2"),
                        {chapter});
        selected = ids[1];
        QCOMPARE(treeChildTexts(chapter).size(), 3);
    }
    // An empty half may be stored as NULL, which column() spells out as "<null>". Both forms mean
    // no text here, so the marker is cleared before the comparison.
    for (QString &half : halves)
        if (half == QLatin1String("<null>"))
            half.clear();
    QCOMPARE(plainOf(halves.value(0)), first);
    QCOMPARE(plainOf(halves.value(1)), second);
    // The stored halves keep every token whole.
    const QString stored = halves.join(QString());
    // The tokens are written as they are stored, and plainOf() turns them back into what was
    // typed, to see whether this row contains them. A count of 1 over both halves rules out a
    // token that was cut in two as well as one that was copied into both.
    for (const QString &token : {QStringLiteral("&lt;&lt;Ann:name&gt;&gt;"), QStringLiteral("[[cite:smith2020|p. 4]]")})
        if (typed.join(QString()).contains(plainOf(token)))
            QCOMPARE(stored.count(token), 1);
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), selected);
}

void TestOutlineRoad::splittingToASiblingOffersToMoveReferences() {
    const QString chapter = chapterWithScenes(2);
    const QString scene = sceneIds(chapter).value(0);
    const QString ann =
        m_window->services().entities->createCharacter(manuscriptId(), QStringLiteral("Ann"), QStringLiteral("Ann"));
    // Makes the scene the target of a reference, without which the split would have nothing to
    // ask.
    m_window->services().entities->setIntroductionNode(ann, QStringLiteral("scene"), scene);
    m_window->services().edit->updateContent({NodeType::SCENE, scene},
                                             QStringLiteral("<p>Rain at dawn.</p><p>Low tide.</p>"));
    m_window->manuscript().session()->announceStructureChanged(scene);
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.setPosition(int(m_window->contentEdit()->toPlainText().indexOf(QStringLiteral("Low"))));
    m_window->contentEdit()->setTextCursor(cursor);
    // Set before the split is triggered, because the dialog runs inside the command. A dialog with
    // another title is rejected, so an unexpected one cannot pass for the right answer.
    m_prompts.dialogHandler = [](QDialog &dialog) {
        return dialog.windowTitle() == QStringLiteral("Move Entity References?")
                   ? test::clickDialogButton(dialog, QStringLiteral("Move to New"))
                   : int(QDialog::Rejected);
    };
    test::menuEntry(m_window->menuBar(), QStringLiteral("Edit>Split Scene"))->trigger();
    settle();
    const auto questions = asked(QStringLiteral("dialog"));
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].title, QStringLiteral("Move Entity References?"));
    // The question comes although the gates are off; it is about where the reference belongs, not
    // whether to split.
    QCOMPARE(questions[0].text, QStringLiteral("1 entity reference(s) point to the node you just split:\n\n"
                                               "  \u2022 Ann: Introduction node\n\n"
                                               "Keep them on the original node, or move them to the new sibling?"));
    // The new scene sits directly after the original, so position 1 holds it.
    const QString sibling = sceneIds(chapter).value(1);
    QCOMPARE(value(QStringLiteral("SELECT introduction_node_id FROM entities WHERE id = ?"), {ann}), sibling);
}

// ---------------------------------------------------------------- moves

void TestOutlineRoad::movesStepAndIntoAnotherChapterRenumber() {
    const QString first = chapterWithScenes(2);
    const QString second = chapterWithScenes(2);
    const QString third = chapterWithScenes(0);
    QCOMPARE(chapterTitles(),
             (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3")}));

    // The first chapter cannot go up, the last cannot go down.
    const QString before = structureDump();
    // Both entries are disabled, so contextMenu() closes the menus without a click and the
    // snapshot must stay the same.
    contextMenu(first, QStringLiteral("Move Chapter Up"));
    contextMenu(third, QStringLiteral("Move Chapter Down"));
    settle();
    QCOMPARE(structureDump(), before);

    contextMenu(first, QStringLiteral("Move Chapter Down"));
    settle();
    QCOMPARE(chapterIds(), (QStringList{second, first, third}));
    // Default titles follow the places, not the chapters.
    QCOMPARE(chapterTitles(),
             (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Chapter 2"), QStringLiteral("Chapter 3")}));
    QCOMPARE(value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {first}), QStringLiteral("Chapter 2"));
    QCOMPARE(treeChildTexts(manuscriptId()), chapterTitles());
    // The selection stays with the node that was moved and does not remain at its old place.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), first);

    const QStringList scenes = sceneIds(first);
    contextMenu(scenes[1], QStringLiteral("Move Scene Up"));
    settle();
    QCOMPARE(sceneIds(first), (QStringList{scenes[1], scenes[0]}));
    QCOMPARE(sceneTitles(first), (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2")}));

    // Into another chapter: the chooser lists the other normal chapters.
    m_prompts.clear();
    // The answers are taken in the order of the questions, first the chapter and then the
    // position. After the move above, "Chapter 1" is the title of the chapter called `second`
    // here.
    m_prompts.queueAnswer(QStringLiteral("Chapter 1"));
    m_prompts.queueAnswer(1);
    contextMenu(scenes[0], QStringLiteral("Move Scene to Chapter..."));
    settle();
    QCOMPARE(m_prompts.asked().size(), 2);
    QCOMPARE(m_prompts.asked()[0].kind, QStringLiteral("item"));
    QCOMPARE(m_prompts.asked()[0].title, QStringLiteral("Move Scene to Chapter"));
    QCOMPARE(m_prompts.asked()[0].text, QStringLiteral("Select target chapter:"));
    QCOMPARE(m_prompts.asked()[1].kind, QStringLiteral("int"));
    QCOMPARE(m_prompts.asked()[1].title, QStringLiteral("Move Scene to Chapter"));
    // The target already holds two scenes, so there are three places to go. The dialog proposes
    // the last one, 3, and the queued answer of 1 puts the scene in front.
    QCOMPARE(m_prompts.asked()[1].text, QStringLiteral("Target position (1..3):"));
    QCOMPARE(m_prompts.intQuestions().size(), 1);
    QCOMPARE(m_prompts.intQuestions()[0].value, 3);
    QCOMPARE(m_prompts.intQuestions()[0].minValue, 1);
    QCOMPARE(m_prompts.intQuestions()[0].maxValue, 3);
    const QStringList secondScenes = sceneIds(second);
    // Positions in the dialog count from 1, so the answer 1 is index 0 in this list.
    QCOMPARE(secondScenes.size(), 3);
    QCOMPARE(secondScenes[0], scenes[0]);
    QCOMPARE(sceneTitles(second),
             (QStringList{QStringLiteral("Scene 1"), QStringLiteral("Scene 2"), QStringLiteral("Scene 3")}));
    QCOMPARE(treeChildTexts(second), sceneTitles(second));
    // The chapter it left, with one scene remaining, absorbed that scene.
    QVERIFY(sceneIds(first).isEmpty());
    QVERIFY(treeChildTexts(first).isEmpty());
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), scenes[0]);

    // Two chapters reading the same are still two entries: the second one is meant.
    m_window->services().edit->updateTitle({NodeType::CHAPTER, first}, QStringLiteral("Interlude"));
    m_window->services().edit->updateTitle({NodeType::CHAPTER, third}, QStringLiteral("Interlude"));
    m_window->manuscript().session()->announceStructureChanged(scenes[0]);
    m_prompts.clear();
    // The first answer is an index, since the title would fit both entries. The chooser leaves out
    // the scene's own chapter and lists `first` and `third`, so index 1 means `third`. The second
    // answer is the position in that empty chapter.
    m_prompts.queueAnswer(1);
    m_prompts.queueAnswer(1);
    contextMenu(scenes[0], QStringLiteral("Move Scene to Chapter..."));
    settle();
    QCOMPARE(sceneIds(third), QStringList{scenes[0]});
    QVERIFY(sceneIds(first).isEmpty());
    // Two scenes remain in the chapter it left, so nothing is folded into it. That happens only
    // when a single scene is left.
    QCOMPARE(sceneIds(second).size(), 2);
}

void TestOutlineRoad::droppingOnTheTreeMovesTheNode_data() {
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("target"); // -1: the manuscript root, -2: a scene, -3: the epilogue
    QTest::addColumn<int>("where");
    // The titles expected afterwards, joined into one string. An empty order marks a drop that has
    // to be refused.
    QTest::addColumn<QString>("order");
    // Dropping on another chapter puts the dragged one right behind it: A leaves ABCD, and in BCD
    // it lands after C.
    QTest::newRow("A on C") << 0 << 2 << int(OutlineDrop::Indicator::OnItem) << "BCAD";
    QTest::newRow("A below C") << 0 << 2 << int(OutlineDrop::Indicator::BelowItem) << "BCDA";
    // A drop above takes the place before the target: D goes in front of B and the others keep
    // their order.
    QTest::newRow("D above B") << 3 << 1 << int(OutlineDrop::Indicator::AboveItem) << "ADBC";
    // The root has no place of its own to offer, so the chapter goes to the end.
    QTest::newRow("B on the root") << 1 << -1 << int(OutlineDrop::Indicator::OnItem) << "ACDB";
    // The remaining rows are refused: a chapter on itself, a chapter on a scene, a chapter below
    // the back matter, and back matter on a chapter.
    QTest::newRow("A on itself") << 0 << 0 << int(OutlineDrop::Indicator::OnItem) << "";
    QTest::newRow("A on a scene") << 0 << -2 << int(OutlineDrop::Indicator::OnItem) << "";
    QTest::newRow("A below the epilogue") << 0 << -3 << int(OutlineDrop::Indicator::BelowItem) << "";
    QTest::newRow("the epilogue on B") << -3 << 1 << int(OutlineDrop::Indicator::OnItem) << "";
}

void TestOutlineRoad::droppingOnTheTreeMovesTheNode() {
    QFETCH(int, source);
    QFETCH(int, target);
    QFETCH(int, where);
    QFETCH(QString, order);
    QStringList ids;
    for (int i = 0; i < 4; ++i) {
        ids.append(chapterWithScenes(0));
        // One-letter titles let a whole order be compared as a string, and since they are not
        // numbered defaults the moves don't retitle them.
        m_window->services().edit->updateTitle({NodeType::CHAPTER, ids.last()}, QString(QChar(u'A' + i)));
    }
    // The scene that is dropped on another chapter afterwards.
    const QString scene = addChild(NodeType::CHAPTER, ids[3]);
    // A second scene, so that one is left over when the first is dragged away and the chapter can
    // absorb it.
    addChild(NodeType::CHAPTER, ids[3]);
    const QString epilogue = m_window->services().structure->createSpecialChapter(QStringLiteral("epilogue"));
    m_window->manuscript().session()->announceStructureChanged(manuscriptId());
    // Turned on after the setup, so building the chapters asks nothing, and the drop is the first
    // step that can ask.
    setGates(true);
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    // Translates the negative codes of the data rows; 0 to 3 index the chapters A to D as they
    // were created.
    auto node = [&](int index) {
        return index == -1 ? manuscriptId() : index == -2 ? scene : index == -3 ? epilogue : ids[index];
    };

    // dropAt() drags the current item, so the source has to be clicked first.
    clickNode(node(source));
    Qt::DropAction action = Qt::IgnoreAction;
    const bool accepted = dropAt(pointOn(node(target), OutlineDrop::Indicator(where)), &action);
    settle();
    if (order.isEmpty()) {
        QVERIFY(!accepted);
        // A refused drop must leave no trace. The order is unchanged, the scene is still in place,
        // and neither a question nor a restore point came, so the queued Yes was not used.
        QCOMPARE(chapterTitles().join(QString()), QStringLiteral("ABCD"));
        QCOMPARE(sceneIds(ids[3]).value(0), scene);
        QVERIFY(m_prompts.asked().isEmpty());
        QVERIFY(restorePoints().isEmpty());
        return;
    }
    QVERIFY(accepted);
    // Not taken as a move: the tree's own drag would then remove the dragged
    // item itself when the drop returns.
    QCOMPARE(action, Qt::CopyAction);
    QCOMPARE(chapterTitles().join(QString()), order);
    // The tree has to show the same order as the file, with the epilogue still behind the normal
    // chapters.
    QCOMPARE(treeChildTexts(manuscriptId()),
             (QStringList{QString(order[0]), QString(order[1]), QString(order[2]), QString(order[3]),
                          QStringLiteral("Epilogue")}));
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), ids[source]);
    const auto questions = asked(QStringLiteral("question"));
    // The whole drop asks once, and the wording speaks of the new location because a drop names no
    // position.
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].title, QStringLiteral("Move Chapter"));
    QCOMPARE(questions[0].text, QStringLiteral("Move this chapter to the new location?\n\nA restore point is made "
                                               "first, so File \u25b8 Restore Points... can bring back what this "
                                               "changes."));

    // A scene dropped on another chapter moves to its end.
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    clickNode(scene);
    QVERIFY(dropAt(pointOn(ids[1], OutlineDrop::Indicator::OnItem)));
    settle();
    // The target had no scenes, so the dropped one is now its first and takes the title Scene 1.
    QCOMPARE(sceneIds(ids[1]), QStringList{scene});
    QCOMPARE(sceneTitles(ids[1]), QStringList{QStringLiteral("Scene 1")});
    QCOMPARE(treeChildTexts(ids[1]), QStringList{QStringLiteral("Scene 1")});
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), scene);
    // The chapter it left, with one scene remaining, absorbed that scene.
    QVERIFY(sceneIds(ids[3]).isEmpty());
    QVERIFY(treeChildTexts(ids[3]).isEmpty());
    QVERIFY(asked(QStringLiteral("critical")).isEmpty());
}

// ---------------------------------------------------------------- gates

void TestOutlineRoad::gatedCommandsAskFirstAndKeepARestorePointForAYes_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("mode"); // "no", "yes": both settings on; "off": both off
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    // The last part of the restore point's file name, which tells which command made it.
    QTest::addColumn<QString>("label");
    // Both gates on: every question ends by saying a restore point guards the change.
    const QString guarded = QStringLiteral("\n\nA restore point is made first, so File \u25b8 Restore Points... can "
                                           "bring back what this changes.");
    // Shared ending for a removal that folds nothing. The scene removal can't use it, because its
    // text about folding comes before the sentence on the restore point.
    const QString remove = QStringLiteral(" and all of its contents?") + guarded;
    // Each entry holds the command's name, the title of the question, its text and the label. The
    // name is also what the test compares to pick the action, so a new entry needs a matching
    // branch there.
    const QList<QStringList> commands = {
        {"add chapter", "Add Chapter", "Add a new chapter here?" + guarded, "add_chapter"},
        {"add scene after", "Add Scene", "Add a new scene after this one?" + guarded, "add_scene"},
        {"add section", "Add Section", "Add a new section here?" + guarded, "add_section"},
        {"move chapter down", "Move Chapter", "Move this chapter to position 2?" + guarded, "move_chapter"},
        {"drop chapter", "Move Chapter", "Move this chapter to the new location?" + guarded, "move_chapter"},
        // The chapter it leaves keeps one scene, which the move folds into it.
        {"move scene to chapter", "Move Scene to Chapter",
         "Move this scene into the selected chapter at position 3?\n\nThe chapter it comes from is then left with one "
         "scene, and that scene \u201cScene 2\u201d is folded into the chapter: its text becomes the chapter's own, and "
         "the titles and descriptions of what is folded are added to the chapter's description. The chapter keeps its "
         "own status, or takes the scene's when it has none." + guarded,
         "move_scene"},
        // The chapter keeps one scene, which the removal folds into it.
        {"remove scene", "Remove Scene",
         "Remove this scene and all of its contents?\n\nThe chapter is then left with one scene, and that scene "
         "\u201cScene 2\u201d is folded into the chapter: its text becomes the chapter's own, and the titles and "
         "descriptions of what is folded are added to the chapter's description. The chapter keeps its own status, or "
         "takes the scene's when it has none." + guarded,
         "remove_scene"},
        {"remove epilogue", "Remove Epilogue", "Remove this epilogue" + remove, "remove_chapter"},
        {"roll up scenes", "Roll Up Chapter",
         "Merge all scenes back into this chapter?\n\nAll scenes will be removed and their content combined into this "
         "node." + guarded,
         "rollup_chapter"},
        {"split to children", "Split to Children",
         "Split this node into two child nodes at the current cursor position?" + guarded, "split_to_children"},
        {"split to sibling", "Split Node",
         "Split this node into two sibling nodes at the current cursor position?" + guarded, "split_to_sibling"},
    };
    // Eleven commands in three modes make 33 rows, each with a manuscript of its own.
    for (const QStringList &c : commands)
        for (const QString &mode : {QStringLiteral("no"), QStringLiteral("yes"), QStringLiteral("off")})
            QTest::newRow(qPrintable(c[0] + QStringLiteral(", ") + mode)) << c[0] << mode << c[1] << c[2] << c[3];
}

void TestOutlineRoad::gatedCommandsAskFirstAndKeepARestorePointForAYes() {
    QFETCH(QString, command);
    QFETCH(QString, mode);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, label);
    // Two scenes in this chapter make the folding texts come true: moving or removing the first
    // leaves just "Scene 2".
    const QString first = chapterWithScenes(2);
    // Two scenes here make 3 the last position, the one named in the expected move question.
    const QString second = chapterWithScenes(2);
    const QString scene = sceneIds(first).value(0);
    m_window->services().edit->updateContent({NodeType::SCENE, scene},
                                             QStringLiteral("<p>Rain at dawn.</p><p>Low tide.</p>"));
    const QString epilogue = m_window->services().structure->createSpecialChapter(QStringLiteral("epilogue"));
    // Opens the scene in the editor, which the split commands need, since they cut the open node
    // at its cursor.
    m_window->manuscript().session()->announceStructureChanged(scene);
    // The setup must not have made a point itself, or the count of 1 at the end would prove
    // nothing.
    QVERIFY(restorePoints().isEmpty());
    // Set after the setup for the same reason, so the nodes are built without questions.
    setGates(mode != QLatin1String("off"));
    const QString before = structureDump();

    // Chapter and position are asked before the confirmation, so these answers must be queued
    // ahead of the Yes or No. They are needed in the off mode too, where the chooser still comes.
    if (command == QLatin1String("move scene to chapter")) {
        m_prompts.queueAnswer(QStringLiteral("Chapter 2"));
        m_prompts.queueAnswer(3);
    }
    // With the gates off no question is asked, so an answer would stay in the queue unused.
    if (mode != QLatin1String("off"))
        m_prompts.queueAnswer(int(mode == QLatin1String("yes") ? QMessageBox::Yes : QMessageBox::No));

    if (command == QLatin1String("add chapter"))
        contextMenu(manuscriptId(), QStringLiteral("Add Chapter"));
    else if (command == QLatin1String("add scene after"))
        contextMenu(scene, QStringLiteral("Add Scene"));
    else if (command == QLatin1String("add section"))
        contextMenu(sceneIds(first).value(1), QStringLiteral("Add Section"));
    else if (command == QLatin1String("move chapter down"))
        contextMenu(first, QStringLiteral("Move Chapter Down"));
    else if (command == QLatin1String("drop chapter")) {
        // The drop needs a current item to drag. Landing on the second chapter puts the first
        // behind it.
        clickNode(first);
        dropAt(pointOn(second, OutlineDrop::Indicator::OnItem));
    } else if (command == QLatin1String("move scene to chapter"))
        contextMenu(scene, QStringLiteral("Move Scene to Chapter..."));
    else if (command == QLatin1String("remove scene"))
        contextMenu(scene, QStringLiteral("Remove Scene..."));
    else if (command == QLatin1String("remove epilogue"))
        contextMenu(epilogue, QStringLiteral("Remove Epilogue..."));
    else if (command == QLatin1String("roll up scenes"))
        contextMenu(first, QStringLiteral("Roll Up Scenes"));
    else {
        // The two split commands share this branch. The cursor goes before "Low", the start of the
        // second paragraph, so both halves get text.
        QTextCursor cursor = m_window->contentEdit()->textCursor();
        cursor.setPosition(int(m_window->contentEdit()->toPlainText().indexOf(QStringLiteral("Low"))));
        m_window->contentEdit()->setTextCursor(cursor);
        QAction *split = command == QLatin1String("split to children")
                             ? test::menuEntry(m_window->menuBar(), QStringLiteral("Edit>Split to Sections"))
                             : test::menuEntry(m_window->menuBar(), QStringLiteral("Edit>Split Scene"));
        QVERIFY(split && split->isEnabled());
        split->trigger();
    }
    settle();
    QVERIFY(asked(QStringLiteral("critical")).isEmpty());

    const auto questions = asked(QStringLiteral("question"));
    const auto points = restorePoints();
    if (mode == QLatin1String("off")) {
        QVERIFY(questions.isEmpty());
        QVERIFY(points.isEmpty());
        // Without this, a command that did nothing at all would pass as one that ran without
        // asking.
        QVERIFY(structureDump() != before);
        return;
    }
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions[0].title, title);
    QCOMPARE(questions[0].text, message);
    if (mode == QLatin1String("no")) {
        // A No writes nothing, not even the restore point.
        QVERIFY(points.isEmpty());
        QCOMPARE(structureDump(), before);
        return;
    }
    // Exactly one point for one confirmed command, even when the command changes several nodes.
    QCOMPARE(points.size(), 1);
    // The underscore in front ties the label to the end of the name, whatever stands before it.
    QVERIFY2(points[0].filename.endsWith(QLatin1Char('_') + label + QStringLiteral(".larkspan")),
             qPrintable(points[0].filename));
    QVERIFY(structureDump() != before);
}

void TestOutlineRoad::automaticRestorePointOnlyWhileChangesArePending() {
    // A window whose "minute" is short, opening the manuscript the way a start does.
    const QString id = manuscriptId();
    MainWindowOptions options;
    // A minute counts as 30 ms in this window, so the interval of 1 minute set below gives a timer
    // of 30 ms.
    options.restorePointMinuteMs = 30;
    QVERIFY(showWindow(options));
    m_window->manuscriptFileCommands().activateManuscript(id, QStringLiteral("Harbour Lights"));
    m_window->services().settings->setManuscript(QStringLiteral("restore_points_interval_minutes"), 1);
    // The interval was stored after the manuscript was opened, so the timer has to be set up again
    // to use it.
    m_window->restorePointCommands().configureRestorePointTimer();
    QTimer *timer = part<QTimer>("restorePointTimer");
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 30);
    QSignalSpy ticks(timer, &QTimer::timeout);

    // Nothing changed since the manuscript was opened: a tick makes no point.
    QVERIFY(ticks.wait());
    QVERIFY(restorePoints().isEmpty());
    // A tick without a restore point must not stop the timer, or later changes would go without
    // one.
    QVERIFY(timer->isActive());

    const QString chapter = m_window->services().structure->createChapter().first();
    // Opens the new chapter in the editor, so that the typing below has a node to be saved to.
    m_window->manuscript().session()->announceStructureChanged(chapter);
    m_window->contentEdit()->setFocus();
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral("Rain"));
    QVERIFY(m_window->restorePointCommands().isRestorePointDirty());
    QVERIFY(ticks.wait());
    auto points = restorePoints();
    // One tick with pending changes makes one point, whose name ends in "auto" instead of a
    // command's label.
    QCOMPARE(points.size(), 1);
    QVERIFY2(points[0].filename.endsWith(QStringLiteral("_auto.larkspan")), qPrintable(points[0].filename));
    // Making the point clears the mark, which is why the two ticks that follow find nothing to do
    // and the count stays at 1.
    QVERIFY(!m_window->restorePointCommands().isRestorePointDirty());

    // The next ticks, with nothing saved meanwhile, make none.
    QVERIFY(ticks.wait());
    QVERIFY(ticks.wait());
    QCOMPARE(restorePoints().size(), 1);
}

// ---------------------------------------------------------------- index panel

void TestOutlineRoad::indexPanelFollowsTheIndexChapterAndItsTerms() {
    // A page of 50 words keeps the test text short: 60 filler words are enough to push the second
    // "harbour" onto another page.
    m_window->services().settings->setManuscript(QStringLiteral("index_page_size"), std::string("Custom"));
    m_window->services().settings->setManuscript(QStringLiteral("index_custom_words_per_page"), 50);
    const QString chapter = chapterWithScenes(0);
    // "harbour" twice, on two different estimated pages.
    m_window->services().edit->updateContent({NodeType::CHAPTER, chapter},
                                         QStringLiteral("<p>The harbour was quiet ") +
                                             QStringLiteral("wave ").repeated(60) +
                                             QStringLiteral("and then the harbour woke</p>"));
    m_window->manuscript().session()->announceStructureChanged(chapter);
    // There is no index chapter yet, so the panel has nothing to follow and stays hidden.
    QVERIFY(m_window->indexPanel()->isHidden());

    contextMenu(manuscriptId(), QStringLiteral("Add Index"));
    settle();
    // The menu command returns no id, so the new chapter is looked up by its type.
    const QString index = value(
        QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND special_type = 'index'"), {manuscriptId()});
    QVERIFY(!index.isEmpty());
    QVERIFY(!m_window->indexPanel()->isHidden());
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), index);

    clickNode(index);
    m_window->contentEdit()->setFocus();
    // Clears whatever the new index page holds, so that the typed terms are the whole list. Each
    // term gets a paragraph of its own.
    QTest::keyClick(m_window->contentEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_window->contentEdit(), Qt::Key_Delete);
    const QStringList terms = {QStringLiteral("harbour"), QStringLiteral("lantern"), QStringLiteral("nobody")};
    for (int i = 0; i < terms.size(); ++i) {
        if (i > 0)
            QTest::keyClick(m_window->contentEdit(), Qt::Key_Return);
        QTest::keyClicks(m_window->contentEdit(), terms[i]);
    }
    // The model is fetched once and used until the end of the test, even after the index chapter
    // is removed, so the panel has to empty this model and not replace it.
    const QAbstractItemModel *indexRows =
        m_window->indexPanel()->findChild<QTableView *>(QStringLiteral("indexTable"))->model();
    // Writes each row as "term=value" from the first two columns. It reads the model anew on each
    // call, which the retrying comparisons below depend on.
    auto rows = [indexRows] {
        QStringList out;
        for (int r = 0; r < indexRows->rowCount(); ++r)
            out.append(indexRows->index(r, 0).data().toString() + QLatin1Char('=') +
                       indexRows->index(r, 1).data().toString());
        return out;
    };
    // The panel may wait for a pause in the typing before it refreshes.
    QTRY_COMPARE(rows(), (QStringList{QStringLiteral("harbour=2"), QStringLiteral("lantern=0"), QStringLiteral("nobody=0")}));

    // The panel follows the prose.
    clickNode(chapter);
    m_window->contentEdit()->setFocus();
    m_window->contentEdit()->moveCursor(QTextCursor::End);
    // The leading space keeps "by" apart from "woke", the last word of the prose. "lantern" now
    // occurs once, so its row goes from 0 to 1 while the others stay the same.
    QTest::keyClicks(m_window->contentEdit(), QStringLiteral(" by lantern light"));
    QTRY_COMPARE(rows(), (QStringList{QStringLiteral("harbour=2"), QStringLiteral("lantern=1"), QStringLiteral("nobody=0")}));

    contextMenu(index, QStringLiteral("Remove Index..."));
    settle();
    // value() returns text, so the count is compared with "0" and not with a number.
    QVERIFY(value(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE special_type = 'index'")) == QLatin1String("0"));
    QVERIFY(m_window->indexPanel()->isHidden());
    // The rows have to go along with the chapter; a hidden panel that kept them would show old
    // terms when it came back.
    QCOMPARE(indexRows->rowCount(), 0);
}

LARKSPAN_TEST_MAIN(TestOutlineRoad)
#include "tst_outlineroad.moc"
