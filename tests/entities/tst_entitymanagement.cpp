/*
 * Drives the real main window through its menu, types into the widgets of the entity managers and
 * compares what the dialogs show with what the services return. A test opens a manuscript, seeds
 * data through the services where it needs some, opens a dialog with open(), and then moves the
 * keyboard focus, because leaving a field is what starts a save. Message boxes do not block: they
 * go to m_prompts, which records them and hands out scripted answers. Boxes caused by a focus
 * change arrive on a later event loop turn, so the tests wait for them with QTRY_COMPARE or
 * qWait(0).
 */
#include "entitywindow.h"
#include "gui/entities/charactermanagementdialog.h"
#include "gui/common/openmanuscript.h"
#include "gui/entities/entityimagestab.h"
#include "gui/entities/entitymanagementdialog.h"
#include "gui/entities/entitypanel.h"
#include "services/entities/entityservice.h"
#include "services/store/queryservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWheelEvent>
#include <QtTest>

using namespace larkspan;

// The five management dialogs, opened from the Entity menu of the running
// window: saving as the author types, the required-field guard, the service's
// refusals, the tables and the fields the store keeps even when a widget
// cannot show them.
class TestEntityManagement : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around each test function and each data row, so every row
    // starts with a freshly set up window and nothing carries over from the row before.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the slot of the same name ending in _data by name alone: the _data
    // slot fills the table, then the test runs once per row. Renaming one of the two without the
    // other breaks the pair.
    void withoutAManuscriptEveryManagerSaysSo_data();
    void withoutAManuscriptEveryManagerSaysSo();
    void typingNameThenKeywordsCreatesTheEntityOnce_data();
    void typingNameThenKeywordsCreatesTheEntityOnce();
    void blankedKeywordsAreRestoredAndWarnedAbout_data();
    void blankedKeywordsAreRestoredAndWarnedAbout();
    void renamingToAnotherNameInOtherCaseIsRefused_data();
    void renamingToAnotherNameInOtherCaseIsRefused();
    void removingTheFirstOfThreeSignaturesMovesTheRangesUp_data();
    void removingTheFirstOfThreeSignaturesMovesTheRangesUp();
    void aTickedGuardStaysQuietForTheDialog();
    void theGuardWatchesOnlyTheOtherFieldsOfAStartedForm();
    void storedValuesTheWidgetsCannotShowSurviveUnrelatedSaves();
    void anUnwritableVariableIsNamedOnce();
    void aFailedSaveOnLeavingAFieldIsToldOnTheNextTurn();
    void deletingAsksAndTheLastDeletionLeavesANewForm();
    void conceptsAreManagedModallyOnTheSimpleForm();
    void aRenameRewritesTokensAndTheOpenSceneShowsIt();
    void changedKeywordsCarryThePanelsTokensAlong_data();
    void changedKeywordsCarryThePanelsTokensAlong();
    void theImagesTabFollowsTheSelectedEntity();

private:
    // The result has to be checked with QVERIFY before use. The tests go on to read child widgets
    // from it, and QVERIFY leaves the test function when the pointer is null.
    EntityManagementDialog *open(const QString &menuPath) {
        return test::openShownDialog<EntityManagementDialog>(*m_window, m_prompts, menuPath);
    }
    EntityService &entities() { return *m_window->services().entities; }
    // Gives an empty string while no manuscript is open, so call it after
    // createManuscriptThroughMenu(), or the service calls would ask about no manuscript.
    QString manuscriptId() { return m_window->manuscript().id().value_or(QString()); }
    // The texts come in display order, so comparing the list checks the sorting and the labels
    // together.
    QStringList listTexts(EntityManagementDialog *dialog) {
        QStringList texts;
        auto *list = test::field<QListWidget>(dialog, "entityList");
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text();
        return texts;
    }
    // The required-field warnings shown so far.
    QList<ScriptedUserPrompts::Record> guardBoxes() {
        // Guard boxes are recorded with the kind "dialog", which other dialogs can share, so the
        // title picks them out. Refused saves have the kind "warning" and are counted apart
        // through asked().
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : asked(QStringLiteral("dialog")))
            if (record.title == QLatin1String("Missing required field"))
                out << record;
        return out;
    }
    // Filters the whole record of the current test, oldest first. Counts therefore grow as a test
    // goes on: a second warning is checked as size 2, with last() as the newest one.
    QList<ScriptedUserPrompts::Record> asked(const QString &kind) {
        QList<ScriptedUserPrompts::Record> out;
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind)
                out << record;
        return out;
    }
    // A chapter with two scenes; their ids.
    QStringList twoScenes() {
        // The result is used by position throughout: index 0 is the chapter, 1 is Dawn, 2 is Dusk.
        // Changing the order here would break the range, token and picker checks without a compile
        // error.
        const QString chapter = m_window->services().structure->createChapter(QStringLiteral("One")).first();
        const QString first = m_window->services().structure->createScene(chapter, QStringLiteral("Dawn")).first();
        const QString second = m_window->services().structure->createScene(chapter, QStringLiteral("Dusk")).first();
        // The nodes were made directly through the service, so the window has to be told before
        // its tree is used. The tree is expanded after that, so that clickNode() can reach scenes
        // below the chapter.
        m_window->manuscript().session()->announceStructureChanged(manuscriptId());
        m_window->tree()->expandAll();
        return {chapter, first, second};
    }
};

