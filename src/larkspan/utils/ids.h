#pragma once

#include <QString>

namespace larkspan {

// A random version-4 UUID, 36 lower-case characters with hyphens.
QString newUuid();
// The same, as 32 hexadecimal digits without hyphens.
QString newUuidHex();
// True for exactly 8-4-4-4-12 hexadecimal digits. Ids read from outside
// files pass this before they become part of any file name.
bool isCanonicalUuid(const QString &text);

} // namespace larkspan
