/*
 * Checks how research documents enter, leave and show up in a manuscript's store. The sniffing
 * rows call a static method and need no database. The other tests each build a StoreFixture of
 * their own and a DocumentService over its database and manuscript id, so rows stored by one test
 * do not count in another. Refusals are expected as exceptions, and row counts are read straight
 * from the research_documents table, past the service under test.
 */
#include "images/storefixture.h"
#include "services/research/documentservice.h"
#include "services/research/researcherrors.h"
#include "services/research/researchlibraryservice.h"

#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

class TestDocumentService : public QObject {
    Q_OBJECT
private slots:
    void sniffing_data();
    void sniffing();
    void capIsInclusive_data();
    void capIsInclusive();
    void emptyIsRefusedFirst();
    void sameContentStoredOnce();
    void givenTypeIsKept();
    void listingLeavesBytesOut();
    void deletingEmptiesTheItem();
};

void TestDocumentService::sniffing_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    const QByteArray pdf("%PDF-1.7\n...");
    const QByteArray zip("PK\x03\x04rest-of-zip", 16);
    const QString docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    // The leading bytes outrank the name: a PDF signature wins over the .txt suffix.
    QTest::newRow("pdf named as text") << pdf << "notes.txt" << "application/pdf";
    // A zip signature fits several formats, so here the suffix picks among them. With no name, or
    // a suffix such as .zip that names no document format, the answer falls back to DOCX.
    QTest::newRow("zip named epub") << zip << "book.epub" << "application/epub+zip";
    QTest::newRow("zip named odt") << zip << "draft.odt" << "application/vnd.oasis.opendocument.text";
    QTest::newRow("zip without name") << zip << "" << docx;
    QTest::newRow("zip with unknown name") << zip << "archive.zip" << docx;
    QTest::newRow("text without name") << QByteArray("plain words") << "" << "application/octet-stream";
    // Without a known signature the suffix alone decides, in any letter case.
    QTest::newRow("name case ignored") << QByteArray("not a signature") << "REPORT.PDF" << "application/pdf";
    QTest::newRow("markdown long suffix") << QByteArray("# h") << "a.markdown" << "text/markdown";
    QTest::newRow("rtf") << QByteArray("{\\rtf1}") << "letter.rtf" << "application/rtf";
    // The name x.docx also contains ".doc", so a loose match on the shorter suffix would wrongly
    // give application/msword.
    QTest::newRow("docx before doc") << QByteArray("x") << "x.docx" << docx;
    QTest::newRow("doc") << QByteArray("x") << "x.doc" << "application/msword";
}

void TestDocumentService::sniffing() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, type);
    // An empty name column stands for no name at all and is passed as nullopt, not as an empty
    // string.
    QCOMPARE(DocumentService::sniffDocumentMime(bytes, name.isEmpty() ? std::nullopt : std::optional<QString>(name)),
             type);
}

void TestDocumentService::capIsInclusive_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    // The cap is 100 * 1024 * 1024 = 104857600 bytes, and a document of just that size is still
    // stored.
    QTest::newRow("exactly the cap") << qint64(104857600) << true;
    QTest::newRow("one byte more") << qint64(104857601) << false;
}

void TestDocumentService::capIsInclusive() {
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    QByteArray data(qsizetype(size), 'x');
    if (accepted) {
        // Bytes of 'x' carry no signature, so text/plain can come only from the .txt name.
        const auto record = documents.insertDocument(data, std::nullopt, QStringLiteral("big.txt"));
        QCOMPARE(record.byteSize, size);
        QCOMPARE(record.mimeType, QStringLiteral("text/plain"));
        return;
    }
    try {
        documents.insertDocument(data);
        QFAIL("an oversized document was stored");
    } catch (const DocumentTooLargeError &error) {
        // 104857601 / 1048576 rounds to 100.0, so the message shows the same figure as the cap
        // although the document is one byte over it.
        QCOMPARE(error.message(),
                 QStringLiteral("Document is 100.0 MB; the hard cap is 100 MB.  Split or compress and try again."));
    }
    // The refusal must come before any row is written.
    QCOMPARE(store.db.execute("SELECT COUNT(*) FROM research_documents").scalar().toInt(), 0);
}