namespace {

// Menu path, kind, the dialog's own change signal, window title and error box title.
void kindsTable() {
    // Shared by the tests that hold for all five kinds. A test fetches just the columns it needs,
    // so a column can be added here without touching the others.
    QTest::addColumn<QString>("menuPath");
    QTest::addColumn<QString>("kind");
    // SIGNAL() yields a plain C string, kept as a QByteArray so that it fits in a table column.
    // QSignalSpy later takes it through constData(), which lets one test body watch a differently
    // named signal for each dialog.
    QTest::addColumn<QByteArray>("changedSignal");
    QTest::addColumn<QString>("errorTitle");
    QTest::newRow("characters") << "Entity>Manage Characters" << "character" << QByteArray(SIGNAL(charactersChanged()))
                                << "Characters";
    QTest::newRow("locations") << "Entity>Manage Locations" << "location" << QByteArray(SIGNAL(locationsChanged()))
                               << "Locations";
    QTest::newRow("organisations") << "Entity>Manage Organisations / Factions" << "organisation"
                                   << QByteArray(SIGNAL(organisationsChanged())) << "Organisations";
    QTest::newRow("items") << "Entity>Manage Items" << "item" << QByteArray(SIGNAL(itemsChanged())) << "Items";
    // Concepts break the pattern of the other rows: the signal has the general name
    // entitiesChanged, and the error title repeats the window title instead of being the bare
    // plural.
    QTest::newRow("concepts") << "Entity>Manage Concepts" << "concept" << QByteArray(SIGNAL(entitiesChanged()))
                              << "Manage Concepts";
}

} // namespace

void TestEntityManagement::init() {
    // The fixture has to exist before the window can be shown. If the window does not appear, the
    // QVERIFY fails init() and Qt Test skips the test function instead of running it against a
    // missing window.
    setUpWindowFixture();
    QVERIFY(showWindow());
}

void TestEntityManagement::cleanup() {
    // The handler is dropped before the teardown, so that a dialog still open at that point cannot
    // call into it while the window is being taken apart.
    m_prompts.shownDialogHandler = {};
    tearDownWindowFixture();
}

// The expected title is written out for each row because it cannot be derived from the menu text:
// the organisations entry reads "Organisations / Factions", its box says "Manage Organisations".
void TestEntityManagement::withoutAManuscriptEveryManagerSaysSo_data() {
    QTest::addColumn<QString>("menuPath");
    QTest::addColumn<QString>("title");
    QTest::newRow("characters") << "Entity>Manage Characters" << "Manage Characters";
    QTest::newRow("organisations") << "Entity>Manage Organisations / Factions" << "Manage Organisations";
    QTest::newRow("concepts") << "Entity>Manage Concepts" << "Manage Concepts";
}

void TestEntityManagement::withoutAManuscriptEveryManagerSaysSo() {
    QFETCH(QString, menuPath);
    QFETCH(QString, title);
    test::menuEntry(m_window->menuBar(), menuPath)->trigger();
    // Exactly one box may appear. This also catches a manager that shows the message and then
    // opens its dialog or a second box anyway.
    QCOMPARE(m_prompts.asked().size(), 1);
    QCOMPARE(m_prompts.asked().first().kind, QStringLiteral("information"));
    QCOMPARE(m_prompts.asked().first().title, title);
    QCOMPARE(m_prompts.asked().first().text, QStringLiteral("Please open a manuscript first."));
}

void TestEntityManagement::typingNameThenKeywordsCreatesTheEntityOnce_data() { kindsTable(); }

void TestEntityManagement::typingNameThenKeywordsCreatesTheEntityOnce() {
    QFETCH(QString, menuPath);
    QFETCH(QString, kind);
    QFETCH(QByteArray, changedSignal);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    EntityManagementDialog *dialog = open(menuPath);
    QVERIFY(dialog);
    QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
    // The concept dialog is the one modal manager; the other four must leave the main window
    // usable. Both properties are asked because either one can make a dialog modal.
    QCOMPARE(dialog->isModal() || dialog->windowModality() != Qt::NonModal, kind == QLatin1String("concept"));
    QSignalSpy changed(dialog, changedSignal.constData());
    auto *name = test::field<QLineEdit>(dialog, "nameEdit");
    auto *keywords = test::field<QLineEdit>(dialog, "keywordsEdit");
    // The name field must have the focus from the start, or the first moveFocusTo() below would
    // not count as leaving it.
    QCOMPARE(dialog->focusWidget(), name);

    test::typeInto(name, QStringLiteral("Old Mill"));
    test::moveFocusTo(keywords);
    // Only the name: nothing is stored yet.
    QCOMPARE(changed.count(), 0);
    QVERIFY(entities().listEntities(kind, manuscriptId()).isEmpty());
    test::typeInto(keywords, QStringLiteral("old mill, mill , Mill"));
    test::moveFocusTo(test::field<QTextEdit>(dialog, "descriptionEdit"));

    QCOMPARE(changed.count(), 1);
    const QList<EntityRecord> stored = entities().listEntities(kind, manuscriptId());
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().primaryName, QStringLiteral("Old Mill"));
    // The text "old mill, mill , Mill" is split at commas and trimmed to "old mill", "mill" and
    // "Mill". The last one equals the second apart from case and is dropped, so two keywords
    // remain and the first spelling wins.
    QCOMPARE(stored.first().keywords, (QStringList{"old mill", "mill"}));
    QCOMPARE(dialog->currentEntityId(), std::optional<QString>(stored.first().id));
    QCOMPARE(listTexts(dialog), QStringList{"Old Mill"});
    // The form was filled again from the store.
    QCOMPARE(keywords->text(), QStringLiteral("old mill, mill"));
    // Boxes are shown a turn late, so one pass through the event loop is needed before their
    // absence proves anything.
    QTest::qWait(0);
    QVERIFY(asked("warning").isEmpty());
    QVERIFY(guardBoxes().isEmpty());
    // The panel lists it at once.
    auto *tree = m_window->findChild<QTreeWidget *>(kind + QStringLiteral("Tree"));
    QVERIFY(tree);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Old Mill"));
}

