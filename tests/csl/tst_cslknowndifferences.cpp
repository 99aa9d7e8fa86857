#include <QtTest>

#include "support/testhome.h"

#include "../../tools/csldiff/knownclass.h"

using namespace larkspan;

// The differential run counts a difference apart only when a class of
// known-differences.txt explains it: the reference's ways listed there are
// taken, and a difference that is ours stays ours.

namespace {

QList<KnownClass> listedClasses() {
    QString errors;
    QTextStream err(&errors);
    const QList<KnownClass> known =
        readKnownClasses(QStringLiteral(LARKSPAN_SOURCE_DIR "/tools/csldiff/known-differences.txt"), err);
    err.flush();
    if (!errors.isEmpty())
        qWarning("%s", qPrintable(errors));
    return known;
}

} // namespace

class TestCslKnownDifferences : public QObject {
    Q_OBJECT
private slots:
    void theListedClassesAreRead();
    void citesWithoutNamesJoinedByTheReferenceAreListed_data();
    void citesWithoutNamesJoinedByTheReferenceAreListed();
    void citesCollapsedAcrossOthersByTheReferenceAreListed_data();
    void citesCollapsedAcrossOthersByTheReferenceAreListed();
    void textDeparturesOfTheReferenceAreListed_data();
    void textDeparturesOfTheReferenceAreListed();
};

void TestCslKnownDifferences::theListedClassesAreRead() {
    QVERIFY(listedClasses().size() > 10);
}

void TestCslKnownDifferences::citesWithoutNamesJoinedByTheReferenceAreListed_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("listed");
    QTest::newRow("undated, last") << "(Nguyen & van Beethoven, 1985; Andersson et al., 1996; n.d.)"
                                   << "(Nguyen & van Beethoven, 1985; Andersson et al., 1996, n.d.)" << true;
    QTest::newRow("undated, before another cite") << "(Andersson et al., 1996; n.d.; Lee, 2001)"
                                                  << "(Andersson et al., 1996, n.d.; Lee, 2001)" << true;
    QTest::newRow("dated") << "(Müller 2002; 2003b)" << "(Müller 2002, 2003b)" << true;
    QTest::newRow("two of one year, the suffix collapsed")
        << "(cf. Rossi et al. 1965; 1969b, p. iv; 1969a; O’Brien 1981)"
        << "(cf. Rossi et al. 1965, 1969b, p. iv, a; O’Brien 1981)" << true;
    // Differences of ours the rewrites must not take.
    QTest::newRow("names joined") << "(Smith, 1990; Jones, n.d.)" << "(Smith, 1990, Jones, n.d.)" << false;
    QTest::newRow("suffix of another year") << "(Rossi et al. 1965; 1969b; 1970a)"
                                            << "(Rossi et al. 1965, 1969b, a)" << false;
    QTest::newRow("undated dropped") << "(Andersson et al., 1996; n.d.)" << "(Andersson et al., 1996)" << false;
}

void TestCslKnownDifferences::citesWithoutNamesJoinedByTheReferenceAreListed() {
    QFETCH(QString, ours);
    QFETCH(QString, reference);
    QFETCH(bool, listed);
    QCOMPARE(listedClassOf(ours, reference, listedClasses()) != -1, listed);
}

