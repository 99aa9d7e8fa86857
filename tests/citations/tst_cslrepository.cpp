/*
 * Checks the client for the CSL style repository, and the dialog built on it, over real HTTPS on
 * the loopback interface. FakeStyleRepository serves replies from a table that tests fill with
 * setReply() and records every request, so a test can also prove that nothing was sent.
 * endpointsFor() points the client at this peer and at the test CA. Tests create the peer first,
 * then its replies, then the client or dialog, so the peer outlives whatever talks to it.
 */
#include <QtTest>

#include "gui/citations/cslrepositorydialog.h"
#include "services/citations/cslrepository.h"
#include "services/citations/cslstyles.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

using namespace larkspan;

namespace {

// The two texts join at compile time, so LARKSPAN_TEST_DATA_DIR must be defined as a string
// literal.
QString tlsFixture(const QString &name) {
    return QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../fixtures/tls/") + name;
}

// A small HTTPS peer on 127.0.0.1 with a certificate of the test CA, on a
// thread of its own so a test may block on a request.
class FakeStyleRepository : public QThread {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
    };

    // Returns only after run() has released the semaphore, so the server is set up and url() has
    // its port as soon as the object exists. The members are constructed before this body starts
    // the thread that uses them.
    FakeStyleRepository() {
        start();
        m_ready.acquire();
    }
    // quit() ends the event loop and wait() lets run() return. Without the wait the members would
    // be destroyed while the thread may still use them.
    ~FakeStyleRepository() override {
        quit();
        wait();
    }

    // Needs no lock: m_port is written once before the semaphore is released and read only after
    // it was acquired.
    QString url() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    // May be called while the peer is running. A second reply for the same path replaces the
    // first, which lets a test repair a broken peer.
    void setReply(const QByteArray &path, Reply reply) {
        QMutexLocker lock(&m_mutex);
        m_replies.insert(path, reply);
    }
    // Hands out a copy made under the lock, so the caller can look at it while the thread goes on
    // recording.
    QList<QPair<QByteArray, QByteArray>> requests() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

protected:
    void run() override {
        // Created inside run() so that the server and its sockets belong to this thread and are
        // served by the event loop below.
        QSslServer server;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(tlsFixture(QStringLiteral("server.pem")));
        QFile keyFile(tlsFixture(QStringLiteral("server.key")));
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        // The server asks for no client certificate. Checking the server's certificate is the
        // client's part, and that is what the tests examine.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(config);
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
            // Takes all waiting connections, since more than one may be queued when the signal is
            // handled.
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        // Port 0 lets the system pick a free port, so the number is known only after listen(). The
        // semaphore must be released after m_port is stored.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        exec();
    }

private:
    void serve(QTcpSocket *socket) {
        // A request may arrive in several pieces. The buffer is shared with the handler, which
        // keeps it alive for as long as the connection exists.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The head ends at the first blank line. Until that has arrived, the handler returns
            // and waits for more data.
            const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            // From "GET /x HTTP/1.1" the second word is the path, query included. value() gives an
            // empty text where a line or word is missing.
            const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
            const QByteArray path = lines.value(0).split(' ').value(1);
            // "user-agent:" is 11 characters long, hence mid(11). trimmed() also removes the
            // carriage return left by splitting at line feeds.
            QByteArray agent;
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("user-agent:"))
                    agent = line.mid(11).trimmed();
            // Paths without a reply get a 404, so a wrong address shows up as a failed request and
            // not as a hang.
            Reply reply{404, "not here"};
            {
                // The lock covers only the two shared containers and is released before the socket
                // is written to.
                QMutexLocker lock(&m_mutex);
                m_requests.append({path, agent});
                reply = m_replies.value(path, reply);
            }
            socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Length: " +
                          QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
            // bytesWritten may report a reply in portions, so the connection is closed only once
            // nothing is left to send.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() == 0)
                    socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
    }

    QSemaphore m_ready;
    quint16 m_port = 0;
    // Guards m_replies and m_requests, which the test and the server thread both use. It is
    // mutable so that the const requests() can lock it.
    mutable QMutex m_mutex;
    QHash<QByteArray, Reply> m_replies;
    QList<QPair<QByteArray, QByteArray>> m_requests;
};