void TestEntityManagement::blankedKeywordsAreRestoredAndWarnedAbout_data() { kindsTable(); }

void TestEntityManagement::blankedKeywordsAreRestoredAndWarnedAbout() {
    QFETCH(QString, menuPath);
    QFETCH(QString, kind);
    QFETCH(QByteArray, changedSignal);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    // The entity exists before the dialog opens, and the dialog starts on it. That is why the test
    // can edit the fields without choosing a row first.
    entities().createEntity(kind, manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada, countess"));
    EntityManagementDialog *dialog = open(menuPath);
    QVERIFY(dialog);
    QSignalSpy changed(dialog, changedSignal.constData());
    auto *keywords = test::field<QLineEdit>(dialog, "keywordsEdit");
    auto *description = test::field<QTextEdit>(dialog, "descriptionEdit");
    QMessageBox *box = nullptr;
    QString boxText;
    // The text is copied while the box is being shown, since the box need not outlive the handler.
    // Returning Accepted answers the box, so nothing waits for a click.
    m_prompts.dialogHandler = [&](QDialog &shown) {
        box = qobject_cast<QMessageBox *>(&shown);
        boxText = box ? box->text() : QString();
        return int(QDialog::Accepted);
    };
    test::typeInto(keywords, QString());
    test::moveFocusTo(description);
    // The last saved keywords are back at once; the box follows on the next turn.
    QCOMPARE(keywords->text(), QStringLiteral("ada, countess"));
    QCOMPARE(changed.count(), 0);
    // Restoring happens inside the focus change, showing the box does not. This check must stay
    // ahead of the QTRY_COMPARE, which runs the event loop and lets the box through.
    QVERIFY(guardBoxes().isEmpty());
    QTRY_COMPARE(guardBoxes().size(), 1);
    QCOMPARE(guardBoxes().first().title, QStringLiteral("Missing required field"));
    QCOMPARE(boxText, QStringLiteral("<b>Keywords</b> is required before other fields can be saved.<br><br>Please "
                                     "enter a value for Keywords."));
    // After the box the author is back in the field at fault with the restored text selected, so
    // typing replaces it at once.
    QCOMPARE(dialog->focusWidget(), keywords);
    QCOMPARE(keywords->selectedText(), QStringLiteral("ada, countess"));
    QCOMPARE(entities().listEntities(kind, manuscriptId()).first().keywords, (QStringList{"ada", "countess"}));
}

void TestEntityManagement::renamingToAnotherNameInOtherCaseIsRefused_data() { kindsTable(); }

void TestEntityManagement::renamingToAnotherNameInOtherCaseIsRefused() {
    QFETCH(QString, menuPath);
    QFETCH(QString, kind);
    QFETCH(QByteArray, changedSignal);
    QFETCH(QString, errorTitle);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    entities().createEntity(kind, manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    const QString bea = entities().createEntity(kind, manuscriptId(), QStringLiteral("Bea"), QStringLiteral("bea"));
    // A name of another kind never conflicts.
    entities().createEntity(kind == QLatin1String("item") ? QStringLiteral("concept") : QStringLiteral("item"),
                            manuscriptId(), QStringLiteral("Cleo"), QStringLiteral("cleo"));
    EntityManagementDialog *dialog = open(menuPath);
    QVERIFY(dialog);
    QSignalSpy changed(dialog, changedSignal.constData());
    // The list shows Ada in row 0 and Bea in row 1, so Bea is the one being edited. The next check
    // confirms it, because the test would prove nothing if Ada were renamed to her own name.
    test::field<QListWidget>(dialog, "entityList")->setCurrentRow(1);
    QCOMPARE(dialog->currentEntityId(), std::optional<QString>(bea));
    auto *name = test::field<QLineEdit>(dialog, "nameEdit");
    // "ADA" differs from the stored "Ada" in case alone. Names are unique within a kind and a
    // manuscript without regard to case, so this has to be refused.
    test::typeInto(name, QStringLiteral("ADA"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "keywordsEdit"));
    QTRY_COMPARE(asked("warning").size(), 1);
    QCOMPARE(asked("warning").first().title, errorTitle);
    QCOMPARE(asked("warning").first().text,
             QStringLiteral("Duplicate %1 name in manuscript: 'ADA'").arg(kind));
    // A refused save leaves no trace: no signal, no new list text and no change in the store.
    // Listeners of the signal may therefore take it to mean that something was written.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(listTexts(dialog), (QStringList{"Ada", "Bea"}));
    QCOMPARE(entities().getEntity(bea)->primaryName, QStringLiteral("Bea"));

    // Cleo of the other kind is no conflict.
    test::typeInto(name, QStringLiteral("cleo"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "keywordsEdit"));
    // The count is 1 and not 2 because the refused attempt above sent no signal.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(entities().getEntity(bea)->primaryName, QStringLiteral("cleo"));
    QCOMPARE(listTexts(dialog), (QStringList{"Ada", "cleo"}));
}

void TestEntityManagement::removingTheFirstOfThreeSignaturesMovesTheRangesUp_data() { kindsTable(); }

void TestEntityManagement::removingTheFirstOfThreeSignaturesMovesTheRangesUp() {
    QFETCH(QString, menuPath);
    QFETCH(QString, kind);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QStringList nodes = twoScenes();
    const QString id = entities().createEntity(kind, manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    EntityManagementDialog *dialog = open(menuPath);
    QVERIFY(dialog);
    auto *table = test::field<QTableWidget>(dialog, "signaturesTable");
    auto *start = test::field<QComboBox>(dialog, "signatureStartPicker");
    auto *end = test::field<QComboBox>(dialog, "signatureEndPicker");
    // The chapter itself is missing from the picker because it has scenes: the pickers list leaves
    // of the structure, with "(none)" at index 0.
    QCOMPARE(start->count(), 3); // (none), Dawn, Dusk
    // These are picker indexes, not node positions: 0 is (none), 1 is Dawn, 2 is Dusk. The three
    // rows run from Dawn to Dawn, from Dawn to Dusk, and from Dusk with an open end.
    const QList<std::pair<int, int>> ranges = {{1, 1}, {1, 2}, {2, 0}};
    for (int row = 0; row < 3; ++row) {
        QTest::mouseClick(test::field<QPushButton>(dialog, "addSignatureButton"), Qt::LeftButton);
        // The two pickers belong to the table's current row. A new row must become current by
        // itself, or the choices below would land on another signature.
        QCOMPARE(table->currentRow(), row);
        // arg() replaces just the %1 at the end, since no other percent sign is followed by a
        // digit. Row 1 becomes "%keyword 1% speaks 1", and that number identifies the signature
        // after the removal.
        table->item(row, 1)->setText(QStringLiteral("%keyword 1% speaks %1").arg(row));
        start->setCurrentIndex(ranges[row].first);
        end->setCurrentIndex(ranges[row].second);
    }
    QCOMPARE(entities().getEntitySignatures(id).size(), 3);
    // Making the first row current tells the remove button which row to take. After the loop the
    // current row was still the last one.
    table->setCurrentCell(0, 1);
    QTest::mouseClick(test::field<QPushButton>(dialog, "removeSignatureButton"), Qt::LeftButton);

    QCOMPARE(table->rowCount(), 2);
    // The ranges are kept beside the table, so they have to move up together with the rows. If
    // they stayed in place, row 0 would still report Dawn to Dawn, the range of the removed
    // signature.
    QCOMPARE(dialog->signatureRange(0), std::make_pair(std::optional<QString>(nodes[1]), std::optional<QString>(nodes[2])));
    QCOMPARE(dialog->signatureRange(1), std::make_pair(std::optional<QString>(nodes[2]), std::optional<QString>()));
    const QList<EntitySignature> stored = entities().getEntitySignatures(id);
    QCOMPARE(stored.size(), 2);
    QCOMPARE(stored[0].signature, QStringLiteral("%keyword 1% speaks 1"));
    QCOMPARE(stored[0].startNodeId, std::optional<QString>(nodes[1]));
    QCOMPARE(stored[0].endNodeId, std::optional<QString>(nodes[2]));
    QCOMPARE(stored[1].startNodeId, std::optional<QString>(nodes[2]));
    QCOMPARE(stored[1].startNodeType, std::optional<QString>(QStringLiteral("scene")));
    // "(none)" is stored as no value at all, not as an empty id, so an open end stays
    // distinguishable from a node.
    QCOMPARE(stored[1].endNodeId, std::nullopt);
    // Moving to a row shows its range in the pickers.
    table->setCurrentCell(1, 0);
    // Row 1 is now the former third signature, so the pickers must show Dusk at index 2 and (none)
    // at index 0.
    QCOMPARE(start->currentIndex(), 2);
    QCOMPARE(end->currentIndex(), 0);
}

void TestEntityManagement::aTickedGuardStaysQuietForTheDialog() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString id = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    // Ticks the box's check box, where it has one, before accepting. The guard reads that as a
    // wish not to be asked again in this dialog.
    m_prompts.dialogHandler = [](QDialog &shown) {
        if (auto *box = qobject_cast<QMessageBox *>(&shown); box && box->checkBox())
            box->checkBox()->setChecked(true);
        return int(QDialog::Accepted);
    };
    auto *name = test::field<QLineEdit>(dialog, "nameEdit");
    auto *pronouns = test::field<QLineEdit>(dialog, "pronouns");
    test::typeInto(name, QString());
    test::moveFocusTo(pronouns);
    QTRY_COMPARE(guardBoxes().size(), 1);
    QCOMPARE(name->text(), QStringLiteral("Ada"));
    // Same steps as before, with another outcome. Once silenced, the guard neither shows a box nor
    // puts the old name back, so the field stays empty, and the store still keeps "Ada" because a
    // blank name is not saved.
    test::typeInto(name, QString());
    test::moveFocusTo(pronouns);
    QTest::qWait(0);
    QCOMPARE(guardBoxes().size(), 1);
    QCOMPARE(name->text(), QString());
    QCOMPARE(entities().getCharacter(id)->primaryName, QStringLiteral("Ada"));
}

void TestEntityManagement::theGuardWatchesOnlyTheOtherFieldsOfAStartedForm() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    QString boxText;
    m_prompts.dialogHandler = [&boxText](QDialog &shown) {
        if (auto *box = qobject_cast<QMessageBox *>(&shown))
            boxText = box->text();
        return int(QDialog::Accepted);
    };
    auto *name = test::field<QLineEdit>(dialog, "nameEdit");
    auto *keywords = test::field<QLineEdit>(dialog, "keywordsEdit");
    auto *pronouns = test::field<QLineEdit>(dialog, "pronouns");
    // A fresh form says nothing.
    test::moveFocusTo(pronouns);
    // The name makes the form a started one. Moving between name and keywords is still quiet,
    // because these are the required fields themselves and the author must be able to fill them in
    // either order.
    test::typeInto(name, QStringLiteral("Ada"));
    test::moveFocusTo(keywords);
    test::moveFocusTo(name);
    QTest::qWait(0);
    QVERIFY(guardBoxes().isEmpty());
    // Started, it asks for what is missing and restores nothing.
    test::moveFocusTo(pronouns);
    QTRY_COMPARE(guardBoxes().size(), 1);
    QVERIFY(boxText.startsWith(QStringLiteral("<b>Keywords</b> is required")));
    // Nothing has been saved yet, so there is no earlier value to put back. This is the difference
    // from blanking the keywords of a stored entity.
    QCOMPARE(keywords->text(), QString());
    QCOMPARE(dialog->focusWidget(), keywords);
    QVERIFY(entities().listCharacters(manuscriptId()).isEmpty());

    // The wheel passes over a combo the author has not chosen.
    auto *role = test::field<QComboBox>(dialog, "storyRole");
    // The event is sent straight to the combo with an angle delta of -120, one notch down. A plain
    // QComboBox would usually step from -1 to its first entry, and a later save would then store a
    // value nobody chose.
    const QPointF at(role->width() / 2.0, role->height() / 2.0);
    QWheelEvent wheel(at, role->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(role, &wheel);
    QCOMPARE(role->currentIndex(), -1);
}

void TestEntityManagement::storedValuesTheWidgetsCannotShowSurviveUnrelatedSaves() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QStringList nodes = twoScenes();
    const QString id = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"), {},
                                                  {{"characterClass", "wizard"}, {"status", "active"}});
    // A chapter that has scenes is no longer a leaf the pickers list.
    entities().setIntroductionNode(id, QStringLiteral("chapter"), nodes[0]);
    // Unlike the introduction, the exit points to a scene the picker can show. It is never touched
    // below, so it must come through both saves unchanged.
    entities().setExitNode(id, QStringLiteral("scene"), nodes[2]);
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    // "wizard" is not among the combo's entries, so nothing is selected, and the introduction
    // falls back to "(none)". Neither display may be taken for a choice of the author.
    QCOMPARE(test::field<QComboBox>(dialog, "characterClass")->currentIndex(), -1);
    QCOMPARE(test::field<QComboBox>(dialog, "introductionPicker")->currentText(), QStringLiteral("(none)"));

    test::typeInto(test::field<QLineEdit>(dialog, "pronouns"), QStringLiteral("she/her"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "ageLifeStage"));
    // Saving the pronouns writes the whole profile. If the save simply read the widgets, "wizard"
    // would be lost to an empty combo and the chapter to "(none)", so untouched widgets have to
    // pass their stored values on.
    std::optional<EntityRecord> stored = entities().getCharacter(id);
    QCOMPARE(textPairValue(*stored->profile, "pronouns"), std::optional<QString>("she/her"));
    QCOMPARE(textPairValue(*stored->profile, "characterClass"), std::optional<QString>("wizard"));
    QCOMPARE(stored->introductionNodeId, std::optional<QString>(nodes[0]));
    QCOMPARE(stored->introductionNodeType, std::optional<QString>("chapter"));

    // Choosing in the widget writes the choice.
    test::field<QComboBox>(dialog, "characterClass")->setCurrentIndex(1);
    // Index 1 is Dawn, the first entry after "(none)". From here on the picker's own value counts
    // and replaces the chapter that was kept until now.
    test::field<QComboBox>(dialog, "introductionPicker")->setCurrentIndex(1);
    stored = entities().getCharacter(id);
    QCOMPARE(textPairValue(*stored->profile, "characterClass"), std::optional<QString>("person"));
    QCOMPARE(stored->introductionNodeId, std::optional<QString>(nodes[1]));
    QCOMPARE(stored->exitNodeId, std::optional<QString>(nodes[2]));
}

