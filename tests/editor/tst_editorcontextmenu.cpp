/*
 * Right-clicks characters of the content editor in a real window and checks which link of the
 * context menu chain answers and what it offers. No popup runs: the tests set the runMenu hook,
 * which reads the finished menu and can trigger an entry while the click is still being handled. A
 * case stores a scene, opens it with tokens resolved or raw, sends the click, then compares
 * lastSource() and the kept entries with what it expects. The view is set before positions are
 * looked up, since resolving a token changes the text's length.
 */
#include "gui/common/nodeselection.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/editorarea.h"
#include "gui/editor/editorcommands.h"
#include "gui/editor/editorcontextmenu.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "gui/editor/strandedchips.h"
#include "support/outlinerows.h"
#include "gui/shell/mainwindow.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

using namespace larkspan;
using Source = EditorContextMenu::Source;

// Lets Source be the type of a test data column, as QTest::addColumn and QFETCH need. The macro
// has to stand at global scope, hence the fully qualified name.
Q_DECLARE_METATYPE(larkspan::EditorContextMenu::Source)

namespace {

// Escaped because it goes into HTML: parsed, it reads <<hero:primary_name>>, while bare angle
// brackets would be taken for a tag.
const QString HERO = QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;");

// Chip-coloured prose as a paste leaves it: the dark theme's chips carry white text too.
QString stranded(const QString &colour, const QString &text) {
    // Only #1d4d6a gets white text; with any other colour the span sets a background alone. The
    // white matters later, when the chip's background is taken away and the words must stay
    // readable.
    const QString foreground = colour == QStringLiteral("#1d4d6a") ? QStringLiteral("color:#ffffff;") : QString();
    return QStringLiteral("<span style=\"background-color:") + colour + QStringLiteral(";") + foreground +
           QStringLiteral("\">") + text + QStringLiteral("</span>");
}

// What a menu offers, as shown, without Qt's own entries (their texts carry
// mnemonics and shortcuts that vary by platform).
QStringList ownEntries(QMenu &menu) {
    // Stops at the first action whose object name begins with "edit-", so anything behind Qt's
    // entries is not listed either. A separator becomes a dash, and the one standing just before
    // Qt's entries is kept, which is why expected lists can end in a dash.
    QStringList texts;
    for (QAction *action : menu.actions()) {
        if (action->objectName().startsWith(QStringLiteral("edit-")))
            break;
        texts << (action->isSeparator() ? QStringLiteral("\u2014") : action->text());
    }
    return texts;
}

} // namespace

// The content editor's right-click in the running window: the chain of
// menus, the main menu's sections and the stranded-chip command.
class TestEditorContextMenu : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() around every test function and around each data row, so no
    // row sees the hooks, scenes or selection of the one before.
    void init();
    void cleanup();

    void chainRunsInOrder_data();
    void chainRunsInOrder();
    void mainMenuSectionsInOrder();
    void storedNamesAreShownAsTheyAre();
    void listEntries_data();
    void listEntries();
    void strandedChipsAreMadePlainText_data();
    void strandedChipsAreMadePlainText();
    void noStrandedMenuInTheMarkupView();

private:
    // Adds the scene to the chapter made in init() and returns its id; openScene() shows it.
    QString newScene(const QString &title, const QString &markup);
    void openScene(const QString &sceneId, bool resolved);
    // Right-clicks the character at a document position; the menu shown is
    // read (and the entry named `choose` clicked) instead of run.
    Source rightClickAt(int position, const QString &choose = {});
    // Reads the scene through the query service instead of the editor, so it tells what was really
    // saved. A scene without content gives an empty string.
    QString stored(const QString &sceneId) const {
        return m_window->services().query->getNodeDetails({NodeType::SCENE, sceneId}).content.value_or(QString());
    }

    QString m_manuscriptId;
    QString m_chapterId;
    // What the latest right-click left behind. rightClickAt() empties all three first, so after a
    // click that ran no menu they are empty and not left over from an earlier one.
    QStringList m_offered;
    QStringList m_qtEntries;
    QString m_statusTip;
};

// The window must be up before the book is made, and the context menu's hooks can be reached only
// once there is a window. The book's hero is the Karl Voss that the token and entity cases look
// for.
void TestEditorContextMenu::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    const HeroBook book = createBookWithHero();
    m_manuscriptId = book.manuscriptId;
    m_chapterId = book.chapterId;
    // Every word under a click has a spelling section; these cases read the
    // other sections and the chain alone (tests/spelling reads spelling's).
    m_window->editorArea().contextMenu().hooks.spellingSection = {};
}

