// Feeds arbitrary bytes to the sample readers: as a downloaded index, as a
// whole bundle file, and as a manifest and a database that this target
// signs with a test key of its own, so mutations reach past the signature
// to the length and digest checks. Beyond not crashing: a bundle that reads
// gives back exactly the database its manifest describes, and every refusal
// says why.
#include "fuzzsupport.h"
#include "services/samples/bundleerror.h"
#include "services/samples/samplebundle.h"
#include "utils/errors.h"

#include <QCryptographicHash>
#include <QDir>

namespace sb = larkspan::samplebundle;

namespace {

const QByteArray &testSeed() {
    static const QByteArray seed(32, '\x2a');
    return seed;
}

const QStringList &testKeys() {
    static const QStringList keys{sb::publicKeyHexFromSeed(testSeed())};
    return keys;
}

template <typename Read> void refusesInWords(Read read) {
    try {
        read();
    } catch (const larkspan::LarkspanError &error) {
        if (QString::fromUtf8(error.what()).trimmed().isEmpty())
            __builtin_trap();
    }
}

void readFile(const QString &path) {
    refusesInWords([&] { (void)sb::readHeader(path); });
    refusesInWords([&] {
        const sb::BundleContents contents = sb::readBundle(path, testKeys());
        const QByteArray digest = QCryptographicHash::hash(contents.database, QCryptographicHash::Sha256).toHex();
        if (QByteArray::fromStdString(contents.manifest.value("db_sha256", std::string())) != digest)
            __builtin_trap();
    });
    (void)sb::isBundle(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString scratch = larkspan::fuzz::emptiedScratchFolder(QStringLiteral("samples"));
    const QByteArray input = larkspan::fuzz::bytesOf(data, size);

    refusesInWords([&] { (void)sb::readIndex(larkspan::fuzz::textOf(data, size)); });

    const QString raw = QDir(scratch).filePath(QStringLiteral("raw.lksample"));
    larkspan::fuzz::writeInput(raw, data, size);
    readFile(raw);

    // Manifest text, a NUL, then the database.
    const qsizetype split = input.indexOf('\0');
    if (split < 0)
        return 0;
    larkspan::OrderedJson manifest;
    try {
        manifest = larkspan::OrderedJson::parse(input.constData(), input.constData() + split);
    } catch (const larkspan::OrderedJson::exception &) {
        return 0;
    }
    if (!manifest.is_object())
        return 0;
    const QByteArray database = input.mid(split + 1);
    const QString signedPath = QDir(scratch).filePath(QStringLiteral("signed.lksample"));
    refusesInWords([&] {
        sb::writeBundle(signedPath, manifest, sb::signManifest(manifest, testSeed()), database);
        readFile(signedPath);
    });
    return 0;
}
