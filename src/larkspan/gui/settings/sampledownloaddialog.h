#pragma once

#include "gui/settings/samplefetcher.h"
#include "utils/jsontext.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QPushButton;
class QTableWidget;
class QThread;

namespace larkspan {

class SampleManuscriptService;
class UserPrompts;

struct SampleDownloadOptions {
    // Empty: an HTTPS GET (SampleFetcher::defaultFetch).
    SampleFetcher::FetchFunction fetch;
    // Empty: the samples index of the site LARKSPAN_SITE_URL names, if any.
    std::optional<QString> indexUrl;
    // The certificate authorities the default fetch trusts; empty: the
    // shipped bundle, else the system's.
    QString caBundlePath;
    // The most one download may bring; it goes to disk as it arrives.
    qint64 maxBundleBytes = SampleFetcher::MAX_BODY_BYTES;
    // How long closing waits for a running fetch before leaving it to finish
    // behind the closed dialog; by default the window never waits.
    int stopWaitMs = 0;
    // Asks the one reminder; empty: a plain message box.
    UserPrompts *prompts = nullptr;
};

// Fetches the samples index, lists what is newer than this machine has and
// downloads, verifies and installs the ticked bundles into the downloaded
// folder. Fetching runs on a thread; reading and installing on the GUI thread.
class SampleDownloadDialog : public QDialog {
    Q_OBJECT
public:
    SampleDownloadDialog(SampleManuscriptService &service, QWidget *parent = nullptr,
                         SampleDownloadOptions options = {});
    ~SampleDownloadDialog() override;

    // The index of LARKSPAN_SITE_URL's site; empty when none is set.
    static QString defaultIndexUrl();

    void populate(const QList<OrderedJson> &indexRows);
    QList<OrderedJson> selectedRows() const;
    std::optional<QString> statusForSample(const QString &sampleId) const;
    bool isFetching() const;
    // Every manifest installed while the dialog was open, in order.
    const QList<OrderedJson> &installed() const { return m_installed; }
    // Deletes the dialog now, or once a fetch still running after the close
    // has ended and what it brought has been installed.
    void deleteWhenIdle();

    QLabel *statusLine() const { return m_status; }
    QTableWidget *table() const { return m_table; }
    QPushButton *downloadButton() const { return m_download; }
    // Shown while bundles download; stops the download.
    QPushButton *cancelButton() const { return m_cancel; }

    void done(int result) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    using Handler = void (SampleDownloadDialog::*)(const QStringList &, const QStringList &, const QString &);
    void startFetch(const QStringList &urls, Handler handler, qint64 maxBytes);
    void stopFetch();
    void onIndexArrived(const QStringList &urls, const QStringList &files, const QString &error);
    void onBundlesArrived(const QStringList &urls, const QStringList &files, const QString &error);
    void downloadSelected();
    void showProgress(int index, int count, qint64 received, qint64 total);
    QString bundleUrl(const OrderedJson &row) const;

    SampleManuscriptService &m_service;
    SampleDownloadOptions m_options;
    QString m_indexUrl;
    QLabel *m_status = nullptr;
    QTableWidget *m_table = nullptr;
    QPushButton *m_download = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_downloadingText;
    QList<OrderedJson> m_rows;
    QMap<QString, OrderedJson> m_pending;
    QList<OrderedJson> m_installed;
    QPointer<QThread> m_thread;
    // Where downloads land before they are verified; gone with the dialog.
    std::unique_ptr<QTemporaryDir> m_downloads;
    // Set when the dialog goes or the program quits: a running fetch stops.
    std::shared_ptr<std::atomic_bool> m_cancelled = std::make_shared<std::atomic_bool>(false);
};

} // namespace larkspan
