/*
 * Runs a scripted HTTP or HTTPS peer on a thread of its own, so a test may block on a request
 * while it is answered. Requests to /v2/check are answered by the current mode, other paths from a
 * map of served files. The test's thread sets the script and reads the request log while the
 * worker's thread answers, so both go through the worker's mutex. A connection's bytes pass
 * through a buffer, takeRequest, decodeForm, the log and replyFor, and then send writes the answer
 * and closes. The constructor returns once the port is known, and the destructor takes the worker
 * down on its own thread.
 */
#include "support/fakelanguagetool.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace larkspan::test {

namespace {

// Splits on the separators before any decoding, so an escaped & or = inside a value stays part of
// that value. The fields are a list and not a map, which keeps their order and any repeated names.
QList<QPair<QString, QString>> decodeForm(const QByteArray &body) {
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // The first = ends the name, so a=b=c gives a with the value b=c. A pair without = becomes
        // a name with an empty value.
        const qsizetype eq = pair.indexOf('=');
        QByteArray name = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs must turn into spaces before the percent decoding: a+b%2Bc becomes "a b+c".
        // The other way round, the escaped plus would be lost as a space too.
        name.replace('+', ' ');
        value.replace('+', ' ');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

} // namespace

// The first field of that name wins. A missing field gives an empty string, so a caller who must
// tell it from a field sent empty has to look through form.
QString FakeLanguageTool::Request::field(const QString &name) const {
    for (const auto &[key, value] : form)
        if (key == name)
            return value;
    return {};
}

class FakeLanguageTool::Worker : public QObject {
public:
    QTcpServer *server = nullptr;
    // Guards the request log and the script fields below, which the test's thread changes while
    // the worker's thread reads them. The server pointer needs no lock, as it is used on the
    // worker's thread alone.
    mutable QMutex mutex;
    QList<Request> requests;
    Mode mode = Mode::Normal;
    int errorStatus = 503;
    QByteArray errorReason = "Service Unavailable";
    int stallMs = 60000;
    QByteArray scripted;
    std::function<QList<Hit>(const QString &)> hits = [](const QString &) { return QList<Hit>(); };
    QMap<QByteArray, Reply> files;

    // Holds the mutex until the reply is built, so a setter called meanwhile takes effect from the
    // next request. The hits function runs under this lock too and must not call a setter,
    // requests() or checks(): the mutex is not recursive and the thread would wait for itself.
    Reply replyFor(const Request &request) {
        QMutexLocker lock(&mutex);
        if (request.path != "/v2/check") {
            // The query is cut off before the lookup, so /a.zip?x=1 finds the file served as
            // /a.zip.
            const QByteArray path = request.path.left(request.path.indexOf('?') < 0 ? request.path.size()
                                                                                     : request.path.indexOf('?'));
            if (files.contains(path))
                return files.value(path);
            Reply missing;
            missing.status = 404;
            missing.reason = "Not Found";
            missing.body = "no such file";
            missing.contentType = "text/plain";
            return missing;
        }
        Reply reply;
        switch (mode) {
        case Mode::ErrorStatus:
            reply.status = errorStatus;
            reply.reason = errorReason;
            reply.body = "Error: " + errorReason;
            reply.contentType = "text/plain";
            break;
        // The late answer is a well-formed one without matches, so a client that waits long enough
        // sees a clean text and no error.
        case Mode::Stall:
            reply.delayMs = stallMs;
            reply.body = answerFor(request.field(QStringLiteral("text")), {});
            break;
        // The JSON breaks off inside the array while the status stays 200, so the failure shows up
        // when the body is parsed.
        case Mode::Malformed:
            reply.body = "{\"matches\": [";
            break;
        case Mode::Scripted:
            reply.body = scripted;
            break;
        case Mode::NullMatches:
            reply.body = R"({"software": {"name": "LanguageTool", "version": "6.4"}, "matches": null})";
            break;
        case Mode::Normal: {
            const QString text = request.field(QStringLiteral("text"));
            reply.body = answerFor(text, hits(text));
            break;
        }
        }
        return reply;
    }

