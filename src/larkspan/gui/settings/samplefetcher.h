#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QFile;

namespace larkspan {

// Fetches a list of addresses one after another on a worker thread, each
// body streamed into a file of its own in `folder`, and reports once,
// through `finished`: the files fetched so far and, when one failed, why
// (the rest are not tried). It only fetches; reading and verifying what came
// is the GUI thread's work.
class SampleFetcher : public QObject {
    Q_OBJECT
public:
    // Told the bytes written so far and the whole length (0: unknown).
    using ProgressFunction = std::function<void(qint64 received, qint64 total)>;
    // Writes the body into `target`, at most `maxBytes` of it, or throws; an
    // HTTP error's text holds its status. `cancelled` turning true stops it.
    using FetchFunction = std::function<void(const QString &url, QFile &target, qint64 maxBytes,
                                             const std::atomic_bool &cancelled, const ProgressFunction &progress)>;

    SampleFetcher(FetchFunction fetch, QStringList urls, QString folder, qint64 maxBytes,
                  std::shared_ptr<std::atomic_bool> cancelled);

    // An HTTPS GET naming itself "Larkspan-Samples", redirects followed over
    // HTTPS only, giving up after 20 s without data. Only a 2xx answer is a
    // body; `trustedCa` empty trusts the shipped bundle or the system's.
    static void defaultFetch(const QString &url, QFile &target, qint64 maxBytes, const std::atomic_bool &cancelled,
                             const ProgressFunction &progress, const QString &trustedCa = {});
    static constexpr int TIMEOUT_SECONDS = 20;
    // Samples are small manuscripts; anything past this is not one.
    static constexpr qint64 MAX_BODY_BYTES = 256LL * 1024 * 1024;

public slots:
    void run();

signals:
    // The download under way (one of `count`, from 0): bytes so far and its length (0: unknown).
    void progress(int index, int count, qint64 received, qint64 total);
    // `urls` and `files` pair up in fetch order; `error` is empty when every
    // address was fetched.
    void finished(const QStringList &urls, const QStringList &files, const QString &error);

private:
    FetchFunction m_fetch;
    QStringList m_urls;
    QString m_folder;
    qint64 m_maxBytes;
    std::shared_ptr<std::atomic_bool> m_cancelled;
};

} // namespace larkspan
