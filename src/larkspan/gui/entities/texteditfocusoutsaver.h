#pragma once

#include <QObject>
#include <functional>

class QTextEdit;

namespace larkspan {

// A multi-line field has no "editing finished" of its own: it commits when
// it loses the focus, for whatever reason (tab, click, another window).
class TextEditFocusOutSaver : public QObject {
    Q_OBJECT
public:
    // The saver lives as a child of the text edit and dies with it.
    static void install(QTextEdit *textEdit, std::function<void()> saveFn);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TextEditFocusOutSaver(QTextEdit *textEdit, std::function<void()> saveFn);

    std::function<void()> m_saveFn;
};

} // namespace larkspan
