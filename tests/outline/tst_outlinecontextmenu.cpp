/*
 * Checks the context menus built for outline nodes by flattening each QMenu into a list of strings
 * and comparing it with the entries expected for that node. A test fills a Context, passes it to
 * OutlineContextMenu::build and keeps the returned menu in a unique_ptr; the special-chapter
 * entries are also tested alone through appendSpecialChapterAddItems. What an entry would do is
 * checked by reading the command attached to its action and comparing it with an expected
 * OutlineMenuCommand, so no OutlineCommands object is needed. Whole lists are compared in many
 * places, which makes the order of entries and separators part of the expectation.
 */
#include "gui/outline/outlinecommands.h"
#include "gui/outline/outlinecontextmenu.h"
#include "support/testhome.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

using namespace larkspan;

namespace {

// The menu as the author reads it: "-" for a separator, "[x]" for a disabled
// entry, "name>" for a submenu.
QStringList entries(const QMenu &menu) {
    QStringList out;
    for (QAction *action : menu.actions()) {
        // The order of the cases matters. A separator is a QAction too and would otherwise be
        // listed by its text, and a submenu is recognised before its enabled state is looked at,
        // so a disabled submenu reads the same as an enabled one.
        if (action->isSeparator())
            out.append(QStringLiteral("-"));
        else if (action->menu())
            out.append(action->text() + QLatin1Char('>'));
        else
            out.append(action->isEnabled() ? action->text() : QLatin1Char('[') + action->text() + QLatin1Char(']'));
    }
    return out;
}

// Takes the keys of the special chapters the manuscript already has. The menu lives only for this
// call; the returned strings do not depend on it.
QStringList specialEntries(const QSet<QString> &existing) {
    QMenu menu;
    OutlineContextMenu::appendSpecialChapterAddItems(&menu, existing);
    return entries(menu);
}

// In menu order, because the tests compare whole lists. The keys passed in as existing chapters,
// such as "epigraph_front", are a separate vocabulary from these texts.
const QStringList kAllFront = {QStringLiteral("Add Front Cover"),  QStringLiteral("Add Title"),
                               QStringLiteral("Add Prologue"),     QStringLiteral("Add Foreword"),
                               QStringLiteral("Add Preface"),      QStringLiteral("Add Dedication"),
                               QStringLiteral("Add Epigraph (Front)"), QStringLiteral("Add Contents Page")};
// "Add Appendix" closes the list and stays on offer even when an appendix exists; a "Move Epigraph
// to Back" entry comes after it.
const QStringList kAllBack = {QStringLiteral("Add Epilogue"),        QStringLiteral("Add Acknowledgments"),
                              QStringLiteral("Add Epigraph (Back)"), QStringLiteral("Add About the Author"),
                              QStringLiteral("Add Index"),           QStringLiteral("Add Back Cover"),
                              QStringLiteral("Add Appendix")};

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name without the suffix, which then runs once for each row.
class TestOutlineContextMenu : public QObject {
    Q_OBJECT
private slots:
    void specialEntriesOfEmptyManuscript();
    void frontEpigraphOffersMoveToBack();
    void backEpigraphOffersMoveToFront();
    void everythingButBackEpigraph();
    void chapterMovesEnabledByPlace_data();
    void chapterMovesEnabledByPlace();
    void sceneAndSectionMenus();
    void specialChapterMenu_data();
    void specialChapterMenu();
    void bibliographyHeadingChecksSetting();
    void keyboardChoiceCarriesCommand();
};

void TestOutlineContextMenu::specialEntriesOfEmptyManuscript() {
    // With nothing present, both groups are complete and each is led by its own separator: 1 + 8 +
    // 1 + 7 = 17 entries.
    QCOMPARE(specialEntries({}), QStringList{QStringLiteral("-")} + kAllFront + QStringList{QStringLiteral("-")} + kAllBack);
}

void TestOutlineContextMenu::frontEpigraphOffersMoveToBack() {
    QStringList front = kAllFront;
    // One epigraph rules out adding another at either end, so both add entries go. The offer to
    // move it joins the group of the place it would move to, here the end of the back group.
    front.removeAll(QStringLiteral("Add Epigraph (Front)"));
    QStringList back = kAllBack;
    back.removeAll(QStringLiteral("Add Epigraph (Back)"));
    back.append(QStringLiteral("Move Epigraph to Back"));
    QCOMPARE(specialEntries({QStringLiteral("epigraph_front")}),
             QStringList{QStringLiteral("-")} + front + QStringList{QStringLiteral("-")} + back);
}

void TestOutlineContextMenu::backEpigraphOffersMoveToFront() {
    const QStringList got = specialEntries({QStringLiteral("epigraph_back"), QStringLiteral("appendix")});
    // The search starts at 1 to skip the leading separator at 0, so it finds the one between the
    // two groups. The entry just before that is the last of the front group.
    QCOMPARE(got.at(got.indexOf(QStringLiteral("-"), 1) - 1), QStringLiteral("Move Epigraph to Front"));
    QVERIFY(!got.contains(QStringLiteral("Add Epigraph (Front)")));
    QVERIFY(!got.contains(QStringLiteral("Add Epigraph (Back)")));
    QCOMPARE(got.last(), QStringLiteral("Add Appendix")); // any number of appendices
}

void TestOutlineContextMenu::everythingButBackEpigraph() {
    // Holds each key that has an add entry except "epigraph_back" and "appendix".
    const QSet<QString> existing = {QStringLiteral("front_cover"), QStringLiteral("title"), QStringLiteral("prologue"),
                                    QStringLiteral("foreword"),    QStringLiteral("preface"), QStringLiteral("dedication"),
                                    QStringLiteral("epigraph_front"), QStringLiteral("contents"),
                                    QStringLiteral("epilogue"), QStringLiteral("acknowledgments"),
                                    QStringLiteral("about_author"), QStringLiteral("index"), QStringLiteral("back_cover")};
    // The front group is now empty and brings no separator of its own, so a single "-" leads the
    // list instead of two in a row.
    QCOMPARE(specialEntries(existing), (QStringList{QStringLiteral("-"), QStringLiteral("Add Appendix"),
                                                    QStringLiteral("Move Epigraph to Back")}));
}

void TestOutlineContextMenu::chapterMovesEnabledByPlace_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("upEnabled");
    QTest::addColumn<bool>("downEnabled");
    // Positions count from 1 among three siblings: the first cannot go up, the last cannot go
    // down, and the middle one can do both.
    QTest::newRow("first") << 1 << false << true;
    QTest::newRow("middle") << 2 << true << true;
    QTest::newRow("last") << 3 << true << false;
}

