#include "gui/compile/exportjob.h"

#include "database/dbhandler.h"
#include "database/sqliteconnection.h"
#include "export/exportformats.h"
#include "export/exportprogress.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <memory>

namespace larkspan {

struct ExportJob::Shared {
    QMutex mutex;
    bool cancelled = false;
    bool committed = false;
};

namespace {

// The exporter's chapter loop asks here whether to go on; the answer is the
// author's Cancel, read under the job's lock.
class JobProgress : public ExportProgress {
public:
    JobProgress(std::shared_ptr<ExportJob::Shared> shared, QPointer<ExportJob> job,
                std::function<void(int, int)> hook)
        : m_shared(std::move(shared)), m_job(std::move(job)), m_hook(std::move(hook)) {}

    bool chapterReached(int done, int total) override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job = m_job, done, total] {
                if (job)
                    emit job->progressed(done, total);
            },
            Qt::QueuedConnection);
        if (m_hook)
            m_hook(done, total);
        QMutexLocker lock(&m_shared->mutex);
        return !m_shared->cancelled;
    }

private:
    std::shared_ptr<ExportJob::Shared> m_shared;
    QPointer<ExportJob> m_job;
    std::function<void(int, int)> m_hook;
};

QStringList runExporter(const ExportJobRequest &request, const QString &outputPath) {
    // A connection of the worker's own: the window's stays on its thread.
    DBHandler db(request.homeDir);
    SqliteConnection::Options options;
    options.mode = SqliteConnection::Mode::ReadOnly;
    db.adoptConnection(std::make_shared<SqliteConnection>(request.manuscriptFile, options));
    ExportFormatRequest format;
    format.format = request.format;
    format.fountainSlugPrefix = request.fountainSlugPrefix;
    format.fountainTimeSuffix = request.fountainTimeSuffix;
    format.fountainIncludeSections = request.fountainIncludeSections;
    format.fountainScopeChapterId = request.fountainScopeChapterId;
    return ExportFormats::exportTo(format, db, request.manuscriptId, outputPath);
}

void replaceFile(const QString &from, const QString &to) {
    std::error_code error;
    // One rename: the target is either the old file or the whole new one.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    if (error)
        throw FileSystemError(QStringLiteral("Could not replace %1: %2").arg(to, QString::fromStdString(error.message())));
}

// Moves what an export wrote into its staging folder (the file and its
// picture folder) into the target's folder, each file over what stood there
// under that name before. A picture folder that exists already is written
// into: the author's own files in it stay where they are.
void moveStagedFiles(const QString &staging, const QString &targetFolder) {
    const QDir from(staging);
    for (const QFileInfo &entry : from.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString destination = QDir(targetFolder).filePath(entry.fileName());
        if (entry.isDir()) {
            const QFileInfo existing(destination);
            if (existing.isSymLink() || (existing.exists() && !existing.isDir()))
                throw FileSystemError(QStringLiteral("Could not replace %1: it is not a folder.").arg(destination));
            if (existing.exists()) {
                moveStagedFiles(entry.absoluteFilePath(), destination);
                continue;
            }
        } else if (const QFileInfo existing(destination); existing.isDir() && !existing.isSymLink()) {
            throw FileSystemError(QStringLiteral("Could not replace %1: it is a folder.").arg(destination));
        }
        replaceFile(entry.absoluteFilePath(), destination);
    }
}

} // namespace

ExportJob::ExportJob(QObject *parent) : QObject(parent), m_shared(std::make_shared<Shared>()) {}

ExportJob::~ExportJob() {
    // A worker still running keeps its shared state and discards its file.
    if (m_running)
        cancel();
}

std::function<void()> &ExportJob::beforeCommitHook() {
    static std::function<void()> hook;
    return hook;
}

std::function<void(int, int)> &ExportJob::chapterHook() {
    static std::function<void(int, int)> hook;
    return hook;
}

bool ExportJob::canExport(const QString &format) { return ExportFormats::canExport(format); }

bool ExportJob::writesPictureFolder(const QString &format) { return ExportFormats::writesPictureFolder(format); }

QString ExportJob::temporaryPathFor(const QString &targetPath) {
    const QFileInfo target(targetPath);
    return target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".") +
                                 newUuid().left(8) + QStringLiteral(".part"));
}

void ExportJob::start(const ExportJobRequest &request) {
    m_running = true;
    m_result = {};
    m_shared = std::make_shared<Shared>();
    const std::shared_ptr<Shared> shared = m_shared;
    const QPointer<ExportJob> self(this);
    const std::function<void()> hook = beforeCommitHook();
    const std::function<void(int, int)> onChapter = chapterHook();
    QThread *worker = QThread::create([request, shared, self, hook, onChapter] {
        Result result;
        JobProgress progress(shared, self, onChapter);
        const ExportProgress::Scope watching(&progress);
        // A format with a picture folder names it after its file, so it is
        // written whole into a folder of its own beside the target and moved
        // out only on success; the folder goes with everything left in it.
        const bool withFolder = writesPictureFolder(request.format);
        std::unique_ptr<QTemporaryDir> staging;
        if (withFolder)
            staging = std::make_unique<QTemporaryDir>(
                QFileInfo(request.targetPath).dir().filePath(QStringLiteral(".larkspan-export-XXXXXX")));
        const QString temporary = withFolder ? QDir(staging->path()).filePath(QFileInfo(request.targetPath).fileName())
                                             : temporaryPathFor(request.targetPath);
        try {
            if (withFolder && !staging->isValid())
                throw FileSystemError(QStringLiteral("Could not write into %1.")
                                          .arg(QFileInfo(request.targetPath).absolutePath()));
            result.warnings = runExporter(request, temporary);
            result.ok = true;
        } catch (const ExportCancelled &) {
            // Stopped between two chapters; the exporter wrote nothing yet.
            result.cancelled = true;
        } catch (const LarkspanError &error) {
            result.error = error.message();
        } catch (const std::exception &error) {
            result.error = QString::fromLocal8Bit(error.what());
        }
        if (hook)
            hook();
        {
            QMutexLocker lock(&shared->mutex);
            result.cancelled = result.cancelled || shared->cancelled;
            if (result.ok && !result.cancelled) {
                try {
                    if (withFolder)
                        moveStagedFiles(staging->path(), QFileInfo(request.targetPath).absolutePath());
                    else
                        replaceFile(temporary, request.targetPath);
                    shared->committed = true;
                } catch (const LarkspanError &error) {
                    result.ok = false;
                    result.error = error.message();
                }
            }
        }
        if (!shared->committed && !withFolder)
            QFile::remove(temporary);
        staging.reset();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self)
                    self->deliver(result);
            },
            Qt::QueuedConnection);
    });
    worker->setObjectName(QStringLiteral("ExportWorker"));
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // A worker still writing when the program quits finishes (and throws its
    // file away) before the process ends; a thread is never cut off mid-write.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, worker, [worker] { worker->wait(); });
    worker->start();
}

bool ExportJob::cancel() {
    QMutexLocker lock(&m_shared->mutex);
    if (m_shared->committed)
        return false;
    m_shared->cancelled = true;
    return true;
}

void ExportJob::deliver(const Result &result) {
    m_running = false;
    m_result = result;
    emit finished();
}

} // namespace larkspan
