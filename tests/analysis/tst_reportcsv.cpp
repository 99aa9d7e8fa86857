/*
 * Exports report tables as CSV and compares the bytes with expected text, so quoting, line ends,
 * number format and encoding are all fixed. init builds one small manuscript with three entities
 * under a stopped clock before each test, and exported sends a table through the service to a file
 * and reads it back. Two tests need less of this: one uses an empty manuscript of its own, the
 * other passes a dataset made by hand straight to csvBytes. cleanup takes the objects down again
 * and sets the clock free.
 */
#include "entities/bookfixture.h"
#include "services/analysis/reportservice.h"
#include "services/entities/entityservice.h"
#include "utils/clock.h"
#include "utils/errors.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

// The six report tables as a spreadsheet reads them, byte for byte.
class TestReportCsv : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees changes made by another.
    void init();
    void cleanup();
    void datasets_data();
    void datasets();
    void typeIsTrimmedAndLowerCased();
    void emptyManuscript();
    void unsupportedTypeLeavesTheFileAlone();
    void formulaLikeTextIsWrittenAsText_data();
    void formulaLikeTextIsWrittenAsText();

private:
    QByteArray exported(const QString &type, const ReportExportOptions &options = {});
    // Declared in the order in which they are built: the entity service works on the book's
    // database, and the report service on both.
    std::unique_ptr<test::Book> m_book;
    std::unique_ptr<EntityService> m_entities;
    std::unique_ptr<ReportService> m_service;
    // One folder for the whole run, removed with the test object. File names used twice, such as
    // out.csv, are simply written over.
    QTemporaryDir m_dir;
};

void TestReportCsv::init() {
    // The time stands in each exported row, so it must not move. The override is global to the
    // process, which is why cleanup has to remove it.
    Clock::setOverride([] { return QDateTime(QDate(2026, 12, 15), QTime(6, 13, 42), Qt::UTC); });
    // Comma, quotes and an accented letter in one title: it must come out in quotes, with the
    // inner quotes doubled and the text in UTF-8.
    m_book = std::make_unique<test::Book>(QString::fromUtf8("Notes, \"Draft\" \u00e9"));
    const QString one = m_book->chapter(QStringLiteral("One"), 1);
    // Nine words of one syllable in three sentences, with "the cat sat" twice. The expected
    // figures all rest on this text, and it names none of the entities, hence the False in the
    // usage rows.
    m_book->scene(one, QStringLiteral("Quay"), 1, QStringLiteral("<p>The cat sat. The dog ran. The cat sat.</p>"));
    m_entities = std::make_unique<EntityService>(m_book->db);
    const QString mara = m_entities->createCharacter(m_book->id, QStringLiteral("Mara"), QStringLiteral("Mara"),
                                                     QStringLiteral("Lead."));
    // Gives Mara a second token beside her name, and so a second usage row.
    m_entities->setEntityVariable(mara, QStringLiteral("eyes"), QStringLiteral("grey"));
    m_entities->createLocation(m_book->id, QStringLiteral("Harbour"), QStringLiteral("harbour"), QStringLiteral("Quays."));
    // The keyword equals that of the location but for its case, which makes the conflict of two.
    // It also shapes the token: <<harbour:name>> comes from the keyword, not from the name Harbour
    // Bell.
    m_entities->createItem(m_book->id, QStringLiteral("Harbour Bell"), QStringLiteral("Harbour"), QStringLiteral("Brass."));
    m_service = std::make_unique<ReportService>(m_book->db, m_book->id, *m_entities);
}

void TestReportCsv::cleanup() {
    // Released in the reverse order of building, so no service outlives the objects it was made
    // from.
    m_service.reset();
    m_entities.reset();
    m_book.reset();
    Clock::clearOverride();
}

