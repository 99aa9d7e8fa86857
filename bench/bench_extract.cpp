// Text extraction of research documents: a 300-page PDF with a text layer
// beside pdftotext on the same file (ours stops once it has the 50,000
// characters an item keeps; the whole file is timed too), a 200,000-word
// DOCX, and RTF of 5 MB and 10 MB, whose times should grow no faster than
// the input.
#include "benchsupport.h"

#include "services/research/documenttextextractor.h"
#include "services/research/docxtextreader.h"
#include "utils/pdftextreader.h"
#include "utils/rtftextconverter.h"
#include "utils/zipwriter.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Makes a PDF, a DOCX and two RTF inputs from random words and times the text readers on them.
// Files builds all four in its constructor, and files() keeps them for the whole run, so the
// benchmarks read the same bytes. The in-process readers take those bytes from memory, while
// pdftotext is given the path of the PDF on disk.
const char *const WORDS[] = {"harbour", "lantern", "quiet", "the", "of", "ships", "winter", "and", "mara",
                             "letters", "salt", "evening", "a", "bell", "rope", "tide", "north", "window"};

QString sentence(QRandomGenerator &random, int words) {
    QStringList out;
    // bounded() leaves out its upper limit, so the 18 words give indexes 0 to 17.
    for (int i = 0; i < words; ++i)
        out.append(QString::fromLatin1(WORDS[random.bounded(int(std::size(WORDS)))]));
    return out.join(QLatin1Char(' '));
}

struct Files {
    // Deletes the directory when destroyed, so it has to live as long as pdfPath is in use.
    QTemporaryDir dir;
    QString pdfPath;
    QByteArray pdf;
    QByteArray docx;
    QByteArray rtf5;
    QByteArray rtf10;

    Files() {
        // One seeded generator runs through all the files in turn: drawing more words for the PDF
        // also changes the text of the DOCX and the RTF.
        QRandomGenerator random(7);
        {
            pdfPath = dir.filePath(QStringLiteral("book.pdf"));
            QPdfWriter writer(pdfPath);
            // At 72 dots per inch one unit is one point. The 50 lines, 14 points apart, end at 40
            // + 49 * 14 = 726, which fits the default A4 page.
            writer.setResolution(72);
            QPainter painter(&writer);
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
            for (int page = 0; page < 300; ++page) {
                // The painter starts on a first page already, so 299 calls make 300 pages.
                if (page > 0)
                    writer.newPage();
                for (int line = 0; line < 50; ++line)
                    painter.drawText(QPointF(40, 40 + line * 14), sentence(random, 12));
            }
            // Ending the painter completes the PDF; read before this, the file would be cut short.
            painter.end();
            QFile file(pdfPath);
            file.open(QIODevice::ReadOnly);
            pdf = file.readAll();
        }
        {
            QByteArray body;
            // Each paragraph takes 40 words, 20 in an italic run and 20 in a plain one, so there
            // are 5,000 paragraphs.
            for (int words = 0; words < 200000; words += 40)
                body += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>" +
                        sentence(random, 20).toUtf8() + " </w:t></w:r><w:r><w:t>" + sentence(random, 20).toUtf8() +
                        "</w:t></w:r></w:p>";
            ZipWriter zip;
            zip.add(QStringLiteral("word/document.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                        body + "</w:body></w:document>");
            docx = zip.toBytes();
        }
        QByteArray rtfBody;
        // Stops at the first line that reaches 5,000,000 bytes. Each line has a bold group, a byte
        // escape read in code page 1252 and a Unicode escape with a question mark as its fallback.
        while (rtfBody.size() < 5 * 1000 * 1000)
            rtfBody += "{\\b " + sentence(random, 6).toLatin1() + "}\\'e9 \\u8217? " + sentence(random, 10).toLatin1() +
                       "\\par\n";
        const QByteArray head = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}";
        rtf5 = head + rtfBody + "}";
        // The same body twice, so the two inputs differ in length and not in kind.
        rtf10 = head + rtfBody + rtfBody + "}";
    }
};

Files &files() {
    // Must first be called once main() has created the application object, because the constructor
    // draws text with a font.
    static Files made;
    return made;
}

void bmPdfExtract(benchmark::State &state) {
    for (auto _ : state) {
        const auto extract = DocumentTextExtractor::extract(files().pdf, QStringLiteral("application/pdf"));
        benchmark::DoNotOptimize(extract.text.size());
    }
}
BENCHMARK(bmPdfExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void bmPdfAllPages(benchmark::State &state) {
    for (auto _ : state) {
        const auto result = PdfTextReader::read(files().pdf, 0);
        benchmark::DoNotOptimize(result.pages.size());
    }
}
BENCHMARK(bmPdfAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void bmPdftotextAllPages(benchmark::State &state) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        state.SkipWithError("pdftotext is not installed");
        // SkipWithError() does not leave the function, so the return is needed.
        return;
    }
    for (auto _ : state) {
        QProcess process;
        process.start(tool, {files().pdfPath, QStringLiteral("-")});
        // Minus one waits without a limit; the default would give up after 30 seconds.
        process.waitForFinished(-1);
        benchmark::DoNotOptimize(process.readAllStandardOutput().size());
    }
}
// The work happens in a child process, which this process's CPU time does not include, so real
// time is used.
BENCHMARK(bmPdftotextAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void bmDocxExtract(benchmark::State &state) {
    for (auto _ : state) {
        const auto extract = DocumentTextExtractor::extract(
            files().docx, QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
        benchmark::DoNotOptimize(extract.text.size());
    }
}
BENCHMARK(bmDocxExtract)->Unit(benchmark::kMillisecond)->UseRealTime();

void bmDocxWholeBody(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(DocxTextReader::paragraphs(files().docx, 0).size());
}
BENCHMARK(bmDocxWholeBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void bmRtfConvert(benchmark::State &state) {
    const QByteArray &rtf = state.range(0) == 5 ? files().rtf5 : files().rtf10;
    for (auto _ : state)
        benchmark::DoNotOptimize(RtfTextConverter::convert(rtf).size());
    // Turns the times into bytes per second: if time grows in step with the input, both sizes show
    // about the same rate.
    state.SetBytesProcessed(qint64(state.iterations()) * rtf.size());
}
BENCHMARK(bmRtfConvert)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
