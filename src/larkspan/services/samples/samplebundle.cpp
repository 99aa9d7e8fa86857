/*
 * Packs a SQLite database and a signed JSON manifest into one bundle file, reads such files back,
 * and keeps an index of them. buildBundle hashes the database into a manifest, signs the
 * manifest's canonical JSON and writes both. readBundle and verifyBundle go the other way: header,
 * signature, database length, then digest, throwing at the first step that fails. The signature
 * covers only the manifest; the database is bound to it through the length and SHA-256 the
 * manifest holds. Signing and verifying both go through canonicalJson, so a change in its output
 * stops existing signatures from verifying.
 */
#include "services/samples/samplebundle.h"

#include "services/samples/bundleerror.h"
#include "utils/atomicfile.h"
#include "utils/errors.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <sodium.h>

namespace larkspan::samplebundle {

namespace {

// writeBundle pads the header length to this width and readHeader reads it back. The pattern in
// readHeader spells out 10 itself, so the two must change together.
constexpr int lengthDigits = 10;
// The header JSON starts after the magic, the length digits and one newline. A header of 500 bytes
// therefore puts the database at magicLength + 511.
constexpr qint64 headerStart = magicLength + lengthDigits + 1;

// Shared by readBundle and verifyBundle so that both report a failed signature in the same words.
QString notGenuineMessage() {
    return QStringLiteral("this file is not a genuine Larkspan sample (signature does not verify)");
}

// Writes one JSON string with a fixed choice of escapes, because the result is signed byte for
// byte.
void appendEscaped(std::string &out, const std::string &text) {
    out += '"';
    for (const char ch : text) {
        // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative,
        // pass the test below 0x20 and index hex out of bounds.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Recursive writer behind canonicalJson: no whitespace, members sorted by key, array order kept.
void appendCanonical(std::string &out, const OrderedJson &value) {
    if (value.is_object()) {
        // std::string compares as unsigned bytes, which for UTF-8 is code-point order.
        std::vector<std::pair<std::string, const OrderedJson *>> members;
        // Only pointers to the values are collected, so sorting moves no subtree. They stay valid
        // because value outlives this vector.
        for (const auto &[key, item] : value.items())
            members.emplace_back(key, &item);
        // Sorting makes the bytes independent of the order in which members were inserted or
        // parsed.
        std::sort(members.begin(), members.end(),
                  [](const auto &left, const auto &right) { return left.first < right.first; });
        out += '{';
        bool first = true;
        for (const auto &[key, item] : members) {
            if (!first)
                out += ',';
            first = false;
            appendEscaped(out, key);
            out += ':';
            appendCanonical(out, *item);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += ',';
            first = false;
            appendCanonical(out, item);
        }
        out += ']';
    } else if (value.is_string()) {
        appendEscaped(out, value.get_ref<const std::string &>());
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // A whole float is written as an integer, so 2.0 and 2 give the same bytes, while 0.5 goes
        // through dump. The 9.0e18 limit keeps the cast inside the range of long long.
        if (std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e18)
            out += std::to_string(static_cast<long long>(number));
        else
            out += value.dump();
    } else {
        // Integers, booleans and null have just one spelling in dump, so they need no handling of
        // their own.
        out += value.dump();
    }
}

// A member read as a whole number the way a version or a length is: numbers
// and digit texts count, anything else is `fallback`.
qint64 wholeNumber(const OrderedJson &object, const char *key, qint64 fallback) {
    if (!object.is_object() || !object.contains(key))
        return fallback;
    const OrderedJson &value = object.at(key);
    // Must come before the is_number_integer test, which also holds for unsigned values. Above the
    // qint64 maximum the conversion would wrap to a negative number, so fallback is returned.
    if (value.is_number_unsigned())
        return value.get<quint64>() <= quint64(std::numeric_limits<qint64>::max()) ? value.get<qint64>() : fallback;
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // A number beyond a whole number's range is no length or version.
        const double number = value.get<double>();
        // The limits lie just inside the qint64 range of about 9.22e18, since casting a double
        // outside that range is undefined.
        if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18)
            return fallback;
        // The cast drops the fraction: 2.9 becomes 2 and -2.9 becomes -2.
        return static_cast<qint64>(number);
    }
    if (value.is_string()) {
        bool ok = false;
        // Surrounding blanks are allowed, so " 12 " gives 12, while "1.5" does not parse and gives
        // fallback.
        const qint64 number = QString::fromStdString(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? number : fallback;
    }
    return fallback;
}

// Strict hex decoding. QByteArray::fromHex skips characters it does not know, so the text is
// checked first. Empty text passes with zero bytes, which is why callers also check the size.
QByteArray fromHex(const QString &text, bool *ok) {
    static const QRegularExpression hexOnly(QStringLiteral("^(?:[0-9A-Fa-f]{2})*$"));
    *ok = hexOnly.match(text).hasMatch();
    return *ok ? QByteArray::fromHex(text.toLatin1()) : QByteArray();
}

// A length field can claim up to ten digits of bytes; never ask for more
// than the file still holds.
QByteArray readExactly(QFile &file, qint64 count) {
    // The empty result is how the caller learns of a short file: readHeader compares the size it
    // got with the size it asked for.
    if (count > file.size() - file.pos())
        return {};
    return file.read(count);
}

void ensureSodium() {
    // The static runs sodium_init once and remembers its result. The function returns 1 when the
    // library was already initialised, so only a negative value is a failure.
    static const int ready = sodium_init();
    if (ready < 0)
        throw InvalidState(QStringLiteral("The signature library could not start."));
}

// Takes the file that failed, because errorString holds the reason of that object's last error.
QString openError(const QString &path, const QFile &file) {
    return QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString());
}

} // namespace

// The keys verifyManifest uses when its caller passes none. One matching key is enough, so another
// can be added beside an existing one. An entry must be the hex of a 32-byte public key, or it is
// skipped.
QStringList samplePublicKeysHex() {
    return {QStringLiteral("78acf7285b47be4d1e159c335bf62d9591a4da86ad56e06fe971f81d6a6a29ee")};
}

// makeManifest silently drops a feature not listed here, so a new feature must be added to this
// list before it can appear in a manifest. The order has no effect, since makeManifest sorts.
QStringList knownFeatures() {
    return {QStringLiteral("images"),   QStringLiteral("citations"),        QStringLiteral("research"),
            QStringLiteral("annotations"), QStringLiteral("special_chapters"), QStringLiteral("entities"),
            QStringLiteral("ranges"),   QStringLiteral("history"),          QStringLiteral("timeline"),
            QStringLiteral("events")};
}

// The byte form that is signed and verified. It is built from the parsed value, so the spacing and
// member order of the text it was read from do not matter.
QByteArray canonicalJson(const OrderedJson &value) {
    std::string out;
    appendCanonical(out, value);
    return QByteArray::fromStdString(out);
}

// Accepts both ways of stating a version. If major or minor is present, the absent one counts as
// 0, so a lone minor of 2 gives 0.2. Otherwise sample_version is the major number, so 3 gives 3.0.
SampleVersion versionOf(const OrderedJson &manifestOrRow) {
    if (!manifestOrRow.is_object())
        return {};
    if (manifestOrRow.contains("major") || manifestOrRow.contains("minor"))
        return {static_cast<int>(wholeNumber(manifestOrRow, "major", 0)),
                static_cast<int>(wholeNumber(manifestOrRow, "minor", 0))};
    return {static_cast<int>(wholeNumber(manifestOrRow, "sample_version", 0)), 0};
}

QString versionText(const OrderedJson &manifestOrRow) {
    const SampleVersion version = versionOf(manifestOrRow);
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

// Builds one page for ManifestFields::derivedPages. An anchor other than "front" becomes "back",
// so no third value gets into a manifest.
OrderedJson derivedPage(const QString &specialType, const QString &title, const QString &anchor,
                        const QString &html) {
    OrderedJson page = OrderedJson::object();
    page["special_type"] = specialType.toStdString();
    page["title"] = title.toStdString();
    page["anchor"] = anchor == QLatin1String("front") ? "front" : "back";
    page["html"] = html.toStdString();
    return page;
}

// Fills the manifest from the fields and from the database bytes themselves. It must be given the
// same bytes that writeBundle later stores, or the length and digest will not match on reading.
OrderedJson makeManifest(const ManifestFields &fields, const QByteArray &database) {
    const QStringList known = knownFeatures();
    QStringList features;
    for (const QString &feature : fields.features)
        if (known.contains(feature) && !features.contains(feature))
            features.append(feature);
    // Compares UTF-8 bytes, not UTF-16 units. With duplicates already dropped, the same set of
    // features gives the same list whatever order the caller used.
    std::sort(features.begin(), features.end(),
              [](const QString &left, const QString &right) { return left.toStdString() < right.toStdString(); });

    OrderedJson manifest = OrderedJson::object();
    manifest["format"] = formatVersion;
    manifest["sample_id"] = fields.sampleId.toStdString();
    manifest["major"] = fields.major;
    manifest["minor"] = fields.minor;
    manifest["title"] = fields.title.toStdString();
    manifest["description"] = fields.description.toStdString();
    manifest["line"] = fields.line;
    manifest["app_version"] = fields.appVersion.toStdString();
    manifest["schema_version"] = fields.schemaVersion;
    OrderedJson featureList = OrderedJson::array();
    for (const QString &feature : features)
        featureList.push_back(feature.toStdString());
    manifest["features"] = featureList;
    // This digest is what extends the signature to the database; toHex writes it in lower case,
    // the form checkDigest compares with.
    manifest["db_sha256"] = QCryptographicHash::hash(database, QCryptographicHash::Sha256).toHex().toStdString();
    manifest["db_length"] = static_cast<qint64>(database.size());
    // Without a given date the manifest changes from day to day, and so does its signature. Pass
    // one to get a repeatable bundle.
    manifest["created"] = (fields.created.isEmpty() ? QDate::currentDate().toString(Qt::ISODate) : fields.created)
                              .toStdString();
    OrderedJson pages = OrderedJson::array();
    // Pages without html are left out, and when none remain the key is omitted altogether instead
    // of holding an empty list.
    for (const OrderedJson &page : fields.derivedPages)
        if (page.is_object() && !jsonString(page.value("html", OrderedJson())).isEmpty())
            pages.push_back(page);
    if (!pages.empty())
        manifest[derivedPagesKey] = pages;
    return manifest;
}

// Derives the key pair from the seed and returns a detached signature over the canonical manifest
// as 128 hex characters. The manifest must not change afterwards.
QString signManifest(const OrderedJson &manifest, const QByteArray &seed) {
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw BundleError(QStringLiteral("signing key must be 32 bytes"));
    ensureSodium();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char *>(seed.constData()));
    const QByteArray message = canonicalJson(manifest);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                         static_cast<unsigned long long>(message.size()), secretKey);
    // sodium_memzero is used because a plain memset before return may be optimised away. The seed
    // remains with the caller.
    sodium_memzero(secretKey, sizeof secretKey);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), crypto_sign_BYTES).toHex());
}

