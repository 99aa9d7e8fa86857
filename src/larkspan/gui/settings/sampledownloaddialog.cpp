/*
 * Fetches the published samples list, shows what can be downloaded and installs the ticked
 * bundles. startFetch() serves both rounds: it runs a SampleFetcher on a thread of its own and
 * passes the files to a handler on the GUI thread, first onIndexArrived(), later
 * onBundlesArrived(). m_rows and the table keep the same order, so a tick in row i speaks for
 * m_rows.at(i). m_cancelled is shared with the worker and asks it to stop, whereas stopFetch()
 * waits for it up to stopWaitMs. After closing, deleteWhenIdle() keeps the dialog until a running
 * fetch has delivered.
 */
#include "gui/settings/sampledownloaddialog.h"

#include "gui/common/qtuserprompts.h"
#include "gui/common/userprompts.h"
#include "services/app/versioncheckservice.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sampleimportservice.h"
#include "services/samples/samplemanuscriptservice.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QStringDecoder>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

namespace larkspan {

namespace {

const QString dialogTitle = QStringLiteral("Download latest Samples");
// The list names a few samples; a longer one is not a samples list.
constexpr qint64 maxIndexBytes = 4 * 1024 * 1024;

// Every fetch thread from its start until it has finished, whatever becomes
// of the dialog that started it: destroying a running thread aborts the process.
QSet<QThread *> &runningFetchThreads() {
    static QSet<QThread *> threads;
    return threads;
}

// Falls back to the sample id when the row has no title, so a table line is still recognisable.
QString rowTitle(const OrderedJson &row) {
    const QString title = jsonString(row.value("title", OrderedJson()));
    return title.isEmpty() ? jsonString(row.value("sample_id", OrderedJson())) : title;
}

// Anything but an integer counts as 0, so a string, null or fraction in the list never reaches the
// conversion.
int wholeNumber(const OrderedJson &value) { return value.is_number_integer() ? value.get<int>() : 0; }

// Any status other than "update" reads as New. An installed version of [1, 2] with major 1 and
// minor 3 gives "Update available (v1.2 → v1.3)"; one that is not a pair is shown as v0.0.
QString statusText(const OrderedJson &row) {
    if (jsonString(row.value("status", OrderedJson())) != QLatin1String("update"))
        return QStringLiteral("New");
    const OrderedJson installed = row.value("installed_version", OrderedJson());
    const bool pair = installed.is_array() && installed.size() == 2;
    return QStringLiteral("Update available (v%1.%2 \u2192 v%3.%4)")
        .arg(pair ? wholeNumber(installed.at(0)) : 0)
        .arg(pair ? wholeNumber(installed.at(1)) : 0)
        .arg(wholeNumber(row.value("major", OrderedJson())))
        .arg(wholeNumber(row.value("minor", OrderedJson())));
}

// The description, then the features left out, parted by two spaces when both are there. Empty
// when the row has neither.
QString aboutText(const OrderedJson &row) {
    QString text = jsonString(row.value("description", OrderedJson()));
    QStringList leftOut;
    const OrderedJson features = row.value("left_out", OrderedJson::array());
    if (features.is_array())
        for (const OrderedJson &feature : features)
            leftOut << jsonString(feature);
    if (!leftOut.isEmpty()) {
        if (!text.isEmpty())
            text += QStringLiteral("  ");
        text += QStringLiteral("This version of Larkspan leaves out: ") + sampleimport::describeLeftOut(leftOut)
                + QLatin1Char('.');
    }
    return text;
}

QString countedSamples(qsizetype count) {
    return QStringLiteral("%1 sample%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

SampleDownloadDialog::SampleDownloadDialog(SampleManuscriptService &service, QWidget *parent,
                                           SampleDownloadOptions options)
    : QDialog(parent), m_service(service), m_options(std::move(options)) {
    // A fetch function given in the options replaces the network. The default one copies the
    // certificate path instead of reaching into the dialog, because it runs on the worker's
    // thread.
    if (!m_options.fetch)
        m_options.fetch = [ca = m_options.caBundlePath](const QString &url, QFile &target, qint64 maxBytes,
                                                       const std::atomic_bool &cancelled,
                                                       const SampleFetcher::ProgressFunction &progress) {
            SampleFetcher::defaultFetch(url, target, maxBytes, cancelled, progress, ca);
        };
    // Qt replaces the X's with a unique ending and removes the folder when the object goes.
    // Whether it could be created is tested in startFetch().
    m_downloads = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("larkspan-samples-XXXXXX")));
    // Quitting stops a download at its next piece.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [cancelled = m_cancelled] { cancelled->store(true); });
    // An address in the options wins even when it is empty, which then switches the network off as
    // a missing site does.
    m_indexUrl = m_options.indexUrl.value_or(defaultIndexUrl());
    setWindowTitle(dialogTitle);
    setObjectName(QStringLiteral("sampleDownloadDialog"));
    setMinimumSize(640, 360);

    auto *layout = new QVBoxLayout(this);
    m_status = new QLabel(QStringLiteral("Checking for samples\u2026"), this);
    m_status->setObjectName(QStringLiteral("sampleDownloadStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    m_table = new QTableWidget(0, 4, this);
    m_table->setObjectName(QStringLiteral("sampleDownloadTable"));
    m_table->setHorizontalHeaderLabels({QString(), QStringLiteral("Sample"), QStringLiteral("Status"), QStringLiteral("About")});
    for (int column = 0; column < 3; ++column)
        m_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    m_download = new QPushButton(QStringLiteral("Download selected"), this);
    m_download->setEnabled(false);
    connect(m_download, &QPushButton::clicked, this, &SampleDownloadDialog::downloadSelected);
    buttons->addWidget(m_download);
    m_cancel = new QPushButton(QStringLiteral("Cancel Download"), this);
    m_cancel->setObjectName(QStringLiteral("sampleDownloadCancel"));
    m_cancel->setVisible(false);
    // Only raises the flag; the worker ends by itself and its finished signal brings the handler.
    // The button is greyed so that the click is seen to have been taken.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_cancelled->store(true);
        m_cancel->setEnabled(false);
    });
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    if (m_indexUrl.isEmpty()) {
        // No site is configured: nothing is asked of the network.
        m_status->setText(QStringLiteral("No samples site is set up for this copy of Larkspan."));
        return;
    }
    // Comes last because startFetch() uses the label and both buttons. The results are queued to
    // this thread and cannot arrive before the constructor has returned.
    startFetch({m_indexUrl}, &SampleDownloadDialog::onIndexArrived, maxIndexBytes);
}

// Asks a worker that is still running to stop. It shares the flag and not the dialog, and its
// thread cleans up after itself.
SampleDownloadDialog::~SampleDownloadDialog() { m_cancelled->store(true); }

QString SampleDownloadDialog::defaultIndexUrl() {
    const QString site = VersionCheckService::siteUrl();
    return site.isEmpty() ? QString() : site + QStringLiteral("/samples/index.json");
}

bool SampleDownloadDialog::isFetching() const { return m_thread && m_thread->isRunning(); }

// Fetches the addresses one batch at a time and calls the handler with the addresses fetched,
// their files and an error text. The download button is disabled here and comes back in
// populate(), so no second batch can be started meanwhile.
void SampleDownloadDialog::startFetch(const QStringList &urls, Handler handler, qint64 maxBytes) {
    m_download->setEnabled(false);
    stopFetch();
    if (!m_downloads->isValid()) {
        printStderr(QStringLiteral("samples: no folder for downloads: %1").arg(m_downloads->errorString()));
        m_status->setText(QStringLiteral("Downloads cannot be stored on this machine just now."));
        m_cancel->setVisible(false);
        return;
    }
    // Given no parent, since a dialog destroyed early would otherwise destroy a running thread
    // with it.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("larkspan-sample-fetch"));
    auto *worker = new SampleFetcher(m_options.fetch, urls, m_downloads->path(), maxBytes, m_cancelled);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &SampleFetcher::run);
    connect(worker, &SampleFetcher::progress, this, &SampleDownloadDialog::showProgress);
    // With the dialog as context this runs on the GUI thread, and not at all once the dialog is
    // gone. The files exist until the handler returns, so a handler must finish with them before
    // that.
    connect(worker, &SampleFetcher::finished, this,
            [this, handler](const QStringList &fetched, const QStringList &files, const QString &error) {
                m_cancel->setVisible(false);
                (this->*handler)(fetched, files, error);
                for (const QString &file : files)
                    QFile::remove(file);
            });
    // Direct: the GUI thread may be blocked waiting for this very thread.
    connect(worker, &SampleFetcher::finished, thread, &QThread::quit, Qt::DirectConnection);
    // The worker lives on that thread, and Qt carries out its deferred deletion as the thread
    // finishes.
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, [thread] {
        runningFetchThreads().remove(thread);
        thread->deleteLater();
    });
    runningFetchThreads().insert(thread);
    m_thread = thread;
    thread->start();
}

