// Link previews and downloads by address: the page fetch with its charset
// and byte cap, the metadata and reader text, the preview picture, the
// mounts' download limits and messages, and the rules that keep a page
// from steering a fetch at this machine or the local network.
#include "services/research/htmltoplaintext.h"
#include "services/research/linkmetadataparser.h"
#include "services/research/linkpagefetcher.h"
#include "services/research/linkpreview.h"
#include "services/research/researchdownload.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"
#include "utils/guardedhttpget.h"

#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>
#include <memory>

using namespace larkspan;
using larkspan::test::FakeHttpServer;

namespace {

// The macro must expand to a string literal, because it is joined to the rest of the path at
// compile time.
QString tlsFixture(const QString &name) { return QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../fixtures/tls/") + name; }

// An HTTPS peer on 127.0.0.1 that answers every request with one redirect.
class RedirectingHttpsPeer : public QThread {
public:
    // Blocks until run() has bound its port and released the semaphore. Without that wait, url()
    // could hand out port 0 or an address where nothing listens yet.
    explicit RedirectingHttpsPeer(QByteArray location) : m_location(std::move(location)) {
        start();
        m_ready.acquire();
    }
    // Ends the event loop, then joins the thread. run() uses the members up to its return, so they
    // must not be destroyed before wait() comes back.
    ~RedirectingHttpsPeer() override {
        quit();
        wait();
    }
    QString url(const QString &path) const { return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path); }
    // The count is changed on the peer's thread and read from the test's, hence the lock.
    int requestCount() const {
        QMutexLocker lock(&m_mutex);
        return m_requests;
    }

protected:
    void run() override {
        // The server is a local of run() so that it belongs to the new thread and its signals are
        // handled by exec() below. The QThread object itself belongs to the thread that created
        // it.
        QSslServer server;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        QFile certFile(tlsFixture(QStringLiteral("server.pem")));
        QFile keyFile(tlsFixture(QStringLiteral("server.key")));
        certFile.open(QIODevice::ReadOnly);
        keyFile.open(QIODevice::ReadOnly);
        config.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        config.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
        // The peer asks its client for no certificate. The client's own check of this server is a
        // separate matter and stays in force.
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server.setSslConfiguration(config);
        // QSslServer queues a socket here once its handshake is done, so the sockets taken below
        // already carry decrypted data. The loop drains the queue, as several connections may be
        // waiting.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    {
                        // Counted before the reply is written, so a client that has seen the
                        // redirect is sure to find it in requestCount(). The inner block keeps the
                        // lock off the socket work.
                        QMutexLocker lock(&m_mutex);
                        ++m_requests;
                    }
                    socket->write("HTTP/1.1 302 Found\r\nLocation: " + m_location +
                                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    // The head announces "Connection: close", so the peer hangs up once its write
                    // buffer is empty. The disconnected signal then frees the socket.
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                        if (socket->bytesToWrite() == 0)
                            socket->disconnectFromHost();
                    });
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                });
            }
        });
        // Port 0 lets the system pick a free one, so parallel runs do not collide. The real number
        // is known after listen(), and it must be stored before the release lets the constructor
        // return.
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        m_ready.release();
        exec();
    }

private:
    QByteArray m_location;
    // Starts at zero, so the constructor's acquire() waits for the single release() in run().
    QSemaphore m_ready;
    // Written once before m_ready is released and read after it was acquired. That order is what
    // makes it readable without the mutex.
    quint16 m_port = 0;
    // Mutable so that the const requestCount() can lock it.
    mutable QMutex m_mutex;
    int m_requests = 0;
};

FakeHttpServer::Reply html(const QByteArray &body, const QByteArray &type = "text/html; charset=utf-8") {
    FakeHttpServer::Reply reply;
    reply.body = body;
    reply.contentType = type;
    return reply;
}

