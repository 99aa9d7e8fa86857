#include "gui/analysis/offthreadrun.h"

#include "database/sqliteconnection.h"
#include "services/session/manuscriptsession.h"
#include "utils/errors.h"

#include <QEventLoop>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <thread>

namespace larkspan::offthread {

QPushButton *cancelButton(const QString &objectName, const CancelFlag &flag) {
    auto *button = new QPushButton(QStringLiteral("Cancel"));
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->hide();
    QObject::connect(button, &QPushButton::clicked, button, [&flag] {
        if (flag)
            flag->store(true);
    });
    return button;
}

QString openFilePath(DBHandler &db) {
    // Raises the handler's own error without a connection.
    return db.requireConnection().path();
}

struct RunThread {
    std::thread thread;
    QPointer<ManuscriptSession> session;
    ManuscriptSession::WorkTicket ticket = 0;
    RunThread() = default;
    RunThread(const RunThread &) = delete;
    RunThread &operator=(const RunThread &) = delete;
    ~RunThread() {
        // Never waited for by anyone: it ends by itself.
        if (thread.joinable())
            thread.detach();
    }
    void join() {
        if (thread.joinable())
            thread.join();
    }
};

void Run::finish() {
    if (!m_thread)
        return;
    m_thread->join();
    if (m_thread->session)
        m_thread->session->removeWork(m_thread->ticket);
    m_thread.reset();
}

void start(const DBHandler &files, const QString &path, std::shared_ptr<Slot> slot,
           std::function<void(DBHandler &own)> work, const CancelFlag &cancelled, ManuscriptSession *session,
           Run &run) {
    DBHandler copy(files);
    copy.connection.reset();
    auto running = std::make_shared<RunThread>();
    running->thread = std::thread([copy = std::move(copy), path, slot = std::move(slot), work = std::move(work)]() mutable {
        try {
            if (path.isEmpty())
                throw InvalidState(QStringLiteral("The manuscript's file is unknown."));
            SqliteConnection::Options options;
            options.mode = SqliteConnection::Mode::ReadOnly;
            options.busyTimeoutMs = 5000;
            copy.adoptConnection(std::make_shared<SqliteConnection>(path, options));
            work(copy);
        } catch (...) {
            slot->error = std::current_exception();
        }
        // The connection closes here, on the thread that opened it.
        copy.connection.reset();
        slot->done = true;
    });
    // A book already on its way out waits for nothing more.
    if (session && !session->closing()) {
        running->session = session;
        running->ticket = session->addWork([cancelled] { cancelled->store(true); }, [running] { running->join(); });
    }
    run.m_thread = std::move(running);
}

bool waitLive(const std::shared_ptr<Slot> &slot, const CancelFlag &cancelled, QObject *owner) {
    QPointer<QObject> alive(owner);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (slot->done || cancelled->load() || !alive)
            loop.quit();
    });
    if (owner)
        QObject::connect(owner, &QObject::destroyed, &loop, &QEventLoop::quit);
    poll.start();
    // At least one turn even for work that ended at once: the window's own
    // events (a Cancel among them) are taken in the same order every time.
    loop.exec();
    if (!alive || !slot->done || cancelled->load()) {
        // Left behind (a Cancel wins over a result that came at the same
        // time): the work stops at its next step and its result is dropped.
        cancelled->store(true);
        return false;
    }
    return true;
}

} // namespace larkspan::offthread
