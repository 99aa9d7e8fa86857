#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <functional>
#include <optional>

namespace larkspan::test {

// A small HTTP/1.1 peer on 127.0.0.1, served from a thread of its own so a
// test may block on a request while the peer answers. It records every
// request and answers with a scripted reply.
class FakeHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Reply {
        int status = 200;
        QByteArray body = "{}";
        QByteArray contentType = "application/json"; // empty: no Content-Type header
        int delayMs = 0;
        // Above 0: the head goes out at once and the body one byte every
        // this many milliseconds (a peer that trickles).
        int trickleMs = 0;
        QList<QPair<QByteArray, QByteArray>> headers; // more header lines (Location, ...)
    };
    using Handler = std::function<Reply(const Request &)>;

    // Takes one whole request (head and a body of its Content-Length) off
    // the front of what a connection has read; none while it is incomplete.
    static std::optional<Request> takeRequest(QByteArray &buffer);

    // Https serves a certificate for 127.0.0.1 that only testCaBundle() vouches for.
    enum class Scheme { Http, Https };
    explicit FakeHttpServer(Scheme scheme = Scheme::Http);
    ~FakeHttpServer();
    static QString testCaBundle();

    quint16 port() const { return m_port; }
    QString url(const QString &path = QStringLiteral("/")) const;
    void setHandler(Handler handler);
    void setReply(Reply reply);
    QList<Request> requests() const;

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    Scheme m_scheme = Scheme::Http;
};

} // namespace larkspan::test
