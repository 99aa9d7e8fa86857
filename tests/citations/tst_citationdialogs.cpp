/*
 * Drives the citation dialogs through the real window. A test opens a book, may put sources
 * straight into its bibliography, registers callbacks with handleDialogs, then picks a Citation
 * menu entry with choose. The callbacks run inside that choose call, fill the dialog and copy what
 * they saw into local variables, and the checks on those locals, the stored text and the
 * bibliography come afterwards. So the handler has to be set before choose, and the locals have to
 * outlive it. The window, the scene id and the prompt recorder come from the CitationBook fixture
 * and are shared by the helpers.
 */
#include "citationbook.h"
#include "gui/citations/csldatefield.h"
#include "gui/citations/insertcitationdialog.h"
#include "gui/citations/peoplefield.h"
#include "gui/citations/personrow.h"
#include "gui/citations/sourceentrydialog.h"
#include "gui/common/nodeselection.h"
#include "gui/editor/resizableimagetextedit.h"
#include <QTreeWidget>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using namespace larkspan;
using test::clickDialogButton;
using test::menuEntry;

// The source entry and insert citation dialogs, opened from the window's
// Citation menu and filled as an author fills them.
class TestCitationDialogs : public QObject, protected test::CitationBook {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the first test, so the processor is already registered when a
    // test asks for one of the csl: styles.
    void initTestCase() { registerCslProcessor(); }
    // Runs after every test function and, for data-driven tests, after every row, which is why
    // each test body opens its own book.
    void cleanup() { tearDownWindowFixture(); }

    void sourceDialogHasFiveTabsAndTheTypes();
    void peopleRowsAddRemoveAndSwitch();
    void datePartsRoundTrip_data();
    void datePartsRoundTrip();
    void addingMintsTheKey_data();
    void addingMintsTheKey();
    void addingWithoutTitleOrNameIsRefused();
    void editingKeepsMembersItDoesNotShow();

    void insertedTokens_data();
    void insertedTokens();
    void previewIsTheStylesRendering_data();
    void previewIsTheStylesRendering();
    void locatorThatWouldBreakTheTokenIsRefused_data();
    void locatorThatWouldBreakTheTokenIsRefused();
    void secondaryNeedsTheReadSource();
    void emptyBibliographyShowsTheNotice();
    void firstInsertedCitationBringsTheBibliographyChapter_data();
    void firstInsertedCitationBringsTheBibliographyChapter();

private:
    // Runs the dialog's handler for the insert dialog and for the source
    // dialog it opens, whichever the window shows.
    void handleDialogs(std::function<int(InsertCitationDialog &)> insert,
                       std::function<int(SourceEntryDialog &)> source = {}) {
        // The callbacks are copied into the handler because m_prompts keeps it after this function
        // has returned. The callers' lambdas capture their locals by reference, though, so the
        // handler may run only while the test that set it is still on the stack.
        m_prompts.dialogHandler = [insert, source](QDialog &dialog) {
            // The dialog is shown before a callback touches it, so that mouse clicks land on laid
            // out widgets and a later isVisible() tells whether the dialog has closed.
            dialog.show();
            // The test for a non-empty callback matters, since calling an empty std::function
            // throws. A test that passes {} for one kind of dialog falls through to the rejection
            // below.
            if (auto *d = qobject_cast<InsertCitationDialog *>(&dialog); d && insert)
                return insert(*d);
            if (auto *d = qobject_cast<SourceEntryDialog *>(&dialog); d && source)
                return source(*d);
            // A dialog for which the test gave no callback is answered as cancelled.
            return int(QDialog::Rejected);
        };
    }
    // Leaves exactly the rows whose key is in the list selected. The keys sit in Qt::UserRole, not
    // in the row text. A key with no row is passed over in silence, and the order of the keys has
    // no effect because the rows are walked in list order.
    static void selectKeys(InsertCitationDialog &dialog, const QStringList &keys) {
        QListWidget *list = dialog.sourceList();
        list->clearSelection();
        for (int i = 0; i < list->count(); ++i)
            if (keys.contains(list->item(i)->data(Qt::UserRole).toString()))
                list->item(i)->setSelected(true);
    }
    // Picks an entry by its data instead of its visible label. On failure QVERIFY2 does a bare
    // return, so this function has to return void, and it leaves only this helper: the test is
    // marked as failed but the calling callback carries on.
    static void chooseData(QComboBox *box, const QString &value) {
        const int index = box->findData(value);
        QVERIFY2(index >= 0, qPrintable(value));
        box->setCurrentIndex(index);
    }
    // Reads a source back from the bibliography and not from a dialog. An unknown key gives a null
    // JSON value.
    OrderedJson entry(const QString &key) {
        const auto found = m_window->services().bibliography->getEntry(m_id, key);
        return found ? found->csl : OrderedJson();
    }
};