// The peer looks up the whole request target, so the query string is part of the key.
const QByteArray LISTING_PATH = "/repos/citation-style-language/styles/git/trees/master?recursive=1";
const QByteArray RAW_PREFIX = "/citation-style-language/styles/master/";

// Builds the tree listing as JSON. Paths go in unescaped, so they must not contain quotes or
// backslashes.
QByteArray listing(const QStringList &paths) {
    QByteArray out = R"({"sha": "x", "tree": [)";
    for (qsizetype i = 0; i < paths.size(); ++i)
        out += (i ? "," : "") + QByteArray(R"({"path": ")") + paths[i].toUtf8() + R"(", "type": "blob"})";
    return out + "]}";
}

// The title differs from the file name on purpose of the checks below: the success message shows
// the title, while the installed id comes from the file name.
const QByteArray STYLE = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<style xmlns=\"http://purl.org/net/xbiblio/csl\" version=\"1.0\" class=\"in-text\">\n"
                         "  <info><title>Test Journal of Tests</title><id>test-journal</id></info>\n"
                         "  <citation><layout><text variable=\"title\"/></layout></citation>\n"
                         "</style>\n";

CslRepositoryEndpoints endpointsFor(const FakeStyleRepository &peer) {
    CslRepositoryEndpoints endpoints;
    endpoints.apiBaseUrl = peer.url();
    endpoints.rawBaseUrl = peer.url() + QStringLiteral("/");
    endpoints.caBundlePath = tlsFixture(QStringLiteral("test-ca.pem"));
    return endpoints;
}

// Compares the shown text, not the file name, and returns null when no row has it.
QListWidgetItem *rowNamed(QListWidget &list, const QString &text) {
    for (int i = 0; i < list.count(); ++i)
        if (list.item(i)->text() == text)
            return list.item(i);
    return nullptr;
}

// Filtering hides rows and does not remove them, so count() alone would not show its effect.
QStringList visibleRows(QListWidget &list) {
    QStringList out;
    for (int i = 0; i < list.count(); ++i)
        if (!list.item(i)->isHidden())
            out << list.item(i)->text();
    return out;
}

} // namespace

// The CSL repository browser against a loopback HTTPS peer that only a test
// CA vouches for.
class TestCslRepository : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() around every test and every data row, so each starts with
    // a new TestHome and the old one is gone before that.
    void init() { m_home = std::make_unique<test::TestHome>(); }
    void cleanup() { m_home.reset(); }

    void listingKeepsTopLevelStylesInCharacterOrder_data();
    void listingKeepsTopLevelStylesInCharacterOrder();
    void requestsAreVerifiedAgainstTheConfiguredCa();
    void bodiesOverTheirCapsAreRefused();
    void dialogListsFiltersAndInstalls();
    void dialogReportsAnEmptyDownload();
    void dialogReportsAFailedListing();

private:
    std::unique_ptr<test::TestHome> m_home;
};

void TestCslRepository::listingKeepsTopLevelStylesInCharacterOrder_data() {
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("names");
    // Only paths without a folder that end in .csl remain.
    QTest::newRow("sub-folder and other files left out")
        << QStringList{"apa.csl", "dependent/nature.csl", "README.md", "renamed-styles.json"} << QStringList{"apa.csl"};
    // The order goes by character code, where capitals come before small letters: "Beta" stands
    // ahead of "alpha".
    QTest::newRow("upper case first") << QStringList{"zeta.csl", "Alpha.csl", "alpha.csl", "Beta.csl"}
                                      << QStringList{"Alpha.csl", "Beta.csl", "alpha.csl", "zeta.csl"};
    // A space inside the name or a leading hyphen is refused as well, not just dots and slashes.
    QTest::newRow("names that would climb out are dropped")
        << QStringList{"..csl", "../x.csl", "a b.csl", "-x.csl", "ok.csl"} << QStringList{"ok.csl"};
}

