/*
 * Writes archives with ZipWriter, in memory and to disk, and reads them back with ZipReader. The
 * tests fix the order of entries, which of them are compressed, that equal entries give equal
 * bytes, and that writing to a path replaces what was there. Errors have to arrive as
 * FileSystemError.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/zipreader.h"
#include "utils/zipwriter.h"

using namespace larkspan;

class TestZipArchive : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void replacesTheFileWhole();
    void streamedWriteIsTheSameArchive();
    void unreadableArchive();
};

void TestZipArchive::roundTrip() {
    ZipWriter writer;
    const QByteArray big(100000, 'a');
    writer.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    writer.add(QStringLiteral("word/document.xml"), big);
    // The size 6 is given because the data holds a zero byte; without it the array would end after
    // PNG.
    writer.add(QStringLiteral("media/\u00e9t\u00e9.png"), QByteArray("\x89PNG\0\1", 6), true);
    QVERIFY(writer.contains(QStringLiteral("mimetype")));
    const QByteArray bytes = writer.toBytes();
    // The large entry must have been deflated to get below 10000 bytes. The check after it reads
    // at 30 because a local header has 30 fixed bytes before the entry's name.
    QVERIFY(bytes.size() < big.size() / 10);
    // Entries keep their order: a reader that needs "mimetype" first finds it there.
    QCOMPARE(bytes.mid(30, 8), QByteArray("mimetype"));
    ZipReader reader(bytes);
    QCOMPARE(reader.names().size(), 3);
    QCOMPARE(reader.entry(QStringLiteral("word/document.xml")), big);
    QCOMPARE(reader.entry(QStringLiteral("media/\u00e9t\u00e9.png")), QByteArray("\x89PNG\0\1", 6));
    QVERIFY(reader.isCompressed(QStringLiteral("word/document.xml")));
    QVERIFY(!reader.isCompressed(QStringLiteral("mimetype")));
    // Two builds of the same entries are the same bytes.
    QCOMPARE(writer.toBytes(), bytes);
}

void TestZipArchive::replacesTheFileWhole() {
    test::TestHome home;
    const QString path = home.filePath(QStringLiteral("out.zip"));
    ZipWriter first;
    first.add(QStringLiteral("a.txt"), "one");
    first.writeTo(path);
    ZipWriter second;
    second.add(QStringLiteral("b.txt"), "two");
    second.writeTo(path);
    ZipReader reader(path);
    QCOMPARE(reader.names(), QStringList{QStringLiteral("b.txt")});
    // The folder listing shows that replacing the file leaves no temporary file beside it.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.zip")});
}

void TestZipArchive::streamedWriteIsTheSameArchive() {
    test::TestHome home;
    const QString path = home.filePath(QStringLiteral("out.lkresearch"));
    {
        // The inner block closes this file, and so flushes it, before the archive is written over
        // it.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier file that is no archive");
    }
    ZipWriter writer;
    writer.add(QStringLiteral("research.json"), QByteArray(5000, '{'));
    writer.add(QStringLiteral("images/abc"), QByteArray("\x89PNG\0\1", 6), true);
    // The file already at the path is no zip, so the writer must replace it without trying to open
    // it as an archive.
    writer.writeStreamed(path);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), writer.toBytes());
    // libzip's own temporary file is gone.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.lkresearch")});
    QVERIFY_THROWS_EXCEPTION(FileSystemError, writer.writeStreamed(home.filePath(QStringLiteral("no/such/folder.zip"))));
}

void TestZipArchive::unreadableArchive() {
    // Both ways to construct a reader, from bytes and from a path, report failure by throwing from
    // the constructor.
    QVERIFY_THROWS_EXCEPTION(FileSystemError, ZipReader(QByteArray("not a zip at all")));
    test::TestHome home;
    QVERIFY_THROWS_EXCEPTION(FileSystemError, ZipReader(home.filePath(QStringLiteral("missing.zip"))));
}

LARKSPAN_TEST_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