void TestCitationDialogs::sourceDialogHasFiveTabsAndTheTypes() {
    openBook();
    QStringList tabs;
    int types = 0;
    QString first, last, title, accept;
    // The callback only collects values. QCOMPARE returns without a value when it fails, which a
    // lambda returning int does not allow, so the comparisons wait until choose is done.
    handleDialogs({}, [&](SourceEntryDialog &dialog) {
        for (int i = 0; i < dialog.tabs()->count(); ++i)
            tabs << dialog.tabs()->tabText(i);
        types = dialog.typeBox()->count();
        // Label and stored type are joined as "Book=book", so a single comparison covers what the
        // author sees and what is saved.
        first = dialog.typeBox()->itemText(0) + QLatin1Char('=') + dialog.typeBox()->itemData(0).toString();
        last = dialog.typeBox()->itemText(types - 1) + QLatin1Char('=') +
               dialog.typeBox()->itemData(types - 1).toString();
        title = dialog.windowTitle();
        accept = dialog.acceptButton()->text();
        return clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    choose(QStringLiteral("Citation>Add Citation Source>Manually\u2026"));
    QCOMPARE(tabs, (QStringList{"Basic", "People", "Publication", "Identifiers", "Content"}));
    QCOMPARE(types, 27);
    QCOMPARE(first, QStringLiteral("Book=book"));
    QCOMPARE(last, QStringLiteral("Map=map"));
    QCOMPARE(title, QStringLiteral("Add Source"));
    QCOMPARE(accept, QStringLiteral("Add"));
    // Cancel must leave no entry behind, not even an empty one.
    QVERIFY(m_window->services().bibliography->listEntries(m_id).isEmpty());
}

void TestCitationDialogs::peopleRowsAddRemoveAndSwitch() {
    openBook();
    handleDialogs({}, [&](SourceEntryDialog &dialog) {
        PeopleField *authors = dialog.authors();
        // A failed precondition is reported by rejecting the dialog. No source is then saved, and
        // the check for one entry below fails with 0 against 1.
        if (!authors->rows().isEmpty())
            return int(QDialog::Rejected);
        for (int i = 0; i < 3; ++i)
            QTest::mouseClick(authors->addButton(), Qt::LeftButton);
        if (authors->rows().size() != 3)
            return int(QDialog::Rejected);
        // The first: split parts. The second: a full name typed whole, then
        // split by clearing the box. The third is removed.
        authors->rows().at(0)->familyEdit()->setText(QStringLiteral("  Smith "));
        authors->rows().at(0)->givenEdit()->setText(QStringLiteral("Jane"));
        PersonRow *whole = authors->rows().at(1);
        // The first click switches the row to one field for the whole name. The second, after the
        // text is typed, splits it at the last gap: "Mary Ann  Evans" becomes given "Mary Ann" and
        // family "Evans", and neither part keeps a space from the double gap.
        whole->singleFieldBox()->click();
        whole->singleEdit()->setText(QStringLiteral("Mary Ann  Evans"));
        whole->singleFieldBox()->click();
        // Removing the last row leaves the positions of the two filled rows as they were, so the
        // authors are still saved as Smith, then Evans.
        QTest::mouseClick(authors->rows().at(2)->removeButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.editors()->addButton(), Qt::LeftButton);
        // This row stays in single field mode, so the name is saved as one "literal" and is not
        // split into "United" and "Nations".
        dialog.editors()->rows().at(0)->singleFieldBox()->click();
        dialog.editors()->rows().at(0)->singleEdit()->setText(QStringLiteral("United Nations"));
        return clickDialogButton(dialog, QStringLiteral("Add"));
    });
    choose(QStringLiteral("Citation>Add Citation Source>Manually\u2026"));
    const QList<BibliographyEntry> entries = m_window->services().bibliography->listEntries(m_id);
    QCOMPARE(entries.size(), 1);
    const OrderedJson &csl = entries.first().csl;
    // Comparing the dumped text also pins the order of the people and the order of the members
    // within each person.
    QCOMPARE(QString::fromStdString(csl["author"].dump()),
             QStringLiteral(R"([{"family":"Smith","given":"Jane"},{"family":"Evans","given":"Mary Ann"}])"));
    QCOMPARE(QString::fromStdString(csl["editor"].dump()), QStringLiteral(R"([{"literal":"United Nations"}])"));
    // A people field that was never touched must write no member at all, not an empty array.
    QVERIFY(!csl.contains("translator"));
    // Entries made by hand are marked as such, in contrast to the "zotero" entry used in the
    // editing test.
    QCOMPARE(entries.first().source, QStringLiteral("manual"));
}

// Each row stores a date, states what the dialog should show for it, may change the month or the
// day, and gives the JSON expected after saving.
void TestCitationDialogs::datePartsRoundTrip_data() {
    QTest::addColumn<QString>("storedIssued");
    QTest::addColumn<QString>("shownYear");
    QTest::addColumn<QString>("shownMonth");
    QTest::addColumn<QString>("shownDay");
    QTest::addColumn<QString>("monthChosen"); // empty: left as shown
    QTest::addColumn<QString>("dayTyped");    // "-": left as shown
    QTest::addColumn<QString>("savedIssued"); // empty: no member
    QTest::newRow("full date") << R"({"date-parts":[[2020,5,17]]})" << "2020" << "May" << "17" << "" << "-"
                               << R"({"date-parts":[[2020,5,17]]})";
    // A day has no meaning without a month, so choosing "(none)" takes the 17 away too and only
    // the year 2020 is saved.
    QTest::newRow("no month drops the day") << R"({"date-parts":[[2020,5,17]]})" << "2020" << "May" << "17"
                                            << "(none)" << "-" << R"({"date-parts":[[2020]]})";
    // Only the impossible day is lost. The year and month around it are saved as they were, and
    // the dialog still accepts the save.
    QTest::newRow("day 32 dropped") << R"({"date-parts":[[2020,5]]})" << "2020" << "May" << "" << "" << "32"
                                    << R"({"date-parts":[[2020,5]]})";
    // A second inner array makes the date a range. The dialog shows December 1999 only, and saving
    // writes just that, so the end in January 2001 is gone.
    QTest::newRow("range keeps its first date") << R"({"date-parts":[[1999,12],[2001,1]]})" << "1999" << "Dec" << ""
                                                << "" << "-" << R"({"date-parts":[[1999,12]]})";
    // Free text fits none of the three fields, so they show as blank, and saving blank fields
    // removes the whole member along with its raw text.
    QTest::newRow("raw text only") << R"({"raw":"spring 1990"})" << "" << "(none)" << "" << "" << "-" << "";
    // Year and month stored as strings are read like numbers and come back as the numbers 2020 and
    // 3.
    QTest::newRow("digits as text") << R"({"date-parts":[["2020","3"]]})" << "2020" << "Mar" << "" << "" << "-"
                                    << R"({"date-parts":[[2020,3]]})";
}

void TestCitationDialogs::datePartsRoundTrip() {
    QFETCH(QString, storedIssued);
    QFETCH(QString, shownYear);
    QFETCH(QString, shownMonth);
    QFETCH(QString, shownDay);
    QFETCH(QString, monthChosen);
    QFETCH(QString, dayTyped);
    QFETCH(QString, savedIssued);
    openBook();
    OrderedJson csl = {{"id", "k"}, {"type", "book"}, {"title", "Dates"}};
    csl["issued"] = OrderedJson::parse(storedIssued.toStdString());
    // Writing to the bibliography directly allows date shapes that the dialog itself does not
    // produce, such as ranges and raw text.
    m_window->services().bibliography->upsertEntry(m_id, QStringLiteral("k"), csl);
    clickNode(m_scene);
    QString year, month, day;
    handleDialogs(
        [&](InsertCitationDialog &dialog) {
            selectKeys(dialog, {QStringLiteral("k")});
            // The click opens the source dialog, and its callback runs to the end before this line
            // returns. Only then is the outer dialog cancelled.
            QTest::mouseClick(dialog.editButton(), Qt::LeftButton);
            return clickDialogButton(dialog, QStringLiteral("Cancel"));
        },
        [&](SourceEntryDialog &dialog) {
            // The three fields are read before anything is changed, so they show how the stored
            // date was loaded.
            year = dialog.issued()->yearEdit()->text();
            month = dialog.issued()->monthBox()->currentText();
            day = dialog.issued()->dayEdit()->text();
            if (!monthChosen.isEmpty())
                dialog.issued()->monthBox()->setCurrentText(monthChosen);
            // The marker is "-" because an empty string would itself be an input here, one that
            // clears the day.
            if (dayTyped != QStringLiteral("-"))
                dialog.issued()->dayEdit()->setText(dayTyped);
            return clickDialogButton(dialog, QStringLiteral("Save Changes"));
        });
    choose(QStringLiteral("Citation>Edit Citations\u2026"));
    QCOMPARE(year, shownYear);
    QCOMPARE(month, shownMonth);
    QCOMPARE(day, shownDay);
    const OrderedJson saved = entry(QStringLiteral("k"));
    // The expected text is parsed and dumped again, so both sides come from the same serializer
    // and spacing in the data row cannot cause a mismatch.
    if (savedIssued.isEmpty())
        QVERIFY2(!saved.contains("issued"), saved.dump().c_str());
    else
        QCOMPARE(QString::fromStdString(saved["issued"].dump()),
                 QString::fromStdString(OrderedJson::parse(savedIssued.toStdString()).dump()));
    // Cancelling the source manager inserts nothing.
    QVERIFY(!stored().contains(QStringLiteral("[[")));
}

// Keys are made from the family name and year, or from the title when those are blank, in lower
// case with spaces and punctuation left out. "O'Brien" and 2020 give "obrien2020". If the key is
// taken, a letter follows: "obrien2020a".
void TestCitationDialogs::addingMintsTheKey_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QStringList>("keys");
    QTest::newRow("title only") << "On Method: Part 2!" << "" << "" << QStringList{"onmethodpart2", "onmethodpart2a"};
    QTest::newRow("author and year") << "" << "O'Brien" << "2020" << QStringList{"obrien2020", "obrien2020a"};
}

void TestCitationDialogs::addingMintsTheKey() {
    QFETCH(QString, title);
    QFETCH(QString, family);
    QFETCH(QString, year);
    QFETCH(QStringList, keys);
    openBook();
    handleDialogs({}, [&](SourceEntryDialog &dialog) {
        dialog.lineField("title")->setText(title);
        dialog.issued()->yearEdit()->setText(year);
        // The title-only row adds no author row at all, so the key has nothing but the title to
        // come from.
        if (!family.isEmpty()) {
            QTest::mouseClick(dialog.authors()->addButton(), Qt::LeftButton);
            dialog.authors()->rows().at(0)->familyEdit()->setText(family);
        }
        return clickDialogButton(dialog, QStringLiteral("Add"));
    });
    // The same source twice gets a second key.
    choose(QStringLiteral("Citation>Add Citation Source>Manually\u2026"));
    // The handler is still in place, so the second dialog is filled with exactly the same values.
    choose(QStringLiteral("Citation>Add Citation Source>Manually\u2026"));
    QStringList stored;
    for (const BibliographyEntry &e : m_window->services().bibliography->listEntries(m_id)) {
        stored << e.citationKey;
        // The key is held twice, as the entry's own key and as the "id" inside its CSL data, and
        // the two have to agree.
        QCOMPARE(QString::fromStdString(e.csl["id"].get<std::string>()), e.citationKey);
    }
    QCOMPARE(stored, keys);
}

void TestCitationDialogs::addingWithoutTitleOrNameIsRefused() {
    openBook();
    bool stillOpen = false;
    handleDialogs({}, [&](SourceEntryDialog &dialog) {
        // A ticked box over a blank single field is no name.
        QTest::mouseClick(dialog.authors()->addButton(), Qt::LeftButton);
        dialog.authors()->rows().at(0)->singleFieldBox()->click();
        // A publisher is real content, but it cannot stand in for a title or a name.
        dialog.lineField("publisher")->setText(QStringLiteral("Penguin"));
        const int result = clickDialogButton(dialog, QStringLiteral("Add"));
        // Visibility has to be read inside the callback, while the refused dialog is still open.
        // Its return value then ends the dialog's run.
        stillOpen = dialog.isVisible();
        return result;
    });
    choose(QStringLiteral("Citation>Add Citation Source>Manually\u2026"));
    QVERIFY(stillOpen);
    // Exactly one warning is expected, so a missing one and a repeated one both fail.
    QCOMPARE(asked(QStringLiteral("warning"), QStringLiteral("Missing details")), 1);
    QVERIFY(m_window->services().bibliography->listEntries(m_id).isEmpty());
}

void TestCitationDialogs::editingKeepsMembersItDoesNotShow() {
    openBook();
    // The record mixes members the dialog edits, such as title and volume, with others it has to
    // carry through untouched, such as PMCID and the nested "custom" object. Its "id" differs on
    // purpose from the key it is stored under.
    OrderedJson csl = OrderedJson::parse(
        R"({"id":"ZX12","type":"article-journal","title":"Old","language":"de","PMCID":"PMC1","volume":14,
            "custom":{"a":[1,2]},"author":[{"family":"Smith","given":"J.","suffix":"Jr."}]})");
    // The last argument is the entry's origin. Editing by hand must not turn it into "manual".
    m_window->services().bibliography->upsertEntry(m_id, QStringLiteral("smith2020"), csl, QStringLiteral("zotero"));
    clickNode(m_scene);
    QString volumeShown;
    handleDialogs(
        [&](InsertCitationDialog &dialog) {
            selectKeys(dialog, {QStringLiteral("smith2020")});
            QTest::mouseClick(dialog.editButton(), Qt::LeftButton);
            return clickDialogButton(dialog, QStringLiteral("Cancel"));
        },
        [&](SourceEntryDialog &dialog) {
            volumeShown = dialog.lineField("volume")->text();
            dialog.lineField("title")->setText(QStringLiteral("  New Title "));
            return clickDialogButton(dialog, QStringLiteral("Save Changes"));
        });
    choose(QStringLiteral("Citation>Edit Citations\u2026"));
    QCOMPARE(volumeShown, QStringLiteral("14"));
    const auto saved = m_window->services().bibliography->getEntry(m_id, QStringLiteral("smith2020"));
    QVERIFY(saved);
    QCOMPARE(saved->source, QStringLiteral("zotero"));
    QCOMPARE(saved->csl["title"], OrderedJson("New Title"));
    QCOMPARE(saved->csl["language"], OrderedJson("de"));
    QCOMPARE(saved->csl["PMCID"], OrderedJson("PMC1"));
    QCOMPARE(saved->csl["custom"].dump(), std::string(R"({"a":[1,2]})"));
    // Volume goes in as the number 14 and comes back as the string "14", because it passes through
    // a text field.
    QCOMPARE(saved->csl["volume"], OrderedJson("14"));
    QCOMPARE(saved->csl["type"], OrderedJson("article-journal"));
    // Saving replaces the old id "ZX12" with the key the entry is stored under.
    QCOMPARE(saved->csl["id"], OrderedJson("smith2020"));
    // Names keep their two parts only.
    QCOMPARE(saved->csl["author"].dump(), std::string(R"([{"family":"Smith","given":"J."}])"));
}