void TestEntityManagement::anUnwritableVariableIsNamedOnce() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString id = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("ada"));
    entities().replaceEntityVariables(id, {{"eyes", "grey"}});
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    QSignalSpy changed(dialog, SIGNAL(charactersChanged()));
    auto *table = test::field<QTableWidget>(dialog, "variablesTable");
    QTest::mouseClick(test::field<QPushButton>(dialog, "addTokenButton"), Qt::LeftButton);
    // Row 0 already holds "eyes", so the added rows are 1 and 2. Each setText() is an edit of its
    // own, so the table passes through half-filled states on the way.
    table->item(1, 0)->setText(QStringLiteral("Mood"));
    table->item(1, 1)->setText(QStringLiteral("calm"));
    QTest::mouseClick(test::field<QPushButton>(dialog, "addTokenButton"), Qt::LeftButton);
    // Keys are compared without regard to case, so "mood" collides with "Mood" in the row above
    // and the table cannot be written as it stands.
    table->item(2, 0)->setText(QStringLiteral("mood"));
    table->item(2, 1)->setText(QStringLiteral("tense"));
    // An ordinary field is edited while the table is still faulty. It shows that one bad row does
    // not hold up the rest of the form, and it makes another commit meet the same fault.
    test::typeInto(test::field<QLineEdit>(dialog, "pronouns"), QStringLiteral("she/her"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "ageLifeStage"));
    QTRY_COMPARE(asked("warning").size(), 1);
    QCOMPARE(asked("warning").first().title, QStringLiteral("Characters"));
    QVERIFY2(asked("warning").first().text.contains(QStringLiteral("the key 'mood' is used by another row")),
             qPrintable(asked("warning").first().text));
    QTest::qWait(0);
    // Told once, though every commit since met the same table.
    QCOMPARE(asked("warning").size(), 1);
    // Everything else was stored and announced; the variables stayed as they were.
    QVERIFY(changed.count() > 0);
    // The store holds the last table that could be written: "eyes" from the start and "Mood" from
    // before the clash. No part of the faulty row is stored.
    QCOMPARE(entities().getCharacter(id)->variables, (TextPairs{{"eyes", "grey"}, {"Mood", "calm"}}));
    QCOMPARE(textPairValue(*entities().getCharacter(id)->profile, "pronouns"), std::optional<QString>("she/her"));

    // Renaming the key removes the clash, and the waiting value "tense" is stored with it. This
    // edit alone is enough; no other field has to be left.
    table->item(2, 0)->setText(QStringLiteral("weather"));
    QCOMPARE(entities().getCharacter(id)->variables,
             (TextPairs{{"eyes", "grey"}, {"Mood", "calm"}, {"weather", "tense"}}));
    // A new problem is told again.
    table->item(2, 0)->setText(QString());
    QTRY_COMPARE(asked("warning").size(), 2);
    // The repeat check goes by the problem, not by a simple flag: a value without a key is a
    // different fault from a doubled key, so it is reported although the dialog has warned before.
    QVERIFY2(asked("warning").last().text.contains(QStringLiteral("the value 'tense' has no key")),
             qPrintable(asked("warning").last().text));
}