void TestDocumentService::emptyIsRefusedFirst() {
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    try {
        // A valid type is given, so the empty data is the one thing left to refuse.
        documents.insertDocument({}, QStringLiteral("application/pdf"));
        QFAIL("empty bytes were stored");
    } catch (const DocumentInsertError &error) {
        QCOMPARE(error.message(), QStringLiteral("Document data is empty."));
    }
}

void TestDocumentService::sameContentStoredOnce() {
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    const QByteArray bytes("%PDF-1.4 one");
    const auto first = documents.insertDocument(bytes, std::nullopt, QStringLiteral("a.pdf"));
    // The same bytes under another type and name give back the first row. The type and name of the
    // second call are dropped, not merged in.
    const auto second =
        documents.insertDocument(bytes, QStringLiteral("text/plain"), QStringLiteral("b.txt"));
    QCOMPARE(second.id, first.id);
    QCOMPARE(second.mimeType, QStringLiteral("application/pdf"));
    QCOMPARE(second.originalName, std::optional<QString>(QStringLiteral("a.pdf")));
    QCOMPARE(store.db.execute("SELECT COUNT(*) FROM research_documents").scalar().toInt(), 1);
    QCOMPARE(first.sha256, QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    QCOMPARE(first.data, bytes);
    // Another manuscript keeps a copy of its own.
    ManuscriptService manuscripts(store.db, store.db.defaultProjectDir);
    // Content is matched within one manuscript: the same bytes in the same database get a new row,
    // with its own id, under another manuscript id.
    const QString other = manuscripts.createManuscript(QStringLiteral("Other"));
    const auto theirs = DocumentService(store.db, other).insertDocument(bytes);
    QVERIFY(theirs.id != first.id);
}

void TestDocumentService::givenTypeIsKept() {
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    // These bytes would sniff as PDF, so the result shows that a type from the caller is taken
    // without sniffing.
    const auto record = documents.insertDocument(QByteArray("%PDF-1.4"), QStringLiteral("text/html"));
    QCOMPARE(record.mimeType, QStringLiteral("text/html"));
    // Reads the row back, since the record returned by the insert does not prove what was stored.
    QCOMPARE(documents.getDocument(record.id)->mimeType, QStringLiteral("text/html"));
    QVERIFY(!documents.getDocument(QStringLiteral("missing")));
}

void TestDocumentService::listingLeavesBytesOut() {
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    documents.insertDocument(QByteArray("first"));
    documents.insertDocument(QByteArray("second"));
    const auto listed = documents.listDocuments();
    QCOMPARE(listed.size(), 2);
    for (const auto &record : listed) {
        // The listing gives sizes without loading contents; a caller that needs the bytes must
        // fetch the document by its id.
        QVERIFY(record.data.isEmpty());
        QVERIFY(record.byteSize > 0);
    }
}

void TestDocumentService::deletingEmptiesTheItem() {
    StoreFixture store;
    DocumentService documents(store.db, store.manuscriptId);
    ResearchLibraryService research(store.db, store.manuscriptId);
    const auto record = documents.insertDocument(QByteArray("words"), std::nullopt,
                                                 QStringLiteral("w.txt"));
    const QString item = research.addDocument({}, QStringLiteral("Doc"), record.id);
    QVERIFY(documents.deleteDocument(record.id));
    // A second delete of the same id returns false and does not throw.
    QVERIFY(!documents.deleteDocument(record.id));
    // The research item outlives its document and merely loses the reference, so code that reads
    // items must expect an empty documentId.
    QVERIFY(!research.get(item)->documentId.has_value());
}

// The tests draw nothing, so they run on a QCoreApplication and need no display.
QTEST_GUILESS_MAIN(TestDocumentService)
#include "tst_documentservice.moc"