// A token is the kind, a colon, the keys joined by semicolons, and then optional parts set off by
// bars. For the secondary kind the first of those parts is the source that was read, so the
// locator moves to the second.
void TestCitationDialogs::insertedTokens_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("readIn");
    QTest::addColumn<QString>("locator");
    QTest::addColumn<QString>("nameFormat");
    QTest::addColumn<QString>("token");
    // The locator is trimmed, so " 42 " is written as "42".
    QTest::newRow("parenthetical, locator") << "cite" << QStringList{"smith2020"} << "" << " 42 " << ""
                                            << "[[cite:smith2020|42]]";
    QTest::newRow("parenthetical") << "cite" << QStringList{"smith2020"} << "" << "" << "" << "[[cite:smith2020]]";
    QTest::newRow("narrative") << "cite-in" << QStringList{"b"} << "" << "p. 9" << "" << "[[cite-in:b|p. 9]]";
    // "multi" exists only as a choice in the dialog. The token is an ordinary cite with two keys,
    // and "p. 3" does not appear in it.
    QTest::newRow("several sources, locator ignored")
        << "multi" << QStringList{"a", "b"} << "" << "p. 3" << "" << "[[cite:a;b]]";
    QTest::newRow("secondary") << "cite-sec" << QStringList{"a"} << "b" << "p. 4" << "" << "[[cite-sec:a|b|p. 4]]";
    QTest::newRow("author only, initials") << "cite-name" << QStringList{"k"} << "" << "" << "initials"
                                           << "[[cite-name:k|initials]]";
    // "last" is the default name format and is left out of the token, whereas "initials" has to be
    // spelled out.
    QTest::newRow("author only, last") << "cite-name" << QStringList{"k"} << "" << "" << "last" << "[[cite-name:k]]";
}

