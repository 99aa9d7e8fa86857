/*
 * Swaps between two stacked pages, the label at index 0 and the line edit at index 1, with the
 * current index doubling as the editing state. m_text holds the trimmed summary, from which
 * showLabel() and startEditing() fill their page. A click on the label reaches startEditing()
 * through the event filter, and editingFinished leads to finishEditing(), which calls the save
 * callback only for a changed text. The callback reports a failure by throwing.
 */
#include "gui/research/researcheditablesummary.h"

#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

namespace larkspan {

ResearchEditableSummary::ResearchEditableSummary(QWidget *parent) : QStackedWidget(parent) {
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText); // the folder's description
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setCursor(Qt::IBeamCursor);
    m_label->setToolTip(QStringLiteral("Click to edit summary"));
    m_label->installEventFilter(this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("researchContainerSummaryEdit"));
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->installEventFilter(this);
    addWidget(m_label);
    addWidget(m_edit);
    connect(m_edit, &QLineEdit::editingFinished, this, &ResearchEditableSummary::finishEditing);
    showLabel();
}

void ResearchEditableSummary::setText(const QString &text) {
    m_text = text.trimmed();
    showLabel();
}

void ResearchEditableSummary::showLabel() {
    const bool empty = m_text.isEmpty();
    m_label->setText(empty ? QStringLiteral("(click to add a summary)") : m_text);
    // The object name selects the style sheet rule, so the placeholder can look different from a
    // real summary; the new name takes effect with the repolish below.
    m_label->setObjectName(empty ? QStringLiteral("researchContainerSummaryPlaceholder")
                                 : QStringLiteral("researchContainerSummary"));
    m_label->style()->unpolish(m_label);
    m_label->style()->polish(m_label);
    setCurrentIndex(0);
}

void ResearchEditableSummary::startEditing() {
    m_edit->setText(m_text);
    setCurrentIndex(1);
    m_edit->setFocus();
    m_edit->selectAll();
}

void ResearchEditableSummary::finishEditing() {
    // editingFinished comes on Enter and again when the hidden editor loses focus; the second
    // signal finds index 0 and stops here.
    if (currentIndex() != 1)
        return;
    const QString typed = m_edit->text().trimmed();
    if (typed != m_text) {
        const QString before = m_text;
        // Set before the callback runs, so a second editingFinished during it, say from a dialog
        // taking the focus, finds no change and does not save twice.
        m_text = typed;
        if (m_save) {
            try {
                m_save(typed);
            } catch (const std::exception &error) {
                // Not stored: the label keeps the stored text and the editor
                // what was typed, to try again.
                ignoreError(error, "the saver told the author and logged it");
                m_text = before;
                setCurrentIndex(1);
                return;
            }
        }
    }
    showLabel();
}

bool ResearchEditableSummary::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_label && event->type() == QEvent::MouseButtonPress) {
        startEditing();
        return true;
    }
    if (watched == m_edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        {
            // Keeps listeners of the editor from taking the restored text for a change.
            const QSignalBlocker blocker(m_edit);
            m_edit->setText(m_text);
        }
        showLabel();
        return true;
    }
    return QStackedWidget::eventFilter(watched, event);
}

} // namespace larkspan
