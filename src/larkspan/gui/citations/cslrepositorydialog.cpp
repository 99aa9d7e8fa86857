/*
 * Lets the user search a listing of CSL styles, download one and install it. Two worker threads do
 * the network calls and report back through queued signals, so the widgets are touched on the
 * dialog's own thread alone. loadTree starts a listing, onTreeLoaded stores it in m_entries, and
 * populate builds rows that refer back to m_entries by index. install takes the selected row's
 * entry and starts a download; onDownloaded installs the bytes, records the style id and then
 * closes the dialog as accepted. Workers are held by QPointer and delete themselves once finished,
 * so either pointer may turn null at any time between events.
 */
#include "gui/citations/cslrepositorydialog.h"

#include "services/citations/cslstyles.h"
#include "utils/errors.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace larkspan {

namespace {

// Holds a row's index into m_entries. The index is meaningful only for the listing the rows were
// built from, so the list and m_entries are cleared and refilled together.
constexpr int ENTRY_ROLE = Qt::UserRole;

// The label between quotes, escaped the way a reader of code expects.
QString quotedLabel(const QString &label) {
    // Single quotes are the default. A label such as O'Brien is put in double quotes so that
    // nothing needs escaping; one that holds both kinds keeps single quotes and has its single
    // quotes escaped.
    const QChar quote = (label.contains(QLatin1Char('\'')) && !label.contains(QLatin1Char('"'))) ? QLatin1Char('"')
                                                                                                  : QLatin1Char('\'');
    QString out(quote);
    for (const QChar c : label) {
        if (c == QLatin1Char('\\') || c == quote) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (!c.isPrint()) {
            out += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                       : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

} // namespace

CslTreeLoader::CslTreeLoader(CslRepositoryEndpoints endpoints, QObject *parent)
    : QThread(parent), m_endpoints(std::move(endpoints)) {}

// Runs on the worker thread and works from the thread's own endpoints, so it shares no data with
// the dialog. An exception must not leave run(), as that would end the program; a std::exception
// is therefore turned into the failed signal.
void CslTreeLoader::run() {
    try {
        const QList<CslRepositoryEntry> entries = CslRepository(m_endpoints).listStyles();
        emit done(entries);
    } catch (const std::exception &error) {
        emit failed(errorText(error));
    }
}

CslStyleDownloader::CslStyleDownloader(CslRepositoryEndpoints endpoints, CslRepositoryEntry entry, QObject *parent)
    : QThread(parent), m_endpoints(std::move(endpoints)), m_entry(std::move(entry)) {}

void CslStyleDownloader::run() {
    try {
        const QByteArray body = CslRepository(m_endpoints).downloadStyle(m_entry);
        // The name travels with the bytes because the receiver installs the style under it and
        // keeps no record of which entry was requested.
        emit done(m_entry.name, body);
    } catch (const std::exception &error) {
        emit failed(errorText(error));
    }
}

CslRepositoryDialog::CslRepositoryDialog(CslRepositoryEndpoints endpoints, QWidget *parent)
    : QDialog(parent), m_endpoints(std::move(endpoints)) {
    setWindowTitle(QStringLiteral("Browse CSL Repository"));
    setModal(true);
    setMinimumSize(720, 520);

    auto *layout = new QVBoxLayout(this);
    auto *info = new QLabel(
        QStringLiteral("Browse and download citation styles from the "
                       "<a href=\"https://citationstyles.org/\">Citation Style Language</a>"
                       " repository.  About 10,000 styles are available.  Downloaded styles are saved under "
                       "<code>~/.Larkspan/csl-user/</code> and remain available for every manuscript on this "
                       "machine."),
        this);
    info->setObjectName(QStringLiteral("cslRepositoryInfo"));
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(true);
    info->setOpenExternalLinks(true);
    layout->addWidget(info);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(QStringLiteral("Search:"), this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("cslRepositorySearch"));
    m_search->setPlaceholderText(QStringLiteral("Filter by style name (e.g. 'chicago', 'nature', 'harvard')"));
    searchRow->addWidget(m_search, 1);
    layout->addLayout(searchRow);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("cslRepositoryList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list, 1);

    m_status = new QLabel(QStringLiteral("Loading list of styles\u2026"), this);
    m_status->setObjectName(QStringLiteral("cslRepositoryStatus"));
    // Descriptions from the network are shown as they are, never as markup.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: #444; font-size: 10pt;"));
    layout->addWidget(m_status);

    auto *buttons = new QDialogButtonBox(this);
    m_installButton = buttons->addButton(QStringLiteral("Download + Install"), QDialogButtonBox::ActionRole);
    m_installButton->setObjectName(QStringLiteral("cslRepositoryInstall"));
    m_installButton->setEnabled(false);
    m_refreshButton = buttons->addButton(QStringLiteral("Refresh List"), QDialogButtonBox::ActionRole);
    m_refreshButton->setObjectName(QStringLiteral("cslRepositoryRefresh"));
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);

    connect(m_search, &QLineEdit::textChanged, this, &CslRepositoryDialog::applyFilter);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CslRepositoryDialog::syncInstallEnabled);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CslRepositoryDialog::install);
    connect(m_installButton, &QPushButton::clicked, this, &CslRepositoryDialog::install);
    connect(m_refreshButton, &QPushButton::clicked, this, &CslRepositoryDialog::loadTree);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The first listing starts from the event loop, after the constructor has returned. With the
    // dialog as the timer's context, the call is dropped if the dialog is destroyed first.
    QTimer::singleShot(50, this, &CslRepositoryDialog::loadTree);
}

// Does not wait for running threads, so closing the dialog is not held up by a slow network call;
// release lets them finish on their own.
CslRepositoryDialog::~CslRepositoryDialog() {
    release(m_treeLoader);
    release(m_downloader);
}

void CslRepositoryDialog::release(QThread *worker) {
    if (!worker)
        return;
    // Nothing it says may reach a dialog that is gone; it deletes itself
    // once its thread has ended.
    worker->disconnect();
    // A child thread object would be destroyed together with its parent, and destroying a QThread
    // that is still running aborts the program.
    worker->setParent(nullptr);
    if (worker->isFinished()) {
        worker->deleteLater();
        return;
    }
    // The blanket disconnect above also removed the link from finished to deleteLater made when
    // the worker was started, so it is made again here.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // The thread may have ended between the first check and the connect, and its finished signal
    // would then have been missed. A second deleteLater on the same object has no further effect.
    if (worker->isFinished())
        worker->deleteLater();
}

void CslRepositoryDialog::loadTree() {
    if (m_treeLoader && m_treeLoader->isRunning()) {
        // The wait blocks the interface for at most one second. After that a new loader is started
        // whether or not the old one has stopped.
        m_treeLoader->requestInterruption();
        m_treeLoader->wait(1000);
    }
    m_status->setText(QStringLiteral("Fetching list of styles from GitHub\u2026"));
    m_list->clear();
    m_entries.clear();
    m_installButton->setEnabled(false);

    auto *loader = new CslTreeLoader(m_endpoints);
    // A replaced loader still reports; the later answer decides the list.
    connect(loader, &CslTreeLoader::done, this, &CslRepositoryDialog::onTreeLoaded, Qt::QueuedConnection);
    connect(loader, &CslTreeLoader::failed, this, &CslRepositoryDialog::onTreeFailed, Qt::QueuedConnection);
    connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    // The loader has no parent and is owned by its own finished signal. Once it is deleted the
    // QPointer reads null, which is why the pointer is tested before each use.
    m_treeLoader = loader;
    loader->start();
}

void CslRepositoryDialog::onTreeLoaded(const QList<CslRepositoryEntry> &entries) {
    // The entries must be stored before populate runs, because it reads them and writes their
    // indexes into the rows.
    m_entries = entries;
    populate();
    m_status->setText(QString::number(entries.size()) +
                      QStringLiteral(" styles available.  Type to filter, then Download + Install."));
}

void CslRepositoryDialog::onTreeFailed(const QString &message) {
    m_status->setText(QStringLiteral("Could not load the styles list: ") + message +
                      QStringLiteral("\nCheck your internet connection or use Load CSL File\u2026 to install a "
                                     "local .csl."));
}

void CslRepositoryDialog::populate() {
    m_list->clear();
    for (qsizetype index = 0; index < m_entries.size(); ++index) {
        // The shown text is made readable, so "chicago-author-date.csl" appears as "chicago author
        // date". The real file name can't be recovered from it, which is why the row carries an
        // index.
        QString text = m_entries[index].name;
        if (text.endsWith(QLatin1String(".csl")))
            text.chop(4);
        text.replace(QLatin1Char('-'), QLatin1Char(' '));
        auto *item = new QListWidgetItem(text, m_list);
        item->setData(ENTRY_ROLE, int(index));
    }
    // Applied again because the user may have typed a search while the listing was still loading.
    applyFilter();
}

void CslRepositoryDialog::applyFilter() {
    const QString needle = m_search->text().trimmed().toLower();
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        // Rows are hidden rather than removed, so clearing the search brings them back with their
        // indexes intact. The match is a case-insensitive substring of the shown text.
        item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
    }
}