// Waits for the running fetch without raising m_cancelled, so a short one can still complete.
// quit() takes effect after the worker's run has returned. When the wait runs out the fetch simply
// goes on.
void SampleDownloadDialog::stopFetch() {
    if (!isFetching())
        return;
    m_thread->quit();
    if (m_thread->wait(m_options.stopWaitMs))
        // What the fetch brought is handled before the dialog goes.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// The Close button and Escape arrive here through reject(). Waiting first lets results that have
// just come in be installed before the dialog reports its end.
void SampleDownloadDialog::done(int result) {
    stopFetch();
    QDialog::done(result);
}

void SampleDownloadDialog::closeEvent(QCloseEvent *event) {
    stopFetch();
    QDialog::closeEvent(event);
}

// Takes over the ownership: the caller must not touch the dialog afterwards, as it may be gone
// when this returns.
void SampleDownloadDialog::deleteWhenIdle() {
    if (!isFetching()) {
        delete this;
        return;
    }
    connect(m_thread, &QThread::finished, this, &QObject::deleteLater);
    // The thread may have ended between the test and the connection; its
    // results were posted before it ended, so they still come first.
    if (!isFetching())
        deleteLater();
}

// Turns the fetched list into rows. On any failure the table stays as it is and the status line
// says why, with the download button left disabled.
void SampleDownloadDialog::onIndexArrived(const QStringList &, const QStringList &files, const QString &error) {
    if (!error.isEmpty()) {
        // A missing list means that nothing has been published, which is not a fault of the
        // connection.
        if (error.contains(QLatin1String("404")))
            m_status->setText(QStringLiteral("No samples have been published yet."));
        else
            m_status->setText(QStringLiteral("Could not reach the samples list. Check your connection and try again.\n(")
                              + error + QLatin1Char(')'));
        return;
    }
    QList<OrderedJson> rows;
    try {
        // value(0) yields an empty name when no file came, so open() fails and the catch below
        // reports it.
        QFile index(files.value(0));
        if (!index.open(QIODevice::ReadOnly))
            throw FileSystemError(index.errorString());
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString text = utf8(index.readAll());
        // The decoder would put replacement characters in place of bad bytes and carry on; the
        // test refuses the whole list instead.
        if (utf8.hasError())
            throw InvalidValue(QStringLiteral("the samples list is not UTF-8"));
        rows = samplebundle::readIndex(text);
    } catch (const std::exception &failure) {
        printStderr(QStringLiteral("samples: the samples list could not be read: %1").arg(errorDetail(failure)));
        m_status->setText(QStringLiteral("The samples list could not be read."));
        return;
    }
    populate(rows);
}

// Classifies the list against the installed versions and rebuilds the table from the result. It
// also sets the status line, so a caller with a text of its own has to set it afterwards.
void SampleDownloadDialog::populate(const QList<OrderedJson> &indexRows) {
    QMap<QString, samplebundle::SampleVersion> installed;
    try {
        installed = m_service.installedSampleVersions();
    } catch (const LarkspanError &error) {
        // The map stays empty then, and the rows are classified as if no sample were installed.
        printStderr(QStringLiteral("samples: could not list the installed samples: %1").arg(error.message()));
    }
    m_rows = SampleManuscriptService::classifyAvailable(indexRows, installed);
    m_table->setRowCount(int(m_rows.size()));
    for (int i = 0; i < m_rows.size(); ++i) {
        const OrderedJson &row = m_rows.at(i);
        auto *tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Rows start ticked, so Download selected without further clicks fetches everything
        // listed.
        tick->setCheckState(Qt::Checked);
        m_table->setItem(i, 0, tick);
        m_table->setItem(i, 1, new QTableWidgetItem(rowTitle(row)));
        m_table->setItem(i, 2, new QTableWidgetItem(statusText(row)));
        m_table->setItem(i, 3, new QTableWidgetItem(aboutText(row)));
    }
    // An empty table has two meanings: the list itself was empty, or it had samples and none of
    // them needs downloading.
    if (m_rows.isEmpty())
        m_status->setText(indexRows.isEmpty() ? QStringLiteral("No samples are published yet.")
                                              : QStringLiteral("All samples are up to date."));
    else
        m_status->setText(countedSamples(m_rows.size())
                          + QStringLiteral(" to download. Tick the ones you want, then choose Download selected."));
    m_download->setEnabled(!m_rows.isEmpty());
}

QList<OrderedJson> SampleDownloadDialog::selectedRows() const {
    QList<OrderedJson> chosen;
    for (int i = 0; i < m_rows.size() && i < m_table->rowCount(); ++i)
        if (m_table->item(i, 0) && m_table->item(i, 0)->checkState() == Qt::Checked)
            chosen << m_rows.at(i);
    return chosen;
}

std::optional<QString> SampleDownloadDialog::statusForSample(const QString &sampleId) const {
    for (const OrderedJson &row : m_rows)
        if (jsonString(row.value("sample_id", OrderedJson())) == sampleId)
            return jsonString(row.value("status", OrderedJson()));
    return std::nullopt;
}

// Bundles lie beside the list: with the list at samples/index.json, a row whose file is "a" gives
// samples/a. The slash is kept by the + 1.
QString SampleDownloadDialog::bundleUrl(const OrderedJson &row) const {
    return m_indexUrl.left(m_indexUrl.lastIndexOf(QLatin1Char('/')) + 1) + jsonString(row.value("file", OrderedJson()));
}

void SampleDownloadDialog::downloadSelected() {
    const QList<OrderedJson> chosen = selectedRows();
    if (chosen.isEmpty()) {
        const QString text = QStringLiteral("Tick at least one sample first.");
        if (m_options.prompts)
            m_options.prompts->information(this, dialogTitle, text);
        else
            QtUserPrompts().information(this, dialogTitle, text);
        return;
    }
    // Maps each address back to its row, so that onBundlesArrived() can name a refused sample by
    // its title.
    m_pending.clear();
    QStringList urls;
    for (const OrderedJson &row : chosen) {
        const QString url = bundleUrl(row);
        m_pending.insert(url, row);
        urls << url;
    }
    m_downloadingText = QStringLiteral("Downloading ") + countedSamples(chosen.size()) + QStringLiteral("\u2026");
    m_status->setText(m_downloadingText);
    // An earlier Cancel Download left the flag raised and the button greyed; without the reset the
    // new fetch would be cancelled from the start.
    m_cancelled->store(false);
    m_cancel->setEnabled(true);
    m_cancel->setVisible(true);
    startFetch(urls, &SampleDownloadDialog::onBundlesArrived, m_options.maxBundleBytes);
}

void SampleDownloadDialog::showProgress(int index, int count, qint64 received, qint64 total) {
    // The cancel button is shown during bundle downloads and hidden otherwise, so progress of the
    // list itself does not overwrite "Checking for samples". isVisibleTo() judges the button even
    // while the dialog is hidden.
    if (!m_cancel->isVisibleTo(this))
        return;
    const auto megabytes = [](qint64 bytes) { return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1); };
    QString text = m_downloadingText + QStringLiteral("\n%1 of %2: ").arg(index + 1).arg(count);
    // A total of 0 or less means the size is not known. 1572864 bytes of 3145728 read "1.5 of 3.0
    // MB", without a total "1.5 MB".
    text += total > 0 ? QStringLiteral("%1 of %2 MB").arg(megabytes(received), megabytes(total))
                      : QStringLiteral("%1 MB").arg(megabytes(received));
    m_status->setText(text);
}

