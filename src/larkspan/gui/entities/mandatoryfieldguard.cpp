/*
 * Checks two line edits whenever a watched widget gains focus, and reacts when exactly one of them
 * is blank. The check runs inside the event filter: it restores the remembered text for a stored
 * record, then queues the warning box for the next event loop turn. What it restores is whatever
 * rememberCurrentValues last captured, so that has to be called after each load, clear and save.
 * One flag keeps a second warning from starting while one is pending or open.
 */
#include "gui/entities/mandatoryfieldguard.h"

#include "gui/common/userprompts.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

namespace larkspan {

MandatoryFieldGuard::MandatoryFieldGuard(QWidget *dialog, UserPrompts &prompts, QLineEdit *nameEdit,
                                         QLineEdit *keywordsEdit, std::function<bool()> hasRecordFn,
                                         const QString &nameLabel, const QString &keywordsLabel)
    : QObject(dialog), m_dialog(dialog), m_prompts(prompts), m_nameEdit(nameEdit), m_keywordsEdit(keywordsEdit),
      m_hasRecordFn(std::move(hasRecordFn)), m_nameLabel(nameLabel), m_keywordsLabel(keywordsLabel) {}

void MandatoryFieldGuard::rememberCurrentValues() {
    // Trimmed as in checkAndWarn, so a field of spaces counts as empty and is never put back.
    m_lastGoodName = m_nameEdit ? m_nameEdit->text().trimmed() : QString();
    m_lastGoodKeywords = m_keywordsEdit ? m_keywordsEdit->text().trimmed() : QString();
}

void MandatoryFieldGuard::attachToOtherFields(const QList<QWidget *> &widgets) {
    for (QWidget *widget : widgets)
        if (widget && widget != m_nameEdit && widget != m_keywordsEdit)
            widget->installEventFilter(this);
}

bool MandatoryFieldGuard::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::FocusIn && !m_warningActive)
        checkAndWarn();
    // The focus event is only observed, not consumed, so the widget still receives it.
    return QObject::eventFilter(watched, event);
}

void MandatoryFieldGuard::checkAndWarn() {
    // Suppression ends the check before the revert, so after it a blanked field also stays blank.
    if (m_suppressed || !m_nameEdit || !m_keywordsEdit)
        return;
    const QString name = m_nameEdit->text().trimmed();
    const QString keywords = m_keywordsEdit->text().trimmed();
    // Name "" with keywords "fox" gives true against false and goes on; both blank or both filled
    // return here.
    if (name.isEmpty() == keywords.isEmpty())
        return;
    const bool nameMissing = name.isEmpty();
    QLineEdit *missing = nameMissing ? m_nameEdit.data() : m_keywordsEdit.data();
    const QString label = nameMissing ? m_nameLabel : m_keywordsLabel;
    if (m_hasRecordFn && m_hasRecordFn()) {
        // Putting the text back is the program's doing and commits nothing.
        if (nameMissing && !m_lastGoodName.isEmpty())
            m_nameEdit->setText(m_lastGoodName);
        if (!nameMissing && !m_lastGoodKeywords.isEmpty())
            m_keywordsEdit->setText(m_lastGoodKeywords);
    }
    // Set before the timer is queued, so further focus changes before the box opens queue no
    // second one.
    m_warningActive = true;
    // The box runs an event loop of its own; inside a focus event that
    // nests one loop in another, so it waits for the next turn.
    QTimer::singleShot(0, this, [this, missing = QPointer<QLineEdit>(missing), label] { showWarning(missing, label); });
}

void MandatoryFieldGuard::showWarning(QLineEdit *missing, const QString &label) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Missing required field"),
                    QStringLiteral("<b>%1</b> is required before other fields can be saved.<br><br>Please enter a "
                                   "value for %1.")
                        .arg(label.toHtmlEscaped()),
                    QMessageBox::Ok, m_dialog);
    box.setTextFormat(Qt::RichText);
    auto *dontShow = new QCheckBox(QStringLiteral("Don't show this again in this session"), &box);
    box.setCheckBox(dontShow);
    m_prompts.execDialog(box);
    if (dontShow->isChecked())
        m_suppressed = true;
    if (missing) {
        missing->setFocus(Qt::OtherFocusReason);
        missing->selectAll();
    }
    // Cleared only after the focus has moved, so focus events raised by the box and by setFocus
    // start no new check.
    m_warningActive = false;
}

} // namespace larkspan
