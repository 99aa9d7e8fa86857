/*
 * Stores entities through the services, double-clicks their rows and compares the labels of the
 * dialog that appears. The init function builds the window, a manuscript and the panel view that
 * the clicks rely on. From there doubleClick turns an entity's name into a dialog, and fields
 * turns that dialog into label and value pairs in display order. Tests that write a row directly
 * or change an entity can do so before the next doubleClick, because it refreshes the panel first.
 */
#include "entitywindow.h"
#include "gui/entities/entitydetaildialog.h"
#include "gui/entities/entitypanel.h"
#include "services/entities/entityservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace larkspan;

// The read-only detail dialogs, opened by double-clicking an entity in the
// window's entity panel: what each shows, and that stored text stays text.
class TestEntityDetail : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void typedDialogsShowTheProfileWithDashes_data();
    void typedDialogsShowTheProfileWithDashes();
    void conceptsShowVariablesAndContinuity();
    void storedMarkupIsShownAsText();
    void eachDoubleClickOpensItsOwnDialogAndTokenRowsOpenNothing();

private:
    EntityService &entities() { return *m_window->services().entities; }
    // Gives an empty string when no manuscript is open; init creates one before any test asks.
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    // Double-clicks the entity's row in its section; the dialog shown, if any.
    EntityDetailDialog *doubleClick(const QString &kind, const QString &text, int child = -1) {
        auto *panel = part<EntityPanel>("entityPanelWidget");
        // The tests write through the services, not the panel, so the tree is refreshed before the
        // row is looked up.
        panel->refresh(true);
        QTreeWidget *tree = panel->sectionTree(kind);
        QTreeWidgetItem *item = nullptr;
        // Rows are matched on the exact text of column 0. The loop runs to the end, so the last of
        // several equal names would be used.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == text)
                item = tree->topLevelItem(i);
        if (!item)
            return nullptr;
        // The default of -1 clicks the entity's own row, while 0 is the first row beneath it. The
        // parent is expanded first because a row in a collapsed branch has no visible rectangle to
        // click. The index must belong to an existing child.
        if (child >= 0) {
            item->setExpanded(true);
            item = item->child(child);
        }
        // The handler holds a reference to this local pointer, so it has to be cleared before the
        // function returns. As a QPointer it also turns null if the dialog is destroyed.
        QPointer<QDialog> shown;
        m_prompts.shownDialogHandler = [&shown](QDialog &dialog) { shown = &dialog; };
        // Scrolling comes before the rectangle is read, since that rectangle is in viewport
        // coordinates and moves with the scroll position.
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        // The view sees a double click only after the press that starts it.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        m_prompts.shownDialogHandler = {};
        // Null means either that no dialog was shown or that it was of another type.
        return qobject_cast<EntityDetailDialog *>(shown.data());
    }
    // Label text to value text, in the order shown.
    QList<std::pair<QString, QString>> fields(QDialog *dialog) {
        // The search follows the object tree, which need not match the layout, so the labels are
        // sorted by their vertical position.
        QList<QLabel *> labels = dialog->findChildren<QLabel *>();
        std::sort(labels.begin(), labels.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
        QList<std::pair<QString, QString>> out;
        // Holds the latest field label until a value arrives to pair with it. Labels reading Name,
        // Wren, Entity type, Item give (Name, Wren) and (Entity type, Item). Labels with other
        // object names, such as variableRow, are passed over.
        QString pending;
        for (QLabel *label : labels) {
            if (label->objectName() == QLatin1String("fieldLabel"))
                pending = label->text();
            else if (label->objectName() == QLatin1String("fieldValue"))
                out.append({pending, label->text()});
        }
        return out;
    }
};

void TestEntityDetail::init() {
    setUpWindowFixture();
    QVERIFY(showWindow());
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // Done once per test, before any doubleClick, which aims at real row positions on the screen.
    test::menuEntry(m_window->menuBar(), QStringLiteral("View>Entities"))->trigger();
}

void TestEntityDetail::cleanup() {
    // QtTest runs this after a failed test as well, so no handler is carried into the next one.
    m_prompts.shownDialogHandler = {};
    tearDownWindowFixture();
}

