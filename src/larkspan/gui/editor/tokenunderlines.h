#pragma once

#include <QObject>

class QTextEdit;
class QTimer;

namespace larkspan {

struct EditorOverlays;

// Blue wavy underlines under every token shown as raw text, rebuilt once
// typing pauses (the window's token-underline timer).
class TokenUnderlines : public QObject {
    Q_OBJECT
public:
    TokenUnderlines(QTextEdit &editor, EditorOverlays &overlays, QObject *parent = nullptr);

    // The timer the window runs update() on; without one the rebuild runs at once.
    void setTimer(QTimer *timer);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    // Restarts the timer while the layer is on.
    void scheduleUpdate();
    void update();

private:
    QTextEdit &m_editor;
    EditorOverlays &m_overlays;
    QTimer *m_timer = nullptr;
    bool m_enabled = false;
};

} // namespace larkspan
