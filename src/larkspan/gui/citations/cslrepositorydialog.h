#pragma once

#include "services/citations/cslrepository.h"

#include <QDialog>
#include <QPointer>
#include <QThread>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace larkspan {

// Fetches the repository listing on its own thread.
class CslTreeLoader : public QThread {
    Q_OBJECT
public:
    explicit CslTreeLoader(CslRepositoryEndpoints endpoints, QObject *parent = nullptr);

signals:
    void done(const QList<larkspan::CslRepositoryEntry> &entries);
    void failed(const QString &message);

protected:
    void run() override;

private:
    CslRepositoryEndpoints m_endpoints;
};

// Downloads one style file on its own thread.
class CslStyleDownloader : public QThread {
    Q_OBJECT
public:
    CslStyleDownloader(CslRepositoryEndpoints endpoints, CslRepositoryEntry entry, QObject *parent = nullptr);

signals:
    void done(const QString &fileName, const QByteArray &body);
    void failed(const QString &message);

protected:
    void run() override;

private:
    CslRepositoryEndpoints m_endpoints;
    CslRepositoryEntry m_entry;
};

// Picks a style of the public CSL styles repository, downloads it and
// installs it as a user style. Accepted: installedStyleId() holds the
// installed id ("user:" + stem); the caller selects "csl:" + that id.
class CslRepositoryDialog : public QDialog {
    Q_OBJECT
public:
    explicit CslRepositoryDialog(CslRepositoryEndpoints endpoints = {}, QWidget *parent = nullptr);
    ~CslRepositoryDialog() override;

    const std::optional<QString> &installedStyleId() const { return m_installedStyleId; }

    // How long the dialog stays open after an install, so its line is read.
    int acceptDelayMs = 500;

public slots:
    void loadTree();
    void install();

private:
    void populate();
    void applyFilter();
    void syncInstallEnabled();
    void onTreeLoaded(const QList<CslRepositoryEntry> &entries);
    void onTreeFailed(const QString &message);
    void onDownloaded(const QString &fileName, const QByteArray &body);
    void onDownloadFailed(const QString &message);
    // Workers outlive the dialog until their thread ends.
    static void release(QThread *worker);

    CslRepositoryEndpoints m_endpoints;
    QList<CslRepositoryEntry> m_entries;
    QPointer<CslTreeLoader> m_treeLoader;
    QPointer<CslStyleDownloader> m_downloader;
    std::optional<QString> m_installedStyleId;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_installButton = nullptr;
    QPushButton *m_refreshButton = nullptr;
};

} // namespace larkspan
