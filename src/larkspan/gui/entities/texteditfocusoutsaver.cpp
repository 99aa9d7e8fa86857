/*
 * Runs a callback each time a text edit loses the focus, through an event filter that is a child
 * of that edit.
 */
#include "gui/entities/texteditfocusoutsaver.h"

#include <QEvent>
#include <QTextEdit>

namespace larkspan {

TextEditFocusOutSaver::TextEditFocusOutSaver(QTextEdit *textEdit, std::function<void()> saveFn)
    : QObject(textEdit), m_saveFn(std::move(saveFn)) {}

void TextEditFocusOutSaver::install(QTextEdit *textEdit, std::function<void()> saveFn) {
    if (!textEdit)
        return;
    textEdit->installEventFilter(new TextEditFocusOutSaver(textEdit, std::move(saveFn)));
}

bool TextEditFocusOutSaver::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusOut && m_saveFn)
        m_saveFn();
    // The event is passed on, so the edit still does its own focus-out handling.
    return QObject::eventFilter(watched, event);
}

} // namespace larkspan