// The expected labels include their bold tags because the test reads the raw label text. The last
// column counts only the profile fields, without the four common ones shown first.
void TestEntityDetail::typedDialogsShowTheProfileWithDashes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("firstProfileLabel");
    QTest::addColumn<QString>("lastProfileLabel");
    QTest::addColumn<int>("profileFields");
    QTest::newRow("character") << "character" << "Character" << "<b>Character class:</b>" << "<b>Traits / voice:</b>" << 11;
    QTest::newRow("location") << "location" << "Location" << "<b>Location type:</b>" << "<b>Key features:</b>" << 7;
    QTest::newRow("item") << "item" << "Item" << "<b>Category:</b>" << "<b>Properties / abilities:</b>" << 6;
    QTest::newRow("organisation") << "organisation" << "Organisation" << "<b>Type:</b>" << "<b>Goals / agenda:</b>" << 8;
}

void TestEntityDetail::typedDialogsShowTheProfileWithDashes() {
    QFETCH(QString, kind);
    QFETCH(QString, typeText);
    QFETCH(QString, firstProfileLabel);
    QFETCH(QString, lastProfileLabel);
    QFETCH(int, profileFields);
    // Only a name and a keyword are given, so description and profile stay empty and each must
    // appear as a dash.
    const QString id = entities().createEntity(kind, manuscriptId(), QStringLiteral("Wren"), QStringLiteral("wren"));
    // No keywords at all: reachable only by writing the row.
    m_db->execute(QStringLiteral("UPDATE entities SET keywords = '[]' WHERE id = ?"), {id});
    // A variable is stored on purpose: the later check for no variable rows then shows that the
    // dialog leaves them out, not that there were none.
    entities().replaceEntityVariables(id, {{"mood", "calm"}});
    EntityDetailDialog *dialog = doubleClick(kind, QStringLiteral("Wren"));
    QVERIFY(dialog);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Wren"));
    const auto shown = fields(dialog);
    // Four common fields come first, so a character has 4 + 11 = 15 pairs and an item 4 + 6 = 10.
    QCOMPARE(shown.size(), 4 + profileFields);
    QCOMPARE(shown[0], std::make_pair(QString("<b>Name:</b>"), QString("Wren")));
    QCOMPARE(shown[1], std::make_pair(QString("<b>Entity type:</b>"), typeText));
    QCOMPARE(shown[2], std::make_pair(QString("<b>Keywords:</b>"), QString("\u2014")));
    QCOMPARE(shown[3], std::make_pair(QString("<b>Description / notes:</b>"), QString("\u2014")));
    QCOMPARE(shown[4].first, firstProfileLabel);
    QCOMPARE(shown.last().first, lastProfileLabel);
    // Index 4 is the first profile field, right after name, type, keywords and description.
    for (int i = 4; i < shown.size(); ++i)
        QCOMPARE(shown[i].second, QStringLiteral("\u2014"));
    // A typed dialog shows no variables; an image service gives the Images tab.
    QVERIFY(dialog->findChildren<QLabel *>(QStringLiteral("variableRow")).isEmpty());
    auto *tabs = dialog->findChild<QTabWidget *>(QStringLiteral("tabs"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(1), QStringLiteral("Images"));
}

// A concept has its own label wording, and it adds the two node fields and the variable rows that
// typed dialogs lack.
void TestEntityDetail::conceptsShowVariablesAndContinuity() {
    const QString chapter = m_window->services().structure->createChapter(QStringLiteral("One")).first();
    const QString scene = m_window->services().structure->createScene(chapter, QStringLiteral("Dawn")).first();
    m_window->services().structure->createScene(chapter, QStringLiteral("Dusk"));
    const QString id = entities().createEntity(QStringLiteral("concept"), manuscriptId(), QStringLiteral("Tide Magic"),
                                               QStringLiteral("tide, moon"), QStringLiteral("Pulls at water."));
    // Stored as mood, then Age, but expected on screen as Age, then mood, so display does not
    // follow the order given here. The empty mood value must become a dash.
    entities().replaceEntityVariables(id, {{"mood", ""}, {"Age", "old"}});
    entities().setIntroductionNode(id, QStringLiteral("scene"), scene);
    // A node that gained children since is shown by its id.
    entities().setExitNode(id, QStringLiteral("chapter"), chapter);
    EntityDetailDialog *dialog = doubleClick(QStringLiteral("concept"), QStringLiteral("Tide Magic"));
    QVERIFY(dialog);
    const auto shown = fields(dialog);
    QCOMPARE(shown[1], std::make_pair(QString("<b>Type:</b>"), QString("Concept")));
    QCOMPARE(shown[2], std::make_pair(QString("<b>Keywords:</b>"), QString("tide, moon")));
    QCOMPARE(shown[3], std::make_pair(QString("<b>Description / Notes:</b>"), QString("Pulls at water.")));
    QCOMPARE(shown[4], std::make_pair(QString("<b>  Introduction Node:</b>"), QString("One \u2013 Dawn")));
    // The exit node is a chapter that has scenes, so the raw id is expected here, where the
    // introduction scene gives a readable path.
    QCOMPARE(shown[5], std::make_pair(QString("<b>  Exit Node:</b>"), chapter));
    QList<QLabel *> rows = dialog->findChildren<QLabel *>(QStringLiteral("variableRow"));
    // Sorted by height for the same reason as in fields, so that the indexes below mean screen
    // order.
    std::sort(rows.begin(), rows.end(), [](QLabel *a, QLabel *b) { return a->y() < b->y(); });
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0]->text(), QStringLiteral("<span style='color:#555;'>%Age%</span> &nbsp; old"));
    QCOMPARE(rows[1]->text(), QStringLiteral("<span style='color:#555;'>%mood%</span> &nbsp; \u2014"));
    QCOMPARE(dialog->findChild<QTabWidget *>(QStringLiteral("tabs"))->count(), 2);
}

