#pragma once

#include "utils/jsontext.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

// The signed sample container: magic, a ten-digit header length, a canonical
// JSON header {"manifest":…,"signature":…} and then the manuscript database
// byte for byte. Plain functions without state; every refusal is a
// BundleError (services/samples/bundleerror.h), a missing or unreadable file a
// FileSystemError.
namespace larkspan::samplebundle {

inline constexpr char magic[] = "LKSAMPLE\n";
inline constexpr int magicLength = 9;
inline constexpr int formatVersion = 2;
inline constexpr char bundleSuffix[] = ".lksample";
inline constexpr char derivedPagesKey[] = "derived_pages";
// Samples are small manuscripts: a header or a database past these is not one.
inline constexpr qint64 maxHeaderBytes = 16LL * 1024 * 1024;
inline constexpr qint64 maxDatabaseBytes = 256LL * 1024 * 1024;

// The public keys bundles are verified against when the caller gives none.
QStringList samplePublicKeysHex();
// The feature names a manifest may list, in their fixed order.
QStringList knownFeatures();

struct SampleVersion {
    int major = 0;
    int minor = 0;
    auto operator<=>(const SampleVersion &) const = default;
};

// The bytes that are signed and that make the header: members sorted by code
// point, no whitespace, non-ASCII written raw, whole numbers kept whole.
QByteArray canonicalJson(const OrderedJson &value);

SampleVersion versionOf(const OrderedJson &manifestOrRow);
QString versionText(const OrderedJson &manifestOrRow);

OrderedJson derivedPage(const QString &specialType, const QString &title, const QString &anchor,
                        const QString &html);

struct ManifestFields {
    QString sampleId;
    int major = 1;
    int minor = 0;
    QString title;
    QString description;
    int line = 0;
    QString appVersion;
    int schemaVersion = 0;
    QStringList features;
    QString created;               // empty: today's local date
    QList<OrderedJson> derivedPages;
};

OrderedJson makeManifest(const ManifestFields &fields, const QByteArray &database);
// Lower-case hexadecimal detached signature of the canonical manifest.
QString signManifest(const OrderedJson &manifest, const QByteArray &seed);
// The public key that verifies what this seed signs, as 64 lower-case hex digits.
QString publicKeyHexFromSeed(const QByteArray &seed);
// Never fails; an empty key list means the built-in keys.
bool verifyManifest(const OrderedJson &manifest, const QString &signature, const QStringList &publicKeysHex = {});

void writeBundle(const QString &path, const OrderedJson &manifest, const QString &signature,
                 const QByteArray &database);
OrderedJson buildBundle(const QString &path, const QString &databasePath, const QByteArray &seed,
                        const ManifestFields &fields);

struct BundleHeader {
    OrderedJson manifest;
    QString signature;
    qint64 databaseOffset = 0;
};
// Reads and parses the header only: proves nothing.
BundleHeader readHeader(const QString &path);

struct BundleContents {
    OrderedJson manifest;
    QByteArray database;
};
// The manifest and database of a genuine, intact bundle. The database's
// length is checked against the manifest and the cap before a byte of it is
// read.
BundleContents readBundle(const QString &path, const QStringList &publicKeysHex = {});
// The same checks, reading the database in pieces: `databaseTarget`, when
// given, receives it; nothing is held whole. The manifest of a genuine,
// intact bundle.
OrderedJson verifyBundle(const QString &path, const QStringList &publicKeysHex = {},
                         QIODevice *databaseTarget = nullptr);

bool isBundle(const QString &path);
QByteArray loadSigningKey(const QString &path);

OrderedJson indexEntry(const OrderedJson &manifest, const QString &fileName, qint64 fileSize);
void writeIndex(const QString &path, const QList<OrderedJson> &rows);
// The newest row of each sample, sorted by title; JsonParseError on non-JSON.
QList<OrderedJson> readIndex(const QString &text);

QString bundleFilename(const QString &sampleId);
QString sampleIdFromBundleName(const QString &fileNameOrPath);
bool isLegacyBundleName(const QString &fileName, const QString &sampleId);
// The maker's seed file beside (never inside) the given source checkout.
QString defaultSigningKeyPath(const QString &sourceCheckout);

} // namespace larkspan::samplebundle