void TestCslRepository::listingKeepsTopLevelStylesInCharacterOrder() {
    QFETCH(QStringList, paths);
    QFETCH(QStringList, names);
    FakeStyleRepository peer;
    peer.setReply(LISTING_PATH, {200, listing(paths)});
    // listStyles() returns the finished list, so this thread waits for the answer. That works
    // because the peer runs on its own.
    const QList<CslRepositoryEntry> entries = CslRepository(endpointsFor(peer)).listStyles();
    QStringList got;
    for (const CslRepositoryEntry &entry : entries) {
        QCOMPARE(entry.path, entry.name);
        got << entry.name;
    }
    QCOMPARE(got, names);
    QCOMPARE(peer.requests().size(), 1);
    QCOMPARE(peer.requests().first().second, QByteArray("Larkspan/1.12 (CSL repository browser)"));
}

void TestCslRepository::requestsAreVerifiedAgainstTheConfiguredCa() {
    FakeStyleRepository peer;
    peer.setReply(LISTING_PATH, {200, listing({"apa.csl"})});
    CslRepositoryEndpoints endpoints = endpointsFor(peer);
    // The system's store does not know the test CA: the peer is refused.
    endpoints.caBundlePath = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    QVERIFY_THROWS_EXCEPTION(InvalidState, CslRepository(endpoints).listStyles());
    // The certificate is rejected before the client sends its request, so the peer has recorded
    // nothing.
    QVERIFY(peer.requests().isEmpty());
    // Plain HTTP is never used for the repository.
    endpoints = endpointsFor(peer);
    endpoints.apiBaseUrl.replace(QStringLiteral("https:"), QStringLiteral("http:"));
    QVERIFY_THROWS_EXCEPTION(InvalidState, CslRepository(endpoints).listStyles());
    QVERIFY(peer.requests().isEmpty());
    // The same peer answers once the settings are right, which shows that the failures above came
    // from the settings.
    QCOMPARE(CslRepository(endpointsFor(peer)).listStyles().size(), 1);
}

void TestCslRepository::bodiesOverTheirCapsAreRefused() {
    FakeStyleRepository peer;
    // One byte more than the cap, the smallest body that must be refused.
    peer.setReply(RAW_PREFIX + "big.csl", {200, QByteArray(CslRepository::MAX_STYLE_BYTES + 1, 'x')});
    peer.setReply(RAW_PREFIX + "fine.csl", {200, STYLE});
    const CslRepository repository(endpointsFor(peer));
    QVERIFY_THROWS_EXCEPTION(InvalidState, repository.downloadStyle({"big.csl", "big.csl"}));
    QCOMPARE(repository.downloadStyle({"fine.csl", "fine.csl"}), STYLE);
    // A name that is not a plain style file is never requested.
    QVERIFY_THROWS_EXCEPTION(InvalidState, repository.downloadStyle({"../../etc.csl", "../../etc.csl"}));
    // Only the first two downloads reached the peer. The third was stopped by its name.
    QCOMPARE(peer.requests().size(), 2);
}

