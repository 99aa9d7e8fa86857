/*
 * Builds small books in a test database, opens the style check and writing coach dialogs over them
 * and reads the result back from the child widgets. Widgets are found by object name and cards by
 * their "category" property, so those strings are part of what is tested. The dialogs are never
 * shown: constructing one already runs its analysis, and later steps are driven by clicking
 * buttons or changing the scope combo.
 */
#include "entities/bookfixture.h"
#include "gui/analysis/resultcardframe.h"
#include "gui/analysis/stylecheckdialog.h"
#include "gui/analysis/writingcoachdialog.h"
#include "services/analysis/reportservice.h"
#include "services/analysis/stylecheckservice.h"
#include "services/entities/entityservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace larkspan;

namespace {

// Escaping turns quotes into entities in the stored HTML, so the dialogue texts work only if the
// service decodes them again when it reads the prose.
QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

QString repeat(const QString &sentence, int times) {
    QStringList out;
    for (int i = 0; i < times; ++i)
        out.append(sentence);
    return out.join(QLatin1Char(' '));
}

// Cards discarded with deleteLater() stay children of the dialog until their deferred delete is
// handled. Flushing those events first keeps cards of an earlier run out of the count.
QList<QWidget *> cardsOf(QDialog &dialog) {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dialog.findChildren<QWidget *>(QStringLiteral("resultCard"));
}

// Gives null when no card has the category. Callers use the result at once, so the category must
// be spelled exactly as the card carries it.
QWidget *cardOf(QDialog &dialog, const QString &category) {
    for (QWidget *card : cardsOf(dialog))
        if (card->property("category").toString() == category)
            return card;
    return nullptr;
}

QStringList buttonsOf(QWidget *card) {
    QStringList texts;
    for (QPushButton *button : card->findChildren<QPushButton *>())
        texts.append(button->text());
    return texts;
}

} // namespace

// The style check and writing coach dialogs over a real book: what the
// status line says, which rows a card lists and which links it offers.
class TestStyleCheckDialog : public QObject {
    Q_OBJECT
private slots:
    void statusCountsErrorsAndWarnings_data();
    void statusCountsErrorsAndWarnings();
    void aWarningListsThreeRowsAndPointsToTheReport();
    void samplesAreCut_data();
    void samplesAreCut();
    void aFailingRunKeepsTheCards();
    void coachScopeAndLinks();
};

// A book with a leaf gives five cards, one per check, however few problems there are; rows appear
// only on warning and error cards. In the last row one passive sentence among eight is 12.5%,
// under the 15% limit, so its card stays ok.
void TestStyleCheckDialog::statusCountsErrorsAndWarnings_data() {
    QTest::addColumn<QStringList>("scenes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("rows");
    QTest::newRow("no leaf") << QStringList{} << "No content to analyse." << 0 << 0;
    QTest::newRow("five ok findings") << QStringList{"Mara walks home."} << "No issues found." << 5 << 0;
    QTest::newRow("one error") << QStringList{"The door was opened."} << "1 error found." << 5 << 1;
    // The errors are six sentences with three adverbs each (five would only warn) and 5 passive
    // sentences among 9 + 10 = 19, about 26% and so above 25%. The warnings are five attributions
    // that all use "said" and the run of three sentences opening with Elias.
    QTest::newRow("two of each")
        << QStringList{repeat("She quickly and quietly and softly left.", 6) + " Elias ran. Elias hid. Elias sat.",
                       repeat("\"Go,\" she said.", 5) + " " + repeat("The door was opened.", 5)}
        << "2 errors, 2 warnings found." << 5 << 7;
    // The passive finding is ok but has its leaf row: an ok card lists none.
    QTest::newRow("ok with rows") << QStringList{"The door was opened. " + repeat("Mara walks. Oren talks. Ilse sings.", 2) + " Mara sleeps."}
                                  << "No issues found." << 5 << 0;
}

void TestStyleCheckDialog::statusCountsErrorsAndWarnings() {
    QFETCH(QStringList, scenes);
    test::Book book(QStringLiteral("Harbour Lights"));
    // With no scenes not even a chapter is created, so the book has no leaf and the dialog shows
    // no cards.
    if (!scenes.isEmpty()) {
        const QString chapter = book.chapter("Arrival", 1);
        for (int i = 0; i < scenes.size(); ++i)
            book.scene(chapter, QStringLiteral("Scene %1").arg(i + 1), i + 1, para(scenes.at(i)));
    }
    StyleCheckService service(book.db);
    StyleCheckDialog dialog(service, book.id, QStringLiteral("Harbour Lights"));
    QTEST(dialog.findChild<QLabel *>(QStringLiteral("styleCheckStatus"))->text(), "status");
    // QTEST needs the same type as the data column, hence the cast from the list's size type to
    // int.
    QTEST(int(cardsOf(dialog).size()), "cards");
    QTEST(int(dialog.findChildren<QWidget *>(QStringLiteral("styleRow")).size()), "rows");
    // The button must be usable again after the run made on opening, also when there was nothing
    // to analyse.
    QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("styleCheckRerun"))->isEnabled());
    for (QWidget *card : cardsOf(dialog)) {
        const QString badge = card->findChild<QLabel *>(QStringLiteral("styleBadge"))->text();
        QVERIFY(badge == QLatin1String("OK") || badge == QLatin1String("Warning") || badge == QLatin1String("Error"));
    }
}