void TestCitationDialogs::insertedTokens() {
    QFETCH(QString, kind);
    QFETCH(QStringList, keys);
    QFETCH(QString, readIn);
    QFETCH(QString, locator);
    QFETCH(QString, nameFormat);
    QFETCH(QString, token);
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    addSource(QStringLiteral("k"), {QStringLiteral("King")}, 2003, QStringLiteral("Kappa"));
    addSource(QStringLiteral("smith2020"), {QStringLiteral("Smith")}, 2020, QStringLiteral("On Method"));
    clickNode(m_scene);
    QTextCursor cursor = m_window->contentEdit()->textCursor();
    // The token goes in at the cursor. With the cursor at the end it directly follows "Text.",
    // which the final check relies on.
    cursor.movePosition(QTextCursor::End);
    m_window->contentEdit()->setTextCursor(cursor);
    handleDialogs([&](InsertCitationDialog &dialog) {
        // The kind comes first because it decides which of the other fields are on offer, as the
        // test for the locator field below shows.
        chooseData(dialog.kindBox(), kind);
        if (!nameFormat.isEmpty())
            chooseData(dialog.nameFormatBox(), nameFormat);
        selectKeys(dialog, keys);
        if (!readIn.isEmpty())
            chooseData(dialog.readInBox(), readIn);
        // isVisibleTo asks whether the field is hidden within the dialog. An author could not type
        // into a hidden field, so the test does not either.
        if (dialog.locatorEdit()->isVisibleTo(&dialog))
            dialog.locatorEdit()->setText(locator);
        return clickDialogButton(dialog, QStringLiteral("Insert"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QVERIFY2(stored().contains(QStringLiteral("Text.") + token), qPrintable(stored()));
}

// The locator is a bare 42 in both rows. APA puts "p." in front of it and Chicago does not, so the
// rows show that the book's style reaches the preview.
void TestCitationDialogs::previewIsTheStylesRendering_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("preview");
    QTest::newRow("APA") << "csl:apa" << "Preview:  (Smith, 2020, p. 42)";
    QTest::newRow("Chicago author-date") << "csl:chicago-author-date" << "Preview:  (Smith 2020, 42)";
}

void TestCitationDialogs::previewIsTheStylesRendering() {
    QFETCH(QString, style);
    QFETCH(QString, preview);
    openBook(QStringLiteral("<p>Text.</p>"), style);
    addSource(QStringLiteral("smith2020"), {QStringLiteral("Smith")}, 2020, QStringLiteral("On Method"));
    clickNode(m_scene);
    QString shown, rowText, expected;
    handleDialogs([&](InsertCitationDialog &dialog) {
        selectKeys(dialog, {QStringLiteral("smith2020")});
        dialog.locatorEdit()->setText(QStringLiteral("42"));
        // Read straight after the locator is set, with no event loop turn between, so the label
        // has to update at once.
        shown = dialog.previewLabel()->text();
        rowText = dialog.sourceList()->item(0)->text();
        // Builds by hand the citation that the dialog's fields describe, to get the renderer's own
        // answer for it.
        ParsedCitation parsed;
        parsed.kind = QStringLiteral("cite");
        parsed.keys = {QStringLiteral("smith2020")};
        parsed.locator = QStringLiteral("42");
        expected = QStringLiteral("Preview:  ") +
                   renderCitationText(parsed, m_window->services().bibliography->entriesByKey(m_id), style)
                       .value_or(QString());
        return clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    // The first comparison ties the preview to the renderer. The second pins the wording, so a
    // change that moved both together would still be noticed.
    QCOMPARE(shown, expected);
    QCOMPARE(shown, preview);
    QVERIFY2(rowText.startsWith(QStringLiteral("Smith, John. 2020")), qPrintable(rowText));
    QVERIFY(!stored().contains(QStringLiteral("[[")));
}

void TestCitationDialogs::locatorThatWouldBreakTheTokenIsRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("locator");
    // In a token this text would close the citation after "p. 4" and start a second one for
    // "other", which is a source the test really adds.
    QTest::newRow("closing brackets") << "cite" << "p. 4]] [[cite:other";
    // The bar separates the parts of a token, so "4|etal" would be read as a locator followed by
    // an option.
    QTest::newRow("a bar") << "cite-in" << "4|etal";
    // One bracket is enough: placed before the closing pair it would give three in a row.
    QTest::newRow("secondary, one bracket") << "cite-sec" << "p. 4]";
}

void TestCitationDialogs::locatorThatWouldBreakTheTokenIsRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, locator);
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("other"), {QStringLiteral("Other")}, 2002, QStringLiteral("Beta"));
    clickNode(m_scene);
    // Both flags start at the value that fails the check, so a callback that never runs cannot
    // pass the test.
    bool insertEnabled = true;
    bool enabledAfterFix = false;
    QString preview;
    std::optional<QString> token;
    handleDialogs([&](InsertCitationDialog &dialog) {
        chooseData(dialog.kindBox(), kind);
        selectKeys(dialog, {QStringLiteral("a")});
        if (kind == QStringLiteral("cite-sec"))
            chooseData(dialog.readInBox(), QStringLiteral("other"));
        dialog.locatorEdit()->setText(locator);
        // The button, the preview and the token are all read while the bad locator is still in the
        // field.
        insertEnabled = dialog.insertButton()->isEnabled();
        preview = dialog.previewLabel()->text();
        token = dialog.citationToken();
        // Insert is refused, and so is a double-click on the row.
        clickDialogButton(dialog, QStringLiteral("Insert"));
        // The dialog must recover: a valid locator enables Insert again without reopening
        // anything.
        dialog.locatorEdit()->setText(QStringLiteral("p. 4"));
        enabledAfterFix = dialog.insertButton()->isEnabled();
        // If the refused click did accept the dialog, that result is passed on, so the token would
        // reach the scene and the comparison of the stored text would fail.
        return dialog.result() == QDialog::Accepted ? int(QDialog::Accepted)
                                                    : clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QVERIFY(!insertEnabled);
    // No token is an empty optional, which differs from an optional holding empty text.
    QVERIFY(!token);
    QVERIFY2(preview.contains(QStringLiteral("cannot hold")), qPrintable(preview));
    QVERIFY(enabledAfterFix);
    QCOMPARE(stored(), QStringLiteral("<p>Text.</p>"));
}

void TestCitationDialogs::secondaryNeedsTheReadSource() {
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    addSource(QStringLiteral("b"), {QStringLiteral("Brown")}, 2002, QStringLiteral("Beta"));
    clickNode(m_scene);
    bool before = true, after = false;
    QString label, preview;
    handleDialogs([&](InsertCitationDialog &dialog) {
        chooseData(dialog.kindBox(), QStringLiteral("cite-sec"));
        selectKeys(dialog, {QStringLiteral("a")});
        // Taken with the original chosen but not the source it was read in. Half a secondary
        // citation must not be insertable.
        before = dialog.insertButton()->isEnabled();
        label = dialog.listLabel()->text();
        chooseData(dialog.readInBox(), QStringLiteral("b"));
        after = dialog.insertButton()->isEnabled();
        preview = dialog.previewLabel()->text();
        return clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QVERIFY(!before);
    QVERIFY(after);
    QCOMPARE(label, QStringLiteral("Original source (the work being cited):"));
    QVERIFY2(preview.contains(QStringLiteral("Adams")) && preview.contains(QStringLiteral("Brown")), qPrintable(preview));
}

void TestCitationDialogs::emptyBibliographyShowsTheNotice() {
    openBook(QStringLiteral("<p>Text.</p>"));
    clickNode(m_scene);
    QString notice;
    Qt::ItemFlags flags;
    bool insertEnabled = true;
    handleDialogs([&](InsertCitationDialog &dialog) {
        notice = dialog.sourceList()->item(0)->text();
        // The notice is an ordinary list row with every flag cleared, so it can be neither
        // selected nor taken for a source.
        flags = dialog.sourceList()->item(0)->flags();
        insertEnabled = dialog.insertButton()->isEnabled();
        return clickDialogButton(dialog, QStringLiteral("Cancel"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QCOMPARE(notice, QStringLiteral("No sources yet \u2014 import from Zotero or add manually."));
    QCOMPARE(flags, Qt::NoItemFlags);
    QVERIFY(!insertEnabled);
}

void TestCitationDialogs::firstInsertedCitationBringsTheBibliographyChapter_data() {
    QTest::addColumn<bool>("resolvedView");
    QTest::newRow("markup view") << false;
    QTest::newRow("resolved view") << true;
}

void TestCitationDialogs::firstInsertedCitationBringsTheBibliographyChapter() {
    QFETCH(bool, resolvedView);
    openBook(QStringLiteral("<p>Text.</p>"));
    addSource(QStringLiteral("a"), {QStringLiteral("Adams")}, 2001, QStringLiteral("Alpha"));
    showTextAndImages(resolvedView);
    clickNode(m_scene);
    // Looks through the top rows and their direct children, and searches afresh on each call, so
    // the same lambda serves before and after the insertion.
    const auto bibliographyChapter = [this]() -> bool {
        for (int i = 0; i < test::topRowCount(*m_window->tree()); ++i) {
            const QModelIndex top = m_window->tree()->model()->index(i, 0);
            for (int j = 0; j < test::childCount(top); ++j)
                if (test::rowText(test::childRow(top, j)) == QStringLiteral("Bibliography"))
                    return true;
            if (test::rowText(top) == QStringLiteral("Bibliography"))
                return true;
        }
        return false;
    };
    // Without this check a chapter that was there from the start would make the test pass.
    QVERIFY(!bibliographyChapter());
    handleDialogs([&](InsertCitationDialog &dialog) {
        // The kind is left at the dialog's own default, which the stored token shows to be the
        // plain cite.
        selectKeys(dialog, {QStringLiteral("a")});
        return clickDialogButton(dialog, QStringLiteral("Insert"));
    });
    choose(QStringLiteral("Citation>Insert Citation\u2026"));
    QVERIFY2(stored().contains(QStringLiteral("[[cite:a]]")), qPrintable(stored()));
    // At once, not on a later turn; the scene stays the open node.
    QVERIFY(bibliographyChapter());
    QCOMPARE(m_window->selection().nodeId(), std::optional<QString>(m_scene));
    // The scene's row is looked up after the insertion, so the comparison holds even if the new
    // chapter has shifted rows in the tree.
    QCOMPARE(m_window->tree()->currentIndex(), test::outlineRow(*m_window->tree(), m_scene));
}

// Creates the QApplication that widgets need and runs the tests. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestCitationDialogs)
#include "tst_citationdialogs.moc"
