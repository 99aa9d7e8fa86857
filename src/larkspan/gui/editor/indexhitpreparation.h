#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

namespace larkspan {

class EditService;

// After a book opens, matches its index terms in the prose a few leaves at a
// time while the author reads, so that the first keystroke's save does not
// match the whole book at once. Reading only; a save finds whatever is still
// missing itself, so stopping early loses nothing.
class IndexHitPreparation : public QObject {
    Q_OBJECT
public:
    // Leaves matched per step, about a few milliseconds of work each.
    static constexpr int LEAVES_PER_STEP = 16;
    static constexpr int FIRST_STEP_DELAY_MS = 500;
    static constexpr int STEP_INTERVAL_MS = 20;

    IndexHitPreparation(EditService &edit, QObject *parent = nullptr);

    void start(const QString &manuscriptId);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

private:
    void step();

    EditService &m_edit;
    QString m_manuscriptId;
    QTimer m_timer;
};

} // namespace larkspan