void CslRepositoryDialog::syncInstallEnabled() { m_installButton->setEnabled(!m_list->selectedItems().isEmpty()); }

void CslRepositoryDialog::install() {
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // A double click reaches this method even while the button is disabled, so the running
    // download is checked here as well.
    if (selected.isEmpty() || (m_downloader && m_downloader->isRunning()))
        return;
    bool ok = false;
    const int index = selected.first()->data(ENTRY_ROLE).toInt(&ok);
    if (!ok || index < 0 || index >= m_entries.size())
        return;
    // A copy is taken because a refresh may clear m_entries while the download is under way.
    const CslRepositoryEntry entry = m_entries[index];
    m_installButton->setEnabled(false);
    m_status->setText(QStringLiteral("Downloading ") + entry.name + QStringLiteral("\u2026"));

    release(m_downloader);
    auto *downloader = new CslStyleDownloader(m_endpoints, entry);
    connect(downloader, &CslStyleDownloader::done, this, &CslRepositoryDialog::onDownloaded, Qt::QueuedConnection);
    connect(downloader, &CslStyleDownloader::failed, this, &CslRepositoryDialog::onDownloadFailed,
            Qt::QueuedConnection);
    connect(downloader, &QThread::finished, downloader, &QObject::deleteLater);
    m_downloader = downloader;
    downloader->start();
}

void CslRepositoryDialog::onDownloadFailed(const QString &message) {
    m_status->setText(QStringLiteral("Download failed: ") + message);
    syncInstallEnabled();
}

// Runs on the dialog's thread once the bytes have arrived. A failed install reports the reason and
// makes the button usable again for the current selection; a successful one sets the style id
// before accept is scheduled, so the id is in place when the dialog reports acceptance.
void CslRepositoryDialog::onDownloaded(const QString &fileName, const QByteArray &body) {
    CslStyleEntry installed;
    try {
        // The library refuses what is not a CSL text and writes the file
        // under a checked plain name only.
        installed = installUserStyleFromBytes(fileName, body);
    } catch (const std::exception &error) {
        m_status->setText(QStringLiteral("Install failed: ") + errorText(error));
        syncInstallEnabled();
        return;
    }
    m_installedStyleId = installed.id;
    m_status->setText(QStringLiteral("Installed ") + quotedLabel(installed.label) +
                      QStringLiteral(".  Selecting it as the manuscript's citation style\u2026"));
    QTimer::singleShot(acceptDelayMs, this, &QDialog::accept);
}

} // namespace larkspan
