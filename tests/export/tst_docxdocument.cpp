/*
 * Builds small DOCX packages in memory with DocxDocument and reads single parts back out of the
 * bytes. A Settings value says how a document is set up; package() turns it into a finished
 * package, part() extracts one entry and methods() reads how the entries are compressed. The tests
 * build document after document in the same process, so anything kept from one build to the next
 * would show up as wrong styles, wrong list numbering or differing parts.
 */
#include <QtTest>

#include "export/docx/docxdocument.h"
#include "support/testhome.h"
#include "utils/zipentryreader.h"

using namespace larkspan;

namespace {

// One document's setup. An empty font and an unset toc mean that the matching setter is not
// called, so the document keeps its own default for them.
struct Settings {
    QString font;
    double size = 12;
    double lineSpacing = 1.15;
    std::optional<std::pair<double, double>> toc;
    int numberedLists = 0;
};

Settings settings(const QString &font, double size = 12, double lineSpacing = 1.15,
                  std::optional<std::pair<double, double>> toc = std::nullopt, int numberedLists = 0) {
    return Settings{font, size, lineSpacing, toc, numberedLists};
}

// Each call works on a new DocxDocument, so two packages can influence each other only through
// state held outside the document object.
QByteArray package(const Settings &settings, bool compress = true) {
    DocxDocument document;
    document.setCompressParts(compress);
    // The "default font" row relies on this skip: with no font set, the styles must name
    // Liberation Serif.
    if (!settings.font.isEmpty())
        document.setNormalFont(settings.font);
    document.setNormalSize(settings.size);
    document.setNormalLineSpacing(settings.lineSpacing);
    if (settings.toc)
        document.setTocSpacing(settings.toc->first, settings.toc->second);
    // Each list gets one empty paragraph that refers to it, so a count of 3 gives three lists with
    // one item each.
    for (int i = 0; i < settings.numberedLists; ++i)
        document.setNumbering(document.addParagraph(), document.newNumberedList());
    document.addRun(document.addParagraph(), QStringLiteral("Body text"));
    return document.toBytes();
}

QByteArray part(const QByteArray &docx, const char *name) {
    ZipEntryReader reader(docx, QStringLiteral("the test package"));
    return reader.read(QString::fromLatin1(name));
}

// The compression method of every entry, from the archive's central
// directory (0 stored, 8 deflated).
QList<int> methods(const QByteArray &docx) {
    QList<int> out;
    const QByteArray signature("PK\x01\x02", 4);
    // The method is a little-endian 16-bit value at bytes 10 and 11 of a directory record, which
    // is why 12 bytes must be left after the signature's start.
    for (qsizetype at = docx.indexOf(signature); at >= 0 && at + 12 <= docx.size(); at = docx.indexOf(signature, at + 4))
        out.append(uchar(docx.at(at + 10)) | (uchar(docx.at(at + 11)) << 8));
    return out;
}

} // namespace

// QFETCH passes Settings through QVariant, which needs the type registered.
Q_DECLARE_METATYPE(Settings)

class TestDocxDocument : public QObject {
    Q_OBJECT
private slots:
    void stylesFollowEachDocumentsSettings_data();
    void stylesFollowEachDocumentsSettings();
    void numberingFollowsEachDocumentsLists();
    void storedPackageHoldsTheSameParts();
};

void TestDocxDocument::stylesFollowEachDocumentsSettings_data() {
    QTest::addColumn<Settings>("first");
    QTest::addColumn<Settings>("second");
    QTest::addColumn<QByteArray>("firstShows");
    QTest::addColumn<QByteArray>("secondShows");
    QTest::newRow("font") << settings("Alpha Serif") << settings("Beta Sans") << QByteArray("w:ascii=\"Alpha Serif\"")
                          << QByteArray("w:ascii=\"Beta Sans\"");
    // w:sz counts half-points: 11 pt is written as 22 and 15 pt as 30.
    QTest::newRow("size") << settings("Alpha Serif", 11) << settings("Alpha Serif", 15) << QByteArray("<w:sz w:val=\"22\"/>")
                          << QByteArray("<w:sz w:val=\"30\"/>");
    // w:line counts 240ths of a line, so 1.0 gives 240 and 2.0 gives 480.
    QTest::newRow("line spacing") << settings("Alpha Serif", 12, 1.0) << settings("Alpha Serif", 12, 2.0)
                                  << QByteArray("w:line=\"240\"") << QByteArray("w:line=\"480\"");
    // Spacing is in twentieths of a point: 3 pt before and 4 pt after become 60 and 80.
    QTest::newRow("toc spacing") << settings("Alpha Serif", 12, 1.15, std::pair(3.0, 4.0))
                                 << settings("Alpha Serif", 12, 1.15, std::pair(5.0, 6.0))
                                 << QByteArray("w:before=\"60\" w:after=\"80\"") << QByteArray("w:before=\"100\" w:after=\"120\"");
    QTest::newRow("default font") << settings(QString()) << settings("Beta Sans") << QByteArray("w:ascii=\"Liberation Serif\"")
                                  << QByteArray("w:ascii=\"Beta Sans\"");
}

void TestDocxDocument::stylesFollowEachDocumentsSettings() {
    QFETCH(Settings, first);
    QFETCH(Settings, second);
    QFETCH(QByteArray, firstShows);
    QFETCH(QByteArray, secondShows);
    // Back and forth: a part kept from one document never stands in for
    // another document's settings.
    for (int round = 0; round < 2; ++round) {
        const QByteArray a = part(package(first), "word/styles.xml");
        QVERIFY2(a.contains(firstShows), a.constData());
        QVERIFY(!a.contains(secondShows));
        const QByteArray b = part(package(second), "word/styles.xml");
        QVERIFY2(b.contains(secondShows), b.constData());
        QVERIFY(!b.contains(firstShows));
    }
    QCOMPARE(part(package(first), "word/styles.xml"), part(package(first), "word/styles.xml"));
}

void TestDocxDocument::numberingFollowsEachDocumentsLists() {
    // The count falls as well as rises, so lists left over from a larger document would be noticed
    // in the next one.
    for (const int lists : {0, 2, 0, 3, 2}) {
        const QByteArray numbering = part(package(settings("Alpha Serif", 12, 1.15, std::nullopt, lists)), "word/numbering.xml");
        // Bullets and plain numbers, then one restarting list per numbered list.
        QCOMPARE(numbering.count("<w:num "), 2 + lists);
        QCOMPARE(numbering.count("<w:startOverride "), lists);
    }
}

void TestDocxDocument::storedPackageHoldsTheSameParts() {
    const Settings chosen{"Alpha Serif", 12, 1.15, std::nullopt, 1};
    const QByteArray deflated = package(chosen, true);
    const QByteArray stored = package(chosen, false);
    QVERIFY(methods(deflated).contains(8));
    // Same number of entries in both packages, and in the stored one each has method 0.
    QCOMPARE(methods(stored).size(), methods(deflated).size());
    QCOMPARE(methods(stored).count(0), methods(stored).size());
    QVERIFY(stored.size() > deflated.size());
    for (const char *name : {"[Content_Types].xml", "_rels/.rels", "word/styles.xml", "word/numbering.xml",
                             "word/settings.xml", "word/document.xml", "word/_rels/document.xml.rels"})
        QCOMPARE(part(stored, name), part(deflated, name));
}

LARKSPAN_TEST_MAIN(TestDocxDocument)
#include "tst_docxdocument.moc"
