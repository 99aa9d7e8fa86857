#pragma once

#include <QString>

namespace larkspan {

// Removes Qt's root-frame table ("-qt-table-type: root") from stored markup.
// Qt writes it around the whole body when the root frame has margins; read
// back, it becomes a real table that grows an empty block at every save.
QString stripRootFrameTable(const QString &html);

} // namespace larkspan
