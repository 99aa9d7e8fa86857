/*
 * Checks the signed sample container from both ends: the bytes the writer puts on disk, and what
 * the reader accepts or refuses. A typical test builds a manifest from lanternFields() and
 * someDatabase(), signs it with m_seed, writes it into m_dir and reads it back against m_keys.
 * init() draws a new key pair before each row, so a bundle left by one row does not verify in the
 * next. errorOf() turns a refusal into text so that the message itself can be compared. The other
 * tests cover canonical JSON, version numbers, file names and the sample index.
 */
#include "services/samples/bundleerror.h"
#include "support/commandwarningguard.h"
#include "support/testhome.h"
#include "services/samples/samplebundle.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QBuffer>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::samplebundle;

namespace {

// Fills 32 bytes with values from 0 to 255. The length matters, because signManifest() refuses a
// seed of another size.
QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Any bytes stand in for the database: the container never looks inside.
QByteArray someDatabase() {
    QByteArray bytes("SQLite format 3");
    // The zero byte completes a 16-byte start, and the loop adds 600 more for 616 in all. Cut to
    // one byte, i * 7 runs through all 256 values, zero and line feed included, so code that
    // treated the data as text would show up.
    bytes.append('\0');
    for (int i = 0; i < 600; ++i)
        bytes.append(static_cast<char>(i * 7));
    return bytes;
}

// The accented letter and curly quotes in the title make raw UTF-8 and escaped text give different
// signed bytes. The round trip expects version 1.3 and this title, and the damage test needs the
// title to start with The.
ManifestFields lanternFields() {
    ManifestFields fields;
    fields.sampleId = QStringLiteral("lantern");
    fields.major = 1;
    fields.minor = 3;
    fields.title = QString::fromUtf8("The Caf\xc3\xa9 \xe2\x80\x9cLantern\xe2\x80\x9d");
    fields.description = QStringLiteral("A short mystery");
    fields.line = 2;
    fields.appVersion = QStringLiteral("2.0.0");
    fields.schemaVersion = 7;
    fields.features = {QStringLiteral("entities"), QStringLiteral("citations")};
    fields.created = QStringLiteral("2026-12-01");
    return fields;
}

// Returns the message of a BundleError, or a marker text when the action returns normally, so one
// QCOMPARE covers both outcomes. Exceptions of another type pass through and cannot be taken for a
// refusal.
QString errorOf(const std::function<void()> &action) {
    try {
        action();
    } catch (const BundleError &error) {
        return error.message();
    }
    return QStringLiteral("<accepted>");
}

} // namespace

