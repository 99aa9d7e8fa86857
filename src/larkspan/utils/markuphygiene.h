#pragma once

#include <QString>

namespace larkspan {

// Removes Qt's root-frame table ("-qt-table-type: root") from stored markup.
// Qt writes it around the whole body when the root frame has margins; read
// back, it becomes a real table that grows an empty block at every save.
QString stripRootFrameTable(const QString &html);

// Whether some "<" at or after `from` is followed at once by `lowerName` in
// any letter case: a quick way to know that a case-insensitive pattern for
// that tag cannot match. The name is lower-case ASCII letters without a case
// partner beyond ASCII (no k or s), so that the pattern engine's case rules
// are the same.
bool holdsTagNamed(QStringView markup, QLatin1String lowerName, qsizetype from = 0);

} // namespace larkspan