void TestOutlineContextMenu::chapterMovesEnabledByPlace() {
    QFETCH(int, position);
    QFETCH(bool, upEnabled);
    QFETCH(bool, downEnabled);
    OutlineContextMenu::Context context;
    context.nodeType = NodeType::CHAPTER;
    context.nodeId = QStringLiteral("c");
    context.childCount = 2;
    // The last two values are the place and the number of siblings, so 3 of 3 disables "Move
    // Chapter Down".
    context.moveInfo = OutlineContextMenu::MoveInfo{QStringLiteral("m"), position, 3};
    // A front epigraph makes "Move Epigraph to Back" the last special entry, which gives the check
    // on "Roll Up Scenes" below a fixed entry to follow.
    context.existingSpecialTypes = {QStringLiteral("epigraph_front")};
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context));
    const QStringList got = entries(*menu);
    // value() gives an empty string when the list is too short, so a missing entry shows up as a
    // failed comparison and not as an out-of-range access.
    QCOMPARE(got.value(0), upEnabled ? QStringLiteral("Move Chapter Up") : QStringLiteral("[Move Chapter Up]"));
    QCOMPARE(got.value(1), downEnabled ? QStringLiteral("Move Chapter Down") : QStringLiteral("[Move Chapter Down]"));
    QCOMPARE(got.mid(2, 3), (QStringList{QStringLiteral("-"), QStringLiteral("Add Scene"), QStringLiteral("Add Chapter")}));
    const int rollUp = got.indexOf(QStringLiteral("Roll Up Scenes"));
    // A missing "Roll Up Scenes" gives -1, which is never greater than another indexOf result, so
    // this also proves that the entry is there before the tail after it is compared.
    QVERIFY(rollUp > got.indexOf(QStringLiteral("Move Epigraph to Back")));
    QCOMPARE(got.mid(rollUp + 1),
             (QStringList{QStringLiteral("-"), QStringLiteral("Remove Chapter..."), QStringLiteral("-"),
                          QStringLiteral("Set Word Target..."), QStringLiteral("-"), QStringLiteral("Set Status>")}));
}

