// Text extraction of research documents: PDF through Poppler, DOCX through
// our zip and XML readers, RTF through our converter, plain text, the cap.
#include "services/research/documenttextextractor.h"
#include "services/research/docxtextreader.h"
#include "hostilefiles.h"
#include "support/testhome.h"
#include "utils/rtftextconverter.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace larkspan;
using namespace larkspan::test;

namespace {

const QString DOCX_MIME = QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

// A PDF with a real text layer, one line of text per page.
QByteArray textPdf(const QStringList &pageTexts) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one painter unit is one point, so the text starts one inch right of and
    // below the painting origin.
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 12));
    for (int i = 0; i < pageTexts.size(); ++i) {
        // The writer begins on its first page, so a new page is asked for only between texts;
        // asking before the first would put a blank page in front.
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(72, 72), pageTexts[i]);
    }
    // Ending the painter writes the closing parts of the PDF through the buffer into the byte
    // array. Bytes copied before this would be an incomplete file.
    painter.end();
    return bytes;
}

// The page holds a raster picture and no text operators, like a scan that was never run through
// text recognition.
QByteArray imageOnlyPdf() {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    painter.drawImage(QRect(0, 0, 2000, 1000), picture);
    painter.end();
    return bytes;
}

// Builds the two parts the tests need, the content types and the main document. The prolog lands
// between the XML declaration and the root element, the one place where a DOCTYPE may stand. Both
// arguments go in unescaped, so a caller can pass markup or entity references.
QByteArray docx(const QByteArray &bodyXml, const QByteArray &prolog = {}) {
    ZipWriter zip;
    zip.add(QStringLiteral("[Content_Types].xml"),
            "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
    zip.add(QStringLiteral("word/document.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + prolog +
                "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                bodyXml + "</w:body></w:document>");
    return zip.toBytes();
}

// The preserve attribute marks outer blanks as content, so if they are missing from the result the
// reader trimmed them. The text is not escaped.
QByteArray para(const QByteArray &text) { return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>"; }

} // namespace

// The slots share no state: each makes its input and passes it to extract with a MIME type. A
// document that cannot be read is reported in the result, as empty text and a note naming the
// parser and the error class, and not as an exception. Empty text with an empty note therefore
// means that reading went well but found no text, unless the cancelled flag is set.
class TestDocumentTextExtractor : public QObject {
    Q_OBJECT

private slots:
    void pdfGivesItsPagesInOrder() {
        const QByteArray pdf = textPdf({QStringLiteral("First page words"), QStringLiteral("Second page words"),
                                        QStringLiteral("Third page words")});
        // The mixed case of the type is deliberate: it must still reach the PDF reader.
        const auto extract = DocumentTextExtractor::extract(pdf, QStringLiteral("Application/PDF"));
        QVERIFY2(extract.note.isEmpty(), qPrintable(extract.note));
        // Pages are joined by one blank line, with none after the last.
        QCOMPARE(extract.text,
                 QStringLiteral("First page words\n\nSecond page words\n\nThird page words"));
    }

    // A PDF is read page by page within a page and a time budget, telling
    // how far it got, and stops between pages when cancelled.
    void pdfIsReadWithinItsBudget() {
        QStringList texts;
        for (int i = 1; i <= 30; ++i)
            texts << QStringLiteral("Page %1 words").arg(i);
        const QByteArray pdf = textPdf(texts);
        QList<std::pair<int, int>> told;
        // The callback gets the pages done and the total, and returns true to go on. The last
        // argument limits this run to 5 of the 30 pages.
        const auto byPages = DocumentTextExtractor::extract(
            pdf, QStringLiteral("application/pdf"),
            [&](int done, int total) {
                told.append({done, total});
                return true;
            },
            5);
        // The bracketed line becomes part of the text itself, so whoever reads the extract can see
        // that it is partial.
        QCOMPARE(byPages.text, QStringLiteral("Page 1 words\n\nPage 2 words\n\nPage 3 words\n\nPage 4 words\n\nPage 5 "
                                              "words\n\n[text of the first 5 of 30 pages only]"));
        QCOMPARE(told.first(), std::make_pair(0, 30));
        // Six calls are one with 0 pages done, before any reading, and one for each of the 5 pages
        // read.
        QCOMPARE(told.size(), 6);

        // The page limit of 0 leaves the 50 ms budget to end the reading. At 20 ms or more a call,
        // 30 pages would need at least 600 ms, so the budget runs out on a fast machine too. How
        // many pages fit varies, so only the end of the text is compared.
        const auto byTime = DocumentTextExtractor::extract(
            pdf, QStringLiteral("application/pdf"),
            [](int, int) {
                QThread::msleep(20);
                return true;
            },
            0, 50);
        QVERIFY2(byTime.text.endsWith(QLatin1String("pages only: reading the rest took too long]")),
                 qPrintable(byTime.text));
        QVERIFY(!byTime.text.contains(QLatin1String("Page 30 words")));

        // Returning false at 3 pages done cancels the run. The pages already read are thrown away,
        // unlike with a spent budget, where they are kept.
        const auto cancelled = DocumentTextExtractor::extract(pdf, QStringLiteral("application/pdf"),
                                                              [](int done, int) { return done < 3; });
        QVERIFY(cancelled.cancelled);
        QCOMPARE(cancelled.text, QString());
        QCOMPARE(cancelled.note, QString());
    }

    // A few kilobytes whose every page costs much: the time budget ends the
    // reading with what it has, long before the last page.
    void hostilePdfEndsAtItsTimeBudget() {
        // Each page makes the reader go through the same 200000 save/restore pairs, 800000 bytes
        // once inflated. Over 5000 pages that is a thousand million pairs.
        const QByteArray pdf = slowPdf(5000, 200000);
        // Guards the premise of the test: the cost must come from the content and not from the
        // size of the file.
        QVERIFY(pdf.size() < 1024 * 1024);
        QElapsedTimer clock;
        clock.start();
        int furthest = 0;
        const auto extract = DocumentTextExtractor::extract(
            pdf, QStringLiteral("application/pdf"),
            [&](int done, int) {
                furthest = done;
                return true;
            },
            0, 500);
        // The budget is 500 ms, but it is checked between pages, so a page already begun runs on
        // to its end. The limit of ten times the budget leaves room for that and for a slow
        // machine.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        // At least one page must have been finished, and the last one not reached; otherwise the
        // budget was not what ended the run.
        QVERIFY2(furthest > 0 && furthest < 5000, qPrintable(QString::number(furthest)));
        QVERIFY2(extract.text.endsWith(QLatin1String("reading the rest took too long]")), qPrintable(extract.text));
    }

    void pdfWithoutTextLayerGivesNothingAndNoNote() {
        // Missing text is not a failure, so no note is given either.
        const auto extract = DocumentTextExtractor::extract(imageOnlyPdf(), QStringLiteral("application/pdf"));
        QCOMPARE(extract.text, QString());
        QCOMPARE(extract.note, QString());
    }

    void brokenPdfGivesANote() {
        // The signature is right but no PDF structure follows, so the failure comes from opening
        // the document.
        const auto extract = DocumentTextExtractor::extract("%PDF-1.4 not really", QStringLiteral("application/pdf"));
        QCOMPARE(extract.text, QString());
        QVERIFY2(extract.note.startsWith(QLatin1String("PDF parse failed: PdfOpenError: ")), qPrintable(extract.note));
    }

    void docxGivesBodyParagraphs() {
        // The body mixes what is read with what is passed over: a padded paragraph, an empty one,
        // tab and break elements, a table, and a text box inside a paragraph that has text of its
        // own.
        const QByteArray body = para("  Opening line  ") + "<w:p/>" +
                                "<w:p><w:r><w:t>Tab</w:t><w:tab/><w:t>bed</w:t><w:br/><w:t>broken</w:t></w:r></w:p>" +
                                "<w:tbl><w:tr><w:tc>" + para("In a table") + "</w:tc></w:tr></w:tbl>" +
                                "<w:p><w:r><w:pict><w:txbxContent>" + para("Text box") +
                                "</w:txbxContent></w:pict><w:t>Closing</w:t></w:r></w:p>";
        const auto extract = DocumentTextExtractor::extract(docx(body), DOCX_MIME);
        QVERIFY2(extract.note.isEmpty(), qPrintable(extract.note));
        // Blanks around a paragraph go, and the empty paragraph adds no extra blank line. The tab
        // element becomes a tab and the break a newline. Table and text box paragraphs are left
        // out, yet "Closing" stays, although its paragraph also holds the text box.
        QCOMPARE(extract.text, QStringLiteral("Opening line\n\nTab\tbed\nbroken\n\nClosing"));
    }

    void legacyWordFileGivesDocxNote() {
        // An OLE compound file, as Word 97 wrote.
        const QByteArray ole = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(512, '\0');
        const auto extract = DocumentTextExtractor::extract(ole, QStringLiteral("application/msword"));
        QCOMPARE(extract.text, QString());
        // The older Word type is sent to the DOCX reader too, where it already fails at the zip
        // step, hence ZipError.
        QVERIFY2(extract.note.startsWith(QLatin1String("DOCX parse failed: ZipError: ")), qPrintable(extract.note));
    }

    void docxWithDoctypeOrEntitiesIsRefused() {
        // Expanding b would give four times a, 40 letters from a short reference; deeper nesting
        // multiplies in the same way.
        const QByteArray prolog = "<!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>";
        const auto extract = DocumentTextExtractor::extract(docx(para("&b;"), prolog), DOCX_MIME);
        QCOMPARE(extract.text, QString());
        QVERIFY2(extract.note.startsWith(QLatin1String("DOCX parse failed: XmlError: ")), qPrintable(extract.note));
        // The note must not carry expanded entity text either.
        QVERIFY(!extract.note.contains(QLatin1String("aaaa")));
    }

    void docxDocumentPartIsCappedWhenInflated() {
        // Highly compressible, and larger inflated than the cap.
        const QByteArray filler(int(DocxTextReader::MAX_DOCUMENT_XML_BYTES) + 1024, ' ');
        const auto extract = DocumentTextExtractor::extract(docx(para("x") + filler), DOCX_MIME);
        QCOMPARE(extract.text, QString());
        QVERIFY2(extract.note.startsWith(QLatin1String("DOCX parse failed: ZipError: ")), qPrintable(extract.note));
    }

    void rtfEscapesUnicodeAndFontTable() {
        const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}"
                               "{\\f1\\fswiss Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
                               "{\\*\\generator Writer;}{\\info{\\title Hidden title}}"
                               "\\f0\\fs24 Caf\\'e9 society\\par "
                               "It\\u8217?s \\b bold\\b0  and \\{braced\\}\\par "
                               "{\\pict\\pngblip 89504e47}\\uc2\\u8212\\'97\\'97 dash\\tab end}";
        const QString text = RtfTextConverter::convert(rtf);
        // One blank after a control word belongs to the word. That is why the two blanks after \b0
        // leave one in the text, and the blank after \tab leaves none.
        QCOMPARE(text, QStringLiteral("Caf\u00e9 society\nIt\u2019s bold and {braced}\n\u2014 dash\tend"));
        const auto extract = DocumentTextExtractor::extract(rtf, QStringLiteral("text/rtf"));
        QCOMPARE(extract.note, QString());
        // The extractor adds only trimming to what the converter returns.
        QCOMPARE(extract.text, text.trimmed());
    }

    void rtfAgreesWithUnrtf() {
        // The comparison needs an outside program, so the test is skipped where that is not
        // installed.
        const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
        if (unrtf.isEmpty())
            QSKIP("unrtf is not installed");
        const QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 Caf\\'e9 one\\par Second line\\par}";
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("a.rtf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(rtf);
        file.close();
        QProcess process;
        process.start(unrtf, {QStringLiteral("--text"), file.fileName()});
        QVERIFY(process.waitForFinished(20000));
        // unrtf writes its text in the document's own code page (here ANSI),
        // so a Latin-1 byte is read as Latin-1 when it is not UTF-8.
        const QByteArray output = process.readAllStandardOutput();
        // Bytes that are not valid UTF-8 decode to the replacement character, which serves here as
        // the sign to decode again as Latin-1.
        QString theirs = QString::fromUtf8(output);
        if (theirs.contains(QChar::ReplacementCharacter))
            theirs = QString::fromLatin1(output);
        const QString ours = RtfTextConverter::convert(rtf);
        // Our lines only have to occur somewhere in the other output, so extra lines or different
        // spacing between lines there do no harm. Empty lines are skipped because they would match
        // anything.
        for (const QString &line : ours.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(theirs.contains(line.trimmed()), qPrintable(line));
    }

    void rtfNestingIsBounded() {
        // The outer group counts as a level too: this input opens MAX_DEPTH + 2 groups, while the
        // accepted one below opens exactly MAX_DEPTH.
        const QByteArray deep = "{\\rtf1 " + QByteArray(RtfTextConverter::MAX_DEPTH + 1, '{') + "x" +
                                QByteArray(RtfTextConverter::MAX_DEPTH + 1, '}') + "}";
        const auto extract = DocumentTextExtractor::extract(deep, QStringLiteral("application/rtf"));
        QCOMPARE(extract.text, QString());
        QVERIFY2(extract.note.startsWith(QLatin1String("RTF parse failed: RtfError: ")), qPrintable(extract.note));
        const QByteArray fine = "{\\rtf1 " + QByteArray(RtfTextConverter::MAX_DEPTH - 1, '{') + "x" +
                                QByteArray(RtfTextConverter::MAX_DEPTH - 1, '}') + "}";
        QCOMPARE(DocumentTextExtractor::extract(fine, QStringLiteral("application/rtf")).text, QStringLiteral("x"));
    }

    // The rows stand on both sides of the cap: 50000 characters pass unchanged, 50001 are cut.
    void textCap_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("cut");
        QTest::newRow("exactly the cap") << 50000 << false;
        QTest::newRow("one more") << 50001 << true;
    }
    void textCap() {
        QFETCH(int, length);
        QFETCH(bool, cut);
        // One ASCII letter is one byte and one character, so the length holds for both counts.
        const QByteArray bytes(length, 'a');
        const auto extract = DocumentTextExtractor::extract(bytes, QStringLiteral("text/plain"));
        QCOMPARE(extract.note, QString());
        // The marker is added after the 50000 kept characters, so a cut text is longer than the
        // cap.
        if (cut)
            QCOMPARE(extract.text,
                     QString(50000, QLatin1Char('a')) + QStringLiteral("\n\n[content truncated to first 50000 characters]"));
        else
            QCOMPARE(extract.text, QString::fromLatin1(bytes));
    }

    void textTypesDecodeAsUtf8WithReplacement() {
        // The bytes c3 a9 are one valid UTF-8 character, while ff can never occur in UTF-8 and
        // turns into U+FFFD. The tags stay: HTML is passed on as source, not rendered to plain
        // text.
        const auto extract = DocumentTextExtractor::extract("<p>caf\xc3\xa9 \xff</p>", QStringLiteral("text/html"));
        QCOMPARE(extract.text, QStringLiteral("<p>caf\u00e9 \ufffd</p>"));
    }

    void otherTypesGiveTheNoPreviewNote_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("shown");
        QTest::newRow("epub") << "application/epub+zip" << "application/epub+zip";
        // An empty type would leave a gap in the sentence, so it is shown as "unknown"; other
        // types are shown in lower case.
        QTest::newRow("empty") << "" << "unknown";
        QTest::newRow("case") << "Application/Octet-Stream" << "application/octet-stream";
    }
    void otherTypesGiveTheNoPreviewNote() {
        QFETCH(QString, mime);
        QFETCH(QString, shown);
        // The zip signature is passed with every row and changes nothing: the extractor goes by
        // the given type and does not sniff the content.
        const auto extract = DocumentTextExtractor::extract("PK\x03\x04", mime);
        QCOMPARE(extract.text, QString());
        QCOMPARE(extract.note, QStringLiteral("No text preview for MIME type %1.  Use \u201COpen externally\u201D to "
                                              "view the document.")
                                   .arg(shown));
    }
};

// The PDF helpers draw with fonts, which needs a QGuiApplication; a main with a bare
// QCoreApplication would not do here.
LARKSPAN_TEST_MAIN(TestDocumentTextExtractor)
#include "tst_documenttextextractor.moc"
