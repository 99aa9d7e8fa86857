/*
 * Checks the requests ZoteroConnector sends, what it makes of the answers, and how the window's
 * indicator follows a Zotero that comes and goes. Results arrive as signals, so the tests attach a
 * QSignalSpy before they call the connector and let the QTRY macros run the event loop until the
 * signal is there. Answers come from a FakeHttpServer, which also records the requests, or from
 * LateZotero where a server has to appear and vanish on a known port. init() and cleanup() put the
 * window fixture around each test function and data row; m_db and m_manuscripts come from it.
 */
#include <QtTest>

#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/zoteroconnector.h"
#include "services/store/manuscriptservice.h"
#include "support/fakehttpserver.h"
#include "support/windowfixture.h"

#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>

using namespace larkspan;

// QSignalSpy keeps signal arguments as QVariant, and these declarations let value<>() take the
// lists out again with their own type.
Q_DECLARE_METATYPE(QList<larkspan::ZoteroCollection>)
Q_DECLARE_METATYPE(QList<larkspan::OrderedJson>)

namespace {

// A Zotero that is started and stopped on a port fixed in advance, answering
// on the test's own thread while the probe's worker asks.
class LateZotero {
public:
    // Only remembers the port. Nothing listens there until start(), so a probe made before that
    // finds no server.
    explicit LateZotero(quint16 port) : m_port(port) {}
    bool start() {
        // Each start() makes a new server. The server is also the context object of the connection
        // below, so the lambda that captured this goes away with it.
        m_server = std::make_unique<QTcpServer>();
        QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] {
            // Several connections can be pending when the signal is handled, so the loop takes
            // them until none is left.
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    // The blank line marks the end of the request headers. A chunk without it gets
                    // no answer.
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    // Content-Length 2 is the length of the body "[]", an empty JSON list.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                  "Connection: close\r\n\r\n[]");
                    // Closes only after the written bytes have gone out, so the answer is not cut
                    // off.
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        // False if the port can't be bound, for instance because another program took it after
        // freePort() returned.
        return m_server->listen(QHostAddress::LocalHost, m_port);
    }
    // Destroying the server ends the listening and also deletes the sockets it still owns, so the
    // next probe finds nobody.
    void stop() { m_server.reset(); }

private:
    quint16 m_port;
    // Null before start() and after stop().
    std::unique_ptr<QTcpServer> m_server;
};

// Port 0 lets the system pick an unused port. The probe server closes on return, so the number is
// known while nothing listens on it.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// The Zotero connector against a fake of Zotero's local API on 127.0.0.1.
class TestZoteroConnector : public QObject, public test::WindowFixture {
    Q_OBJECT
private slots:
    void initTestCase() {
        qRegisterMetaType<QList<larkspan::ZoteroCollection>>();
        qRegisterMetaType<QList<larkspan::OrderedJson>>();
    }
    void init() { setUpWindowFixture(); }
    void cleanup() { tearDownWindowFixture(); }

    void requestsAreSentAsZoteroExpects_data();
    void requestsAreSentAsZoteroExpects();
    void collectionsAreSortedAndChecked();
    void importStoresZoteroEntriesUnderMintedKeys();
    void answersAreOutsideInput();
    void indicatorFollowsAZoteroStartedLater();
    void aConnectorGoneBeforeItsAnswerIsNotTold();
};

// Each row names the call to make, its arguments and the exact path and query the fake must
// receive. The collection and query columns matter only to the "items" rows.
void TestZoteroConnector::requestsAreSentAsZoteroExpects_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("availability") << "available" << "" << "" << QByteArray("/api/users/0/collections?limit=1");
    QTest::newRow("collections") << "collections" << "" << "" << QByteArray("/api/users/0/collections?limit=200");
    // A blank in the search text is sent as "+", so "two words" becomes "two+words".
    QTest::newRow("search of two words")
        << "items" << "" << "two words" << QByteArray("/api/users/0/items?format=csljson&limit=150&q=two+words");
    // Left unescaped, "a&b=c" would end the search at "a" and add a parameter "b". Escaped as
    // a%26b%3Dc it stays one value.
    QTest::newRow("reserved characters") << "items" << "" << "a&b=c" 
                                         << QByteArray("/api/users/0/items?format=csljson&limit=150&q=a%26b%3Dc");
    QTest::newRow("no query") << "items" << "" << "" << QByteArray("/api/users/0/items?format=csljson&limit=150");
    // A collection key goes into the path, while an empty search text leaves out the q parameter
    // altogether.
    QTest::newRow("one collection") << "items" << "ABCD2345" << ""
                                    << QByteArray("/api/users/0/collections/ABCD2345/items?format=csljson&limit=150");
}

