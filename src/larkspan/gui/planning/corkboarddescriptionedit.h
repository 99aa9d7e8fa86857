#pragma once

#include <QPlainTextEdit>

namespace larkspan {

// The detail panel's description editor; says when it lost the focus.
class CorkboardDescriptionEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;

signals:
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent *event) override;
};

} // namespace larkspan
