#pragma once

#include "database/dbhandler.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace larkspan {

class ManuscriptSession;

// Asked to stop a run: set from the window (its Cancel button, or the
// window going away), read by the work between its steps.
using CancelFlag = std::shared_ptr<std::atomic_bool>;

inline CancelFlag newCancelFlag() { return std::make_shared<std::atomic_bool>(false); }

// Raised by work that saw its cancel flag set.
struct RunCancelled : std::exception {
    const char *what() const noexcept override { return "cancelled"; }
};
inline void throwIfCancelled(const std::atomic_bool &cancelled) {
    if (cancelled.load())
        throw RunCancelled();
}

namespace offthread {

struct Slot {
    std::atomic_bool done{false};
    std::exception_ptr error;
};

struct RunThread;

// The thread of one run. A run left behind stays with the book it reads,
// which waits for it when it closes; without a book it ends by itself.
class Run {
public:
    Run() = default;
    ~Run() = default;
    Run(const Run &) = delete;
    Run &operator=(const Run &) = delete;
    // The run ended: its thread is waited for here and the book lets go of it.
    void finish();

private:
    friend void start(const DBHandler &, const QString &, std::shared_ptr<Slot>, std::function<void(DBHandler &)>,
                      const CancelFlag &, ManuscriptSession *, Run &);
    std::shared_ptr<RunThread> m_thread;
};

// The hidden Cancel of a check's header: a click raises whatever flag the
// running check holds in `flag` at that moment.
QPushButton *cancelButton(const QString &objectName, const CancelFlag &flag);

// The manuscript file the handler has open; empty without one.
QString openFilePath(DBHandler &db);
// Starts `work` on a thread of its own over a read-only connection to
// `path`, made on that thread; marks `slot` done when it ends. With a
// session the thread is the book's work: closing the book raises
// `cancelled` and waits for it. Without one it runs on by itself.
void start(const DBHandler &files, const QString &path, std::shared_ptr<Slot> slot,
           std::function<void(DBHandler &own)> work, const CancelFlag &cancelled, ManuscriptSession *session,
           Run &run);
// Runs the event loop until the slot is done, the flag is set or `owner`
// goes away. True when the work ended.
bool waitLive(const std::shared_ptr<Slot> &slot, const CancelFlag &cancelled, QObject *owner);

} // namespace offthread

// Runs `work` away from the window's thread, over a connection of its own
// to the same file (never the window's), while the window keeps painting
// and taking input. Gives the result; nothing when the run was cancelled or
// `owner` was destroyed meanwhile (the caller then touches nothing of it).
// An error of the work is raised here, on the window's thread. `session`
// is the book the work reads: a run left behind (cancelled, or its owner
// gone) is waited for when the book closes.
template <typename T>
std::optional<T> runOffThread(DBHandler &db, QObject *owner, const CancelFlag &cancelled,
                              std::function<T(DBHandler &own, const std::atomic_bool &cancelled)> work,
                              ManuscriptSession *session = nullptr) {
    auto slot = std::make_shared<offthread::Slot>();
    auto result = std::make_shared<std::optional<T>>();
    const QString path = offthread::openFilePath(db);
    offthread::Run run;
    offthread::start(
        db, path, slot, [result, cancelled, work = std::move(work)](DBHandler &own) { *result = work(own, *cancelled); },
        cancelled, session, run);
    if (!offthread::waitLive(slot, cancelled, owner))
        return std::nullopt;
    run.finish();
    if (slot->error) {
        try {
            std::rethrow_exception(slot->error);
        } catch (const RunCancelled &) {
            return std::nullopt;
        }
    }
    return std::move(*result);
}

} // namespace larkspan
