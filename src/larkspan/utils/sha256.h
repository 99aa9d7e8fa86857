#pragma once

#include <QByteArray>
#include <QString>

namespace larkspan {

// SHA-256 of whole attachments (pictures, documents, bundle blobs) as 64
// lower-case hexadecimal digits. Goes through libcrypto, which uses the
// processor's SHA instructions: several times faster than QCryptographicHash
// on the hundreds of megabytes a research bundle carries.
QString sha256Hex(const QByteArray &bytes);

} // namespace larkspan