void TestEditorContextMenu::cleanup() { tearDownWindowFixture(); }

QString TestEditorContextMenu::newScene(const QString &title, const QString &markup) {
    return addScene(m_manuscriptId, m_chapterId, title, markup);
}

// The check box is clicked only when its state differs, as a click toggles it, and a scene already
// selected is not clicked again. A failing check in here leaves this helper but not the calling
// test, which runs on with the failure recorded.
void TestEditorContextMenu::openScene(const QString &sceneId, bool resolved) {
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    if (box->isChecked() != resolved)
        box->click();
    if (m_window->selection().nodeId() != sceneId)
        clickNode(sceneId);
    QCOMPARE(m_window->editorCommands().resolvedView()->inResolvedView(), resolved);
}

// Puts its own runMenu hook in place, sends one context menu event and returns the link that
// answered. With an empty `choose` the menu is only read. A `choose` that matches no entry
// triggers nothing and leaves the status tip empty, so callers that pass one must check the effect
// too.
Source TestEditorContextMenu::rightClickAt(int position, const QString &choose) {
    m_offered.clear();
    m_qtEntries.clear();
    m_statusTip.clear();
    m_window->editorArea().contextMenu().hooks.runMenu = [&](QMenu &menu, const QPoint &) {
        m_offered = ownEntries(menu);
        for (QAction *action : menu.actions()) {
            if (action->objectName().startsWith(QStringLiteral("edit-")))
                m_qtEntries << action->objectName();
            if (!choose.isEmpty() && action->text() == choose) {
                // The tip is copied before the trigger, so it is the one the entry had when the
                // menu was offered.
                m_statusTip = action->statusTip();
                action->trigger();
            }
        }
    };
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    QTextCursor at(editor.document());
    at.setPosition(position);
    // The cursor rectangle is the caret's, just before the character at the position, in viewport
    // coordinates. One pixel to the right puts the point on that character and not on the one
    // before it.
    const QPoint point = editor.cursorRect(at).center() + QPoint(1, 0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor.viewport()->mapToGlobal(point));
    // sendEvent() delivers at once, unlike a posted event, so the hook has filled the lists and a
    // chosen entry has run before lastSource() is read.
    QApplication::sendEvent(editor.viewport(), &event);
    return m_window->editorArea().contextMenu().lastSource();
}

// Each of the first three rows switches off the link that won the row before, with the same click:
// with both areas offering, the image menu wins; without it the citation chip's; without both, the
// stranded chip's. The last three move the click away from the chip to reach the rest of the
// chain.
void TestEditorContextMenu::chainRunsInOrder_data() {
    QTest::addColumn<bool>("imageOffers");
    QTest::addColumn<bool>("citationOffers");
    QTest::addColumn<QString>("where"); // "stranded", "plain", "selection", "readonly"
    QTest::addColumn<Source>("expected");
    QTest::addColumn<QString>("firstEntry");
    QTest::newRow("image first") << true << true << "stranded" << Source::Image << "Image entry";
    QTest::newRow("citation chip next") << false << true << "stranded" << Source::CitationChip << "Citation entry";
    QTest::newRow("stranded chip") << false << false << "stranded" << Source::StrandedChip << "Make this plain text";
    QTest::newRow("main menu") << false << false << "selection" << Source::Main << "Add Annotation on Selection\u2026";
    QTest::newRow("read-only menu") << false << false << "readonly" << Source::ReadOnly << "";
    // The empty first entry matches because value(0) of an empty list is an empty string: the menu
    // holds nothing in front of Qt's entries.
    QTest::newRow("nothing to offer: Qt's own") << false << false << "plain" << Source::QtDefault << "";
}

