/*
 * Tests the panel that lists built-in tokens and writes one into the editor on a double-click.
 * Before each test init() opens a book, adds a prologue and shows the page for it. Author values
 * come from the manuscript's settings and reach the previews when a node is loaded, so tests
 * change the setting or the stored text first and select a node afterwards. Insertions are checked
 * both in the editor and in the stored content, because the token and its resolved value may
 * differ between the two.
 */
#include "gui/common/windowconstants.h"
#include "gui/common/openmanuscript.h"
#include "gui/editor/resizableimagetextedit.h"
#include "gui/planning/builtintokenspanel.h"
#include "services/entities/builtintokens.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "timelinebook.h"

#include <QListWidget>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextCursor>
#include <QCheckBox>
#include <QtTest>

using namespace larkspan;
using test::menuEntry;

// The built-in tokens page in the running window: the catalogue, its
// previews for the current node, insertion at the caret, and the page coming
// forward on front and back matter.
class TestBuiltinTokensPanel : public QObject, protected test::TimelineBook {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { tearDownWindowFixture(); }

    void catalogueInGroups();
    void headingRowsEmitNothing();
    void previewsAreEscapedAndPlaceholdersGrey_data();
    void previewsAreEscapedAndPlaceholdersGrey();
    void failingResolverShowsUnableToResolve();
    void doubleClickInsertsAtTheCaret();
    void doubleClickInTheResolvedViewWritesTheToken();
    void readOnlyEditorTakesNothing();
    void pageFollowsTheChapterKind();

private:
    BuiltinTokensPanel &tokens() { return *part<BuiltinTokensPanel>(QStringLiteral("builtinTokensPanel")); }
    QStackedWidget &stack() { return *part<QStackedWidget>(QStringLiteral("rightStack")); }
    QString m_prologue;
    // Finds a row by the token name in TOKEN_ROLE, not by its visible label: the row for "author"
    // reads Author. Null when no row carries the token.
    QListWidgetItem *row(const QString &token) {
        for (int i = 0; i < tokens().list()->count(); ++i)
            if (tokens().list()->item(i)->data(BuiltinTokensPanel::TOKEN_ROLE).toString() == token)
                return tokens().list()->item(i);
        return nullptr;
    }
    // Settles after the page comes up so that the list has its final layout before anything clicks
    // on it.
    void showTokensPage() {
        menuEntry(m_window->menuBar(), QStringLiteral("View>Built-in Tokens"))->trigger();
        QVERIFY(tokens().isVisible());
        settle();
    }
    // item must not be null. The scroll has to come before the rectangle is read, as it changes
    // where the row stands, and visualItemRect() gives viewport coordinates, which is why the
    // clicks go to the viewport and not to the list.
    void doubleClick(QListWidgetItem *item) {
        QListWidget *list = tokens().list();
        list->scrollToItem(item);
        settle();
        const QPoint at = list->visualItemRect(item).center();
        // A person's double-click: the first click, then the second one.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
};

void TestBuiltinTokensPanel::init() {
    openBook(2);
    // The page is offered on front and back matter; a prologue holds prose of its own.
    m_prologue = m_window->services().structure->createSpecialChapter(QStringLiteral("prologue"));
    // The service changes only the store. The tree learns of the new chapter through this
    // announcement, and its row has to exist and be unfolded before clickNode() can reach it.
    m_window->manuscript().session()->announceStructureChanged(m_prologue);
    m_window->tree()->expandAll();
    clickNode(m_prologue);
    showTokensPage();
}

void TestBuiltinTokensPanel::catalogueInGroups() {
    QListWidget *list = tokens().list();
    // Five headings and 23 tokens share one list, 28 rows in all.
    QCOMPARE(list->count(), 5 + 23);
    QStringList headings;
    int tokenRows = 0;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        // A heading is a row with no token in its role. It has no item flags, so it is disabled
        // and cannot be selected.
        if (item->data(BuiltinTokensPanel::TOKEN_ROLE).toString().isEmpty()) {
            headings << item->text();
            QCOMPARE(item->flags(), Qt::NoItemFlags);
            QVERIFY(item->font().bold());
        } else {
            ++tokenRows;
        }
    }
    QCOMPARE(headings, (QStringList{"\u2014 Manuscript \u2014", "\u2014 Front & Back Matter \u2014",
                                    "\u2014 Copyright & Publishing \u2014", "\u2014 People & Credits \u2014",
                                    "\u2014 Contact \u2014"}));
    QCOMPARE(tokenRows, 23);
    QCOMPARE(list->item(1)->text(), QStringLiteral("Author"));
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("Contact email"));
    QCOMPARE(part<QWidget>(QStringLiteral("builtinTokensPanelHeader"))->property("text").toString(),
             QStringLiteral("Built-in Tokens"));
    QVERIFY(tokens().preview()->toPlainText().contains(
        QStringLiteral("Select a token to preview the text that will be inserted.")));
}

