#pragma once

#include <QByteArray>
#include <QString>

namespace larkspan {

// Writes `bytes` to a temporary file in the same folder and renames it over
// `path`, so a crash mid-write leaves the old file whole. Raises FileSystemError.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// Copies a file and keeps its modification and access times. Raises FileSystemError.
void copyFileKeepingTimes(const QString &from, const QString &to);

} // namespace larkspan
