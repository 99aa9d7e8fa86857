#include <QtTest>

#include "support/testhome.h"

#include "csl/cslengine.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// Rules of CSL the engine broke on styles written by the style generator of
// the differential run, each shown on a small style of its own.

namespace {

QByteArray style(const QByteArray &body) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" version=\"1.0\">"
           "<citation><layout><text variable=\"title\"/></layout></citation>" +
           body + "</style>";
}

QJsonObject person(const QString &family) { return QJsonObject{{"family", family}, {"given", "Ann"}}; }

QJsonObject work(const QString &id, const QStringList &families, int year) {
    QJsonArray authors;
    for (const QString &f : families)
        authors.append(person(f));
    return QJsonObject{{"id", id},
                       {"type", "book"},
                       {"title", "Title " + id},
                       {"author", authors},
                       {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{year}}}}}};
}

QStringList bibliography(const QByteArray &xml, const QList<QJsonObject> &works) {
    CslEngine engine(xml, QStringLiteral("en-US"));
    engine.setItems(works);
    QList<CslCite> cites;
    for (const QJsonObject &w : works) {
        CslCite c;
        c.id = w.value("id").toString();
        cites.append(c);
    }
    engine.addCitation(cites);
    return engine.bibliographyEntries(CslFormat::Text);
}

} // namespace

class TestCslGeneratedRules : public QObject {
    Q_OBJECT
private slots:
    void subsequentAuthorSubstituteRules_data();
    void subsequentAuthorSubstituteRules();
};

void TestCslGeneratedRules::subsequentAuthorSubstituteRules_data() {
    QTest::addColumn<QString>("rule");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("complete-all") << "complete-all" << QStringList{"Adams, Brown. 2000", "---. 2001", "Adams, Clark. 2002"};
    QTest::newRow("complete-each") << "complete-each" << QStringList{"Adams, Brown. 2000", "---, ---. 2001", "Adams, Clark. 2002"};
    QTest::newRow("partial-each") << "partial-each" << QStringList{"Adams, Brown. 2000", "---, ---. 2001", "---, Clark. 2002"};
    QTest::newRow("partial-first") << "partial-first" << QStringList{"Adams, Brown. 2000", "---, Brown. 2001", "---, Clark. 2002"};
}

// Each rule decides which names of an entry the substitute replaces, given
// the names of the entry before it.
void TestCslGeneratedRules::subsequentAuthorSubstituteRules() {
    QFETCH(QString, rule);
    QFETCH(QStringList, expected);
    const QByteArray xml = style("<bibliography subsequent-author-substitute=\"---\" subsequent-author-substitute-rule=\"" + rule.toUtf8() +
                                 "\"><sort><key variable=\"issued\"/></sort><layout><group delimiter=\". \">"
                                 "<names variable=\"author\"><name form=\"short\" delimiter=\", \"/></names>"
                                 "<date variable=\"issued\"><date-part name=\"year\"/></date></group></layout></bibliography>");
    const QList<QJsonObject> works{work("a", {"Adams", "Brown"}, 2000), work("b", {"Adams", "Brown"}, 2001),
                                   work("c", {"Adams", "Clark"}, 2002)};
    QCOMPARE(bibliography(xml, works), expected);
}

LARKSPAN_TEST_MAIN(TestCslGeneratedRules)
#include "tst_cslgeneratedrules.moc"