void TestEditorContextMenu::chainRunsInOrder() {
    QFETCH(bool, imageOffers);
    QFETCH(bool, citationOffers);
    QFETCH(QString, where);
    QFETCH(Source, expected);
    QFETCH(QString, firstEntry);
    const QString scene =
        newScene(QStringLiteral("Quay"), QStringLiteral("<p>Plain words here. ") +
                                             stranded(QStringLiteral("#dbeafe"), QStringLiteral("Old Harbour")) +
                                             QStringLiteral(" end.</p>"));
    // The image and citation-chip links belong to their areas; here they
    // offer a menu of one entry, or nothing.
    EditorContextMenu::Hooks &hooks = m_window->editorArea().contextMenu().hooks;
    // Builds a hook for one area. The inner lambda keeps `offers` and `entry` by value because it
    // runs much later, during the right-click, when the parameters of this call are gone.
    auto offering = [this](bool offers, const QString &entry) -> EditorContextMenu::MenuBuilder {
        return [this, offers, entry](const QPoint &) -> std::unique_ptr<QMenu> {
            // A null menu means "nothing here" and hands the click to the next link.
            if (!offers)
                return nullptr;
            auto menu = std::make_unique<QMenu>(m_window->contentEdit());
            menu->addAction(entry);
            return menu;
        };
    };
    hooks.imageMenu = offering(imageOffers, QStringLiteral("Image entry"));
    hooks.citationChipMenu = offering(citationOffers, QStringLiteral("Citation entry"));

    // The chapter has a scene under it, so selecting the chapter shows text that cannot be edited.
    // This case ends early, since the scene with the chip is never opened for it.
    if (where == QStringLiteral("readonly")) {
        clickNode(m_chapterId);
        QVERIFY(m_window->contentEdit()->isReadOnly());
        QCOMPARE(rightClickAt(2), expected);
        // Only Qt's copy and select-all for read-only text.
        QVERIFY(m_offered.isEmpty());
        QVERIFY2(m_qtEntries.contains(QStringLiteral("edit-copy")), qPrintable(m_qtEntries.join("|")));
        QVERIFY(!m_qtEntries.contains(QStringLiteral("edit-paste")));
        return;
    }
    // The resolved view is needed even for the stranded row: in the markup view no stranded chip
    // menu is offered.
    openScene(scene, true);
    const QString text = m_window->contentEdit()->toPlainText();
    // The text is "Plain words here. Old Harbour end.", so the chip begins at 18 and the click
    // lands at 21, inside it. The "plain" row clicks at 8, in "words". Indexes into toPlainText()
    // serve as document positions because a paragraph break counts as one character in both.
    int position = int(text.indexOf(QStringLiteral("Old Harbour"))) + 3;
    if (where == QStringLiteral("plain"))
        position = int(text.indexOf(QStringLiteral("words"))) + 2;
    // Selects "Plain", 0 to 5, and clicks at 2, inside the selection. The same prose without a
    // selection yields Qt's own menu, as the last row shows.
    if (where == QStringLiteral("selection")) {
        QTextCursor cursor = m_window->contentEdit()->textCursor();
        cursor.setPosition(0);
        cursor.setPosition(5, QTextCursor::KeepAnchor);
        m_window->contentEdit()->setTextCursor(cursor);
        position = 2;
    }
    QCOMPARE(rightClickAt(position), expected);
    QCOMPARE(m_offered.value(0), firstEntry);
    // Every menu of the editor's own ends with Qt's entries; the others are the areas' own.
    QCOMPARE(m_qtEntries.isEmpty(), expected == Source::Image || expected == Source::CitationChip ||
                                         expected == Source::StrandedChip);
}

// One click that brings up the token, annotation and list sections together: "Karl Voss" is
// selected in the second item of a numbered list. It sets a hook of its own, as rightClickAt()
// does not look into submenus.
void TestEditorContextMenu::mainMenuSectionsInOrder() {
    const QString scene = newScene(
        QStringLiteral("List"), QStringLiteral("<ol><li>Karl Voss sailed</li><li>Karl Voss returned</li></ol>"));
    openScene(scene, false);
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    // Block numbers count from 0, so this is the second item. "Karl Voss sailed" has 16 characters
    // and a break, which puts its start at 17 and the selected name at 17 to 26.
    const int second = editor.document()->findBlockByNumber(1).position();
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(second);
    cursor.setPosition(second + 9, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);

    QStringList entityMenu;
    QStringList styles;
    m_window->editorArea().contextMenu().hooks.runMenu = [&](QMenu &menu, const QPoint &) {
        m_offered = ownEntries(menu);
        for (QAction *action : menu.actions())
            if (action->menu()) {
                // Submenus are read here, while the menu is sure to be alive. The styles are those
                // under the submenu's first entry.
                entityMenu = test::entryTexts(action->menu());
                if (!action->menu()->actions().isEmpty() && action->menu()->actions().first()->menu())
                    styles = test::entryTexts(action->menu()->actions().first()->menu());
            }
    };
    QTextCursor at(editor.document());
    at.setPosition(second + 3);
    const QPoint point = editor.cursorRect(at).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, editor.viewport()->mapToGlobal(point));
    QApplication::sendEvent(editor.viewport(), &event);
    QCOMPARE(m_window->editorArea().contextMenu().lastSource(), Source::Main);
    // "Reset to 1" appears because the click is on a later item of its list. The last dash parts
    // the editor's sections from Qt's entries.
    QCOMPARE(m_offered, (QStringList{"Convert to token", "\u2192 Karl Voss", "\u2014", "Add Annotation on Selection\u2026",
                                     "\u2014", "Reset to 1", "\u2014"}));
    QVERIFY(!entityMenu.isEmpty());
    QVERIFY2(entityMenu.first().contains(QStringLiteral("  (Karl Voss)")), qPrintable(entityMenu.join("|")));
    QCOMPARE(styles, (QStringList{"as stored", "proper", "capitalised", "upper", "lower"}));
}

