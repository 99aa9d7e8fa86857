#pragma once

#include <QByteArrayList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace larkspan {

// Fetches a list of addresses one after another on a worker thread and
// reports once, through `finished`: the bodies fetched so far and, when one
// failed, why (the rest are not tried). It only fetches; reading and
// verifying what came is the GUI thread's work.
class SampleFetcher : public QObject {
    Q_OBJECT
public:
    // Gives the whole body or throws; an HTTP error's text holds its status.
    using FetchFunction = std::function<QByteArray(const QString &url)>;

    SampleFetcher(FetchFunction fetch, QStringList urls);

    // An HTTP GET naming itself "Larkspan-Samples", giving up after 20 s.
    static QByteArray defaultFetch(const QString &url);
    static constexpr int TIMEOUT_SECONDS = 20;

public slots:
    void run();

signals:
    // `urls` and `bodies` pair up in fetch order; `error` is empty when every
    // address was fetched.
    void finished(const QStringList &urls, const QByteArrayList &bodies, const QString &error);

private:
    FetchFunction m_fetch;
    QStringList m_urls;
};

} // namespace larkspan
