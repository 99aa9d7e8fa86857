/*
 * Runs a caller's closure on its own QThread and brings its progress and its end back to the
 * window's thread through queued connections. start() makes the object, its box and its thread;
 * the two threads share a WorkControl, whose atomic flag carries Cancel to the work and whose
 * report callback emits progressed. onThreadFinished() then puts the box away, schedules the
 * object's deletion and calls the closing closure. The list of running pieces has no lock, so
 * starting, cancelling all and counting belong on the window's thread.
 */
#include "gui/research/researchwork.h"

#include "utils/errorlog.h"

#include <QList>
#include <algorithm>
#include <QProgressDialog>
#include <QThread>
#include <QWidget>

namespace larkspan {

namespace {

QList<ResearchWork *> &running() {
    static QList<ResearchWork *> works;
    return works;
}

} // namespace

void WorkControl::progress(qint64 done, qint64 total, const QString &label) {
    if (m_report)
        m_report(done, total, label);
}

ResearchWork::ResearchWork(QWidget *owner, const QString &title, const QString &label)
    : m_owner(owner), m_control(std::make_shared<WorkControl>()) {
    QWidget *window = owner ? owner->window() : nullptr;
    m_box = new QProgressDialog(label, QStringLiteral("Cancel"), 0, 0, window);
    m_box->setWindowTitle(title);
    // Not modal: the window goes on taking input while the work runs.
    m_box->setWindowModality(Qt::NonModal);
    // Work may report a full bar and still go on, so reaching the maximum must neither hide nor
    // reset the box; onThreadFinished() puts it away.
    m_box->setAutoClose(false);
    m_box->setAutoReset(false);
    m_box->setMinimumDuration(0);
    m_box->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(m_box, &QProgressDialog::canceled, this, &ResearchWork::cancel);
    connect(this, &ResearchWork::progressed, this, &ResearchWork::showProgress, Qt::QueuedConnection);
    // Only a visible change is sent across, so a long loop does not flood the window's queue.
    auto lastShown = std::make_shared<std::pair<int, QString>>(-1, QString());
    // Runs on the worker, which alone uses lastShown. The raw `this` holds because the destructor
    // joins the thread before the object goes.
    m_control->m_report = [this, lastShown](qint64 done, qint64 total, const QString &text) {
        // 512 of 2048 gives 250. An unknown total gives -1, so then only a new label gets through.
        const int permille = total > 0 ? int(std::min<qint64>(1000, done * 1000 / total)) : -1;
        if (permille == lastShown->first && text == lastShown->second)
            return;
        *lastShown = {permille, text};
        emit progressed(done, total, text);
    };
}

ResearchWork::~ResearchWork() {
    // The wait lasts until the work returns, so long work has to poll cancelled().
    if (m_thread) {
        m_control->m_cancelled = true;
        m_thread->wait();
        delete m_thread;
    }
    if (m_box)
        delete m_box.data();
    running().removeAll(this);
}

ResearchWork *ResearchWork::download(QWidget *owner, const QString &title, const QString &url,
                                     ResearchDownload::Kind kind,
                                     std::function<void(const ResearchDownload::Result &)> arrived) {
    // The worker fills the result and the window's thread reads it only after the thread has
    // finished, so it needs no lock.
    auto result = std::make_shared<ResearchDownload::Result>();
    return start(
        owner, title, QStringLiteral("Fetching\u2026"),
        [result, url, kind](WorkControl &control) {
            *result = ResearchDownload::fetch(url, kind, [&control] { return control.cancelled(); });
        },
        [result, arrived = std::move(arrived)](bool cancelled) {
            if (!cancelled && !result->cancelled)
                arrived(*result);
        });
}

ResearchWork *ResearchWork::start(QWidget *owner, const QString &title, const QString &label,
                                  std::function<void(WorkControl &)> work, std::function<void(bool)> finished) {
    auto *self = new ResearchWork(owner, title, label);
    self->m_finished = std::move(finished);
    std::shared_ptr<WorkControl> control = self->m_control;
    self->m_thread = QThread::create([control, work = std::move(work)] {
        // After a logged exception `finished` still runs, with false for cancelled, so the work
        // must record its own success.
        try {
            work(*control);
        } catch (const std::exception &error) {
            // The work reports its own failures; this is one it did not foresee.
            logError(QStringLiteral("Research work on the worker"), error);
        }
    });
    connect(self->m_thread, &QThread::finished, self, &ResearchWork::onThreadFinished, Qt::QueuedConnection);
    running().append(self);
    self->m_box->show();
    self->m_thread->start();
    return self;
}

QProgressDialog *ResearchWork::progressBox() const { return m_box.data(); }

void ResearchWork::cancel() {
    m_control->m_cancelled = true;
    if (m_box)
        m_box->setLabelText(QStringLiteral("Cancelling\u2026"));
}

void ResearchWork::showProgress(qint64 done, qint64 total, const QString &label) {
    if (!m_box || m_control->cancelled())
        return;
    if (!label.isEmpty())
        m_box->setLabelText(label);
    // Until a total is known the range stays 0 to 0, which Qt draws as a busy bar.
    if (total > 0) {
        m_box->setMaximum(1000);
        m_box->setValue(int(std::min<qint64>(1000, done * 1000 / total)));
    }
}

void ResearchWork::onThreadFinished() {
    // Off the list first, so a `finished` that calls cancelAll() cannot delete this object while
    // its slot is still running.
    running().removeAll(this);
    if (m_box) {
        m_box->hide();
        m_box->deleteLater();
    }
    const bool cancelled = m_control->cancelled();
    std::function<void(bool)> finished = std::move(m_finished);
    const bool ownerGone = m_owner.isNull();
    deleteLater();
    if (finished && !m_dropped && !ownerGone)
        finished(cancelled);
}

void ResearchWork::cancelAll() {
    // A copy, since each destructor takes its piece off the running list.
    const QList<ResearchWork *> works = running();
    for (ResearchWork *work : works) {
        work->m_dropped = true;
        work->m_control->m_cancelled = true;
    }
    // Every piece is told first, so the waits overlap.
    for (ResearchWork *work : works)
        delete work;
}

int ResearchWork::runningCount() { return int(running().size()); }

} // namespace larkspan
