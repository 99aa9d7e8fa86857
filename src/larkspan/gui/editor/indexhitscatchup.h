#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QStatusBar;

namespace larkspan {

class EditService;

// The index hits while the author types: in the Index chapter each
// keystroke stores the chapter and its terms at once, and the new terms are
// matched over the book when the typing pauses, or at once when the node is
// left; in prose each keystroke stores its own leaf's hits, and those of the
// later leaves, whose pages a word typed moves, follow at the pause. No
// keystroke waits for work that grows with the book.
class IndexHitsCatchUp : public QObject {
    Q_OBJECT
public:
    // How long the typing must pause before the hits are stored.
    static constexpr int PAUSE_MS = 300;

    IndexHitsCatchUp(EditService &edit, QStatusBar *statusBar, QObject *parent = nullptr);

    // A save of the Index chapter left the hits of `manuscriptId` behind.
    void schedule(const QString &manuscriptId);
    // Stores them now when some are still to come.
    void finish();
    bool isPending() const { return !m_manuscriptId.isEmpty(); }

signals:
    // The stored hits changed.
    void hitsStored();

private:
    EditService &m_edit;
    QStatusBar *m_statusBar;
    QString m_manuscriptId;
    QTimer m_timer;
};

} // namespace larkspan
