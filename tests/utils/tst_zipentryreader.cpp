/*
 * Checks the zip reader that bounds how much an entry may inflate to, and the messages it gives
 * when it refuses. Archives are built in memory with ZipWriter and read entry by entry, since the
 * total limit depends on what was read before. The messages are compared word for word, so a
 * change of wording has to be made here too.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/zipentryreader.h"
#include "utils/zipwriter.h"

using namespace larkspan;

namespace {

// Runs the call and returns the message of the LarkspanError it throws, or an empty string when it
// returns normally. Any other exception passes through and fails the test.
QString messageOf(const std::function<void()> &call) {
    try {
        call();
    } catch (const LarkspanError &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestZipEntryReader : public QObject {
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void damagedAndMissing();
};

void TestZipEntryReader::limits_data() {
    QTest::addColumn<qint64>("entryBytes");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<qint64>("ratio");
    QTest::addColumn<QString>("lastMessage"); // reading b.txt last; empty when it reads

    // small.txt, a.txt (1 MB) and b.txt (3 MB) of one letter each, read in
    // that order; the letters deflate about a thousandfold.
    const qint64 mb = 1024 * 1024;
    // Deflate cannot exceed roughly 1032 to 1, so a ratio of 2000 never applies and the size
    // limits are tested alone.
    QTest::newRow("within every limit") << 8 * mb << 16 * mb << qint64(2000) << QString();
    QTest::newRow("one entry too large")
        << 2 * mb << 16 * mb << qint64(2000)
        << "The archive was refused: its part \"b.txt\" inflates to more than 2 MB, more than a document to import "
           "may hold.";
    // b.txt alone would fit into 3.5 MB, but small.txt and a.txt have already used just over 1 MB.
    // The message gives the limit in whole megabytes, rounded down to 3.
    QTest::newRow("the archive as a whole too large")
        << 8 * mb << 3 * mb + mb / 2 << qint64(2000)
        << "The archive was refused: its part \"b.txt\" inflates to more than 3 MB, more than a document to import "
           "may hold.";
    // a.txt is also far above 100 to 1 and still reads, so the floor below which the ratio is
    // ignored lies between its 1 MB and the 3 MB of b.txt.
    QTest::newRow("ratio")
        << 8 * mb << 16 * mb << qint64(100)
        << "The archive was refused: its part \"b.txt\" inflates to far more than it stores, as a deflate bomb does.";
}

void TestZipEntryReader::limits() {
    QFETCH(qint64, entryBytes);
    QFETCH(qint64, totalBytes);
    QFETCH(qint64, ratio);
    QFETCH(QString, lastMessage);
    ZipWriter writer;
    writer.add(QStringLiteral("small.txt"), "tiny");
    writer.add(QStringLiteral("a.txt"), QByteArray(1024 * 1024, 'a'));
    writer.add(QStringLiteral("b.txt"), QByteArray(3 * 1024 * 1024, 'b'));
    ZipEntryReader::Limits limits;
    limits.entryBytes = entryBytes;
    limits.totalBytes = totalBytes;
    limits.ratio = ratio;
    ZipEntryReader reader(writer.toBytes(), QStringLiteral("The archive"), limits);
    // Entries up to the ratio's floor read whatever their ratio: they cannot be bombs.
    QCOMPARE(reader.read(QStringLiteral("small.txt")), QByteArray("tiny"));
    QCOMPARE(reader.read(QStringLiteral("a.txt")), QByteArray(1024 * 1024, 'a'));
    // Assigned only if the read returns, so after a refusal it must still be empty.
    QByteArray last;
    const QString message = messageOf([&] { last = reader.read(QStringLiteral("b.txt")); });
    QCOMPARE(message, lastMessage);
    QCOMPARE(last, lastMessage.isEmpty() ? QByteArray(3 * 1024 * 1024, 'b') : QByteArray());
}

void TestZipEntryReader::damagedAndMissing() {
    // The bytes begin with a local header's signature but have no central directory, so the
    // constructor refuses them.
    QCOMPARE(messageOf([] { ZipEntryReader reader(QByteArray("PK\x03\x04 not really"), QStringLiteral("The archive")); }),
             QStringLiteral("The archive is not a zip package."));
    ZipWriter writer;
    writer.add(QStringLiteral("word/document.xml"), QByteArray(4096, 'x'));
    QByteArray bytes = writer.toBytes();
    ZipEntryReader reader(bytes, QStringLiteral("The archive"));
    QVERIFY(reader.contains(QStringLiteral("word/document.xml")));
    QVERIFY(!reader.contains(QStringLiteral("word/styles.xml")));
    QCOMPARE(messageOf([&] { reader.read(QStringLiteral("word/styles.xml")); }),
             QStringLiteral("The archive has no part \"word/styles.xml\"."));

    // Flip bytes inside the deflated data: the checksum or the inflater says no.
    auto le16 = [&](qsizetype at) { return qsizetype(uchar(bytes[at])) | qsizetype(uchar(bytes[at + 1])) << 8; };
    // Offsets 26 and 28 of a local header hold the lengths of the name and the extra field. The
    // name here has 17 characters, so without an extra field the data begins at 47.
    const qsizetype data = 30 + le16(26) + le16(28); // past the first local header
    // Headers and directory stay intact, so the archive still opens and the error comes from the
    // read. XOR with a nonzero value changes each of the eight bytes.
    for (qsizetype i = data + 2; i < data + 10; ++i)
        bytes[i] = char(bytes[i] ^ 0x5A);
    ZipEntryReader damaged(bytes, QStringLiteral("The archive"));
    QCOMPARE(messageOf([&] { damaged.read(QStringLiteral("word/document.xml")); }),
             QStringLiteral("The archive is damaged: its part \"word/document.xml\" cannot be inflated."));
}

LARKSPAN_TEST_MAIN(TestZipEntryReader)
#include "tst_zipentryreader.moc"