    // The socket may have gone during a delay, which the guarded pointer shows as null; the reply
    // is then dropped.
    void send(QPointer<QTcpSocket> socket, const Reply &reply) {
        if (!socket)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reply.reason + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        if (!reply.location.isEmpty())
            head += "Location: " + reply.location + "\r\n";
        // Without a length the client can tell the end of the body only by the connection closing.
        if (reply.sendLength)
            head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        if (reply.chunkBytes <= 0) {
            socket->write(reply.body);
            socket->disconnectFromHost();
            return;
        }
        sendChunk(socket, reply, 0);
    }

    // Writes one piece and books the next on a timer, so the worker's event loop stays free for
    // other connections. With 10 bytes and chunkBytes 4, the pieces start at 0, 4 and 8 and hold
    // 4, 4 and 2 bytes; the call with 12 closes the connection. These are plain body bytes, not
    // HTTP's chunked transfer encoding.
    void sendChunk(QPointer<QTcpSocket> socket, const Reply &reply, qsizetype from) {
        if (!socket)
            return;
        if (from >= reply.body.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(reply.body.mid(from, reply.chunkBytes));
        // The socket is the timer's context, so a pending piece is cancelled when the socket is
        // destroyed.
        QTimer::singleShot(reply.chunkDelayMs, socket, [this, socket, reply, from] {
            sendChunk(socket, reply, from + reply.chunkBytes);
        });
    }

    // Must run on the worker's thread, so that the server, its sockets and their timers belong to
    // that thread's event loop.
    void start(quint16 *port, const Tls &tls) {
        if (tls.isValid()) {
            auto *secure = new QSslServer(this);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            QFile certificate(tls.certificatePath);
            QFile key(tls.keyPath);
            if (certificate.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
                config.setLocalCertificate(QSslCertificate(certificate.readAll(), QSsl::Pem));
                config.setPrivateKey(QSslKey(key.readAll(), QSsl::Rsa, QSsl::Pem));
            }
            // Clients are not asked for a certificate of their own.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            secure->setSslConfiguration(config);
            server = secure;
        } else {
            server = new QTcpServer(this);
        }
        // Port 0 lets the system pick a free port, so several fakes can run side by side.
        server->listen(QHostAddress::LocalHost, 0);
        *port = server->serverPort();
        connect(server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                // The bytes read so far belong to one connection and are freed when it
                // disconnects.
                auto *buffer = new QByteArray;
                connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // A request may arrive in several reads. Until it is whole nothing is taken,
                    // and the next readyRead tries again with more bytes.
                    const std::optional<FakeHttpServer::Request> taken = FakeHttpServer::takeRequest(*buffer);
                    if (!taken)
                        return;
                    Request request;
                    static_cast<FakeHttpServer::Request &>(request) = *taken;
                    request.form = decodeForm(request.body);
                    buffer->clear();
                    {
                        // The lock ends with this block because replyFor takes the same mutex.
                        // Logging comes before answering, so a test can see a request whose reply
                        // is still held back.
                        QMutexLocker lock(&mutex);
                        requests.append(request);
                    }
                    const Reply reply = replyFor(request);
                    QPointer<QTcpSocket> guarded(socket);
                    if (reply.delayMs > 0)
                        QTimer::singleShot(reply.delayMs, socket, [this, guarded, reply] { send(guarded, reply); });
                    else
                        send(guarded, reply);
                });
            }
        });
    }
};

FakeLanguageTool::FakeLanguageTool(const Tls &tls) : m_tls(tls.isValid()) {
    m_worker = new Worker;
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    // The call blocks until start has listened and filled in m_port, so port() and url() are right
    // as soon as the object exists. The thread must already be running, or this would wait
    // forever.
    QMetaObject::invokeMethod(m_worker, [this, tls] { m_worker->start(&m_port, tls); }, Qt::BlockingQueuedConnection);
}

// The address is given as a subjectAltName because clients match an IP address against that entry.
// The key is written without a passphrase, as start loads it without one. On failure the result is
// not valid, and a server built from it would speak plain HTTP, so callers should check isValid()
// first.
FakeLanguageTool::Tls FakeLanguageTool::makeSelfSignedTls(const QString &folder) {
    Tls tls{folder + QStringLiteral("/loopback-cert.pem"), folder + QStringLiteral("/loopback-key.pem")};
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                   QStringLiteral("-nodes"), QStringLiteral("-keyout"), tls.keyPath, QStringLiteral("-out"),
                   tls.certificatePath, QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("openssl: %s", openssl.readAll().constData());
        return {};
    }
    return tls;
}