void TestEntityManagement::aFailedSaveOnLeavingAFieldIsToldOnTheNextTurn() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Items"));
    QVERIFY(dialog);
    test::typeInto(test::field<QLineEdit>(dialog, "nameEdit"), QStringLiteral("Lamp"));
    // The field is not blank, but splitting " , ," at the commas and trimming the parts leaves no
    // keyword at all. The save is tried and refused, which gives a warning.
    test::typeInto(test::field<QLineEdit>(dialog, "keywordsEdit"), QStringLiteral(" , ,"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "originMaker"));
    // Nothing modal runs inside the focus change itself.
    QVERIFY(asked("warning").isEmpty());
    QTRY_COMPARE(asked("warning").size(), 1);
    QCOMPARE(asked("warning").first().title, QStringLiteral("Items"));
    QCOMPARE(asked("warning").first().text, QStringLiteral("At least one keyword is required"));
    QVERIFY(entities().listItems(manuscriptId()).isEmpty());
}

void TestEntityManagement::deletingAsksAndTheLastDeletionLeavesANewForm() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString id = entities().createOrganisation(manuscriptId(), QStringLiteral("Guild"), QStringLiteral("guild"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Organisations / Factions"));
    QVERIFY(dialog);
    QSignalSpy changed(dialog, SIGNAL(organisationsChanged()));
    auto *remove = test::field<QPushButton>(dialog, "deleteButton");
    // With no answer queued the prompt returns its default, No, and the entity must survive. The
    // answer for the second click is queued before that click, because the question is asked while
    // the click is handled.
    QTest::mouseClick(remove, Qt::LeftButton); // unanswered: the default No
    QCOMPARE(asked("question").size(), 1);
    QCOMPARE(asked("question").first().title, QStringLiteral("Delete Organisation"));
    QCOMPARE(asked("question").first().text, QStringLiteral("Delete selected organisation?"));
    QVERIFY(entities().getEntity(id));
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    QTest::mouseClick(remove, Qt::LeftButton);
    QVERIFY(!entities().getEntity(id));
    QCOMPARE(changed.count(), 1);
    // With the last entity gone the dialog falls back to an empty form with the focus in the name
    // field, ready for a new entry instead of pointing at a deleted id.
    QCOMPARE(dialog->currentEntityId(), std::nullopt);
    QCOMPARE(dialog->focusWidget(), test::field<QLineEdit>(dialog, "nameEdit"));
    // A new form asks nothing.
    QTest::mouseClick(remove, Qt::LeftButton);
    // Still 2: one question for each of the two earlier clicks and none for this one, as a new
    // form has nothing to delete.
    QCOMPARE(asked("question").size(), 2);
}

void TestEntityManagement::conceptsAreManagedModallyOnTheSimpleForm() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Concepts"));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Manage Concepts"));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    // Concepts use the short form without tabs, so there is no images tab either and imagesTab()
    // returns null. Code that handles all managers has to check for that.
    QVERIFY(!dialog->findChild<QTabWidget *>(QStringLiteral("tabs")));
    QVERIFY(!dialog->imagesTab());
    auto *panel = m_window->findChild<QWidget *>(QStringLiteral("conceptSection"));
    QVERIFY(panel);
    // isHidden() reports whether the section itself was hidden, whatever its parents do, while
    // isVisible() would also be false under a hidden parent. The section stays hidden as long as
    // there are no concepts.
    QVERIFY2(panel->isHidden(), qPrintable(QString::number(panel->isVisible())));
    test::typeInto(test::field<QLineEdit>(dialog, "nameEdit"), QStringLiteral("Tide Magic"));
    test::typeInto(test::field<QLineEdit>(dialog, "keywordsEdit"), QStringLiteral("tide"));
    test::moveFocusTo(test::field<QTextEdit>(dialog, "descriptionEdit"));
    QCOMPARE(entities().listEntities(QStringLiteral("concept"), manuscriptId()).size(), 1);
    // The panel shows its section while the dialog is still open.
    QVERIFY(!panel->isHidden());
    m_prompts.queueAnswer(int(QMessageBox::Yes));
    QTest::mouseClick(test::field<QPushButton>(dialog, "deleteButton"), Qt::LeftButton);
    QCOMPARE(asked("question").last().title, QStringLiteral("Delete"));
    QCOMPARE(asked("question").last().text, QStringLiteral("Delete selected entry?"));
    // Deleting the last concept hides the section again, at once and without closing the dialog.
    QVERIFY(panel->isHidden());
}