void TestZoteroConnector::requestsAreSentAsZoteroExpects() {
    QFETCH(QString, call);
    QFETCH(QString, collection);
    QFETCH(QString, query);
    QFETCH(QByteArray, path);
    test::FakeHttpServer zotero;
    zotero.setReply({200, "[]", "application/json", 0});
    // The base address ends in a slash here and has none in the other tests. The expected paths
    // hold a single slash after "api", so the connector has to cope with both forms.
    ZoteroConnector connector(zotero.url(QStringLiteral("/api/")));
    QSignalSpy available(&connector, &ZoteroConnector::availabilityChecked);
    QSignalSpy collections(&connector, &ZoteroConnector::collectionsListed);
    QSignalSpy items(&connector, &ZoteroConnector::itemsListed);
    int request = 0;
    if (call == QLatin1String("available"))
        request = connector.checkAvailable();
    else if (call == QLatin1String("collections"))
        request = connector.fetchCollections();
    else
        request = connector.fetchItems(collection, query, 150);
    // Adding up the three spies waits for one result of whichever kind the row asked for. A failed
    // request raises none of them and ends in a time-out.
    QTRY_COMPARE(available.size() + collections.size() + items.size(), 1);
    if (!available.isEmpty()) {
        // The signal carries the number that the call returned, which is how a caller pairs an
        // answer with its request.
        QCOMPARE(available.first().at(0).toInt(), request);
        QVERIFY(available.first().at(1).toBool());
    }
    // One call makes exactly one request, with no extra check or retry beside it.
    QCOMPARE(zotero.requests().size(), 1);
    QCOMPARE(zotero.requests().first().path, path);
    QCOMPARE(zotero.requests().first().headers.value("accept"), QByteArray("application/json"));
}

// Of the six elements three survive. "../../x" is no valid key, one entry has no key at all and 42
// is no object; these are dropped without failing the whole listing. The reply has "beta" first,
// so the expected order also shows the sorting.
void TestZoteroConnector::collectionsAreSortedAndChecked() {
    test::FakeHttpServer zotero;
    zotero.setReply({200,
                     R"([{"key": "BBBB2222", "data": {"name": "beta"}},
                         {"data": {"key": "AAAA2222", "name": "Alpha"}},
                         {"key": "../../x", "data": {"name": "Climber"}},
                         {"key": "CCCC2222", "data": {"name": "<b>Bold</b>\nnext line"}},
                         {"data": {"name": "No key"}}, 42])",
                     "application/json", 0});
    ZoteroConnector connector(zotero.url(QStringLiteral("/api")));
    QSignalSpy listed(&connector, &ZoteroConnector::collectionsListed);
    connector.fetchCollections();
    QTRY_COMPARE(listed.size(), 1);
    const auto collections = listed.first().at(1).value<QList<ZoteroCollection>>();
    QStringList names;
    for (const ZoteroCollection &collection : collections)
        names << collection.name;
    // Markup in a name stays text; line breaks become blanks.
    QCOMPARE(names, (QStringList{"<b>Bold</b> next line", "Alpha", "beta"}));
    // This key stood only inside "data", so the connector must look there when the entry has none
    // at its top level.
    QCOMPARE(collections[1].key, QStringLiteral("AAAA2222"));
}

// Takes entries from the fake through fetchItems() into the bibliography with importItems(). The
// second item's id holds an SQL statement, to show that ids from outside never become citation
// keys as they stand.
void TestZoteroConnector::importStoresZoteroEntriesUnderMintedKeys() {
    const QString manuscriptId = m_manuscripts->createManuscript(QStringLiteral("Cited"), QStringLiteral("A. Writer"));
    BibliographyService bibliography(*m_db);
    test::FakeHttpServer zotero;
    zotero.setReply({200,
                     R"([{"id": "Smith 2020", "type": "book", "title": "On Method",
                          "author": [{"family": "Smith", "given": "Ann"}], "issued": {"date-parts": [[2020]]}},
                         {"id": "x'); DROP TABLE bibliography_entries; --", "type": "book", "title": "Sly"}])",
                     "application/json", 0});
    ZoteroConnector connector(zotero.url(QStringLiteral("/api")));
    QSignalSpy listed(&connector, &ZoteroConnector::itemsListed);
    connector.fetchItems({}, QStringLiteral("method"));
    QTRY_COMPARE(listed.size(), 1);
    const auto items = listed.first().at(1).value<QList<OrderedJson>>();
    QCOMPARE(items.size(), 2);

    const QStringList first = ZoteroConnector::importItems(bibliography, manuscriptId, items).keys;
    // Importing an item a second time stores it again under a new key that begins with the first
    // one. That makes 2 + 1 = 3 entries below, and the earlier entry is not replaced.
    const QStringList again = ZoteroConnector::importItems(bibliography, manuscriptId, {items[0]}).keys;
    QCOMPARE(first.size(), 2);
    QCOMPARE(again.size(), 1);
    QVERIFY(again[0] != first[0]);
    QVERIFY(again[0].startsWith(first[0]));
    const QList<BibliographyEntry> entries = bibliography.listEntries(manuscriptId);
    QCOMPARE(entries.size(), 3);
    for (const BibliographyEntry &entry : entries) {
        QCOMPARE(entry.source, QStringLiteral("zotero"));
        // Minted keys are slugs: nothing of the item's text reaches SQL or a path.
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z0-9_-]+$")).match(entry.citationKey).hasMatch(),
                 qPrintable(entry.citationKey));
    }
    // The returned key is the one the entry can be looked up by, and its title came through the
    // import unchanged.
    QCOMPARE(jsonString(bibliography.getEntry(manuscriptId, first[0])->csl["title"]), QStringLiteral("On Method"));
}