FakeLanguageTool::~FakeLanguageTool() {
    // The worker is deleted on the thread its sockets and timers live on. That needs a running
    // event loop, so it comes before quit().
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString FakeLanguageTool::url(const QString &path) const {
    // The path is filled in last, so percent escapes in it are not taken for markers of a later
    // arg().
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port).arg(path);
}

void FakeLanguageTool::setMode(Mode mode) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->mode = mode;
}

// Switches the mode as well, unlike setStallMs and setScriptedAnswer, which need a setMode call to
// take effect.
void FakeLanguageTool::setError(int status, const QByteArray &reason) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->mode = Mode::ErrorStatus;
    m_worker->errorStatus = status;
    m_worker->errorReason = reason;
}

void FakeLanguageTool::setStallMs(int ms) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->stallMs = ms;
}

void FakeLanguageTool::setScriptedAnswer(const QByteArray &body) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->scripted = body;
}

void FakeLanguageTool::setHits(std::function<QList<Hit>(const QString &)> hits) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->hits = std::move(hits);
}

std::function<QList<FakeLanguageTool::Hit>(const QString &)>
FakeLanguageTool::hitsOnWord(const QString &word, const QString &ruleId, const QStringList &replacements) {
    return [word, ruleId, replacements](const QString &text) {
        QList<Hit> out;
        // The search goes on one character after each hit, so overlapping ones count: "aa" in
        // "aaa" is found at 0 and 1. Matching is case-sensitive and also finds the word inside
        // longer words.
        for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
            Hit hit;
            hit.offset = int(at);
            hit.length = int(word.size());
            hit.ruleId = ruleId;
            hit.replacements = replacements;
            hit.message = QStringLiteral("Check \"%1\".").arg(word);
            out.append(hit);
        }
        return out;
    };
}

// Give the path without a query, since replyFor cuts that off. Serving a path again replaces its
// reply.
void FakeLanguageTool::serve(const QByteArray &path, const Reply &reply) {
    QMutexLocker lock(&m_worker->mutex);
    m_worker->files.insert(path, reply);
}

// Returns a copy made under the lock, so the caller can walk it while new requests come in.
QList<FakeLanguageTool::Request> FakeLanguageTool::requests() const {
    QMutexLocker lock(&m_worker->mutex);
    return m_worker->requests;
}

QList<FakeLanguageTool::Request> FakeLanguageTool::checks() const {
    QList<Request> out;
    for (const Request &request : requests())
        if (request.path == "/v2/check")
            out.append(request);
    return out;
}

QByteArray FakeLanguageTool::answerFor(const QString &text, const QList<Hit> &hits) {
    QJsonArray matches;
    for (const Hit &hit : hits) {
        // The context is the text around the hit, as LanguageTool cuts it.
        const int from = std::max(0, hit.offset - 20);
        // Takes up to 20 characters on either side. A hit at 30 of length 5 gives from 10 and a
        // cut of 45, with the hit at 20 inside it; a hit at 5 gives from 0 and stays at 5. mid()
        // stops at the end of the text.
        const QString context = text.mid(from, hit.offset - from + hit.length + 20);
        QJsonArray replacements;
        for (const QString &value : hit.replacements)
            replacements.append(QJsonObject{{QStringLiteral("value"), value}});
        matches.append(QJsonObject{
            {QStringLiteral("message"), hit.message},
            {QStringLiteral("offset"), hit.offset},
            {QStringLiteral("length"), hit.length},
            {QStringLiteral("replacements"), replacements},
            {QStringLiteral("context"), QJsonObject{{QStringLiteral("text"), context},
                                                    {QStringLiteral("offset"), hit.offset - from},
                                                    {QStringLiteral("length"), hit.length}}},
            {QStringLiteral("rule"),
             QJsonObject{{QStringLiteral("id"), hit.ruleId},
                         {QStringLiteral("description"), hit.message},
                         {QStringLiteral("category"), QJsonObject{{QStringLiteral("id"), hit.category.toUpper()},
                                                                  {QStringLiteral("name"), hit.category}}}}}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("software"),
                                      QJsonObject{{QStringLiteral("name"), QStringLiteral("LanguageTool")},
                                                  {QStringLiteral("version"), QStringLiteral("6.4")}}},
                                     {QStringLiteral("matches"), matches}})
        .toJson(QJsonDocument::Compact);
}

} // namespace larkspan::test