// A file that cannot be opened gives empty bytes, which then fail the caller's comparison. The
// export itself may throw, and that passes through.
QByteArray TestReportCsv::exported(const QString &type, const ReportExportOptions &options) {
    const QString path = m_dir.filePath(QStringLiteral("out.csv"));
    m_service->exportReportCsv(type, path, options);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TestReportCsv::datasets_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("lines");
    const QString head = QStringLiteral("report_type,generated_at_utc,manuscript_id,manuscript_title,");
    // The id is left as a mark because Qt Test fills the data table before init runs: there is no
    // book yet, and each row gets a new one.
    const QString lead = QStringLiteral(",2026-12-15T06:13:42+00:00,{id},\"Notes, \"\"Draft\"\" \u00e9\",");
    // 9 words in 3 sentences average 3.0, with 1 syllable a word. Ease is 206.835 - 1.015 * 3 -
    // 84.6 * 1 = 119.19, shown as 119.2; grade is 0.39 * 3 + 11.8 * 1 - 15.59 = -2.62, shown as
    // -2.6.
    QTest::newRow("statistics_readability")
        << "statistics_readability"
        << QStringList{head + "word_count,sentence_count,syllable_count,avg_words_per_sentence,flesch_ease,"
                              "flesch_ease_label,flesch_kincaid_grade",
                       "statistics_readability" + lead + "9,3,9,3.0,119.2,Very Easy,-2.6"};
    // 2 hits in 9 words make 2 / 9 * 10000 = 2222.22 per ten thousand. The phrase is lower-cased,
    // so the capital at the start of a sentence does not split it.
    QTest::newRow("repeated_phrases")
        << "repeated_phrases"
        << QStringList{head + "ngram_size,total_words,rank,phrase,count,per_10k_words",
                       "repeated_phrases" + lead + "3,9,1,the cat sat,2,2222.22"};
    // One row for each token, with the entity's own columns repeated; the name token comes before
    // the variables.
    QTest::newRow("entity_usage")
        << "entity_usage"
        << QStringList{head + "entity_type,entity_label,entity_name,entity_used,token_key,token_str,"
                              "token_value_preview,token_used",
                       "entity_usage" + lead + "character,Characters,Mara,False,name,<<mara:name>>,Mara,False",
                       "entity_usage" + lead + "character,Characters,Mara,False,eyes,<<mara:eyes>>,grey,False",
                       "entity_usage" + lead + "location,Locations,Harbour,False,name,<<harbour:name>>,Harbour,False",
                       "entity_usage" + lead +
                           "item,Items,Harbour Bell,False,name,<<harbour:name>>,Harbour Bell,False"};
    // Rows go from the whole to the parts. An index that does not apply at a level stays empty
    // instead of becoming 0. Sentences of three words are short, so all three fall into that
    // column.
    QTest::newRow("sentence_breakdown")
        << "sentence_breakdown"
        << QStringList{head + "node_level,chapter_index,scene_index,section_index,node_title,total_sentences,"
                              "short_count,medium_count,long_count",
                       "sentence_breakdown" + lead + "manuscript,,,,\"Notes, \"\"Draft\"\" \u00e9\",3,3,0,0",
                       "sentence_breakdown" + lead + "chapter,1,,,One,3,3,0,0",
                       "sentence_breakdown" + lead + "scene,1,1,,Quay,3,3,0,0"};
    // The severity stands twice: first the highest of the entity, then that of the single finding.
    // They agree here because these entities have no worse finding.
    const QString warning = QStringLiteral("Warning,Warning,missing_profile_essential,");
    QTest::newRow("data_quality")
        << "data_quality"
        << QStringList{head + "entity_type,entity_label,entity_name,highest_severity,finding_severity,"
                              "finding_code,finding_field,finding_message",
                       "data_quality" + lead + "character,Characters,Mara," + warning +
                           "storyRole,Missing essential profile field: story role.",
                       "data_quality" + lead + "character,Characters,Mara," + warning +
                           "coreMotivation,Missing essential profile field: core motivation.",
                       "data_quality" + lead + "location,Locations,Harbour," + warning +
                           "locationType,Missing essential profile field: location type.",
                       "data_quality" + lead + "item,Items,Harbour Bell," + warning +
                           "itemCategory,Missing essential profile field: item category."};
    // One row for each entity in the group, so the group size of 2 is repeated. The keyword is
    // given in lower case, although the bell was entered with a capital.
    QTest::newRow("conflicting_keywords")
        << "conflicting_keywords"
        << QStringList{head + "keyword,conflict_group_size,entity_type,entity_type_label,entity_name",
                       "conflicting_keywords" + lead + "harbour,2,location,Locations,Harbour",
                       "conflicting_keywords" + lead + "harbour,2,item,Items,Harbour Bell"};
}

void TestReportCsv::datasets() {
    QFETCH(QString, type);
    QFETCH(QStringList, lines);
    // Each record ends with CR LF, the last one too; join puts them only between lines, so one
    // more is added.
    QString text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    // The id can be filled in now that init has made the book. replace changes text in place and
    // hands it back.
    const QByteArray expected = text.replace(QStringLiteral("{id}"), m_book->id).toUtf8();
    QCOMPARE(exported(type), expected);
    const ReportExportResult result =
        m_service->exportReportCsv(type, m_dir.filePath(QStringLiteral("again.csv")));
    // rowCount leaves out the header line, which is the first entry of lines.
    QCOMPARE(result.rowCount, lines.size() - 1);
    QCOMPARE(result.reportType, type);
    QCOMPARE(result.generatedAtUtc, QStringLiteral("2026-12-15T06:13:42+00:00"));
}