void TestOutlineContextMenu::sceneAndSectionMenus() {
    OutlineContextMenu::Context scene;
    scene.nodeType = NodeType::SCENE;
    scene.nodeId = QStringLiteral("s");
    // An only child, 1 of 1, keeps both move entries in the menu but disabled, while moving it to
    // another chapter stays enabled.
    scene.moveInfo = OutlineContextMenu::MoveInfo{QStringLiteral("c"), 1, 1};
    std::unique_ptr<QMenu> sceneMenu(OutlineContextMenu::build(scene));
    QCOMPARE(entries(*sceneMenu),
             (QStringList{QStringLiteral("[Move Scene Up]"), QStringLiteral("[Move Scene Down]"),
                          QStringLiteral("Move Scene to Chapter..."), QStringLiteral("-"), QStringLiteral("Add Section"),
                          QStringLiteral("Add Scene"), QStringLiteral("-"), QStringLiteral("Remove Scene..."),
                          QStringLiteral("-"), QStringLiteral("Set Status>")}));
    // Copied from the scene, so the id "s" and the place 1 of 1 carry over and only the node type
    // differs. The command checked at the end therefore names a section with id "s".
    OutlineContextMenu::Context section = scene;
    section.nodeType = NodeType::SECTION;
    std::unique_ptr<QMenu> sectionMenu(OutlineContextMenu::build(section));
    QCOMPARE(entries(*sectionMenu),
             (QStringList{QStringLiteral("[Move Section Up]"), QStringLiteral("[Move Section Down]"),
                          QStringLiteral("Move Section to Scene..."), QStringLiteral("-"), QStringLiteral("Add Section"),
                          QStringLiteral("-"), QStringLiteral("Remove Section..."), QStringLiteral("-"),
                          QStringLiteral("Set Status>")}));
    OutlineContextMenu::Context withService = section;
    // When a callback is set, the last submenu is the one it adds, with its single entry and none
    // of the four default statuses.
    withService.addStatusMenu = [](QMenu *menu) { menu->addMenu(QStringLiteral("Set Status"))->addAction(QStringLiteral("Own")); };
    std::unique_ptr<QMenu> serviceMenu(OutlineContextMenu::build(withService));
    QCOMPARE(entries(*serviceMenu->actions().last()->menu()), QStringList{QStringLiteral("Own")});
    const QMenu *status = sectionMenu->actions().last()->menu();
    QCOMPARE(entries(*status), (QStringList{QStringLiteral("To Do"), QStringLiteral("Draft"), QStringLiteral("Revised"),
                                            QStringLiteral("Final")}));
    // Index 2 is the entry shown as "Revised", while its command carries the lower-case status
    // "revised". The comparison covers the member function, the node and the argument together.
    QVERIFY(OutlineContextMenu::commandOf(status->actions()[2]) ==
            OutlineMenuCommand(&OutlineCommands::setNodeStatus, NodeRef{NodeType::SECTION, QStringLiteral("s")},
                               QStringLiteral("revised")));
}

void TestOutlineContextMenu::specialChapterMenu_data() {
    QTest::addColumn<QString>("specialType");
    QTest::addColumn<QString>("removeText");
    QTest::addColumn<bool>("hasStatus");
    // The remove text is the type with its first letter raised and the underscore kept, so
    // "front_cover" gives "Front_cover". A special chapter with no type falls back to "Chapter".
    // Title and index pages get no status submenu.
    QTest::newRow("front cover") << "front_cover" << "Remove Front_cover..." << true;
    QTest::newRow("title page") << "title" << "Remove Title..." << false;
    QTest::newRow("index") << "index" << "Remove Index..." << false;
    QTest::newRow("missing type") << "" << "Remove Chapter..." << true;
}

