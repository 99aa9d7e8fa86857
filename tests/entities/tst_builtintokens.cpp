/*
 * Checks the catalogue of built-in merge tokens against the code that consumes it. The catalogue
 * is compared with its expected groups, each row's markup is matched by the resolver's own
 * pattern, and each is then resolved on a new manuscript. A last pair of functions checks how
 * special chapter types are divided among three sets. Only the resolving test needs a database;
 * the others read static tables.
 */
#include "bookfixture.h"
#include "services/entities/mergetokenresolver.h"
#include "services/entities/builtintokens.h"
#include "services/store/settingsservice.h"
#include "services/store/specialchapters.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

class TestBuiltinTokens : public QObject {
    Q_OBJECT
private slots:
    void groupsInCatalogueOrder();
    void rowsAreTokensWithoutParts();
    void markup_data();
    void markup();
    void everyRowResolvesAtItsDefault();
    void specialTypeSets_data();
    void specialTypeSets();
};

// Walks the grouped view and records each group's name and size, while checking that every row
// sits under the group it names.
void TestBuiltinTokens::groupsInCatalogueOrder() {
    const auto groups = tokensByGroup();
    QStringList names;
    QList<int> sizes;
    for (const auto &[group, rows] : groups) {
        names << group;
        sizes << int(rows.size());
        for (const BuiltinToken &row : rows)
            QCOMPARE(row.group, group);
    }
    QCOMPARE(names, QStringList({"Manuscript", "Front & Back Matter", "Copyright & Publishing", "People & Credits",
                                 "Contact"}));
    // The sizes add up to the flat catalogue: 4 + 4 + 9 + 4 + 2 = 23, so a new token changes both
    // this list and the total below.
    QCOMPARE(sizes, QList<int>({4, 4, 9, 4, 2}));
    QCOMPARE(builtinTokens().size(), 23);
    QCOMPARE(groups[2].second.first().token, QString("copyright_year"));
    // The index runs over the flat list, so 4 is the fifth row overall.
    QCOMPARE(builtinTokens().at(4).hint,
             QString("Dedication line ('For \u2026') from Manuscript Settings \u2192 Front & Back Matter.  "
                     "Use on the Dedication chapter."));
}

void TestBuiltinTokens::rowsAreTokensWithoutParts() {
    QSet<QString> seen;
    for (const BuiltinToken &row : builtinTokens()) {
        // Capture 1 must equal the whole name, so a name the pattern would cut short or miss fails
        // here, with the token as the message.
        const auto match = MergeTokenResolver::tokenRe().match(tokenMarkup(row.token));
        QVERIFY2(match.hasMatch() && match.captured(1) == row.token, qPrintable(row.token));
        QVERIFY(!row.token.contains(':'));
        QVERIFY(!seen.contains(row.token));
        seen.insert(row.token);
    }
}

void TestBuiltinTokens::markup_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("markup");
    QTest::newRow("isbn") << "isbn_13" << "<<isbn_13>>";
    QTest::newRow("empty name") << "" << "<<>>";
}

void TestBuiltinTokens::markup() {
    QFETCH(QString, token);
    QFETCH(QString, markup);
    QCOMPARE(tokenMarkup(token), markup);
    // Markup is built even for an empty name, giving "<<>>", but the resolver's pattern must not
    // take that for a token.
    if (token.isEmpty())
        QVERIFY(!MergeTokenResolver::tokenRe().match(markup).hasMatch());
}

void TestBuiltinTokens::everyRowResolvesAtItsDefault() {
    test::Book book("The Long Road");
    SettingsService settings(book.db);
    MergeTokenResolver resolver(book.db, &settings, book.id);
    // Nothing has been set beyond the title, so apart from the three tokens below each one must
    // resolve to empty text without a warning. A null expected string compares equal to an empty
    // one.
    for (const BuiltinToken &row : builtinTokens()) {
        const auto [text, warnings] = resolver.resolveText(tokenMarkup(row.token));
        QVERIFY2(warnings.isEmpty(), qPrintable(row.token));
        QString expected;
        if (row.token == "manuscript_title")
            expected = "The Long Road";
        else if (row.token == "copyright_region")
            expected = "UK";
        else if (row.token == "copyright_work_type")
            expected = "fiction";
        QCOMPARE(text, expected);
    }
}

void TestBuiltinTokens::specialTypeSets_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("set");
    QTest::newRow("index brings the panel forward") << "index" << "auto";
    QTest::newRow("appendix joins the cycle") << "appendix" << "selectable";
    QTest::newRow("front cover shows images") << "front_cover" << "images";
    QTest::newRow("acknowledgments spelling") << "acknowledgments" << "auto";
    QTest::newRow("ordinary chapter") << "" << "";
}

void TestBuiltinTokens::specialTypeSets() {
    QFETCH(QString, type);
    QFETCH(QString, set);
    // Each line checks presence and absence together. For "appendix" the expected results are
    // false, true, false; the ordinary chapter's empty set name expects false three times.
    QCOMPARE(autoPinSpecialTypes().contains(type), set == "auto");
    QCOMPARE(selectableSpecialTypes().contains(type), set == "selectable");
    QCOMPARE(imageLibraryAutoPinSpecialTypes().contains(type), set == "images");

    // Together the sets hold each of the sixteen types exactly once.
    QSet<QString> all;
    // Sizes are added before merging, so a type in two sets would count twice here but once in the
    // union.
    int total = 0;
    for (const QSet<QString> *s :
         {&autoPinSpecialTypes(), &selectableSpecialTypes(), &imageLibraryAutoPinSpecialTypes()}) {
        all.unite(*s);
        total += int(s->size());
    }
    QCOMPARE(total, 16);
    for (const SpecialChapterConfig &config : specialChapterConfig())
        QVERIFY(all.contains(config.key));
}

LARKSPAN_TEST_MAIN(TestBuiltinTokens)
#include "tst_builtintokens.moc"
