/*
 * Turns a mixed list of form fields into save triggers: each widget is tested for its concrete
 * type and wired to the event that marks a finished edit.
 */
#include "gui/entities/autosave.h"

#include "gui/entities/texteditfocusoutsaver.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextEdit>

namespace larkspan {

void connectAutoSave(const QList<QWidget *> &widgets, const std::function<void()> &saveFn) {
    for (QWidget *widget : widgets) {
        if (!widget)
            continue;
        // The field is its connection's context object, so the connection ends with it. The lambda
        // holds a copy of saveFn, but whatever saveFn captures by reference must outlive the
        // field.
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            QObject::connect(line, &QLineEdit::editingFinished, line, [saveFn] { saveFn(); });
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [saveFn] { saveFn(); });
        else if (auto *text = qobject_cast<QTextEdit *>(widget))
            TextEditFocusOutSaver::install(text, saveFn);
        else if (auto *table = qobject_cast<QTableWidget *>(widget))
            QObject::connect(table, &QTableWidget::itemChanged, table, [saveFn] { saveFn(); });
    }
}

} // namespace larkspan
