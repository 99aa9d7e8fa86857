#pragma once

#include <QObject>
#include <functional>

class QTextEdit;
class QWidget;

namespace larkspan {

class NodeSelection;
class OutlineCommands;
class OutlineModel;
class OutlineView;

// What the outline follows and drives once the window's controllers exist.
struct OutlineAreaContext {
    NodeSelection &selection;
    OutlineCommands &commands;
    QTextEdit &titleEdit;
    QTextEdit &synopsisEdit;
    QTextEdit &contentEdit;
    // Run after the outline has loaded a newly selected node (the board follows).
    std::function<void()> nodeShown;
};

// The outline's model and its view, made with the window's panels, and the
// outline's own wiring, made once the controllers exist (attach).
class OutlineArea : public QObject {
    Q_OBJECT
public:
    explicit OutlineArea(QObject *parent = nullptr);
    ~OutlineArea() override;

    OutlineModel &model() const { return *m_model; }
    OutlineView &view() const { return *m_view; }
    // The view as the window's layout places it.
    QWidget *widget() const;

    void attach(OutlineAreaContext ctx);

private:
    OutlineModel *m_model = nullptr;
    OutlineView *m_view = nullptr;
};

} // namespace larkspan