void TestStyleCheckDialog::aWarningListsThreeRowsAndPointsToTheReport() {
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    // Each scene has one passive sentence in four, so the book has 4 in 16, exactly 25%: still a
    // warning, since an error needs more. Four scenes also give four leaf rows, one more than a
    // card lists.
    for (int i = 0; i < 4; ++i)
        book.scene(chapter, QStringLiteral("Scene %1").arg(i + 1), i + 1,
                   para("The door was opened. Mara walks. Oren talks. Ilse sings."));
    StyleCheckService service(book.db);
    StyleCheckDialog dialog(service, book.id);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Style Check"));
    QWidget *passive = cardOf(dialog, "Passive Voice");
    QCOMPARE(passive->findChild<QLabel *>(QStringLiteral("styleBadge"))->text(), QStringLiteral("Warning"));
    QCOMPARE(passive->findChildren<QWidget *>(QStringLiteral("styleRow")).size(), 3);
    QCOMPARE(passive->findChildren<QPushButton *>(QStringLiteral("styleGoTo")).size(), 3);
    QCOMPARE(passive->findChild<QLabel *>(QStringLiteral("styleMore"))->text(),
             QStringLiteral("\u2026 and 1 more \u2014 see Style Analysis in Reports"));
    // findChild returns the first row. The four scenes tie at one passive sentence each, and tied
    // rows stay in reading order, so that row is Scene 1.
    QCOMPARE(passive->findChild<QLabel *>(QStringLiteral("styleRowText"))->text(),
             QStringLiteral("Arrival \u2013 Scene 1  (1) \u2014 e.g. \"The door was opened.\""));
}

// A text of up to max letters is shown whole; a longer one keeps the first `keep` letters plus the
// ellipsis. So 81 letters with a limit of 80 become 77 + 1 = 78.
void TestStyleCheckDialog::samplesAreCut_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("shown");
    QTest::newRow("80 of 80 shown whole") << 80 << 80 << 77 << 80;
    QTest::newRow("81 cut to 77 and the ellipsis") << 81 << 80 << 77 << 78;
    QTest::newRow("120 in the report shown whole") << 120 << 120 << 117 << 120;
    QTest::newRow("121 in the report cut") << 121 << 120 << 117 << 118;
}

void TestStyleCheckDialog::samplesAreCut() {
    QFETCH(int, length);
    QFETCH(int, max);
    QFETCH(int, keep);
    // Letters beyond the BMP count once each.
    const QString text = repeat(QString::fromUcs4(U"\U0001D400"), length).remove(QLatin1Char(' '));
    // The test letter takes two QChars, so 80 letters have a size() of 160. A cut that compared
    // QChars with max would shorten the rows meant to be shown whole.
    const QString cut = ResultCardFrame::cut(text, max, keep);
    QTEST(int(cut.toUcs4().size()), "shown");
    QCOMPARE(cut.endsWith(QChar(0x2026)), length > max);
}

void TestStyleCheckDialog::aFailingRunKeepsTheCards() {
    test::Book book;
    const QString chapter = book.chapter("Arrival", 1);
    book.scene(chapter, "Quay", 1, para("The door was opened."));
    StyleCheckService service(book.db);
    StyleCheckDialog dialog(service, book.id);
    QCOMPARE(cardsOf(dialog).size(), 5);
    // The first run has already filled the dialog. Closing the connection now makes only the rerun
    // fail, so the cards counted below are those of the first run.
    book.db.closeConnection();
    dialog.findChild<QPushButton *>(QStringLiteral("styleCheckRerun"))->click();
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("styleCheckStatus"))->text(),
             QStringLiteral("Error: No active database connection"));
    // cardsOf() flushes deferred deletes first, so five cards here also means that none was
    // waiting to be removed.
    QCOMPARE(cardsOf(dialog).size(), 5);
    // A failed run must release the button too, or the author could not try again.
    QVERIFY(dialog.findChild<QPushButton *>(QStringLiteral("styleCheckRerun"))->isEnabled());
}

