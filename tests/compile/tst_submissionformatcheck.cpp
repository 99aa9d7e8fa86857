/*
 * Tests the list of findings that SubmissionFormatCheck::check returns for a manuscript and a
 * compile preset. Every test gets its own home, database and services from init(), with a book
 * that already has an author. The built-in submission preset plus a title page is the baseline
 * that yields no findings, and the other tests take away or change something and compare the
 * resulting sentences. In the table-driven rules, one preset key is replaced per row and
 * formatFindings() removes the findings about the book itself, so that only the preset's effect is
 * compared.
 */
#include "database/dbhandler.h"
#include "services/compile/compilepresetservice.h"
#include "services/compile/submissionformatcheck.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QtTest>

using namespace larkspan;

class TestSubmissionFormatCheck : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void builtinPresetOnACompleteBookFindsNothing();
    void missingTitlePageAndAuthorComeFirstInOrder();
    void authorComesFromTheSettingThenTheOldColumn_data();
    void authorComesFromTheSettingThenTheOldColumn();
    void presetWithoutDocxKeys();
    void rules_data();
    void rules();

private:
    OrderedJson submissionSettings() const;
    void addTitlePage();
    QStringList formatFindings(const QStringList &all) const;

    // Declared in order of dependence, so that default destruction, which runs backwards, would
    // also end the services before the database they were given.
    std::unique_ptr<test::TestHome> home;
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<ManuscriptService> manuscripts;
    std::unique_ptr<SettingsService> settings;
    QString ms;
};

void TestSubmissionFormatCheck::init() {
    home = std::make_unique<test::TestHome>();
    db = std::make_unique<DBHandler>();
    manuscripts = std::make_unique<ManuscriptService>(*db, db->defaultProjectDir);
    // The author given here satisfies the author rule until a test overwrites it.
    ms = manuscripts->createManuscript("Book", "Ann Author");
    settings = std::make_unique<SettingsService>(*db);
}

void TestSubmissionFormatCheck::cleanup() {
    settings.reset();
    manuscripts.reset();
    db.reset();
    home.reset();
}

// Looks the preset up by its exact name. If none matches, the caller gets an empty object and no
// error at this point.
OrderedJson TestSubmissionFormatCheck::submissionSettings() const {
    for (const CompilePresetService::Seed &seed : CompilePresetService::publisherPresets())
        if (seed.name == "Standard Manuscript Submission (DOCX)")
            return seed.settings;
    return OrderedJson::object();
}

// The id is fixed, so this is meant to be called once per test.
void TestSubmissionFormatCheck::addTitlePage() {
    db->execute("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type) "
                "VALUES ('t1', ?, 'Title Page', 0, 'front', 'title')",
                {ms});
}

// The findings past the title-page and author rules.
QStringList TestSubmissionFormatCheck::formatFindings(const QStringList &all) const {
    // Filters by the opening words of the two findings, so a change to their wording has to be
    // made here as well.
    QStringList out;
    for (const QString &finding : all)
        if (!finding.startsWith("No title page") && !finding.startsWith("Author name"))
            out << finding;
    return out;
}

void TestSubmissionFormatCheck::builtinPresetOnACompleteBookFindsNothing() {
    addTitlePage();
    QCOMPARE(SubmissionFormatCheck::check(*db, *settings, ms, submissionSettings()), QStringList());
}

void TestSubmissionFormatCheck::missingTitlePageAndAuthorComeFirstInOrder() {
    // Two spaces must count as no author. No title page is added either, so both findings are due,
    // and comparing the whole list fixes their order.
    settings->setManuscript("author", "  ");
    QCOMPARE(SubmissionFormatCheck::check(*db, *settings, ms, submissionSettings()),
             QStringList({"No title page found. A submission usually opens with a title page (title, author name, "
                          "contact details, and approximate word count).",
                          "Author name is not set on the manuscript. Editors expect an author and contact details on "
                          "the title page."}));
}

void TestSubmissionFormatCheck::authorComesFromTheSettingThenTheOldColumn_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("warned");
    QTest::newRow("setting only (new books)") << "Ann" << "" << false;
    QTest::newRow("old column only") << "" << "Old Ann" << false;
    QTest::newRow("neither") << "" << "" << true;
    QTest::newRow("blank setting, blank column") << " " << "  " << true;
}