// Installs what was fetched, also when the batch was cancelled or broke off, and then reports.
// Files are taken one by one, so a refused bundle does not hold up the others.
void SampleDownloadDialog::onBundlesArrived(const QStringList &urls, const QStringList &files,
                                            const QString &error) {
    QList<OrderedJson> newly;
    QStringList refused;
    for (int i = 0; i < urls.size(); ++i) {
        try {
            newly << m_service.installBundleFile(files.value(i));
        } catch (const std::exception &failure) {
            const QString name = m_pending.contains(urls.at(i)) ? rowTitle(m_pending.value(urls.at(i))) : urls.at(i);
            refused << name + QStringLiteral(": ") + errorText(failure);
        }
    }
    // Adds to the earlier batches, as several downloads can be made while the dialog is open.
    m_installed += newly;
    m_pending.clear();

    QStringList report;
    if (!newly.isEmpty()) {
        QStringList titles;
        for (const OrderedJson &manifest : newly)
            titles << jsonString(manifest.value("title", OrderedJson()));
        report << QStringLiteral("Installed: ") + titles.join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    if (!refused.isEmpty()) {
        report << QStringLiteral("Not installed:");
        for (const QString &line : refused)
            report << QStringLiteral("  ") + line;
    }
    if (!error.isEmpty())
        report << QStringLiteral("The download stopped early: ") + error;

    // Classified afresh, so what was just installed drops out.
    QList<OrderedJson> plain;
    // The three keys were added by the classification and are stripped from copies, so that
    // populate() gets rows like those of the list. Samples that were refused or not ticked are
    // offered again.
    for (OrderedJson row : std::as_const(m_rows)) {
        for (const char *added : {"status", "installed_version", "left_out"})
            row.erase(added);
        plain << row;
    }
    populate(plain);
    // Set after populate(), which has just written its own status line.
    QString text = report.isEmpty() ? QStringLiteral("Nothing was downloaded.") : report.join(QLatin1Char('\n'));
    if (!newly.isEmpty())
        text += QStringLiteral("\nUse Help \u2192 Select Sample to open one.");
    m_status->setText(text);
}

} // namespace larkspan
