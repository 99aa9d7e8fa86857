/*
 * Hashes the buffer in a single libcrypto call and throws InvalidState if that fails.
 */
#include "utils/sha256.h"

#include "utils/errors.h"

#include <openssl/evp.h>

namespace larkspan {

QString sha256Hex(const QByteArray &bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        throw InvalidState(QStringLiteral("The SHA-256 digest could not be computed."));
    // The buffer is sized for the longest digest; only the bytes written, 32 here, become hex.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
}

} // namespace larkspan