// The target goes into the Location header unchanged, so a test can name another server, another
// scheme or another path of the same server.
FakeHttpServer::Reply redirectTo(const QString &location) {
    FakeHttpServer::Reply reply;
    reply.status = 302;
    reply.body = {};
    reply.contentType = "text/plain";
    reply.headers = {{"Location", location.toUtf8()}};
    return reply;
}

// The body is a run of the letter p under a PNG label, not a real image. Tests built on it are
// therefore about content type, size and address, and not about decoding.
FakeHttpServer::Reply picture(qsizetype size) {
    FakeHttpServer::Reply reply;
    reply.body = QByteArray(size, 'p');
    reply.contentType = "image/png";
    return reply;
}

// Compares the whole request target, query included: a request for "/a?b=1" does not count towards
// "/a".
int countPath(const FakeHttpServer &server, const QByteArray &path) {
    int count = 0;
    for (const auto &request : server.requests())
        count += request.path == path;
    return count;
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one named like it with "_data"
// added, once per row. The class holds no state, and a test that needs a server creates its own.
// Those servers run on this machine, so the address handed in may be local; what the tests
// restrict is where a page or redirect may lead from there.
class TestLinkPreview : public QObject {
    Q_OBJECT

private slots:
    void pageGivesTitleDescriptionAndReaderText() {
        FakeHttpServer server;
        server.setReply(html("<html><head><meta property=\"og:title\" content=\"Tide &amp; Time\">"
                             "<meta name=\"description\" content=\"  Harbour notes  \"></head>"
                             "<body><header>Site header</header><nav>Home | About</nav>"
                             "<h1>The harbour</h1><p>First paragraph.</p><p>Second <b>para</b>graph.</p>"
                             "<p>Second <b>para</b>graph.</p><footer>Footer</footer></body></html>"));
        const LinkPreview preview = LinkPreview::fetch(server.url(QStringLiteral("/page")), true);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        QCOMPARE(preview.title, QStringLiteral("Tide & Time"));
        QCOMPARE(preview.description, QStringLiteral("Harbour notes"));
        // The site header, navigation and footer are left out and the heading gets a "# " mark.
        // The edges of an inline tag become spaces, which turns "<b>para</b>graph" into "para
        // graph", and the repeated paragraph appears once.
        QCOMPARE(preview.readerText, QStringLiteral("# The harbour\n\nFirst paragraph.\n\nSecond para graph."));
        const auto requests = server.requests();
        // The page names no picture, so a second request would be a fetch nobody asked for.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].headers.value("user-agent"), QByteArray("Larkspan/1.0 (link-preview)"));
        QVERIFY(!requests[0].headers.contains("accept-encoding"));
    }

    void metadataRules_data() {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::newRow("og title wins") << "<title>Plain</title><meta property=\"og:title\" content=\" Open \">"
                                       << "Open" << "";
        // The later Open Graph description replaces the plain one, and its key is matched without
        // regard to case.
        QTest::newRow("og description after description")
            << "<meta name=\"description\" content=\"Meta\"><meta property=\"OG:Description\" content=\"Graph\">"
            << "" << "Graph";
        // A blank value still counts as given: the result is empty and does not fall back to
        // "Meta", even though that tag comes later.
        QTest::newRow("blank og description hides description")
            << "<meta property=\"og:description\" content=\"   \"><meta name=\"description\" content=\"Meta\">"
            << "" << "";
        // Open Graph keys are read from the property attribute. Under name the tag is ignored and
        // the trimmed title element is used.
        QTest::newRow("og key in name is not read") << "<meta name=\"og:title\" content=\"No\"><title> T </title>"
                                                    << "T" << "";
        QTest::newRow("site name when no description")
            << "<title>T</title><meta property=\"og:site_name\" content=\" The Gazette \">" << "T" << "The Gazette";
    }
    void metadataRules() {
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(QString, description);
        FakeHttpServer server;
        server.setReply(html(page.toUtf8()));
        const LinkPreview preview = LinkPreview::fetch(server.url(), false);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        QCOMPARE(preview.title, title);
        QCOMPARE(preview.description, description);
    }

    void charsets_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("title");
        // The byte E9 alone is é in Latin-1 but is not valid UTF-8, so this row fails if the
        // header's charset is ignored.
        QTest::newRow("latin-1") << QByteArray("text/html; charset=ISO-8859-1") << QByteArray("<title>Caf\xe9</title>")
                                 << QStringLiteral("Caf\u00e9");
        // Qt's built-in converters do not cover this charset, so the row depends on a Qt that can
        // hand it to ICU. The four bytes decode to four Cyrillic letters.
        QTest::newRow("windows-1251 through ICU")
            << QByteArray("text/html;charset=windows-1251") << QByteArray("<title>\xcc\xee\xf0\xe5</title>")
            << QStringLiteral("\u041c\u043e\u0440\u0435");
        // The fallback does not give up on bad input: C3 A9 still becomes é, and the stray FF
        // becomes the replacement character U+FFFD.
        QTest::newRow("unknown charset reads as UTF-8")
            << QByteArray("text/html; charset=x-no-such-set") << QByteArray("<title>Caf\xc3\xa9 \xff</title>")
            << QStringLiteral("Caf\u00e9 \ufffd");
        // With its quotes the value matches no known charset, so the page is read as UTF-8 and C3
        // A9 gives one é. Stripping the quotes would select Latin-1 and give two characters
        // instead.
        QTest::newRow("quoted value is not unquoted")
            << QByteArray("text/html; charset=\"iso-8859-1\"") << QByteArray("<title>Caf\xc3\xa9</title>")
            << QStringLiteral("Caf\u00e9");
        QTest::newRow("no content type") << QByteArray() << QByteArray("<title>Caf\xc3\xa9</title>")
                                         << QStringLiteral("Caf\u00e9");
    }
    void charsets() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, title);
        FakeHttpServer server;
        server.setReply(html(body, contentType));
        const LinkPreview preview = LinkPreview::fetch(server.url(), false);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        QCOMPARE(preview.title, title);
    }

    // Going over the page cap is no failure: the fetch succeeds with the first part. Of the
    // 3,000,007 bytes sent, 1,048,576 remain, namely "<p>" and 1,048,573 letters. The body is
    // ASCII, so characters and bytes count the same.
    void largePageIsCutAtOneMebibyte() {
        FakeHttpServer server;
        QByteArray body = "<p>" + QByteArray(3 * 1000 * 1000, 'x') + "</p>";
        server.setReply(html(body));
        const LinkPageFetcher::Page page = LinkPageFetcher::fetch(server.url());
        QVERIFY2(page.ok, qPrintable(page.error));
        QCOMPARE(page.html.size(), 1048576);
        QCOMPARE(page.html, QString::fromLatin1(body.left(1048576)));
    }

    void errorStatusGivesAnErrorAndNoPage() {
        FakeHttpServer server;
        FakeHttpServer::Reply missing = html("gone");
        missing.status = 404;
        server.setReply(missing);
        const LinkPreview preview = LinkPreview::fetch(server.url(QStringLiteral("/gone")), true);
        QVERIFY(!preview.ok);
        // The preview's error text is the error kind, a colon and the detail. Other tests here
        // match on the prefix alone.
        QCOMPARE(preview.error, QStringLiteral("HTTPError: status 404 from %1").arg(server.url(QStringLiteral("/gone"))));
    }

    void relativePictureIsResolvedAndFetched() {
        FakeHttpServer server;
        server.setHandler([](const FakeHttpServer::Request &request) {
            if (request.path == "/img/hero.png?size=2")
                return picture(64);
            // The spaces around the address are trimmed before it is resolved. From
            // "/articles/one" the "../" leads out of "/articles/", which gives
            // "/img/hero.png?size=2". The query belongs to the request but not to pictureName.
            return html("<meta property=\"og:image\" content=\" ../img/hero.png?size=2 \">");
        });
        const LinkPreview preview = LinkPreview::fetch(server.url(QStringLiteral("/articles/one")), true);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        QCOMPARE(preview.pictureUrl, server.url(QStringLiteral("/img/hero.png?size=2")));
        QCOMPARE(preview.pictureBytes.size(), 64);
        QCOMPARE(preview.pictureName, QStringLiteral("hero.png"));
        // The picture is fetched after the page, so it is the last request, and it goes out under
        // the shorter agent name without "(link-preview)".
        QCOMPARE(server.requests().constLast().headers.value("user-agent"), QByteArray("Larkspan/1.0"));
    }

    void pictureCap_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("kept");
        // 26214400 is 25 × 1024 × 1024. The two rows sit on either side of the limit, so the cap
        // itself is still allowed.
        QTest::newRow("exactly 25 MB") << qsizetype(26214400) << true;
        QTest::newRow("one byte more") << qsizetype(26214401) << false;
    }
    void pictureCap() {
        QFETCH(qsizetype, size);
        QFETCH(bool, kept);
        FakeHttpServer server;
        // Built once and captured by value. Copying the reply shares the large byte array and does
        // not duplicate 25 MB.
        const FakeHttpServer::Reply big = picture(size);
        server.setHandler([big](const FakeHttpServer::Request &request) {
            return request.path == "/big.jpg" ? big : html("<meta property=\"og:image\" content=\"/big.jpg\">");
        });
        const LinkPreview preview = LinkPreview::fetch(server.url(), true);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        // Unlike a page, a picture over the cap is dropped whole and not cut short. The preview
        // itself still succeeds.
        QCOMPARE(preview.pictureBytes.size(), kept ? size : 0);
    }

    // The address answers with success but with an HTML type, so the bytes are discarded while the
    // rest of the preview stands.
    void pictureMustBeImageContent() {
        FakeHttpServer server;
        server.setHandler([](const FakeHttpServer::Request &request) {
            return request.path == "/hero" ? html("<p>not a picture</p>")
                                           : html("<meta property=\"og:image\" content=\"/hero\">");
        });
        const LinkPreview preview = LinkPreview::fetch(server.url(), true);
        QVERIFY(preview.ok);
        QVERIFY(preview.pictureBytes.isEmpty());
    }

    void pictureMayNotLeadToAnotherLocalService_data() {
        QTest::addColumn<bool>("throughRedirect");
        QTest::newRow("named by the page") << false;
        QTest::newRow("through a redirect of the picture") << true;
    }
    // The target listens on a port of its own, so it is a different service from the one the
    // author's address named. The picture is refused both when the page points at it directly and
    // when a picture on the page's own server redirects to it.
    void pictureMayNotLeadToAnotherLocalService() {
        QFETCH(bool, throughRedirect);
        FakeHttpServer target; // stands for a service of this machine
        target.setReply(picture(10));
        FakeHttpServer page;
        const QString secret = target.url(QStringLiteral("/secret.png"));
        page.setHandler([secret, throughRedirect](const FakeHttpServer::Request &request) {
            if (request.path == "/hop.png")
                return redirectTo(secret);
            return html("<meta property=\"og:image\" content=\"" +
                        (throughRedirect ? QByteArray("/hop.png") : secret.toUtf8()) + "\">");
        });
        const LinkPreview preview = LinkPreview::fetch(page.url(), true);
        QVERIFY2(preview.ok, qPrintable(preview.error));
        QVERIFY(preview.pictureBytes.isEmpty());
        // Zero requests shows that the refusal comes before the target is asked. The single
        // request for "/hop.png" in the redirect row shows that the hop was really taken, so it
        // was the second address that got refused.
        QCOMPARE(target.requests().size(), 0);
        QCOMPARE(countPath(page, "/hop.png"), throughRedirect ? 1 : 0);
    }

    void pictureByNameOfThisMachineIsRefusedAfterResolution() {
        // "localhost" is no written-out address: only its resolution tells.
        FakeHttpServer target;
        target.setReply(picture(10));
        const ResearchDownload::Result got =
            ResearchDownload::fetchPagePicture(QStringLiteral("http://localhost:%1/x.png").arg(target.port()), {});
        QVERIFY(!got.ok);
        // Either kind of error will do; the request count below carries the actual check.
        QVERIFY2(got.error.startsWith(QLatin1String("DestinationRefused: ")) ||
                     got.error.startsWith(QLatin1String("ConnectionError: ")),
                 qPrintable(got.error));
        QCOMPARE(target.requests().size(), 0);
    }

    void pageRedirectMayNotLeadToAnotherLocalService() {
        FakeHttpServer target;
        target.setReply(html("<title>Router</title>"));
        FakeHttpServer page;
        page.setReply(redirectTo(target.url(QStringLiteral("/admin"))));
        const LinkPreview preview = LinkPreview::fetch(page.url(), false);
        // A refused redirect of the page itself fails the whole preview, whereas a refused picture
        // merely leaves the picture out.
        QVERIFY(!preview.ok);
        QVERIFY2(preview.error.startsWith(QLatin1String("DestinationRefused: ")), qPrintable(preview.error));
        QCOMPARE(target.requests().size(), 0);
    }

    void redirectsWithinTheAuthorsServerAreFollowed_data() {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("ok");
        QTest::newRow("ten") << 10 << true;
        QTest::newRow("eleven") << 11 << false;
    }
    void redirectsWithinTheAuthorsServerAreFollowed() {
        QFETCH(int, hops);
        QFETCH(bool, ok);
        FakeHttpServer server;
        const QString base = server.url();
        server.setHandler([hops, base](const FakeHttpServer::Request &request) {
            // The path is the hop number: "/0" redirects to "/1" and so on until the number equals
            // hops. With 10 the page arrives after ten redirects, the most that are followed; with
            // 11 one too many is needed. The base address has to end in a slash for this to work.
            const int at = request.path.mid(1).toInt();
            if (at < hops)
                return redirectTo(base + QString::number(at + 1));
            return html("<title>Arrived</title>");
        });
        const LinkPreview preview = LinkPreview::fetch(server.url(QStringLiteral("/0")), false);
        QCOMPARE(preview.ok, ok);
        if (ok)
            QCOMPARE(preview.title, QStringLiteral("Arrived"));
        else
            QVERIFY2(preview.error.startsWith(QLatin1String("TooManyRedirects: ")), qPrintable(preview.error));
    }

    void redirectToAnotherSchemeIsRefused() {
        FakeHttpServer server;
        server.setReply(redirectTo(QStringLiteral("file:///etc/passwd")));
        const LinkPreview preview = LinkPreview::fetch(server.url(), false);
        QVERIFY(!preview.ok);
        // A forbidden scheme is reported as RedirectRefused, while a forbidden address is reported
        // as DestinationRefused.
        QVERIFY2(preview.error.startsWith(QLatin1String("RedirectRefused: ")), qPrintable(preview.error));
    }

    void redirectFromHttpsDownToHttpIsRefused() {
        FakeHttpServer plain;
        plain.setReply(html("<title>Plain</title>"));
        // Created after the plain server because its Location names that server's port.
        RedirectingHttpsPeer secure(plain.url(QStringLiteral("/down")).toUtf8());
        GuardedHttpGet::Request request;
        request.url = secure.url(QStringLiteral("/start"));
        request.maxBytes = 1024;
        // Trusting the test CA lets the handshake succeed. Without it the request would fail on
        // the certificate and never reach the redirect under test.
        request.caBundlePath = tlsFixture(QStringLiteral("test-ca.pem"));
        const GuardedHttpGet::Result result = GuardedHttpGet::get(request);
        // One request proves that the redirect was received, so the failure below comes from the
        // step down to HTTP and not from TLS.
        QCOMPARE(secure.requestCount(), 1);
        QVERIFY(!result.ok);
        QCOMPARE(result.errorKind, QStringLiteral("RedirectRefused"));
        QCOMPARE(plain.requests().size(), 0);
    }

    void mountDownloadCap_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QString>("error");
        // The kind travels through the data table as a plain int, which needs no metatype for the
        // enum. The test casts it back.
        const int image = int(ResearchDownload::Kind::Image);
        const int document = int(ResearchDownload::Kind::Document);
        QTest::newRow("image at the cap") << image << qsizetype(26214400) << QString();
        QTest::newRow("image over the cap") << image << qsizetype(26214401)
                                            << QStringLiteral("Image at URL exceeds the 25 MB cap.");
        // 104857600 is 100 × 1024 × 1024. As with images, a download of exactly the cap passes and
        // one more byte fails.
        QTest::newRow("document at the cap") << document << qsizetype(104857600) << QString();
        QTest::newRow("document over the cap") << document << qsizetype(104857601)
                                               << QStringLiteral("Document at URL exceeds the 100 MB cap.");
    }
    void mountDownloadCap() {
        QFETCH(int, kind);
        QFETCH(qsizetype, size);
        QFETCH(QString, error);
        FakeHttpServer server;
        // The PNG label is sent for the document rows as well, so a document download has to
        // accept it.
        server.setReply(picture(size));
        const auto got =
            ResearchDownload::fetch(server.url(QStringLiteral("/files/scan.pdf/?v=1")), ResearchDownload::Kind(kind));
        // Here going over the cap is an error with its own sentence, unlike the preview, which
        // silently goes without its picture.
        QCOMPARE(got.error, error);
        QCOMPARE(got.ok, error.isEmpty());
        if (got.ok) {
            QCOMPARE(got.bytes.size(), size);
            // The query and the trailing slash are both dropped before the last path segment is
            // taken.
            QCOMPARE(got.fileName, QStringLiteral("scan.pdf"));
        }
        QCOMPARE(server.requests().constFirst().headers.value("user-agent"), QByteArray("Larkspan/1.0"));
    }

    void mountDownloadFailureMessage() {
        FakeHttpServer server;
        FakeHttpServer::Reply missing = html("no");
        missing.status = 500;
        server.setReply(missing);
        const QString url = server.url(QStringLiteral("/broken"));
        const auto got = ResearchDownload::fetch(url, ResearchDownload::Kind::Image);
        // The text after the address is the same status sentence that a failed page fetch gives.
        QCOMPARE(got.error, QStringLiteral("Could not fetch %1: The site answered with an error (status 500) instead "
                                           "of what was asked for.")
                                .arg(url));
    }

    // What the author reads when a page cannot be had: a sentence, never the
    // HTTP library's "Timeout was reached" or an error class's name.
    void failuresReadAsSentences_data() {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("message");
        QTest::newRow("never answers") << "silent" << "The site did not answer within 1 second.";
        // Data keeps arriving in this row, so the limit has to cover the whole transfer and not
        // just the wait for a first byte.
        QTest::newRow("trickles") << "trickle" << "The site did not answer within 1 second.";
        QTest::newRow("refuses") << "closed" << "The site could not be reached: it refused the connection or is down.";
        QTest::newRow("error status") << "404" << "The site answered with an error (status 404) instead of what was asked for.";
    }
    void failureKindsReadAsSentences_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("limit");
        QTest::addColumn<QString>("message");
        // With 20 the unit is plural; the one-second rows above check the singular.
        QTest::newRow("deadline") << "Timeout" << 20.0 << "The site did not answer within 20 seconds.";
        QTest::newRow("name") << "NameResolutionError" << 0.0
                              << "The site's name could not be found. Check the address and the connection.";
        QTest::newRow("tls") << "SSLError" << 0.0
                             << "The site's secure connection could not be trusted, so nothing was fetched.";
        // A kind without a sentence of its own gets this general one.
        QTest::newRow("other") << "TransferError" << 0.0
                               << "The connection to the site broke off before everything arrived.";
    }
    void failureKindsReadAsSentences() {
        QFETCH(QString, kind);
        QFETCH(double, limit);
        QFETCH(QString, message);
        GuardedHttpGet::Result result;
        result.errorKind = kind;
        // The same raw library text is set in every row, so a row would fail if plainError() let
        // it through. The sentence has to come from the kind and, for a timeout, from
        // limitSeconds.
        result.errorMessage = QStringLiteral("Timeout was reached");
        result.limitSeconds = limit;
        QCOMPARE(result.plainError(), message);
    }

    void failuresReadAsSentences() {
        QFETCH(QString, shape);
        QFETCH(QString, message);
        QString url;
        std::unique_ptr<FakeHttpServer> server;
        if (shape == "closed") {
            // Listening briefly finds a free port, and closing it leaves an address where nothing
            // answers, so the connection is refused at once.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            url = QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort());
            probe.close();
        } else {
            server = std::make_unique<FakeHttpServer>();
            // The padding makes the reply long enough for a trickled one to outlast the one-second
            // limit.
            FakeHttpServer::Reply reply = html("<title>t</title>" + QByteArray(2048, ' '));
            if (shape == "silent")
                reply.delayMs = 5000;
            else if (shape == "trickle")
                reply.trickleMs = 100;
            else
                reply.status = 404;
            server->setReply(reply);
            url = server->url();
        }
        QElapsedTimer clock;
        clock.start();
        const LinkPageFetcher::Page page = LinkPageFetcher::fetch(url, {}, 1.0);
        QVERIFY(!page.ok);
        QCOMPARE(page.message, message);
        // The bound lies below the silent server's delay of 5000 ms, so waiting for the late
        // answer would fail the test. It still leaves slow machines about three seconds over the
        // limit.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void fileNames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        // The query has to go first: searching for the last slash in the full address would give
        // "2" instead of "photo.jpg".
        QTest::newRow("path") << "https://example.org/a/b/photo.jpg?x=1/2" << "photo.jpg";
        QTest::newRow("trailing slashes") << "https://example.org/a/b//" << "b";
        // Without a path the host is what follows the last slash, so it becomes the name. The
        // fallback is used for the empty address below.
        QTest::newRow("no path") << "https://example.org" << "example.org";
        QTest::newRow("empty") << "" << "downloaded";
    }
    void fileNames() {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(ResearchDownload::fileNameOf(url, QStringLiteral("downloaded")), name);
    }

    void readerTextIsCappedAfterTheCrossingBlock() {
        QByteArray body;
        // The number makes each paragraph different, since repeated ones are dropped from the
        // reader text. The blocks are 99 to 101 characters long, 60,490 in total, which is well
        // past the cap.
        for (int i = 0; i < 600; ++i)
            body += "<p>" + QByteArray::number(i) + QByteArray(98, 'w') + "</p>";
        HtmlToPlainText reader;
        reader.feed(QString::fromLatin1(body));
        const QString text = reader.toText();
        QVERIFY(text.endsWith(QLatin1String("\n\n[content truncated to first 50 000 characters]")));
        // The block that crosses the limit is kept whole, so the text ends up longer than 50,000.
        // One block of at most 101 characters and the 48-character notice still fit below 50,200.
        QVERIFY(text.size() > 50000);
        QVERIFY(text.size() < 50200);
    }
};

// The test class is declared in a .cpp file, so the moc output has to be included here as well;
// without it the code that Q_OBJECT promises would be missing at link time.
LARKSPAN_TEST_MAIN(TestLinkPreview)
#include "tst_linkpreview.moc"
