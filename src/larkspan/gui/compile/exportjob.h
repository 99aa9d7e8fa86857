#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace larkspan {

// What one export on the worker needs; plain values only, so the worker
// shares nothing with the window while it runs.
struct ExportJobRequest {
    QString format;          // a key of the export dialog's format list
    QString homeDir;         // the profile's home, for config.json defaults
    QString manuscriptFile;  // read on a connection of the worker's own
    QString manuscriptId;
    QString targetPath;
    // Fountain's own arguments.
    QString fountainSlugPrefix;
    QString fountainTimeSuffix;
    bool fountainIncludeSections = true;
    QString fountainScopeChapterId; // empty: the whole manuscript
};

// Runs one export off the GUI thread. The exporter writes a temporary file
// beside the target, which replaces the target only when the export
// succeeded and was not cancelled; otherwise it is removed. `finished`
// arrives queued on the GUI thread, also after a cancel.
class ExportJob : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        bool cancelled = false;
        QStringList warnings;
        QString error;
    };

    // What a running worker shares with its job: the cancel and commit flags.
    struct Shared;

    explicit ExportJob(QObject *parent = nullptr);
    ~ExportJob() override;

    void start(const ExportJobRequest &request);
    // True when the target is still untouched (the file will not appear);
    // false when the export had already been committed.
    bool cancel();
    bool isRunning() const { return m_running; }
    const Result &result() const { return m_result; }

    // Formats this build can write.
    static bool canExport(const QString &format);
    // HTML, Markdown and LaTeX write a folder of pictures beside the file.
    static bool writesPictureFolder(const QString &format);
    // The folder-local temporary name the export is written under.
    static QString temporaryPathFor(const QString &targetPath);

    // Tests hold the worker here, after the export and before it is
    // committed or thrown away, to cancel at a known point.
    static std::function<void()> &beforeCommitHook();
    // Tests hold the worker here at each chapter the exporter reaches, on
    // the worker, after `progressed` was sent and before the run asks
    // whether it was cancelled.
    static std::function<void(int done, int total)> &chapterHook();

signals:
    // Queued from the worker: `done` of `total` chapters are written.
    void progressed(int done, int total);
    void finished();

private:
    void deliver(const Result &result);

    std::shared_ptr<Shared> m_shared;
    Result m_result;
    bool m_running = false;
};

} // namespace larkspan
