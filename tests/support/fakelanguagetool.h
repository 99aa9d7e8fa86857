#pragma once

#include "support/fakehttpserver.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>

namespace larkspan::test {

// A loopback HTTP/1.1 peer that speaks LanguageTool's /v2/check: it decodes
// the form, answers with scripted matches and can fail the way servers fail
// (an error status with its reason phrase, a stall, a body that is not JSON,
// `matches` null). Other paths serve scripted files (archives for the
// set-up), in chunks, with or without a length, or as redirects.
class FakeLanguageTool {
public:
    struct Request : FakeHttpServer::Request {
        // The decoded form fields, in the order sent.
        QList<QPair<QString, QString>> form;
        QString field(const QString &name) const;
    };
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location; // a redirect's target
        bool sendLength = true;
        int delayMs = 0;      // before the status line
        int chunkBytes = 0;   // body in pieces of this size...
        int chunkDelayMs = 0; // ...this far apart
    };
    // One match of a scripted answer.
    struct Hit {
        int offset = 0;
        int length = 0;
        QString message = QStringLiteral("Possible problem.");
        QStringList replacements;
        QString ruleId = QStringLiteral("TEST_RULE");
        QString category = QStringLiteral("Grammar");
    };
    enum class Mode { Normal, ErrorStatus, Stall, Malformed, NullMatches, Scripted };

    // A certificate and key for 127.0.0.1 (files in PEM); empty when openssl failed.
    struct Tls {
        QString certificatePath;
        QString keyPath;
        bool isValid() const { return !certificatePath.isEmpty(); }
    };
    // Made with the openssl command in `folder`, valid for a day; the
    // certificate doubles as the CA bundle a client trusts it with.
    static Tls makeSelfSignedTls(const QString &folder);

    // With a certificate, it speaks HTTPS only.
    explicit FakeLanguageTool(const Tls &tls = {});
    ~FakeLanguageTool();

    quint16 port() const { return m_port; }
    QString url(const QString &path = {}) const;

    void setMode(Mode mode);
    // For ErrorStatus: the status and its reason phrase.
    void setError(int status, const QByteArray &reason);
    // For Stall: how long the answer is held back.
    void setStallMs(int ms);
    // For Scripted: the body every check is answered with, as it is.
    void setScriptedAnswer(const QByteArray &body);
    // The matches for a checked text; the default finds nothing.
    void setHits(std::function<QList<Hit>(const QString &text)> hits);
    // Hits at every occurrence of `word` in the text.
    static std::function<QList<Hit>(const QString &)> hitsOnWord(const QString &word, const QString &ruleId,
                                                                  const QStringList &replacements);
    // A path other than /v2/check.
    void serve(const QByteArray &path, const Reply &reply);

    QList<Request> requests() const;
    QList<Request> checks() const; // the /v2/check requests alone
    // The JSON LanguageTool sends for these hits in `text`.
    static QByteArray answerFor(const QString &text, const QList<Hit> &hits);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace larkspan::test