void TestEntityManagement::aRenameRewritesTokensAndTheOpenSceneShowsIt() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QStringList nodes = twoScenes();
    const QString id = entities().createCharacter(manuscriptId(), QStringLiteral("Ada"), QStringLiteral("countess"));
    for (const QString &scene : {nodes[1], nodes[2]})
        m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"),
                      {QStringLiteral("<p>Then &lt;&lt;Ada:name&gt;&gt; spoke.</p>"), scene});
    // The scene is opened after its content was written to the database, so that the editor loads
    // the token. Dusk stays closed, which lets the test cover an open and a closed scene.
    clickNode(nodes[1]);
    QVERIFY(m_window->contentEdit()->toPlainText().contains(QStringLiteral("<<Ada:name>>")));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    test::typeInto(test::field<QLineEdit>(dialog, "nameEdit"), QStringLiteral("Adelaide"));
    test::moveFocusTo(test::field<QLineEdit>(dialog, "keywordsEdit"));
    QCOMPARE(entities().getCharacter(id)->primaryName, QStringLiteral("Adelaide"));
    // The stored HTML has the angle brackets escaped, while the editor's plain text shows them as
    // <<. That is why the same token is looked for in two spellings.
    for (const QString &scene : {nodes[1], nodes[2]})
        QVERIFY(m_window->services().query->getNodeDetails({NodeType::SCENE, scene})
                    .content.value_or(QString())
                    .contains(QStringLiteral("&lt;&lt;Adelaide:name&gt;&gt;")));
    // The scene in the editor was loaded again.
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(nodes[1]));
    // The editor must not keep the old text: it would show a name that no longer exists, and
    // saving it could bring the old token back.
    QVERIFY2(m_window->contentEdit()->toPlainText().contains(QStringLiteral("<<Adelaide:name>>")),
             qPrintable(m_window->contentEdit()->toPlainText()));
}

