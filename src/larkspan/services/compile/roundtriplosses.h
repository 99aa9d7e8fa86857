#pragma once

#include <QString>
#include <QStringList>

namespace larkspan {

class DBHandler;

// What a round-trip archive (Beta Reader DOCX or Markdown) cannot carry of
// this manuscript, as sentences for the author; empty when it carries all.
// The archive's writer lists them before writing, and the health report
// shows them, so both say the same.
QStringList roundTripDropWarnings(DBHandler &db, const QString &manuscriptId);

} // namespace larkspan