// Selects the entire name, 16 characters, and looks for it in the menu. In a QAction's text a
// single & marks a shortcut letter and is not shown, so the stored & has to be doubled.
void TestEditorContextMenu::storedNamesAreShownAsTheyAre() {
    m_window->services().entities->createEntity(QStringLiteral("organisation"), m_manuscriptId,
                                                QStringLiteral("Voss & Daughters"), QStringList{QStringLiteral("yard")});
    const QString scene = newScene(QStringLiteral("Yard"), QStringLiteral("<p>Voss & Daughters built it.</p>"));
    openScene(scene, false);
    ResizableImageTextEdit &editor = *m_window->contentEdit();
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(16, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    QCOMPARE(rightClickAt(3), Source::Main);
    // An ampersand in a stored name is a character, not a mnemonic.
    QVERIFY2(m_offered.contains(QStringLiteral("\u2192 Voss && Daughters")), qPrintable(m_offered.join("|")));
}

// `block` counts paragraphs and list items alike from 0: in "one", "between", "two" the item "two"
// is block 2. `listsAfter` tells whether the chosen entry worked: a reset at "two" splits one list
// into "one" and "two, three", and continuing joins two lists into one.
void TestEditorContextMenu::listEntries_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<int>("block");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<int>("listsAfter");
    QTest::newRow("later item resets") << "<ol><li>one</li><li>two</li><li>three</li></ol>" << 1
                                       << QStringList{"Reset to 1", "\u2014"} << "Reset to 1" << 2;
    QTest::newRow("first item continues the same style")
        << "<ol><li>one</li></ol><p>between</p><ol><li>two</li></ol>" << 2
        << QStringList{"Continue numbering", "\u2014"} << "Continue numbering" << 1;
    QTest::newRow("first item after another style offers nothing")
        << "<ul><li>one</li></ul><p>between</p><ol><li>two</li></ol>" << 2 << QStringList{} << "" << 2;
}

void TestEditorContextMenu::listEntries() {
    QFETCH(QString, markup);
    QFETCH(int, block);
    QFETCH(QStringList, entries);
    QFETCH(QString, choose);
    QFETCH(int, listsAfter);
    const QString scene = newScene(QStringLiteral("Lists"), markup);
    openScene(scene, false);
    QTextDocument &document = *m_window->contentEdit()->document();
    // One past the block's start, so the click falls within the item's text and not at its edge.
    const Source source = rightClickAt(document.findBlockByNumber(block).position() + 1, choose);
    QCOMPARE(source, entries.isEmpty() ? Source::QtDefault : Source::Main);
    if (!entries.isEmpty())
        QCOMPARE(m_offered, entries);
    // Items of one list share the same QTextList object, so the size of the set is the number of
    // separate lists. Plain paragraphs have none and are skipped.
    QSet<QTextList *> lists;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        if (b.textList())
            lists.insert(b.textList());
    QCOMPARE(int(lists.size()), listsAfter);
}

void TestEditorContextMenu::strandedChipsAreMadePlainText_data() {
    QTest::addColumn<QString>("colour");
    QTest::newRow("light theme") << "#dbeafe";
    QTest::newRow("dark theme") << "#1d4d6a";
}