// Gives the hex form that samplePublicKeysHex and verifyManifest work with, derived from the same
// seed signManifest takes.
QString publicKeyHexFromSeed(const QByteArray &seed) {
    if (seed.size() != crypto_sign_SEEDBYTES)
        throw BundleError(QStringLiteral("signing key must be 32 bytes"));
    ensureSodium();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char *>(seed.constData()));
    sodium_memzero(secretKey, sizeof secretKey);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(publicKey), crypto_sign_PUBLICKEYBYTES).toHex());
}

// Answers false for malformed input as well as for a signature that does not match, so callers
// need only one check. An empty key list means the built-in keys, not "no keys".
bool verifyManifest(const OrderedJson &manifest, const QString &signature, const QStringList &publicKeysHex) {
    const QStringList keys = publicKeysHex.isEmpty() ? samplePublicKeysHex() : publicKeysHex;
    bool ok = false;
    const QByteArray signatureBytes = fromHex(signature, &ok);
    if (!ok || signatureBytes.size() != crypto_sign_BYTES)
        return false;
    // A library that cannot start gives false here, where ensureSodium would throw.
    if (sodium_init() < 0)
        return false;
    const QByteArray message = canonicalJson(manifest);
    for (const QString &keyHex : keys) {
        bool keyOk = false;
        const QByteArray key = fromHex(keyHex, &keyOk);
        // A malformed key is passed over so that it does not stop the keys after it from being
        // tried. The size check matters because libsodium reads a fixed 32 bytes from the pointer.
        if (!keyOk || key.size() != crypto_sign_PUBLICKEYBYTES)
            continue;
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signatureBytes.constData()),
                                        reinterpret_cast<const unsigned char *>(message.constData()),
                                        static_cast<unsigned long long>(message.size()),
                                        reinterpret_cast<const unsigned char *>(key.constData())) == 0)
            return true;
    }
    return false;
}