// Puts tags into a name, a description, a profile field and a variable, then checks the two ways
// of keeping them literal: plain-text labels for fields and escaping for variable rows.
void TestEntityDetail::storedMarkupIsShownAsText() {
    const QString id = entities().createCharacter(manuscriptId(), QStringLiteral("<b>Ada</b>"), QStringLiteral("ada"),
                                                  QStringLiteral("<img src=x><i>lead</i>"),
                                                  {{"pronouns", "<a href='x'>she</a>"}});
    const QString lore = entities().createEntity(QStringLiteral("concept"), manuscriptId(), QStringLiteral("Lore"),
                                                    QStringLiteral("lore"));
    entities().replaceEntityVariables(lore, {{"<b>k</b>", "<i>v</i> & more"}});
    EntityDetailDialog *dialog = doubleClick(QStringLiteral("character"), QStringLiteral("<b>Ada</b>"));
    QVERIFY(dialog);
    // The format has to be checked as well as the text, because text() returns the same string
    // whether the label renders the tags or not.
    for (QLabel *value : dialog->findChildren<QLabel *>(QStringLiteral("fieldValue")))
        QCOMPARE(value->textFormat(), Qt::PlainText);
    const auto shown = fields(dialog);
    QCOMPARE(shown[0].second, QStringLiteral("<b>Ada</b>"));
    QCOMPARE(shown[3].second, QStringLiteral("<img src=x><i>lead</i>"));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("<b>Ada</b>"));

    EntityDetailDialog *conceptDialog = doubleClick(QStringLiteral("concept"), QStringLiteral("Lore"));
    QVERIFY(conceptDialog);
    auto *row = conceptDialog->findChild<QLabel *>(QStringLiteral("variableRow"));
    // A variable row is rich text with its own span, so the stored parts must be escaped inside
    // it: < becomes &lt; and & becomes &amp;. The &nbsp; belongs to the row's layout.
    QCOMPARE(row->text(), QStringLiteral("<span style='color:#555;'>%&lt;b&gt;k&lt;/b&gt;%</span> &nbsp; "
                                         "&lt;i&gt;v&lt;/i&gt; &amp; more"));
}

void TestEntityDetail::eachDoubleClickOpensItsOwnDialogAndTokenRowsOpenNothing() {
    const QString id = entities().createItem(manuscriptId(), QStringLiteral("Lamp"), QStringLiteral("lamp"));
    EntityDetailDialog *first = doubleClick(QStringLiteral("item"), QStringLiteral("Lamp"));
    // The first dialog is still open here, so it must neither block this click nor be reused for
    // it.
    EntityDetailDialog *second = doubleClick(QStringLiteral("item"), QStringLiteral("Lamp"));
    QVERIFY(first && second && first != second);
    // A dialog keeps the record it opened with.
    entities().updateItem(id, QStringLiteral("Brass Lamp"), QStringLiteral("lamp"));
    QCOMPARE(first->windowTitle(), QStringLiteral("Lamp"));
    QVERIFY(!doubleClick(QStringLiteral("item"), QStringLiteral("Brass Lamp"), 0));
    // Closing only schedules the deletion, so the check retries while events run until the
    // QPointer turns null. The plain pointer must not be used after the close.
    QPointer<QDialog> gone(first);
    first->close();
    QTRY_VERIFY(!gone);
}

LARKSPAN_TEST_MAIN(TestEntityDetail)
#include "tst_entitydetail.moc"
