#pragma once

#include "services/research/researchdownload.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QProgressDialog;
class QThread;
class QWidget;

namespace larkspan {

// What a piece of work on the worker sees of the window: whether the author
// pressed Cancel, and where to report how far it got.
class WorkControl {
public:
    bool cancelled() const { return m_cancelled.load(); }
    // Called from the worker; the window shows it by a queued signal.
    void progress(qint64 done, qint64 total, const QString &label = {});

private:
    friend class ResearchWork;
    std::atomic<bool> m_cancelled{false};
    std::function<void(qint64, qint64, const QString &)> m_report;
};

// Research work that must not hold the window (a bundle, a page fetch, a
// PDF): it runs on a thread of its own while a progress box with Cancel
// shows how far it got, and `finished` runs back on the window's thread.
// Quitting and closing the manuscript cancel every running piece and join
// its thread, so none outlives the book.
class ResearchWork : public QObject {
    Q_OBJECT
public:
    // Starts `work` on a worker. `finished` runs on the window's thread
    // afterwards, unless `owner` went first or cancelAll ended it, with
    // whether the author cancelled. The box is labelled `label` and sits
    // over `owner`'s window.
    static ResearchWork *start(QWidget *owner, const QString &title, const QString &label,
                               std::function<void(WorkControl &)> work,
                               std::function<void(bool cancelled)> finished);
    // A picture or document fetched from the web the same way; `arrived`
    // gets the outcome on the window's thread unless the author cancelled.
    static ResearchWork *download(QWidget *owner, const QString &title, const QString &url,
                                  ResearchDownload::Kind kind,
                                  std::function<void(const ResearchDownload::Result &)> arrived);
    // Cancels every running piece and waits for its thread to end; their
    // `finished` does not run.
    static void cancelAll();
    static int runningCount();

    void cancel();
    QProgressDialog *progressBox() const;

    ~ResearchWork() override;

signals:
    void progressed(qint64 done, qint64 total, const QString &label);

private:
    ResearchWork(QWidget *owner, const QString &title, const QString &label);
    void onThreadFinished();
    void showProgress(qint64 done, qint64 total, const QString &label);

    QPointer<QWidget> m_owner;
    QPointer<QProgressDialog> m_box;
    QThread *m_thread = nullptr;
    std::shared_ptr<WorkControl> m_control;
    std::function<void(bool)> m_finished;
    bool m_dropped = false;
};

} // namespace larkspan