// Lays out magic, ten-digit header length, newline, header JSON and database, in the order
// readHeader expects. It stores the signature as given and does not check it.
void writeBundle(const QString &path, const OrderedJson &manifest, const QString &signature,
                 const QByteArray &database) {
    OrderedJson header = OrderedJson::object();
    header["manifest"] = manifest;
    header["signature"] = signature.toStdString();
    const QByteArray headerBytes = canonicalJson(header);
    QByteArray bytes(magic, magicLength);
    // The length counts bytes, not characters. A header of 1234 bytes is written as 0000001234.
    bytes += QByteArray::number(headerBytes.size()).rightJustified(lengthDigits, '0');
    bytes += '\n';
    bytes += headerBytes;
    bytes += database;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw FileSystemError(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

OrderedJson buildBundle(const QString &path, const QString &databasePath, const QByteArray &seed,
                        const ManifestFields &fields) {
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(openError(databasePath, file));
    // The database is read once, and the same bytes are hashed and written, so a later change to
    // the source file cannot make the two differ.
    const QByteArray database = file.readAll();
    const OrderedJson manifest = makeManifest(fields, database);
    const QString signature = signManifest(manifest, seed);
    writeBundle(path, manifest, signature, database);
    return manifest;
}

// Parses the front of a bundle and finds where the database starts. It does not check the
// signature, so callers must pass the result to verifyManifest before relying on the manifest.
BundleHeader readHeader(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(openError(path, file));
    if (file.read(magicLength) != QByteArray(magic, magicLength))
        throw BundleError(QStringLiteral("not a Larkspan sample bundle"));
    const QByteArray damaged = "damaged bundle header";
    // Eleven bytes are read and ten kept; the extra one is the newline, consumed so that the file
    // stands at the header JSON.
    const QByteArray lengthField = file.read(lengthDigits + 1).left(lengthDigits);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{10}$"));
    if (!digits.match(QString::fromLatin1(lengthField)).hasMatch())
        throw BundleError(QString::fromLatin1(damaged));
    const qint64 length = lengthField.toLongLong();
    // Checked before reading, as ten digits can claim almost 10 GB.
    if (length > maxHeaderBytes)
        throw BundleError(QString::fromLatin1(damaged));
    const QByteArray headerBytes = readExactly(file, length);
    // Catches the empty result readExactly gives for a short file, and a length of zero, which
    // would otherwise compare equal.
    if (headerBytes.size() != length || length == 0)
        throw BundleError(QString::fromLatin1(damaged));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString headerText = decoder(headerBytes);
    // The decoder would replace invalid UTF-8 with substitute characters and carry on, so the
    // error flag has to be asked for.
    if (decoder.hasError())
        throw BundleError(QString::fromLatin1(damaged));
    OrderedJson header;
    try {
        header = jsonLoads(headerText);
    } catch (const JsonParseError &) {
        throw BundleError(QString::fromLatin1(damaged));
    }
    if (!header.is_object() || !header.contains("manifest") || !header.contains("signature"))
        throw BundleError(QString::fromLatin1(damaged));
    const OrderedJson &manifest = header.at("manifest");
    // A manifest that is not an object gets -1 and one without a format gets 0. Neither is a known
    // format, so both end in the same error.
    const qint64 format = manifest.is_object() ? wholeNumber(manifest, "format", 0) : -1;
    if (format != 1 && format != 2)
        throw BundleError(QStringLiteral("unknown bundle format"));
    const OrderedJson &signature = header.at("signature");
    // A signature that is not a string is kept as its JSON text and left for verifyManifest to
    // judge. The offset is the header's start plus its length.
    return {manifest,
            signature.is_string() ? QString::fromStdString(signature.get<std::string>())
                                  : QString::fromStdString(signature.dump()),
            headerStart + length};
}

namespace {

// Opens the database part of a bundle whose header was read and whose
// signature holds, after checking its length against the manifest and the cap.
qint64 checkedDatabaseLength(const BundleHeader &header, QFile &file, const QString &path) {
    if (!header.manifest.contains("db_length"))
        throw BundleError(QStringLiteral("the sample is incomplete"));
    // An unreadable length becomes -1, which passes the cap below and is refused by the declared <
    // 0 test further down.
    const qint64 declared = wholeNumber(header.manifest, "db_length", -1);
    if (declared > maxDatabaseBytes)
        throw BundleError(QStringLiteral("the sample is larger than a sample can be"));
    // Leaves the file open at the first database byte, so callers can read on without seeking.
    if (!file.open(QIODevice::ReadOnly) || !file.seek(header.databaseOffset))
        throw FileSystemError(openError(path, file));
    // The match must be exact, so extra bytes at the end are refused like missing ones. With an
    // offset of 600 and a declared 4096, the file must be 4696 bytes long.
    if (declared < 0 || file.size() - header.databaseOffset != declared)
        throw BundleError(QStringLiteral("the sample is incomplete"));
    return declared;
}

// Expects the hash as lower-case hex, the form toHex gives; the comparison is exact, and a missing
// or non-string digest fails too.
void checkDigest(const BundleHeader &header, const QByteArray &hash) {
    const OrderedJson &expected = header.manifest.value("db_sha256", OrderedJson());
    if (!expected.is_string() || QByteArray::fromStdString(expected.get<std::string>()) != hash)
        throw BundleError(QStringLiteral("the sample has been altered"));
}

} // namespace

// Returns the whole database in memory, and only after signature, length and digest have all held.
// verifyBundle does the same checks piece by piece.
BundleContents readBundle(const QString &path, const QStringList &publicKeysHex) {
    const BundleHeader header = readHeader(path);
    if (!verifyManifest(header.manifest, header.signature, publicKeysHex))
        throw BundleError(notGenuineMessage());
    QFile file(path);
    const qint64 length = checkedDatabaseLength(header, file, path);
    const QByteArray database = file.read(length);
    if (database.size() != length)
        throw BundleError(QStringLiteral("the sample is incomplete"));
    checkDigest(header, QCryptographicHash::hash(database, QCryptographicHash::Sha256).toHex());
    return {header.manifest, database};
}

// Checks a bundle while holding one piece of the database at a time; databaseTarget may be null
// when only the check is wanted. Pieces reach the target before the digest is known, so its
// content counts only if this returns without throwing.
OrderedJson verifyBundle(const QString &path, const QStringList &publicKeysHex, QIODevice *databaseTarget) {
    const BundleHeader header = readHeader(path);
    if (!verifyManifest(header.manifest, header.signature, publicKeysHex))
        throw BundleError(notGenuineMessage());
    QFile file(path);
    qint64 left = checkedDatabaseLength(header, file, path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    constexpr qint64 pieceBytes = 1024 * 1024;
    while (left > 0) {
        // The smaller of the two keeps the last read inside the declared length: 2.5 MiB is read
        // as 1, 1 and 0.5 MiB.
        const QByteArray piece = file.read(std::min(left, pieceBytes));
        // An empty piece means a read error or an early end of file; without this test left would
        // never shrink and the loop would not end.
        if (piece.isEmpty())
            throw BundleError(QStringLiteral("the sample is incomplete"));
        hash.addData(piece);
        if (databaseTarget && databaseTarget->write(piece) != piece.size())
            throw FileSystemError(QStringLiteral("Could not write the sample's database: %1")
                                      .arg(databaseTarget->errorString()));
        left -= piece.size();
    }
    checkDigest(header, hash.result().toHex());
    return header.manifest;
}

// A cheap look at the leading magic only. A true answer says nothing about the header, signature
// or database, and an unreadable file simply gives false.
bool isBundle(const QString &path) {
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(magicLength) == QByteArray(magic, magicLength);
}

// The file must hold the raw 32 bytes and nothing else; hex text or a trailing newline makes the
// size wrong and is refused.
QByteArray loadSigningKey(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(openError(path, file));
    const QByteArray key = file.readAll();
    if (key.size() != crypto_sign_SEEDBYTES)
        throw BundleError(QStringLiteral("signing key must be 32 bytes"));
    return key;
}

// Turns a manifest into an index row. The version is normalised to major and minor, so a manifest
// with only sample_version gets both. Absent fields receive defaults, with null for line and
// schema_version.
OrderedJson indexEntry(const OrderedJson &manifest, const QString &fileName, qint64 fileSize) {
    const SampleVersion version = versionOf(manifest);
    OrderedJson row = OrderedJson::object();
    row["sample_id"] = manifest.value("sample_id", OrderedJson(""));
    row["major"] = version.major;
    row["minor"] = version.minor;
    row["title"] = manifest.value("title", OrderedJson(""));
    row["description"] = manifest.value("description", OrderedJson(""));
    row["line"] = manifest.value("line", OrderedJson());
    row["schema_version"] = manifest.value("schema_version", OrderedJson());
    row["features"] = manifest.value("features", OrderedJson::array());
    row["file"] = fileName.toStdString();
    row["size"] = fileSize;
    row["db_sha256"] = manifest.value("db_sha256", OrderedJson(""));
    row["created"] = manifest.value("created", OrderedJson(""));
    return row;
}

void writeIndex(const QString &path, const QList<OrderedJson> &rows) {
    QList<OrderedJson> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(), [](const OrderedJson &left, const OrderedJson &right) {
        // std::string compares the UTF-8 bytes, giving an order that does not depend on locale.
        const std::string leftId = jsonString(left.value("sample_id", OrderedJson())).toStdString();
        const std::string rightId = jsonString(right.value("sample_id", OrderedJson())).toStdString();
        if (leftId != rightId)
            return leftId < rightId;
        // Left and right are swapped so that the highest version of a sample comes first.
        return versionOf(right) < versionOf(left);
    });
    OrderedJson document = OrderedJson::object();
    document["format"] = formatVersion;
    document["generated"] = QDate::currentDate().toString(Qt::ISODate).toStdString();
    document["samples"] = OrderedJson::array();
    for (const OrderedJson &row : sorted)
        document["samples"].push_back(row);
    // Two-space indentation, with non-ASCII text left as UTF-8. This output is not canonical and
    // is not signed.
    writeFileAtomically(path, QByteArray::fromStdString(document.dump(2, ' ', false)) + '\n');
}

// Reduces an index to one row per sample, its highest version, sorted by title. Rows that are not
// objects or have no id are skipped, and a document of the wrong shape gives an empty list, but a
// parse error from jsonLoads reaches the caller.
QList<OrderedJson> readIndex(const QString &text) {
    const OrderedJson document = jsonLoads(text);
    QList<OrderedJson> kept;
    if (!document.is_object() || !document.contains("samples") || !document.at("samples").is_array())
        return kept;
    for (const OrderedJson &row : document.at("samples")) {
        if (!row.is_object())
            continue;
        const QString id = jsonString(row.value("sample_id", OrderedJson()));
        if (id.isEmpty())
            continue;
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const OrderedJson &keptRow) {
            return jsonString(keptRow.value("sample_id", OrderedJson())) == id;
        });
        // The newer row takes the older one's place: versions 1.2, 1.3, 1.1 leave 1.3. On equal
        // versions the row read first stays.
        if (same == kept.end())
            kept.append(row);
        else if (versionOf(*same) < versionOf(row))
            *same = row;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const OrderedJson &left, const OrderedJson &right) {
        return jsonString(left.value("title", OrderedJson())).toStdString()
               < jsonString(right.value("title", OrderedJson())).toStdString();
    });
    return kept;
}

