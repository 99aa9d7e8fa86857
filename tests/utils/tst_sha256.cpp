/*
 * Checks sha256Hex() against fixed digests for two short inputs and against Qt's own hash for a
 * large one, as lower-case hexadecimal.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/sha256.h"

#include <QCryptographicHash>

using namespace larkspan;

class TestSha256 : public QObject {
    Q_OBJECT
private slots:
    void digests_data();
    void digests();
};

void TestSha256::digests_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    // 3145735 bytes: seven more than a multiple of the 64-byte block, so the last block is a
    // partial one.
    QByteArray large(3 * 1024 * 1024 + 7, '\0');
    // The cast keeps the low byte, so index 9 gives 279 - 256 = 23 and the bytes vary along the
    // buffer.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 31);
    QTest::newRow("several megabytes")
        << large << QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex());
}

void TestSha256::digests() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QCOMPARE(sha256Hex(bytes), digest);
}

LARKSPAN_TEST_MAIN(TestSha256)
#include "tst_sha256.moc"