class TestSampleBundle : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each row, but after the _data slot has filled the table. A _data
    // slot therefore cannot use m_seed or m_keys.
    void init() {
        QVERIFY(m_dir.isValid());
        m_seed = randomSeed();
        m_keys = {publicKeyHexFromSeed(m_seed)};
    }

    void canonicalJsonWritesGoldenBytes_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("members sorted, arrays kept")
            << QByteArray(R"({ "b" : 1, "a" : [true, null, "x", false] })")
            << QByteArray(R"({"a":[true,null,"x",false],"b":1})");
        // Z is 0x5A, z is 0x7A and the accented e is 0xE9, so capitals come first and the accented
        // key last. Sorting by locale could give other bytes and so another signature.
        QTest::newRow("keys by code point") << QByteArray("{\"\xc3\xa9\":1,\"z\":2,\"Z\":3}")
                                            << QByteArray("{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
        // Escapes are undone where JSON allows the raw character: the accented e becomes two UTF-8
        // bytes, and DEL and the slash stay bare. U+001F must stay escaped, with its hex digits in
        // lower case.
        QTest::newRow("raw non-ASCII, lower-case control, solidus and DEL unescaped")
            << QByteArray("{\"t\":\"\\u00e9/\\u001F\\u007f\\u201c\"}")
            << QByteArray("{\"t\":\"\xc3\xa9/\\u001f\x7f\xe2\x80\x9c\"}");
        const QByteArray escapes("[\"q\\\"b\\\\\\b\\f\\n\\r\\t\"]");
        QTest::newRow("short escapes") << escapes << escapes;
        // 3.0 is written as 3. 12345678901 does not fit in 32 bits, so it has to be carried in a
        // wider type without loss.
        QTest::newRow("whole numbers stay whole") << QByteArray(R"({"n":-12,"f":3.0,"z":0,"big":12345678901})")
                                                  << QByteArray(R"({"big":12345678901,"f":3,"n":-12,"z":0})");
        QTest::newRow("nested objects sorted too") << QByteArray(R"({"m":{"y":{},"x":[]}})")
                                                   << QByteArray(R"({"m":{"x":[],"y":{}}})");
    }
    void canonicalJsonWritesGoldenBytes() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QCOMPARE(canonicalJson(OrderedJson::parse(input.toStdString())), expected);
    }

    void roundTripKeepsManifestAndDatabase() {
        const QString path = m_dir.filePath(QStringLiteral("lantern.lksample"));
        const QString databasePath = m_dir.filePath(QStringLiteral("source.larkspan"));
        writeAll(databasePath, someDatabase());
        OrderedJson manifest = makeManifest(lanternFields(), someDatabase());
        // This extra member is added before signing, so the signature covers it. The reader has to
        // keep it when it checks the signature, since dropping it would change the canonical
        // bytes.
        manifest["maker_note"] = {{"kept", true}, {"count", 3}};
        writeBundle(path, manifest, signManifest(manifest, m_seed), someDatabase());

        const BundleContents contents = readBundle(path, m_keys);
        QCOMPARE(canonicalJson(contents.manifest), canonicalJson(manifest));
        QCOMPARE(contents.database, someDatabase());
        QCOMPARE(contents.manifest.at("maker_note").at("count").get<int>(), 3);

        const QByteArray bytes = readAll(path);
        // Bytes 0 to 8 are the magic with its line feed, 9 to 18 the header length in ten digits,
        // and 19 another line feed. The header starts at 20, and the database follows it to the
        // end of the file.
        QCOMPARE(bytes.left(9), QByteArray("LKSAMPLE\n"));
        const qint64 length = bytes.mid(9, 10).toLongLong();
        QCOMPARE(bytes.at(19), '\n');
        const QByteArray header = bytes.mid(20, length);
        QVERIFY(header.startsWith("{\"manifest\":{\"app_version\":\"2.0.0\","));
        QVERIFY(header.endsWith("\"}"));
        QVERIFY(header.contains(",\"signature\":\""));
        // The title is signed over its UTF-8 bytes, not over escapes.
        QVERIFY(header.contains("\"title\":\"The Caf\xc3\xa9 \xe2\x80\x9cLantern\xe2\x80\x9d\""));
        QVERIFY(!header.contains("\\u"));
        QCOMPARE(bytes.mid(20 + length), someDatabase());

        // buildBundle() starts from a database file, signs with the seed, writes the bundle and
        // returns the manifest, from which versionText() joins major 1 and minor 3.
        const OrderedJson built = buildBundle(m_dir.filePath(QStringLiteral("built.lksample")), databasePath,
                                              m_seed, lanternFields());
        QCOMPARE(readBundle(m_dir.filePath(QStringLiteral("built.lksample")), m_keys).database, someDatabase());
        QCOMPARE(versionText(built), QStringLiteral("1.3"));
    }

    void readBundleRefusesDamage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        QTest::newRow("title letter") << "title" << "this file is not a genuine Larkspan sample (signature does not verify)";
        QTest::newRow("one byte too many") << "longer" << "the sample is incomplete";
        QTest::newRow("one byte too few") << "shorter" << "the sample is incomplete";
        QTest::newRow("changed database byte") << "altered" << "the sample has been altered";
        QTest::newRow("format 3 before the signature") << "format3" << "unknown bundle format";
        QTest::newRow("wrong magic") << "magic" << "not a Larkspan sample bundle";
        QTest::newRow("letter in the length") << "lengthletter" << "damaged bundle header";
        QTest::newRow("header ends early") << "cut" << "damaged bundle header";
        QTest::newRow("header without signature") << "nosignature" << "damaged bundle header";
        // The byte after the ten digits is written as a line feed but not checked on reading, so a
        // space in its place is accepted.
        QTest::newRow("eleventh byte not a line feed") << "eleventh" << "<accepted>";
        // The manifest is properly signed but claims one byte over the limit, while the file holds
        // only 616 bytes of data. The message shows that the limit is checked before the claim is
        // compared with the real length.
        QTest::newRow("claims more than a sample can be") << "huge" << "the sample is larger than a sample can be";
    }
    void readBundleRefusesDamage() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const QString path = m_dir.filePath(QStringLiteral("lantern.lksample"));
        OrderedJson manifest = makeManifest(lanternFields(), someDatabase());
        QByteArray database = someDatabase();
        if (damage == QLatin1String("huge"))
            manifest["db_length"] = samplebundle::maxDatabaseBytes + 1;
        if (damage == QLatin1String("format3")) {
            // Signed with a key nobody accepts, so only the format check can be what refuses it.
            manifest["format"] = 3;
            writeBundle(path, manifest, signManifest(manifest, randomSeed()), database);
        } else {
            writeBundle(path, manifest, signManifest(manifest, m_seed), database);
        }
        QByteArray bytes = readAll(path);
        const qint64 length = bytes.mid(9, 10).toLongLong();
        // Tho is as long as The, so the stored header length still fits, the JSON still parses,
        // and only the signature can object. Likewise the xor further down flips one bit without
        // changing the size, and index 12 lies inside the length digits.
        if (damage == QLatin1String("title"))
            bytes.replace("\"title\":\"The", "\"title\":\"Tho");
        else if (damage == QLatin1String("longer"))
            bytes.append('x');
        else if (damage == QLatin1String("shorter"))
            bytes.chop(1);
        else if (damage == QLatin1String("altered"))
            bytes[bytes.size() - 5] = static_cast<char>(bytes.at(bytes.size() - 5) ^ 0x01);
        else if (damage == QLatin1String("magic"))
            bytes[0] = 'X';
        else if (damage == QLatin1String("lengthletter"))
            bytes[12] = 'a';
        else if (damage == QLatin1String("cut"))
            bytes.truncate(20 + length / 2);
        else if (damage == QLatin1String("eleventh"))
            bytes[19] = ' ';
        else if (damage == QLatin1String("nosignature")) {
            // The header is rebuilt with a matching length, so it can be read and parsed, and the
            // missing signature member is what gets it refused.
            const QByteArray header = canonicalJson(OrderedJson{{"manifest", manifest}, {"sig", "00"}});
            bytes = QByteArray("LKSAMPLE\n") + QByteArray::number(header.size()).rightJustified(10, '0') + '\n'
                    + header + database;
        }
        writeAll(path, bytes);
        QCOMPARE(errorOf([&] { readBundle(path, m_keys); }), message);
        // Verified in pieces, the same checks hold and nothing is written past a refusal.
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        QCOMPARE(errorOf([&] { verifyBundle(path, m_keys, &sink); }), message);
        // Most refusals are settled before data is passed on, so the sink must be empty. A changed
        // database byte comes to light only as the data is read, when pieces may already be in the
        // sink, so that row makes no claim about it.
        if (message != QLatin1String("<accepted>") && message != QLatin1String("the sample has been altered"))
            QCOMPARE(sink.size(), 0);
        else if (message == QLatin1String("<accepted>"))
            QCOMPARE(sink.data(), database);
    }

    void keyListsAndFormats_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("accepted");
        // The right key is not known yet, because init() runs later. The rows carry a marker
        // instead, which the test replaces with m_keys.first().
        const QString wrong = publicKeyHexFromSeed(randomSeed());
        // Three hex digits do not make whole bytes, and the 62 digits in the next row make 31
        // bytes instead of 32. Such entries must be passed over without ending the search for a
        // key that fits.
        QTest::newRow("malformed key, then the right one") << QStringList{"abc", "<right>"} << 2 << true;
        QTest::newRow("31-byte key, then the right one") << QStringList{QString(62, 'a'), "<right>"} << 2 << true;
        QTest::newRow("wrong key, then the right one") << QStringList{wrong, "<right>"} << 2 << true;
        QTest::newRow("wrong key only") << QStringList{wrong} << 2 << false;
        // The bundle is signed with a random seed, so the built-in key refuses it. An empty list
        // does not switch the signature check off.
        QTest::newRow("empty list means the built-in key") << QStringList{} << 2 << false;
        QTest::newRow("genuine format 1") << QStringList{"<right>"} << 1 << true;
    }
    void keyListsAndFormats() {
        QFETCH(QStringList, keys);
        QFETCH(int, format);
        QFETCH(bool, accepted);
        keys.replaceInStrings(QStringLiteral("<right>"), m_keys.first());
        const QString path = m_dir.filePath(QStringLiteral("keys.lksample"));
        OrderedJson manifest = makeManifest(lanternFields(), someDatabase());
        manifest["format"] = format;
        writeBundle(path, manifest, signManifest(manifest, m_seed), someDatabase());
        QCOMPARE(errorOf([&] { readBundle(path, keys); }) == QLatin1String("<accepted>"), accepted);
        // A signature that is not hex gives false, not an exception.
        QVERIFY(!verifyManifest(manifest, QStringLiteral("not hex"), m_keys));
        // The signature is accepted in capitals too, and verifyManifest() has to agree with
        // readBundle() on each key list.
        QCOMPARE(verifyManifest(manifest, signManifest(manifest, m_seed).toUpper(), keys), accepted);
    }

    void signingKeyMustBe32Bytes_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("31") << 31;
        QTest::newRow("32") << 32;
        QTest::newRow("64") << 64;
    }
    void signingKeyMustBe32Bytes() {
        QFETCH(int, size);
        const QString path = m_dir.filePath(QStringLiteral("seed.key"));
        writeAll(path, QByteArray(size, 'k'));
        const QString expected = size == 32 ? QStringLiteral("<accepted>") : QStringLiteral("signing key must be 32 bytes");
        QCOMPARE(errorOf([&] { loadSigningKey(path); }), expected);
        // The signer checks the size itself, so a key that did not come through loadSigningKey()
        // is held to the same rule. 64 bytes are refused, not cut to the first 32.
        QCOMPARE(errorOf([&] { signManifest(OrderedJson::object(), QByteArray(size, 'k')); }), expected);
    }

    void readIndexKeepsNewestSortedByTitle() {
        // As numbers, minor 10 beats 9 and 2; as text, 9 would win. The two bell rows, 2 and 2.0,
        // are equal, and the first one stays. Rows with a missing or empty sample_id are dropped.
        const QByteArray text = R"({"format":2,"samples":[
            {"sample_id":"moth","major":1,"minor":2,"title":"a moth","file":"old"},
            {"sample_id":"moth","major":1,"minor":10,"title":"a moth","file":"new"},
            {"sample_id":"moth","major":1,"minor":9,"title":"a moth","file":"older"},
            {"sample_id":"bell","major":2,"title":"Bell","file":"first"},
            {"sample_id":"bell","major":2,"minor":0,"title":"Bell","file":"second"},
            {"major":9,"title":"Anonymous","file":"dropped"},
            {"sample_id":"","title":"Empty","file":"dropped"},
            {"sample_id":"ash","sample_version":9,"title":"Ash","file":"legacy"}]})";
        const QList<OrderedJson> rows = readIndex(QString::fromUtf8(text));
        QStringList files;
        for (const OrderedJson &row : rows)
            files << jsonString(row.at("file"));
        // Titles sort by code point: Ash, Bell, then a moth, because capitals come before small
        // letters. If case were ignored, a moth would be first, as a space sorts before s.
        QCOMPARE(files, (QStringList{"legacy", "first", "new"}));
        QCOMPARE(versionText(rows.at(0)), QStringLiteral("9.0"));
        // Text that is not JSON throws, while a valid object without samples counts as an empty
        // index.
        QVERIFY_THROWS_EXCEPTION(JsonParseError, readIndex(QStringLiteral("not json")));
        QVERIFY(readIndex(QStringLiteral("{}")).isEmpty());
    }

    void writtenIndexReadsBack() {
        const QString path = m_dir.filePath(QStringLiteral("index.json"));
        ManifestFields older = lanternFields();
        older.minor = 2;
        ManifestFields newer = lanternFields();
        newer.minor = 10;
        writeIndex(path, {indexEntry(makeManifest(older, "a"), "lantern-v1.2.lksample", 10),
                          indexEntry(makeManifest(newer, "b"), "lantern.lksample", 12)});
        const QByteArray text = readAll(path);
        QVERIFY(text.startsWith("{\n  \"format\": 2,\n  \"generated\": \""));
        QVERIFY(text.endsWith("}\n"));
        QVERIFY(text.contains("The Caf\xc3\xa9"));
        // The older entry was passed in first, so putting the newest on top is the work of
        // writeIndex().
        QVERIFY(text.indexOf("\"minor\": 10") < text.indexOf("\"minor\": 2"));
        const QList<OrderedJson> rows = readIndex(QString::fromUtf8(text));
        // The file holds both versions, but readIndex() keeps one row per sample. Size 12 is the
        // number given to indexEntry(), not the length of the one-byte database.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(jsonString(rows.first().at("file")), QStringLiteral("lantern.lksample"));
        QCOMPARE(rows.first().at("size").get<int>(), 12);
    }

    void versionsCompareAsNumberPairs_data() {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("text");
        QTest::newRow("legacy single number") << QByteArray(R"({"sample_version":9})") << "9.0";
        QTest::newRow("major alone") << QByteArray(R"({"major":1})") << "1.0";
        // Either of major and minor is enough to turn the legacy number off. The missing major
        // counts as 0, which gives 0.4 and not 9.4.
        QTest::newRow("minor alone wins over the legacy number") << QByteArray(R"({"minor":4,"sample_version":9})")
                                                                 << "0.4";
        QTest::newRow("empty parts count as nothing") << QByteArray(R"({"major":"","minor":null})") << "0.0";
        QTest::newRow("nothing at all") << QByteArray("{}") << "0.0";
    }
    void versionsCompareAsNumberPairs() {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, text);
        QCOMPARE(versionText(OrderedJson::parse(manifest.toStdString())), text);
        QVERIFY((SampleVersion{1, 10}) > (SampleVersion{1, 9}));
        QVERIFY((SampleVersion{9, 0}) > (SampleVersion{1, 0}));
    }

    void makeManifestFiltersFeaturesAndPages() {
        ManifestFields fields = lanternFields();
        // maps drops out, the second images goes as a duplicate, and the two that remain are
        // sorted.
        fields.features = {"images", "images", "maps", "citations"};
        // Both pages have an empty last argument, so neither is kept, and derived_pages is left
        // out altogether instead of being written as an empty list.
        fields.derivedPages = {derivedPage("toc", "Contents", "front", ""), derivedPage("index", "", "", "")};
        OrderedJson manifest = makeManifest(fields, "db");
        QCOMPARE(manifest.at("features").dump(), std::string(R"(["citations","images"])"));
        QVERIFY(!manifest.contains("derived_pages"));
        QCOMPARE(manifest.at("format").get<int>(), 2);
        QCOMPARE(manifest.at("db_length").get<int>(), 2);

        // The page in the middle is empty and goes, so the FRONT page ends up at index 1. Its
        // anchor becomes back, because the match with front heeds case.
        fields.derivedPages = {derivedPage("toc", "Contents", "front", "<p>1</p>"),
                               derivedPage("index", "Index", "middle", ""),
                               derivedPage("index", "Index", "FRONT", "<p>2</p>")};
        manifest = makeManifest(fields, "db");
        QCOMPARE(manifest.at("derived_pages").size(), size_t(2));
        QCOMPARE(manifest.at("derived_pages").at(0).at("anchor").get<std::string>(), std::string("front"));
        QCOMPARE(manifest.at("derived_pages").at(1).at("anchor").get<std::string>(), std::string("back"));
    }

    void bundleNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("legacy");
        QTest::newRow("current") << "mystery.lksample" << "mystery" << false;
        // The id comes back in the case used in the name, yet the comparison with mystery ignores
        // case.
        QTest::newRow("legacy upper case") << "MYSTERY-V2.LKSAMPLE" << "MYSTERY" << true;
        QTest::newRow("legacy with minor") << "mystery-v1.5.lksample" << "mystery" << true;
        QTest::newRow("path") << "/some/folder/mystery-v1.lksample" << "mystery" << true;
        // The id has to match in full: mystery2 starts with mystery but is another sample.
        QTest::newRow("another sample's legacy name") << "mystery2-v1.lksample" << "mystery2" << false;
    }
    void bundleNames() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(bool, legacy);
        QCOMPARE(sampleIdFromBundleName(name), id);
        QCOMPARE(isLegacyBundleName(QFileInfo(name).fileName(), QStringLiteral("mystery")), legacy);
        QCOMPARE(bundleFilename(QStringLiteral("mystery")), QStringLiteral("mystery.lksample"));
    }

    void isBundleLooksOnlyAtTheMagic() {
        const QString path = m_dir.filePath(QStringLiteral("x.lksample"));
        // A missing file and a folder both give false without an exception, whereas readHeader()
        // throws for the same missing file.
        QVERIFY(!isBundle(m_dir.filePath(QStringLiteral("missing.lksample"))));
        QVERIFY(!isBundle(m_dir.path()));
        // What follows the magic is no valid header, yet the answer is yes, so a true result does
        // not promise that the bundle can be read.
        writeAll(path, "LKSAMPLE\nrest");
        QVERIFY(isBundle(path));
        writeAll(path, "SQLite format 3");
        QVERIFY(!isBundle(path));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, readHeader(m_dir.filePath(QStringLiteral("missing.lksample"))));
    }

    void builtInKeyIsOneWellFormedKey() {
        QCOMPARE(samplePublicKeysHex().size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(samplePublicKeysHex().first()).hasMatch());
    }

private:
    QTemporaryDir m_dir;
    // m_keys holds the public half of this seed. init() sets the two together, and they must match
    // for a signed bundle to be accepted.
    QByteArray m_seed;
    QStringList m_keys;
};

LARKSPAN_TEST_MAIN(TestSampleBundle)
#include "tst_samplebundle.moc"