QString bundleFilename(const QString &sampleId) { return sampleId + QLatin1String(bundleSuffix); }

// Removes the suffix in any letter case, then a version tail of one or two numbers. After the
// suffix is gone, "harbor-v2" and "harbor-v1.2" both give "harbor", while "harbor-v1.2.3" stays
// whole.
QString sampleIdFromBundleName(const QString &fileNameOrPath) {
    QString name = QFileInfo(fileNameOrPath).fileName();
    if (name.endsWith(QLatin1String(bundleSuffix), Qt::CaseInsensitive))
        name.chop(static_cast<int>(qstrlen(bundleSuffix)));
    static const QRegularExpression versionTail(QStringLiteral("-v\\d+(?:\\.\\d+)?$"),
                                                QRegularExpression::CaseInsensitiveOption);
    return name.remove(versionTail);
}

// Recognises names that carry a version, such as "harbor-v1.2.lksample" for the id "harbor". The
// id is escaped so that a dot or bracket in it matches only itself.
bool isLegacyBundleName(const QString &fileName, const QString &sampleId) {
    const QRegularExpression legacy(
        QStringLiteral("^%1-v[0-9.]+\\.lksample$").arg(QRegularExpression::escape(sampleId)),
        QRegularExpression::CaseInsensitiveOption);
    return legacy.match(fileName).hasMatch();
}

// The key lies outside the checkout, in a folder beside it: /work/app gives
// /work/marketing/keys/samples-signing.key. Whether the file exists is found out only when
// loadSigningKey opens it.
QString defaultSigningKeyPath(const QString &sourceCheckout) {
    QDir beside(sourceCheckout);
    beside.cdUp();
    return beside.filePath(QStringLiteral("marketing/keys/samples-signing.key"));
}

} // namespace larkspan::samplebundle