void TestBuiltinTokensPanel::headingRowsEmitNothing() {
    QSignalSpy inserted(&tokens(), &BuiltinTokensPanel::tokenInserted);
    doubleClick(tokens().list()->item(0));
    QCOMPARE(inserted.count(), 0);
    QVERIFY(!m_window->contentEdit()->toPlainText().contains(QStringLiteral("<<")));
}

void TestBuiltinTokensPanel::previewsAreEscapedAndPlaceholdersGrey_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup characters") << "Ann & <Bea>" << "Ann &amp; &lt;Bea&gt;";
    // White space alone counts as not set, the same as an empty value.
    QTest::newRow("only spaces") << "   " << "Not set in preferences.";
    QTest::newRow("empty") << "" << "Not set in preferences.";
}

void TestBuiltinTokensPanel::previewsAreEscapedAndPlaceholdersGrey() {
    QFETCH(QString, value);
    QFETCH(QString, shown);
    m_window->services().settings->setManuscript(QStringLiteral("author"), value.toStdString());
    // Previews follow at the next node load.
    clickNode(m_scenes.at(1));
    QListWidgetItem *author = row(QStringLiteral("author"));
    QVERIFY(author->toolTip().contains(QStringLiteral("<b>&lt;&lt;author&gt;&gt;</b>")));
    QVERIFY2(author->toolTip().contains(shown), qPrintable(author->toolTip()));
    tokens().list()->setCurrentItem(author);
    const QString html = tokens().preview()->toHtml();
    QVERIFY(tokens().preview()->toPlainText().contains(QStringLiteral("Will insert:")));
    // The preview's plain text holds the value as typed, Ann & <Bea>, while the tooltip checked
    // above is HTML and holds the escaped form. The placeholder has no markup characters, so it
    // reads the same in both.
    if (shown.startsWith(QLatin1String("Not set")))
        QVERIFY(tokens().preview()->toPlainText().contains(shown));
    else
        QVERIFY2(tokens().preview()->toPlainText().contains(value), qPrintable(html));
}

void TestBuiltinTokensPanel::failingResolverShowsUnableToResolve() {
    // Setting a resolver renews the tooltips at once, with no node load in between. An exception
    // from it must stay inside the panel and end up as text.
    tokens().setTokenResolver([](const QString &) -> QString { throw std::runtime_error("broken"); });
    QVERIFY(row(QStringLiteral("genre"))->toolTip().contains(QStringLiteral("(unable to resolve)")));
    // An empty function is a different case from one that throws, and has its own text.
    tokens().setTokenResolver({});
    QVERIFY(row(QStringLiteral("genre"))->toolTip().contains(QStringLiteral("(resolver not available)")));
}

void TestBuiltinTokensPanel::doubleClickInsertsAtTheCaret() {
    m_window->services().edit->updateContent({NodeType::CHAPTER, m_prologue}, QStringLiteral("<p>By </p>"));
    // The prologue is already open, so the test leaves it and returns to load the new text.
    clickNode(m_scenes.at(1));
    clickNode(m_prologue);
    showTokensPage();
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(cursor);
    QSignalSpy inserted(&tokens(), &BuiltinTokensPanel::tokenInserted);
    doubleClick(row(QStringLiteral("author")));
    QCOMPARE(inserted.count(), 1);
    QVERIFY(!m_window->contentEdit()->isReadOnly());
    QCOMPARE(m_window->contentEdit()->toPlainText(), QStringLiteral("By <<author>>"));
    // hasFocus() needs an active window, which a test run may not have; focusWidget() can still
    // name the editor then.
    QVERIFY(m_window->contentEdit()->hasFocus() || m_window->focusWidget() == m_window->contentEdit());
    const NodeDetails stored = m_window->services().query->getNodeDetails({NodeType::CHAPTER, m_prologue});
    // The content is stored as HTML, so the angle brackets are looked for as entities. Nothing
    // here asks for a save: the insertion must have stored it itself.
    QVERIFY2(stored.content.value_or(QString()).contains(QStringLiteral("&lt;&lt;author&gt;&gt;")),
             qPrintable(stored.content.value_or(QString())));
}