void TestReportCsv::typeIsTrimmedAndLowerCased() {
    // Blanks around the type and its capitals are dropped, and the rows carry the cleaned name,
    // not the text that was passed in.
    const QByteArray bytes = exported(QStringLiteral(" Entity_Usage "));
    QVERIFY(bytes.startsWith("report_type,"));
    QVERIFY(bytes.contains("\r\nentity_usage,2026-12-15T06:13:42+00:00,"));
    QCOMPARE(m_service->getReportExportDataset(QStringLiteral(" Entity_Usage ")).reportType,
             QStringLiteral("entity_usage"));
    // With 0 as the second option no phrase is written, though the prose has a repeated one. One
    // line end is left, that of the header.
    QCOMPARE(exported(QStringLiteral("repeated_phrases"), {3, 0}).count("\r\n"), 1);
}

void TestReportCsv::emptyManuscript() {
    // Local objects besides those from init; they are destroyed in reverse order, the service
    // before the book.
    test::Book empty{QString()};
    EntityService entities(empty.db);
    ReportService service(empty.db, empty.id, entities);
    const ReportDataset stats = service.getReportExportDataset(QStringLiteral("statistics_readability"));
    const QString csv = QString::fromUtf8(ReportService::csvBytes(stats));
    // Counts are 0 and the average 0.0, but ease and grade stay empty, since without words there
    // is nothing to divide by. The label shows a dash.
    QVERIFY2(csv.endsWith(QStringLiteral(",0,0,0,0.0,,\u2014,\r\n")), qPrintable(csv));
    QCOMPARE(service.getReportExportDataset(QStringLiteral("repeated_phrases")).rows.size(), 0);
    // The row for the manuscript itself is there even without chapters.
    QCOMPARE(service.getReportExportDataset(QStringLiteral("sentence_breakdown")).rows.size(), 1);
    QCOMPARE(service.getReportExportDataset(QStringLiteral("data_quality")).rows.size(), 0);
}

void TestReportCsv::formulaLikeTextIsWrittenAsText_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("field");
    // A spreadsheet could take such text for a formula. The apostrophe in front makes it plain
    // text, the field is put in quotes, and quotes inside are doubled as usual in CSV.
    QTest::newRow("equals") << QVariant(QStringLiteral("=HYPERLINK(\"x\")")) << QByteArray("\"'=HYPERLINK(\"\"x\"\")\"");
    QTest::newRow("plus") << QVariant(QStringLiteral("+1 more")) << QByteArray("\"'+1 more\"");
    QTest::newRow("minus") << QVariant(QStringLiteral("-2+3")) << QByteArray("\"'-2+3\"");
    QTest::newRow("at") << QVariant(QStringLiteral("@SUM(A1)")) << QByteArray("\"'@SUM(A1)\"");
    QTest::newRow("tab") << QVariant(QStringLiteral("\t=1")) << QByteArray("\"'\t=1\"");
    // Numbers stay numbers, and other text stays as it was.
    QTest::newRow("negative number") << QVariant(-3) << QByteArray("-3");
    // The first character decides: an equals sign further in changes nothing, and the field needs
    // no quotes.
    QTest::newRow("plain title") << QVariant(QStringLiteral("Chapter = One")) << QByteArray("Chapter = One");
}

void TestReportCsv::formulaLikeTextIsWrittenAsText() {
    QFETCH(QVariant, value);
    QFETCH(QByteArray, field);
    // csvBytes is static and needs no database, so a table of one column and one row is enough.
    ReportDataset dataset;
    dataset.columns = {QStringLiteral("title")};
    dataset.rows = {QVariantMap{{QStringLiteral("title"), value}}};
    QCOMPARE(ReportService::csvBytes(dataset), QByteArray("title\r\n") + field + "\r\n");
}

// The type has to be rejected before the target is opened for writing, as opening it would already
// empty an older export.
void TestReportCsv::unsupportedTypeLeavesTheFileAlone() {
    const QString path = m_dir.filePath(QStringLiteral("kept.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("old");
    // Closed so that "old" is on disk before the export is tried, and so that the same object can
    // be opened again for reading.
    file.close();
    try {
        m_service->exportReportCsv(QStringLiteral(" Word_Cloud"), path);
        QFAIL("no error");
    } catch (const InvalidValue &error) {
        // The message quotes the type as it was passed, with capitals and the leading blank, hence
        // the two blanks after the colon.
        QCOMPARE(error.message(), QStringLiteral("Unsupported report export type:  Word_Cloud"));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old"));
}

QTEST_GUILESS_MAIN(TestReportCsv)
#include "tst_reportcsv.moc"