void TestSubmissionFormatCheck::authorComesFromTheSettingThenTheOldColumn() {
    QFETCH(QString, setting);
    QFETCH(QString, column);
    QFETCH(bool, warned);
    addTitlePage();
    // Written even when empty, so that the author from init() cannot answer for the row.
    settings->setManuscript("author", setting.toStdString());
    // An empty column value is stored as NULL, while the two blanks of the last row are stored as
    // they are, so both forms of a missing author are covered.
    db->execute("UPDATE manuscript SET author = ? WHERE id = ?", {column.isEmpty() ? QVariant() : column, ms});
    const QStringList findings = SubmissionFormatCheck::check(*db, *settings, ms, submissionSettings());
    // The first comparison wants the author finding to be the only one when a warning is due. The
    // second catches an unrelated finding in a row that expects none, which the first would let
    // pass.
    QCOMPARE(findings.size() == 1 && findings.first().startsWith("Author name is not set"), warned);
    QCOMPARE(findings.isEmpty(), !warned);
}

// Missing spacing and font are each reported, in that order, but a missing font size gives no
// finding.
void TestSubmissionFormatCheck::presetWithoutDocxKeys() {
    addTitlePage();
    OrderedJson preset = OrderedJson::object();
    preset["submission_check"] = true;
    QCOMPARE(SubmissionFormatCheck::check(*db, *settings, ms, preset),
             QStringList({"Text is not double-spaced. Most submissions require double (2.0) line spacing.",
                          "No submission font is set. Times New Roman or Courier at 12pt are the usual choices."}));
}

void TestSubmissionFormatCheck::rules_data() {
    QTest::addColumn<QString>("key");
    // Holds JSON source text, so one string column can carry a number such as 1.5 as well as a
    // quoted string.
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("finding");
    const QString spacing = "Text is not double-spaced. Most submissions require double (2.0) line spacing.";
    QTest::newRow("spacing 1.5") << "docx_line_spacing" << "1.5" << spacing;
    QTest::newRow("spacing 2.0") << "docx_line_spacing" << "2.0" << "";
    // Spacing is a minimum: 2.5 passes like 2.0, and the text "2" is read as a number. Text that
    // is no number is treated as not double-spaced.
    QTest::newRow("spacing 2.5") << "docx_line_spacing" << "2.5" << "";
    QTest::newRow("spacing text 2") << "docx_line_spacing" << "\"2\"" << "";
    QTest::newRow("spacing junk") << "docx_line_spacing" << "\"double\"" << spacing;
    QTest::newRow("Courier New") << "docx_font_family" << "\"Courier New\"" << "";
    // Case and surrounding blanks do not matter to the font match, and the Georgia row shows that
    // the name is reported trimmed.
    QTest::newRow("TIMES") << "docx_font_family" << "\"  TIMES \"" << "";
    QTest::newRow("Georgia") << "docx_font_family" << "\" Georgia\""
                             << "Font 'Georgia' is non-standard for submissions; Times New Roman or Courier are the "
                                "safe choices.";
    // A size 0.005 off 12 is accepted and one 0.5 off is reported. 11.0 is printed as 11pt, and a
    // size that is not a number is passed over, unlike junk spacing.
    QTest::newRow("size 12.005") << "docx_font_size_pt" << "12.005" << "";
    QTest::newRow("size 11.5") << "docx_font_size_pt" << "11.5"
                               << "Font size is 11.5pt. 12pt is the standard submission size.";
    QTest::newRow("size 11") << "docx_font_size_pt" << "11.0"
                             << "Font size is 11pt. 12pt is the standard submission size.";
    QTest::newRow("size text") << "docx_font_size_pt" << "\"big\"" << "";
}

void TestSubmissionFormatCheck::rules() {
    QFETCH(QString, key);
    QFETCH(QString, json);
    QFETCH(QString, finding);
    OrderedJson preset = submissionSettings();
    // Only this key differs from the built-in preset, so a finding that is left can be put down to
    // the row's value.
    preset[key.toStdString()] = OrderedJson::parse(json.toStdString());
    const QStringList found = formatFindings(SubmissionFormatCheck::check(*db, *settings, ms, preset));
    QCOMPARE(found, finding.isEmpty() ? QStringList() : QStringList({finding}));
}

LARKSPAN_TEST_MAIN(TestSubmissionFormatCheck)
#include "tst_submissionformatcheck.moc"