void TestStyleCheckDialog::coachScopeAndLinks() {
    test::Book book(QStringLiteral("Tides"));
    for (int i = 1; i <= 3; ++i) {
        const QString chapter = book.chapter(QStringLiteral("Chapter %1").arg(i), i);
        book.scene(chapter, "Scene", 1, para("The cat sat on the mat with the hat."));
    }
    EntityService entities(book.db);
    SettingsService settings(book.db);
    QueryService query(book.db, book.id, &settings);
    ReportService report(book.db, book.id, entities);
    StyleCheckService style(book.db);
    // The callback below holds this counter by reference, so it is declared before the dialog and
    // outlives it.
    int styleOpened = 0;
    // Designated initialisers have to follow the order in which the members are declared. The
    // empty onOpenReports is what leaves the cards without a report button.
    WritingCoachDialog dialog({.sources = {.report = report,
                                           .query = query,
                                           .settings = settings,
                                           .db = book.db,
                                           .manuscriptId = book.id,
                                           .styleCheck = &style},
                               .manuscriptTitle = QStringLiteral("Tides"),
                               .onOpenReports = {},
                               .onOpenStyleCheck = [&styleOpened] { ++styleOpened; }});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Writing Coach \u2014 Tides"));
    auto *scope = dialog.findChild<QComboBox *>(QStringLiteral("coachScopeCombo"));
    QStringList entries;
    for (int i = 0; i < scope->count(); ++i)
        entries.append(scope->itemText(i));
    // Entry 0 is the whole manuscript, so each chapter's index equals its number and index 2 below
    // selects Chapter 2.
    QCOMPARE(entries, (QStringList{"All Chapters", "Chapter 1", "Chapter 2", "Chapter 3"}));
    QCOMPARE(cardsOf(dialog).size(), 13);
    // Without the report callback no card offers the report; the style card still offers the style check.
    for (QWidget *card : cardsOf(dialog)) {
        const QString category = card->property("category").toString();
        QCOMPARE(buttonsOf(card), category == QLatin1String("Style Check") ? QStringList{"Open Style Check"} : QStringList{});
    }
    // The text is copied, not the label kept: changing the scope may replace the cards, so they
    // are looked up again afterwards.
    const QString balance = cardOf(dialog, "Chapter Length Balance")->findChild<QLabel *>("coachDetail")->text();
    scope->setCurrentIndex(2);
    QCOMPARE(cardsOf(dialog).size(), 13);
    // A card of the whole manuscript reads the same in a chapter's scope.
    QCOMPARE(cardOf(dialog, "Chapter Length Balance")->findChild<QLabel *>("coachDetail")->text(), balance);
    // Unlike the balance card, this one follows the scope and speaks of the chapter.
    QCOMPARE(cardOf(dialog, "Word Target")->findChild<QLabel *>("coachHeadline")->text(),
             QStringLiteral("No word count target set for this chapter"));
    cardOf(dialog, "Style Check")->findChild<QPushButton *>()->click();
    QCOMPARE(styleOpened, 1);

    // The reverse case: a report callback, but no style service and no style callback. The title
    // is left out as well, which shortens the window title.
    WritingCoachDialog withReports({.sources = {.report = report, .query = query, .settings = settings, .db = book.db,
                                                .manuscriptId = book.id},
                                    .onOpenReports = [](const QString &) {}});
    QCOMPARE(withReports.windowTitle(), QStringLiteral("Writing Coach"));
    QStringList withoutButton;
    for (QWidget *card : cardsOf(withReports))
        if (buttonsOf(card).isEmpty())
            withoutButton.append(card->property("category").toString());
    // Seven of the thirteen cards stay without a button even with the report callback; the other
    // six link to a report. The list is compared in card order, so moving a card changes it.
    QCOMPARE(withoutButton, (QStringList{"Reference Integrity", "Word Target", "Style Check", "Chapter Length Balance",
                                         "Empty Content", "Manuscript Synopsis", "Node Descriptions"}));
}

// Widgets need a QApplication, so the guiless main used by the service tests would not do here.
QTEST_MAIN(TestStyleCheckDialog)
#include "tst_stylecheckdialog.moc"