void TestOutlineContextMenu::specialChapterMenu() {
    QFETCH(QString, specialType);
    QFETCH(QString, removeText);
    QFETCH(bool, hasStatus);
    OutlineContextMenu::Context context;
    context.nodeType = NodeType::CHAPTER;
    context.nodeId = QStringLiteral("x");
    context.isSpecial = true;
    context.specialType = specialType;
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context));
    const QStringList got = entries(*menu);
    // No moveInfo is set for the special chapter, and its menu starts directly with "Add Chapter".
    QCOMPARE(got.first(), QStringLiteral("Add Chapter"));
    // Both spellings are ruled out because a disabled entry would be listed in brackets; the move
    // entry must be absent, not just greyed out.
    QVERIFY(!got.contains(QStringLiteral("Move Chapter Up")) && !got.contains(QStringLiteral("[Move Chapter Up]")));
    QVERIFY(got.contains(removeText));
    QVERIFY(got.contains(QStringLiteral("Set Word Target...")));
    QCOMPARE(got.contains(QStringLiteral("Set Status>")), hasStatus);
}

void TestOutlineContextMenu::bibliographyHeadingChecksSetting() {
    OutlineContextMenu::Context context;
    context.nodeType = NodeType::CHAPTER;
    context.nodeId = QStringLiteral("b");
    context.isSpecial = true;
    context.specialType = QStringLiteral("bibliography");
    context.bibliographyLabel = QStringLiteral("References");
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context));
    QMenu *heading = nullptr;
    for (QAction *action : menu->actions())
        if (action->menu() && action->text() == QLatin1String("Bibliography Heading"))
            heading = action->menu();
    // Ends the test if the submenu was not found, before the null pointer would be used below.
    QVERIFY(heading);
    // Gathers every checked entry, so the comparison fails both when none is checked and when a
    // second one is.
    QStringList checked;
    for (QAction *action : heading->actions())
        if (action->isChecked())
            checked.append(action->text());
    QCOMPARE(checked, QStringList{QStringLiteral("References")});
    QVERIFY(OutlineContextMenu::commandOf(heading->actions()[0]) ==
            OutlineMenuCommand(&OutlineCommands::setBibliographyLabel, QString()));
}

void TestOutlineContextMenu::keyboardChoiceCarriesCommand() {
    OutlineContextMenu::Context context;
    context.nodeType = NodeType::MANUSCRIPT;
    context.nodeId = QStringLiteral("m");
    context.childCount = 1;
    std::unique_ptr<QMenu> menu(OutlineContextMenu::build(context));
    // The spy has to exist before the keys are sent, or it would miss the signal.
    QSignalSpy triggered(menu.get(), &QMenu::triggered);
    // popup() returns at once, whereas exec() would block until a choice was made and leave the
    // test no chance to send keys. The wait after it makes sure the window is up before the first
    // key.
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
    // Down to the second entry, "Add Front Cover", past the separator.
    QTest::keyClick(menu.get(), Qt::Key_Down);
    QTest::keyClick(menu.get(), Qt::Key_Down);
    QTest::keyClick(menu.get(), Qt::Key_Return);
    QCOMPARE(triggered.size(), 1);
    // The spy stores the signal's argument as a QVariant. The action still belongs to the open
    // menu, so the pointer stays good for the checks below.
    auto *action = triggered.first().first().value<QAction *>();
    QCOMPARE(action->text(), QStringLiteral("Add Front Cover"));
    // The command carries the key "front_cover", not the text of the entry.
    QVERIFY(OutlineContextMenu::commandOf(action) ==
            OutlineMenuCommand(&OutlineCommands::addSpecialChapter, QStringLiteral("front_cover")));
}

// The .moc file included below holds the meta-object code of the class. It is needed here because
// a Q_OBJECT class declared in a .cpp has no header for the build to take it from.
LARKSPAN_TEST_MAIN(TestOutlineContextMenu)
#include "tst_outlinecontextmenu.moc"
