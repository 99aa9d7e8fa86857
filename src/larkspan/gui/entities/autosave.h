#pragma once

#include <QList>
#include <functional>

class QWidget;

namespace larkspan {

// Wires each field's natural commit to `saveFn`: a line edit's editing
// finished, a combo's index change (programmatic ones too, so callers guard
// their loads), a text edit's loss of focus, a table's item change. Other
// widgets and null entries are skipped.
void connectAutoSave(const QList<QWidget *> &widgets, const std::function<void()> &saveFn);

} // namespace larkspan