void TestEntityManagement::changedKeywordsCarryThePanelsTokensAlong_data() {
    // "before" and "after" are the stored HTML of both scenes; "told" is the text expected in the
    // dialog's label after the last save.
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("newKeywords");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("told");
    // The entity starts as "Mara" with the keywords "Mara, Quill": the panel
    // writes its tokens with the head "mara". The name is saved on leaving its
    // field, so the label tells of the keywords' save, the last one, in both
    // scenes.
    QTest::newRow("name and keywords") << "Mae" << "Mae, Thorne"
                                       << "<p>&lt;&lt;mara:keyword1&gt;&gt; saw <<mara:name>> and "
                                          "&lt;&lt; Mara :name&gt;&gt;; &lt;&lt;marabou:name&gt;&gt;.</p>"
                                       << "<p>&lt;&lt;mae:keyword1&gt;&gt; saw <<mae:name>> and "
                                          "&lt;&lt; Mae :name&gt;&gt;; &lt;&lt;marabou:name&gt;&gt;.</p>"
                                       << "4 merge tokens in the manuscript were updated.";
    // The name stays, so the token with the head "Mara" still fits and is left alone. The first
    // keyword changes from Mara to Thorne, so the head "mara" becomes "thorne" while the part
    // after the colon stays. One token in each of two scenes makes 2.
    QTest::newRow("keywords only") << "Mara" << "Thorne, Mara"
                                   << "<p>&lt;&lt;mara:keyword2&gt;&gt; by &lt;&lt;Mara:name&gt;&gt;.</p>"
                                   << "<p>&lt;&lt;thorne:keyword2&gt;&gt; by &lt;&lt;Mara:name&gt;&gt;.</p>"
                                   << "2 merge tokens in the manuscript were updated.";
    // The first keyword supplies the head, so replacing the second one leaves the prose as it was.
    QTest::newRow("first keyword kept") << "Mara" << "Mara, Thorne"
                                        << "<p>&lt;&lt;mara:keyword1&gt;&gt; here.</p>"
                                        << "<p>&lt;&lt;mara:keyword1&gt;&gt; here.</p>" << "";
}