void TestCslRepository::dialogListsFiltersAndInstalls() {
    FakeStyleRepository peer;
    peer.setReply(LISTING_PATH, {200, listing({"test-journal.csl", "dependent/x.csl", "apa.csl", "Nature.csl"})});
    peer.setReply(RAW_PREFIX + "test-journal.csl", {200, STYLE});
    CslRepositoryDialog dialog(endpointsFor(peer));
    // Without a delay the dialog accepts right after installing, so the test need not sit through
    // the time meant for reading the message.
    dialog.acceptDelayMs = 0;
    dialog.show();
    // The widgets are found by object name. If one is renamed in the dialog, findChild() returns
    // null here.
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("cslRepositoryList"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("cslRepositoryStatus"));
    auto *search = dialog.findChild<QLineEdit *>(QStringLiteral("cslRepositorySearch"));
    auto *install = dialog.findChild<QPushButton *>(QStringLiteral("cslRepositoryInstall"));
    // Runs the event loop until the listing has arrived. Three of the four paths count, as the one
    // in a folder is left out.
    QTRY_COMPARE(status->text(), QStringLiteral("3 styles available.  Type to filter, then Download + Install."));
    // Rows show the name without .csl and with spaces for hyphens, in the order the client gives.
    QCOMPARE(visibleRows(*list), (QStringList{"Nature", "apa", "test journal"}));
    QVERIFY(!install->isEnabled());

    // The filter sees hyphens as the spaces the rows show.
    QTest::keyClicks(search, QStringLiteral("t j"));
    QCOMPARE(visibleRows(*list), QStringList{"test journal"});
    search->clear();
    QTest::keyClicks(search, QStringLiteral("test-"));
    QVERIFY(visibleRows(*list).isEmpty());
    search->clear();

    QListWidgetItem *row = rowNamed(*list, QStringLiteral("test journal"));
    QVERIFY(row);
    list->setCurrentItem(row);
    QVERIFY(install->isEnabled());
    QTest::mouseClick(install, Qt::LeftButton);
    // On failure the status text is printed, which carries the reason the dialog gave.
    QTRY_VERIFY2(dialog.result() == QDialog::Accepted, qPrintable(status->text()));
    // The id has no "csl:" prefix, unlike the ids that cslSessionFor() takes.
    QCOMPARE(dialog.installedStyleId(), std::optional<QString>(QStringLiteral("user:test-journal")));
    QVERIFY(status->text().startsWith(QStringLiteral("Installed 'Test Journal of Tests'.  Selecting it")));
    QFile written(QDir(userStylesDir()).filePath(QStringLiteral("test-journal.csl")));
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The file must hold exactly the bytes that were downloaded.
    QCOMPARE(written.readAll(), STYLE);
}

void TestCslRepository::dialogReportsAnEmptyDownload() {
    FakeStyleRepository peer;
    peer.setReply(LISTING_PATH, {200, listing({"empty.csl"})});
    peer.setReply(RAW_PREFIX + "empty.csl", {200, QByteArray()});
    CslRepositoryDialog dialog(endpointsFor(peer));
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("cslRepositoryList"));
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("cslRepositoryStatus"));
    auto *install = dialog.findChild<QPushButton *>(QStringLiteral("cslRepositoryInstall"));
    QTRY_COMPARE(list->count(), 1);
    // A double-click installs too.
    const QRect rect = list->visualItemRect(list->item(0));
    // Mouse events go to the viewport, where a list receives them. The single click selects the
    // row before the double-click acts on it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTRY_COMPARE(status->text(),
                 QStringLiteral("Install failed: Downloaded content is empty or not a CSL text file."));
    // After a failure the dialog stays open with the button enabled for another try, and neither
    // an id nor a file is left behind.
    QVERIFY(install->isEnabled());
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.installedStyleId());
    QVERIFY(!QFile::exists(QDir(userStylesDir()).filePath(QStringLiteral("empty.csl"))));
}

void TestCslRepository::dialogReportsAFailedListing() {
    FakeStyleRepository peer;
    // The status is 200, so the failure comes from reading the body and not from the transfer.
    peer.setReply(LISTING_PATH, {200, "<html>not json</html>"});
    CslRepositoryDialog dialog(endpointsFor(peer));
    dialog.show();
    auto *status = dialog.findChild<QLabel *>(QStringLiteral("cslRepositoryStatus"));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("cslRepositoryList"));
    QTRY_VERIFY(status->text().startsWith(QStringLiteral("Could not load the styles list: ")));
    // Only the start and end of the message are fixed. The text between them is the error itself
    // and is left unchecked.
    QVERIFY(status->text().endsWith(QStringLiteral(
        "\nCheck your internet connection or use Load CSL File\u2026 to install a local .csl.")));
    QCOMPARE(list->count(), 0);
    // Refresh asks again; a repaired peer fills the list.
    peer.setReply(LISTING_PATH, {200, listing({"apa.csl"})});
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("cslRepositoryRefresh")), Qt::LeftButton);
    QTRY_COMPARE(list->count(), 1);
}

LARKSPAN_TEST_MAIN(TestCslRepository)
#include "tst_cslrepository.moc"
