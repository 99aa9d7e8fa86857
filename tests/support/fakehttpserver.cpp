/*
 * Serves canned HTTP or HTTPS replies on a local port from a thread of its own, so a test can
 * block while its client is being answered. The worker lives on that thread, gathers incoming
 * bytes per socket until takeRequest finds a whole request, records it and asks the current
 * handler for the reply. The test side swaps the handler and reads the recorded requests through
 * the worker's mutex. Each connection gets one reply and is then closed.
 */
#include "support/fakehttpserver.h"

#include <memory>

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace larkspan::test {

// Takes one complete request off the front of `buffer`, or returns nullopt and leaves the buffer
// untouched so the caller can try again when more bytes arrive.
std::optional<FakeHttpServer::Request> FakeHttpServer::takeRequest(QByteArray &buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return std::nullopt;
    Request request;
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes: "GET /a HTTP/1.1"
    // gives method "GET" and path "/a".
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0)
            continue;
        // Names are stored in lower case, so tests must look headers up that way.
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.insert(name, value);
        if (name == "content-length")
            length = value.toLongLong();
    }
    // The 4 is the blank-line separator. With `end` at 50 and a Content-Length of 10, the request
    // is complete at 64 bytes. Without that header the length is 0 and the request ends with its
    // headers.
    if (buffer.size() < end + 4 + length)
        return std::nullopt;
    request.body = buffer.mid(end + 4, length);
    buffer.remove(0, end + 4 + length);
    return request;
}

class FakeHttpServer::Worker : public QObject {
public:
    QTcpServer *server = nullptr;
    // Guards `requests` and `handler`, which the test's thread and the worker's thread both use.
    mutable QMutex mutex;
    QList<Request> requests;
    Handler handler = [](const Request &) { return Reply{}; };

    // Must run on the worker's thread, so that the server and its sockets belong to that thread's
    // event loop.
    void start(quint16 *port, bool tls) {
        if (tls) {
            auto *secure = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            QFile certificate(QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../fixtures/tls/server.pem"));
            QFile key(QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../fixtures/tls/server.key"));
            certificate.open(QIODevice::ReadOnly);
            key.open(QIODevice::ReadOnly);
            config.setLocalCertificate(QSslCertificate(&certificate, QSsl::Pem));
            config.setPrivateKey(QSslKey(&key, QSsl::Rsa, QSsl::Pem));
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            secure->setSslConfiguration(config);
            server = secure;
        } else {
            server = new QTcpServer(this);
        }
        // Port 0 lets the system pick a free one, which is read back for url().
        server->listen(QHostAddress::LocalHost, 0);
        *port = server->serverPort();
        // QSslServer emits this signal only once the handshake is done, so the same code serves
        // both schemes.
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                // One buffer per connection, because a request may arrive over several readyRead
                // signals; it is freed on disconnect.
                auto *buffer = new QByteArray;
                connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const std::optional<Request> taken = takeRequest(*buffer);
                    if (!taken)
                        return;
                    const Request &request = *taken;
                    // takeRequest has already removed the request; this drops whatever followed
                    // it, as the connection closes after one reply.
                    buffer->clear();
                    Reply reply;
                    {
                        // The handler runs on the worker's thread with the mutex held, so it must
                        // not call requests(), setHandler() or setReply() on this server: the
                        // mutex is not recursive and would deadlock.
                        QMutexLocker lock(&mutex);
                        requests.append(request);
                        reply = handler(request);
                    }
                    // Captures the reply by value because it may run after this slot has returned.
                    auto send = [socket, reply] {
                        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
                        if (!reply.contentType.isEmpty())
                            out += "Content-Type: " + reply.contentType + "\r\n";
                        for (const auto &[name, value] : reply.headers)
                            out += name + ": " + value + "\r\n";
                        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
                        out += "Connection: close\r\n\r\n";
                        if (reply.trickleMs <= 0) {
                            socket->write(out + reply.body);
                            // Closes only after the pending bytes have been written.
                            socket->disconnectFromHost();
                            return;
                        }
                        socket->write(out);
                        // Sends the body one byte per tick. With a 3-byte body and trickleMs 20,
                        // the bytes go out at about 20, 40 and 60 ms, and the close follows at 80.
                        // The full Content-Length has already been sent, so the client knows how
                        // much to wait for.
                        auto *drip = new QTimer(socket);
                        auto sent = std::make_shared<qsizetype>(0);
                        QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, sent, body = reply.body] {
                            if (*sent >= body.size()) {
                                drip->stop();
                                socket->disconnectFromHost();
                                return;
                            }
                            socket->write(body.mid((*sent)++, 1));
                        });
                        drip->start(reply.trickleMs);
                    };
                    // The socket is the timer's context, so a client that leaves during the delay
                    // cancels the reply.
                    if (reply.delayMs > 0)
                        QTimer::singleShot(reply.delayMs, socket, send);
                    else
                        send();
                });
            }
        });
    }
};

FakeHttpServer::FakeHttpServer(Scheme scheme) : m_scheme(scheme) {
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // Blocks until the worker is listening, so m_port is set before the constructor returns. The
    // thread must already be running, or this would wait forever.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->start(&m_port, m_scheme == Scheme::Https); }, Qt::BlockingQueuedConnection);
}

QString FakeHttpServer::testCaBundle() { return QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../fixtures/tls/test-ca.pem"); }

FakeHttpServer::~FakeHttpServer() {
    // The worker is deleted on its own thread, where its server and sockets live, and before
    // quit() ends the event loop that has to run this call.
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString FakeHttpServer::url(const QString &path) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(path);
}

// Applies to requests parsed from now on; a reply already waiting on its delay or trickling out is
// unaffected.
void FakeHttpServer::setHandler(Handler handler) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->handler = std::move(handler);
}

void FakeHttpServer::setReply(Reply reply) {
    setHandler([reply](const Request &) { return reply; });
}

// Returns a copy made under the lock, so the caller can go through it while more requests come in.
QList<FakeHttpServer::Request> FakeHttpServer::requests() const {
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->requests;
}

} // namespace larkspan::test
