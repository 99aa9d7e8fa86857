// Archives cut short or damaged on the way: every refusal says why, since
// the set-up shows that reason to the author.
#include "integrations/grammar/archiveextractor.h"
#include "support/testhome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

// Each row of the _data slot runs the test slot once: the bytes are written under the row's name,
// extracted towards an empty folder, and the refusal is checked for its reason.
class TestArchiveDamage : public QObject {
    Q_OBJECT
private slots:
    void damagedArchivesAreRefusedWithAReason_data();
    void damagedArchivesAreRefusedWithAReason();
};

void TestArchiveDamage::damagedArchivesAreRefusedWithAReason_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // A gzip header whose stream stops at once: libarchive gives no text for it.
    QTest::newRow("gzip header only") << "runtime.tar.gz"
                                      << QByteArray::fromHex("1f8b08009e57326b504b0304140000");
    QTest::newRow("empty tar") << "runtime.tar.gz" << QByteArray();
    QTest::newRow("noise as tar") << "runtime.tar.gz" << QByteArray(300, '\x7f');
    // The length is given because the literal holds zero bytes: without it the array would end
    // before the first of them, after 5 of the 8 bytes.
    QTest::newRow("zip cut short") << "LanguageTool.zip" << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8);
    QTest::newRow("noise as zip") << "LanguageTool.zip" << QByteArray(64, 'z');
}

void TestArchiveDamage::damagedArchivesAreRefusedWithAReason() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir scratch;
    const QString archive = QDir(scratch.path()).filePath(name);
    QFile file(archive);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closed before extracting, so that buffered bytes are on disk when the extractor opens the
    // archive by its path.
    file.close();
    const QString folder = QDir(scratch.path()).filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));

    ArchiveExtractor extractor;
    const ArchiveExtractor::Outcome outcome = extractor.extract(archive, folder, {});
    QVERIFY(outcome != ArchiveExtractor::Outcome::Done);
    QVERIFY2(!extractor.error().trimmed().isEmpty(), "a refused archive gives no reason");
    // A refusal must also leave nothing behind: no half-unpacked file may stay in the target
    // folder.
    QVERIFY(QDir(folder).isEmpty());
}

LARKSPAN_TEST_MAIN(TestArchiveDamage)
#include "tst_archivedamage.moc"
