#pragma once

#include <QObject>

class QSocketNotifier;

namespace larkspan {

// A request to end the program, which can come at any moment of the start-up:
// from a later launch taking over, or as SIGTERM when that launch finds no
// answer in time. QCoreApplication::quit() does nothing while the event loop
// is not running yet (a start-up step, or its dialog's own loop, is), so the
// request is kept instead: a start-up dialog then open is dismissed, the
// start-up reads requested() between its steps, and the event loop quits as
// soon as it starts.
class QuitRequest : public QObject {
    Q_OBJECT
public:
    explicit QuitRequest(QObject *parent = nullptr);
    ~QuitRequest() override;

    void request();
    bool requested() const { return m_requested; }
    // Runs the application's event loop and returns its status; a request
    // made before quits it at its first turn.
    int exec();
    // From now on SIGTERM is a request like the others, so the instance ends
    // cleanly and lets go of its lock; a second SIGTERM ends it at once.
    // False (with the reason in `problem`) when the signal cannot be watched.
    bool watchTerminationSignal(QString *problem = nullptr);

private:
    void onTerminationSignal();
    void dismissModalDialogs();

    bool m_requested = false;
    bool m_looping = false;
    bool m_watching = false;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace larkspan