void TestBuiltinTokensPanel::doubleClickInTheResolvedViewWritesTheToken() {
    m_window->services().settings->setManuscript(QStringLiteral("author"), std::string("Ann Lee"));
    m_window->services().edit->updateContent({NodeType::CHAPTER, m_prologue}, QStringLiteral("<p>By </p>"));
    clickNode(m_scenes.at(1));
    clickNode(m_prologue);
    // Show Text & Images: the resolved view, where the token shows its value.
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    QVERIFY(box->isEnabled());
    if (!box->isChecked())
        box->click();
    QVERIFY(box->isChecked());
    // The setting is the reverse of the box: checked means the token marks are not shown, so false
    // is stored.
    QCOMPARE(m_window->services().settings->get(QStringLiteral("show_merge_tokens")), OrderedJson(false));
    showTokensPage();
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(cursor);
    doubleClick(row(QStringLiteral("author")));
    const NodeDetails stored = m_window->services().query->getNodeDetails({NodeType::CHAPTER, m_prologue});
    // The store must keep the token itself; writing Ann Lee there would freeze the name, and a
    // later change of author would no longer reach the text.
    QVERIFY2(stored.content.value_or(QString()).contains(QStringLiteral("&lt;&lt;author&gt;&gt;")),
             qPrintable(stored.content.value_or(QString())));
    // The view shows the author's name where the token went in.
    QVERIFY2(m_window->contentEdit()->toPlainText().contains(QStringLiteral("Ann Lee")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    QVERIFY(!m_window->contentEdit()->toPlainText().contains(QStringLiteral("<<author>>")));
}

void TestBuiltinTokensPanel::readOnlyEditorTakesNothing() {
    // The contents page is generated: it shows the page but takes no typing.
    const QString contents = m_window->services().structure->createSpecialChapter(QStringLiteral("contents"));
    m_window->manuscript().session()->announceStructureChanged(contents);
    m_window->tree()->expandAll();
    clickNode(contents);
    showTokensPage();
    // The test would prove nothing if the editor could be typed in, so this is checked first.
    QVERIFY(m_window->contentEdit()->isReadOnly());
    const QString before = m_window->contentEdit()->toPlainText();
    doubleClick(row(QStringLiteral("author")));
    QCOMPARE(m_window->contentEdit()->toPlainText(), before);
}

void TestBuiltinTokensPanel::pageFollowsTheChapterKind() {
    StructureService &structure = *m_window->services().structure;
    const QString dedication = structure.createSpecialChapter(QStringLiteral("dedication"));
    const QString epilogue = structure.createSpecialChapter(QStringLiteral("epilogue"));
    const QString cover = structure.createSpecialChapter(QStringLiteral("front_cover"));
    m_window->manuscript().session()->announceStructureChanged(m_scenes.at(0));
    m_window->tree()->expandAll();
    // Choosing the notes page by hand sets the page to come back to; init() had left the tokens
    // page up.
    menuEntry(m_window->menuBar(), QStringLiteral("View>Annotations"))->trigger();
    QCOMPARE(stack().currentIndex(), PANEL_NOTES);

    // A dedication brings the tokens page forward and a scene gives the notes page back. An
    // epilogue leaves the notes page alone, and a cover brings up the images page.
    clickNode(dedication);
    QCOMPARE(stack().currentIndex(), PANEL_BUILTIN_TOKENS);
    clickNode(m_scenes.at(0));
    QCOMPARE(stack().currentIndex(), PANEL_NOTES);
    clickNode(epilogue);
    QCOMPARE(stack().currentIndex(), PANEL_NOTES);
    clickNode(cover);
    QCOMPARE(stack().currentIndex(), PANEL_IMAGES);
}

LARKSPAN_TEST_MAIN(TestBuiltinTokensPanel)
#include "tst_builtintokenspanel.moc"