void TestEntityManagement::changedKeywordsCarryThePanelsTokensAlong() {
    QFETCH(QString, newName);
    QFETCH(QString, newKeywords);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QString, told);
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QStringList nodes = twoScenes();
    const QString id =
        entities().createCharacter(manuscriptId(), QStringLiteral("Mara"), QStringLiteral("Mara, Quill"));
    // A second entity whose name begins with the same letters. Its token marabou:name must
    // survive, which shows that a head is matched as a whole and not as a prefix.
    entities().createItem(manuscriptId(), QStringLiteral("Marabou"), QStringLiteral("marabou"));
    for (const QString &scene : {nodes[1], nodes[2]})
        m_db->execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {before, scene});
    clickNode(nodes[1]);
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Characters"));
    QVERIFY(dialog);
    auto *label = test::field<QLabel>(dialog, "tokensUpdatedLabel");
    QVERIFY(label);
    QCOMPARE(label->text(), QString());
    test::typeInto(test::field<QLineEdit>(dialog, "nameEdit"), newName);
    test::typeInto(test::field<QLineEdit>(dialog, "keywordsEdit"), newKeywords);
    // Going back to the name field is what leaves the keywords field and starts their save. In the
    // first row three tokens change in each scene, six in all; the label's 4 covers the keywords'
    // save, so the name's save before it changed the other two.
    test::moveFocusTo(test::field<QLineEdit>(dialog, "nameEdit"));
    QCOMPARE(entities().getCharacter(id)->keywords, newKeywords.split(QStringLiteral(", ")));
    for (const QString &scene : {nodes[1], nodes[2]})
        QCOMPARE(m_window->services().query->getNodeDetails({NodeType::SCENE, scene}).content.value_or(QString()),
                 after);
    QCOMPARE(label->text(), told);
    // What the panel offers now is what the prose holds.
    if (!told.isEmpty()) {
        // Cuts the head out of the first token. In the first row "&lt;&lt;" starts at position 3
        // and is 8 characters long, so mid(11) begins with "mae:keyword1", and the section before
        // the first colon is "mae".
        const QString head = after.mid(after.indexOf(QStringLiteral("&lt;&lt;")) + 8).section(QLatin1Char(':'), 0, 0);
        QCOMPARE(EntityPanel::tokenPrefix(*entities().getCharacter(id)), head);
    }
}

void TestEntityManagement::theImagesTabFollowsTheSelectedEntity() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    const QString id = entities().createLocation(manuscriptId(), QStringLiteral("Quay"), QStringLiteral("quay"));
    EntityManagementDialog *dialog = open(QStringLiteral("Entity>Manage Locations"));
    QVERIFY(dialog);
    QVERIFY(dialog->imagesTab());
    QCOMPARE(dialog->imagesTab()->entityId(), std::optional<QString>(id));
    QCOMPARE(dialog->imagesTab()->state(), EntityImagesTab::State::NoImages);
    // A new form has no entity yet, so the tab must let go of Quay. NoEntity is a state of its
    // own, apart from NoImages, which stands for a stored entity without pictures.
    QTest::mouseClick(test::field<QPushButton>(dialog, "newButton"), Qt::LeftButton);
    QCOMPARE(dialog->imagesTab()->state(), EntityImagesTab::State::NoEntity);
    test::field<QListWidget>(dialog, "entityList")->setCurrentRow(0);
    QCOMPARE(dialog->imagesTab()->entityId(), std::optional<QString>(id));
    // Closing deletes the dialog.
    QPointer<QDialog> guard(dialog);
    QTest::mouseClick(test::field<QPushButton>(dialog, "closeButton"), Qt::LeftButton);
    // The dialog has WA_DeleteOnClose, and Qt carries out that deletion later from the event loop.
    // The QPointer turns null when it happens, so the check has to wait and must not touch the raw
    // pointer again.
    QTRY_VERIFY(!guard);
}

// The class has Q_OBJECT inside a .cpp file, so the generated moc code has to be included below
// the class definition. Without it the slots have no meta-object code and the test does not link.
LARKSPAN_TEST_MAIN(TestEntityManagement)
#include "tst_entitymanagement.moc"