// Goes through an answer that is too big, a malformed collection key, proxy settings and a host
// given by name. The steps share one fake and one connector, so the expected counts build on each
// other.
void TestZoteroConnector::answersAreOutsideInput() {
    test::FakeHttpServer zotero;
    // The body is valid JSON of 16 * 1024 * 1024 + 2 = 16777218 bytes, two over the limit. Its
    // size is therefore the only reason to refuse it.
    zotero.setReply({200, "[" + QByteArray(16 * 1024 * 1024, ' ') + "]", "application/json", 0});
    ZoteroConnector connector(zotero.url(QStringLiteral("/api")));
    QSignalSpy failed(&connector, &ZoteroConnector::requestFailed);
    QSignalSpy items(&connector, &ZoteroConnector::itemsListed);
    connector.fetchItems({}, {});
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY2(failed.first().at(1).toString().contains(QStringLiteral("16 MB")),
             qPrintable(failed.first().at(1).toString()));

    // A collection key outside Zotero's alphabet is never sent.
    const int before = int(zotero.requests().size());
    connector.fetchItems(QStringLiteral("../../users/1"), {});
    // A refused key is reported through requestFailed like a failed request, so callers need only
    // one error path.
    QTRY_COMPARE(failed.size(), 2);
    QCOMPARE(failed.last().at(1).toString(), QStringLiteral("Not a Zotero collection key."));
    QCOMPARE(zotero.requests().size(), before);

    // Only 127.0.0.1 written out is asked, and never through a proxy.
    zotero.setReply({200, "[]", "application/json", 0});
    // A connector that obeyed these variables would turn to port 9, and the request would not
    // reach the fake.
    qputenv("http_proxy", "http://127.0.0.1:9");
    qputenv("ALL_PROXY", "http://127.0.0.1:9");
    connector.fetchItems({}, {});
    QTRY_COMPARE(items.size(), 1);
    // The environment belongs to the whole process, so tests that run later would inherit the
    // proxies.
    qunsetenv("http_proxy");
    qunsetenv("ALL_PROXY");
    // One more than before: the refused key added no request and this listing added one.
    QCOMPARE(zotero.requests().size(), before + 1);
    // Same port and path, but with the host as a name. It must fail without a request, so the
    // count below stays at before + 1.
    ZoteroConnector byName(zotero.url(QStringLiteral("/api")).replace(QStringLiteral("127.0.0.1"),
                                                                        QStringLiteral("localhost")));
    QSignalSpy byNameFailed(&byName, &ZoteroConnector::requestFailed);
    byName.fetchCollections();
    QTRY_COMPARE(byNameFailed.size(), 1);
    QCOMPARE(zotero.requests().size(), before + 1);
}

// Follows the label from grey to green and back to grey. Nothing is clicked in between, so only
// the window's repeated probe can bring the changes about.
void TestZoteroConnector::indicatorFollowsAZoteroStartedLater() {
    const quint16 port = freePort();
    MainWindowOptions options;
    // A short interval lets several probes run within the time a QTRY macro waits.
    options.zoteroProbeIntervalMs = 100;
    options.zoteroBaseUrl = QStringLiteral("http://127.0.0.1:%1/api").arg(port);
    QVERIFY(showWindow(options));
    auto *label = part<QLabel>(QStringLiteral("zoteroStatusLabel"));
    QTRY_VERIFY(label->toolTip().startsWith(QStringLiteral("Zotero is not running")));
    QVERIFY(label->text().contains(QStringLiteral("#9E9E9E")));

    LateZotero zotero(port);
    QVERIFY(zotero.start());
    // LateZotero answers on this thread, so it depends on the event loop that the macro runs while
    // it waits.
    QTRY_VERIFY2(label->text().contains(QStringLiteral("#4CAF50")), qPrintable(label->text()));
    QCOMPARE(label->toolTip(),
             QStringLiteral("Zotero is running \u2014 import references via Citation \u2192 Insert Citation."));
    zotero.stop();
    QTRY_VERIFY2(label->text().contains(QStringLiteral("#9E9E9E")), qPrintable(label->text()));
}

void TestZoteroConnector::aConnectorGoneBeforeItsAnswerIsNotTold() {
    test::FakeHttpServer zotero;
    zotero.setReply({200, "[]", "application/json", 300});
    auto connector = std::make_unique<ZoteroConnector>(zotero.url(QStringLiteral("/api")));
    connector->fetchCollections();
    connector->checkAvailable();
    // Makes sure a request is really under way before the connector is destroyed.
    QTRY_VERIFY(!zotero.requests().isEmpty());
    connector.reset();
    // Both answers arrive after the connector has gone: nobody is told and nothing breaks.
    QTRY_COMPARE(zotero.requests().size(), 2);
    // Longer than the 300 ms the fake holds an answer back, so the last one still arrives while
    // events are being handled.
    QTest::qWait(400);
}

LARKSPAN_TEST_MAIN(TestZoteroConnector)
#include "tst_zoteroconnector.moc"