void TestCslKnownDifferences::citesCollapsedAcrossOthersByTheReferenceAreListed_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("listed");
    // The names of the first cite dropped from a later one, across a cite
    // of a title or the "Anon" term.
    QTest::newRow("after a title") << "(J. R. Smith et al. 1977; cf. Notes on method 64 2015; J. R. Smith et al. 1973, iv)"
                                   << "(J. R. Smith et al. 1977; cf. Notes on method 64 2015; 1973, iv)" << true;
    QTest::newRow("after the Anon term") << "(Smith et al., 1977; cf. Anon, 2015b; Smith et al., 1973:p.iv)"
                                         << "(Smith et al., 1977, cf. Anon, 2015b, 1973:p.iv)" << true;
    // A work without names of the year and suffix of a located cite before.
    QTest::newRow("the same year and suffix") << "(Nguyen et al. 1968; Rossi 1992a, ll. 12–14; 1992a, sec. 42; Smith et al. 2009)"
                                              << "(Nguyen et al. 1968; Rossi 1992a, ll. 12–14, a, sec. 42; Smith et al. 2009)" << true;
    // Differences of ours the rewrites must not take.
    QTest::newRow("other names dropped") << "(Smith 1977; cf. Notes on method 2015; Lee 1973, iv)"
                                         << "(Smith 1977; cf. Notes on method 2015; 1973, iv)" << false;
    QTest::newRow("another year") << "(Smith 1977; cf. Notes on method 2015; Smith 1973, iv)"
                                  << "(Smith 1977; cf. Notes on method 2015; 1974, iv)" << false;
    QTest::newRow("another suffix") << "(Rossi 1992a, ll. 12–14; 1992b, sec. 42)" << "(Rossi 1992a, ll. 12–14, b, sec. 42)" << false;
}

void TestCslKnownDifferences::citesCollapsedAcrossOthersByTheReferenceAreListed() {
    QFETCH(QString, ours);
    QFETCH(QString, reference);
    QFETCH(bool, listed);
    QCOMPARE(listedClassOf(ours, reference, listedClasses()) != -1, listed);
}

void TestCslKnownDifferences::textDeparturesOfTheReferenceAreListed_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("listed");
    QTest::newRow("light text") << "<sup>Lee</sup>. <span style=\"font-weight:lighter;\">Notes on method</span>: . 2002"
                                << "<sup>Lee</sup>. Notes on method: . 2002" << true;
    QTest::newRow("light text around small capitals")
        << "<span style=\"font-weight:lighter;\"><span style=\"font-variant:small-caps;\">Lee</span> 2002</span>, 4"
        << "<span style=\"font-variant:small-caps;\">Lee</span> 2002, 4" << true;
    QTest::newRow("the typed en dash of a locator") << "The Art of Things, § 12-14." << "The Art of Things, § 12–14." << true;
    QTest::newRow("a non-breaking hyphen for it") << "Doe 1973), sect. 12‑14" << "Doe 1973), sect. 12–14" << true;
    QTest::newRow("a Portuguese long ordinal by the file's last gender") << "quinto ed. 2001" << "quinta ed. 2001" << true;
    QTest::newRow("ja-JP: and, joined") << "Smith 2007, see Παπαδόπουλος / de la Fontaine / と Taylor 2002)"
                                       << "Smith 2007, see Παπαδόπουλος / de la FontaineとTaylor 2002)" << true;
    QTest::newRow("he-IL: et al., joined") << "[Müller ואחרים, Why we read" << "[Müllerואחרים, Why we read" << true;
    // Differences of ours the rewrites must not take.
    QTest::newRow("ja-JP: another name") << "Smith と Doe 2002" << "SmithとLee 2002" << false;
    QTest::newRow("light text of other words") << "<span style=\"font-weight:lighter;\">Notes</span>" << "Method" << false;
    QTest::newRow("another range") << "pp. 101-9" << "pp. 101–9" << false;
    QTest::newRow("a page range ending in the locator's numbers") << "pp. 112-14" << "pp. 112–14" << false;
    QTest::newRow("another Portuguese ordinal") << "quinto ed. 2001" << "sexta ed. 2001" << false;
}

// The reference writes no mark-up for light text, keeps a locator's typed
// en dash where the locale delimits ranges by another mark, and gives a
// genderless Portuguese long ordinal the feminine, and joins some locales'
// "and" and et-al terms to the names.
void TestCslKnownDifferences::textDeparturesOfTheReferenceAreListed() {
    QFETCH(QString, ours);
    QFETCH(QString, reference);
    QFETCH(bool, listed);
    QCOMPARE(listedClassOf(ours, reference, listedClasses()) != -1, listed);
}

LARKSPAN_TEST_MAIN(TestCslKnownDifferences)
#include "tst_cslknowndifferences.moc"
