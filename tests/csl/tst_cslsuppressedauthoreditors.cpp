#include <QtTest>

#include "support/testhome.h"

#include "../../tools/csldiff/suppressedauthoreditorscheck.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace larkspan;

// The differential run's check for the reference leaving out, with a
// suppressed author, the editors a cite prints before anything else: it
// renders the document again without the other names of the works whose
// author is suppressed, so only those names, where the cite starts, may
// differ.

namespace {

// The author, or the title in its place (or the editors, then the title,
// under `editorsStandIn`); the title; "ed. by" the editors; the year after
// a comma of its own.
QByteArray style(bool editorsStandIn) {
    return "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"note\" version=\"1.0\"><citation><layout suffix=\".\" "
           "delimiter=\"; \"><group delimiter=\", \"><names variable=\"author\"><name/><substitute>" +
           QByteArray(editorsStandIn ? "<names variable=\"editor\"/>" : "") +
           "<text variable=\"title\"/></substitute></names><text variable=\"title\"/><names variable=\"editor\">"
           "<label form=\"verb-short\" suffix=\" \"/><name and=\"text\" delimiter=\", \"/></names></group>"
           "<date variable=\"issued\" prefix=\", \"><date-part name=\"year\"/></date></layout></citation></style>";
}

QJsonObject work(const QString &id, bool authors) {
    QJsonObject w{{"id", id},
                  {"type", "book"},
                  {"title", "Birds"},
                  {"editor", QJsonArray{QJsonObject{{"family", "Doe"}, {"given", "Jane"}}}},
                  {"issued", QJsonObject{{"date-parts", QJsonArray{QJsonArray{1957}}}}}};
    if (authors)
        w.insert("author", QJsonArray{QJsonObject{{"family", "Kim"}, {"given", "Ana"}}});
    return w;
}

} // namespace

class TestCslSuppressedAuthorEditors : public QObject {
    Q_OBJECT
private slots:
    void onlyTheEditorsWhereTheCiteStarts_data();
    void onlyTheEditorsWhereTheCiteStarts();
    void aSpanOfNamesInsertedOnly_data();
    void aSpanOfNamesInsertedOnly();
};

void TestCslSuppressedAuthorEditors::onlyTheEditorsWhereTheCiteStarts_data() {
    QTest::addColumn<bool>("suppressed");
    QTest::addColumn<bool>("authors");
    QTest::addColumn<bool>("editorsStandIn");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("ours"); // what the engine renders
    QTest::addColumn<QString>("ref");
    QTest::addColumn<bool>("accepted");
    // The title stands in for the author and goes with it; the editors
    // print, first in the cite. The reference drops them, the year's comma
    // left before nothing.
    QTest::newRow("the editors first") << true << false << false << QString() << "ed. by Jane Doe, 1957." << ", 1957." << true;
    QTest::newRow("the editors after the prefix")
        << true << false << false << QStringLiteral("e.g., ") << "e.g., ed. by Jane Doe, 1957." << "e.g., , 1957." << true;
    // Anything else changing stays counted.
    QTest::newRow("the year too") << true << false << false << QString() << "ed. by Jane Doe, 1957." << ", 1958." << false;
    QTest::newRow("the comma too") << true << false << false << QString() << "ed. by Jane Doe, 1957." << "1957." << false;
    QTest::newRow("the title back") << true << false << false << QString() << "ed. by Jane Doe, 1957." << "Birds, 1957." << false;
    // Without a suppressed author the editors are the cite's.
    QTest::newRow("no author suppressed") << false << false << false << QString() << "Birds, ed. by Jane Doe, 1957." << "Birds, 1957."
                                          << false;
    // After the title the editors are not the first the cite prints.
    QTest::newRow("the editors after the title") << true << true << false << QString() << "Birds, ed. by Jane Doe, 1957." << "Birds, 1957."
                                                 << false;
    // Editors standing in for the author go with it: what else the
    // reference leaves out is no name.
    QTest::newRow("the editors standing in") << true << false << true << QString() << "Birds, 1957." << ", 1957." << false;
}

void TestCslSuppressedAuthorEditors::onlyTheEditorsWhereTheCiteStarts() {
    QFETCH(bool, suppressed);
    QFETCH(bool, authors);
    QFETCH(bool, editorsStandIn);
    QFETCH(QString, prefix);
    QFETCH(QString, ours);
    QFETCH(QString, ref);
    QFETCH(bool, accepted);
    const QList<QJsonObject> works{work("w", authors), work("other", true)};
    CslCite c;
    c.id = "w";
    c.suppressAuthor = suppressed;
    c.prefix = prefix;
    CslCite other;
    other.id = "other";
    const QList<QList<CslCite>> citations{{other}, {c}};
    CslEngine engine(style(editorsStandIn));
    engine.setItems(works);
    engine.addCitation(citations.at(0), 1);
    const int at = engine.addCitation(citations.at(1), 2);
    QCOMPARE(engine.renderCitation(at, CslFormat::Text), ours);
    SuppressedAuthorEditorsCheck check(style(editorsStandIn), works, citations, CslFormat::Text);
    QCOMPARE(check.accepts(1, ours, ref), accepted);
    // The other citation suppresses no author: no probe.
    QVERIFY(check.citation(0).isEmpty());
    QVERIFY(!check.accepts(0, "Ana Kim, Birds, ed. by Jane Doe, 1957.", "Ana Kim, Birds, 1957."));
}

void TestCslSuppressedAuthorEditors::aSpanOfNamesInsertedOnly_data() {
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<bool>("namesLeftOut");
    QTest::addColumn<int>("at");
    QTest::newRow("at the start") << "ed. by Jane Doe, 1957." << ", 1957." << true << 0;
    QTest::newRow("after a prefix") << "see ed. by Jane Doe (1957)." << "see (1957)." << true << 4;
    QTest::newRow("no name in the span") << "Birds, 1957." << ", 1957." << false << 0;
    QTest::newRow("two spans") << "ed. by Doe, 1957, trans. by Doe." << ", 1957." << false << 0;
    QTest::newRow("something else changed") << "ed. by Jane Doe, 1957." << ", 1958." << false << 0;
    QTest::newRow("ours shorter") << "1957." << ", 1957." << false << 0;
}

void TestCslSuppressedAuthorEditors::aSpanOfNamesInsertedOnly() {
    QFETCH(QString, ours);
    QFETCH(QString, probe);
    QFETCH(bool, namesLeftOut);
    QFETCH(int, at);
    qsizetype start = -1;
    QCOMPARE(SuppressedAuthorEditorsCheck::namesLeftOut(ours, probe, {"Doe"}, &start), namesLeftOut);
    if (namesLeftOut)
        QCOMPARE(int(start), at);
}

LARKSPAN_TEST_MAIN(TestCslSuppressedAuthorEditors)
#include "tst_cslsuppressedauthoreditors.moc"