// Three stranded runs and one live token share the scene. Choosing the entry on one "Old Harbour"
// must clear both copies of those words but leave "New Quay" and the token as they were, in the
// stored markup as well as on screen.
void TestEditorContextMenu::strandedChipsAreMadePlainText() {
    QFETCH(QString, colour);
    const QString scene = newScene(
        QStringLiteral("Quay"),
        QStringLiteral("<p>We met ") + HERO + QStringLiteral(" at ") + stranded(colour, QStringLiteral("Old Harbour")) +
            QStringLiteral(".</p><p>Back to ") + stranded(colour, QStringLiteral("Old Harbour")) +
            QStringLiteral(" and ") + stranded(colour, QStringLiteral("New Quay")) + QStringLiteral(".</p>"));
    openScene(scene, true);
    const QString text = m_window->contentEdit()->toPlainText();

    // A live chip has a token behind it: it is no stranded chip.
    const int live = int(text.indexOf(QStringLiteral("Karl Voss")));
    // indexOf() gives -1 when the words are missing, so this also proves that the token was
    // resolved to the name.
    QVERIFY(live > 0);
    QCOMPARE(rightClickAt(live + 2), Source::Main);
    QCOMPARE(m_offered.value(0), QStringLiteral("Convert back to plain text"));

    // Just behind the run still counts.
    const int first = int(text.indexOf(QStringLiteral("Old Harbour")));
    // "Old Harbour" has 11 characters, so first + 11 is the position after its last letter, where
    // the full stop follows.
    QCOMPARE(rightClickAt(first + 11, QStringLiteral("Make this plain text")), Source::StrandedChip);
    QCOMPARE(m_offered, QStringList{"Make this plain text"});
    QCOMPARE(m_statusTip, QStringLiteral("This text is styled like a citation or merge token but has none behind it, "
                                         "so it cannot update or be exported as one"));
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Made plain text."));

    // Both copies are prose now; other stranded text and the token stay.
    QTextDocument markup;
    // The stored markup is parsed afresh, so the runs found are those that a later load would
    // find, not what the editor happens to show.
    markup.setHtml(stored(scene));
    QStringList runs;
    for (const StrandedChips::Run &run : StrandedChips::chipRunsIn(markup))
        runs << run.text;
    QCOMPARE(runs, QStringList{"New Quay"});
    for (const int at : {int(markup.toPlainText().indexOf(QStringLiteral("Old Harbour"))),
                         int(markup.toPlainText().lastIndexOf(QStringLiteral("Old Harbour")))}) {
        QTextCursor cursor(&markup);
        // charFormat() reports the character before the cursor, so the position one past the start
        // reads the first letter. The white check bites in the dark row, where the words would
        // otherwise stay white on a plain page.
        cursor.setPosition(at + 1);
        QVERIFY(cursor.charFormat().foreground().color().name() != QStringLiteral("#ffffff"));
    }
    QVERIFY(stored(scene).contains(QStringLiteral("&lt;&lt;hero:primary_name&gt;&gt;")));
    // Shown again, the words are ordinary prose the author can click into.
    QVERIFY(m_window->editorCommands().resolvedView()->inResolvedView());
    const QString shown = m_window->contentEdit()->toPlainText();
    const int second = int(shown.lastIndexOf(QStringLiteral("Old Harbour")));
    // Asked twice: through the whole click and straight from the run finder, so a menu that stays
    // away for some other reason does not pass for a cleared run.
    QVERIFY(rightClickAt(second + 3) != Source::StrandedChip);
    QVERIFY(!StrandedChips::chipRunAt(*m_window->contentEdit()->document(), second + 3));
    QVERIFY(rightClickAt(int(shown.indexOf(QStringLiteral("New Quay"))) + 2) == Source::StrandedChip);
}

// The same markup that offers the command in the resolved view offers nothing here. The click and
// the area's own lookup are checked at the same position, three characters into the run.
void TestEditorContextMenu::noStrandedMenuInTheMarkupView() {
    const QString scene = newScene(QStringLiteral("Quay"), QStringLiteral("<p>At ") +
                                                               stranded(QStringLiteral("#dbeafe"),
                                                                        QStringLiteral("Old Harbour")) +
                                                               QStringLiteral(" we met.</p>"));
    openScene(scene, false);
    const int at = int(m_window->contentEdit()->toPlainText().indexOf(QStringLiteral("Old Harbour")));
    QVERIFY(rightClickAt(at + 3) != Source::StrandedChip);
    QVERIFY(!m_window->editorArea().strandedChips().strandedChipAt(at + 3));
}

// The class is declared in a .cpp file, so its moc output has to be included after it, or the
// Q_OBJECT members would have no definitions.
LARKSPAN_TEST_MAIN(TestEditorContextMenu)

#include "tst_editorcontextmenu.moc"
