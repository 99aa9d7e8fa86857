/*
 * Tests the LaTeX export at three depths: single helpers such as escaping and the preamble, the
 * converter's output for small pieces of markup, and whole books written to disk. The whole-book
 * tests fill a fixture book first and then call exportBook, which reads the written source back
 * together with the exporter's warnings. Some of them go on to compile that source with xelatex
 * and look for the prose in the resulting PDF, so they need the TeX and PDF tools installed.
 */
#include <QtTest>

#include "export/latex/latexconverter.h"
#include "export/latex/latexexporter.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/imagetokens.h"

using namespace larkspan;
using test::FixtureBook;
using test::RichFixtureBook;
using test::qtRichText;

namespace {

// What one export left behind: the path is kept because compiling and the picture folder both
// start from it, and the text stays empty if the file could not be opened.
struct LatexOutput {
    QString path;
    QString text;
    QStringList warnings;
};

// Chapters, settings and pictures have to be stored in the book before this call, since the export
// runs at once. The result goes into an out folder under the book's home, where the tests also
// look for the picture folder.
LatexOutput exportBook(FixtureBook &book, const QString &fileName = QStringLiteral("book.tex")) {
    LatexOutput out;
    out.path = book.home.path() + QStringLiteral("/out/") + fileName;
    QDir().mkpath(QFileInfo(out.path).absolutePath());
    const ExportSources sources = book.sources();
    LatexExporter exporter(sources.dbHandler, sources.settingsService, sources.manuscriptId, sources.imageService);
    out.warnings = exporter.exportTo(out.path);
    QFile file(out.path);
    if (file.open(QIODevice::ReadOnly))
        out.text = QString::fromUtf8(file.readAll());
    return out;
}

// Runs xelatex twice (the contents need a second pass) in the source's folder.
test::ToolRun compile(const QString &texPath) {
    const QFileInfo info(texPath);
    test::ToolRun run;
    for (int pass = 0; pass < 2; ++pass) {
        // Together the first two options make xelatex end with an error status at the first
        // mistake instead of waiting for input at a prompt. The source is given as an absolute
        // path, so only what the source itself refers to depends on the working folder.
        run = test::runTool(QStringLiteral("xelatex"),
                            {QStringLiteral("-interaction=nonstopmode"), QStringLiteral("-halt-on-error"),
                             QStringLiteral("-output-directory=") + info.absolutePath(),
                             QStringLiteral("-no-shell-escape"), info.absoluteFilePath()},
                            300000);
        // A failed first pass is returned as it is, so the caller reports its output and not that
        // of a second attempt.
        if (!run.ok())
            break;
    }
    return run;
}

// xelatex resolves relative picture paths against its working folder, so
// the test runs it from the source's folder through a shell-free wrapper.
test::ToolRun compileInFolder(const QString &texPath) {
    // The working folder belongs to the whole process, so it is put back afterwards; otherwise
    // later tests would resolve their relative paths in this book's folder.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QFileInfo(texPath).absolutePath());
    const test::ToolRun run = compile(texPath);
    QDir::setCurrent(previous);
    return run;
}

// The tool's status is not passed on. If it produces nothing, the text is empty and the callers'
// searches for prose fail.
QString pdfText(const QString &pdfPath) {
    const test::ToolRun run = test::runTool(QStringLiteral("pdftotext"), {pdfPath, QStringLiteral("-")});
    return QString::fromUtf8(run.output);
}

// Encodes in memory through a buffer that writes straight into the returned array. The format is
// the name Qt knows the image writer by; if there is no such writer, the array stays empty.
QByteArray imageBytes(const QImage &image, const char *format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// Qt Test pairs each slot ending in _data with the test of the same name and runs the test once
// per row. The class holds no fields, and each test builds its own book or converter, so no test
// depends on another having run.
class TestLatexExporter : public QObject {
    Q_OBJECT
private slots:
    void preambleLines();
    void rawCitationsAreListedInTheWarnings_data();
    void rawCitationsAreListedInTheWarnings();
    void escapes_data();
    void escapes();
    void converter_data();
    void converter();
    void bracesBalanced_data();
    void bracesBalanced();
    void textIndent_data();
    void textIndent();
    void matterAndContents();
    void settingsMadeSafe_data();
    void settingsMadeSafe();
    void richBookCompiles();
    void blankLinesCompile();
    void picturesXelatexCannotReadArePng();
};

// Pins the complete preamble, including the order of the packages. The paper name has to appear
// twice, in the class options and again for geometry.
void TestLatexExporter::preambleLines() {
    const QString preamble = LatexExporter::preamble(LatexPageSettings{QStringLiteral("letterpaper"), 11,
                                                                       QStringLiteral("Liberation Serif")});
    const QStringList expected{
        "\\documentclass[11pt,letterpaper]{book}",
        "\\usepackage{fontspec}",
        "\\setmainfont{Liberation Serif}",
        "\\usepackage[letterpaper,margin=1in]{geometry}",
        "\\usepackage{microtype}",
        "\\usepackage[hidelinks]{hyperref}",
        "\\usepackage[normalem]{ulem}  % \\sout for strikethrough",
        "\\usepackage{emptypage}",
        "\\usepackage{graphicx}",
        "\\setlength{\\parindent}{0pt}",
        "\\setlength{\\parskip}{0.6em}",
        ""};
    // The preamble ends with a line break, so the split leaves one empty string at the end, which
    // the expected list includes.
    QCOMPARE(preamble.split(u'\n'), expected);
}

void TestLatexExporter::escapes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("latex");
    // Tilde and caret need the empty group after their command: without it the y would become part
    // of the command name, and the z would receive the circumflex as an accent.
    QTest::newRow("the table") << "50% of A&B_C #1 {x} ~y ^z $"
                               << "50\\% of A\\&B\\_C \\#1 \\{x\\} \\textasciitilde{}y \\^{}z \\$";
    // The text has to be escaped in one pass. Escaping braces after the backslash had been
    // replaced would also change the empty group that the replacement itself brings in.
    QTest::newRow("backslash once") << "a\\b" << "a\\textbackslash{}b";
    QTest::newRow("letters pass") << "Café — naïve" << "Café — naïve";
    // The bell character is added as a QChar because a hex escape in a literal takes as many hex
    // digits as follow, and the b after it would be read as one.
    QTest::newRow("control characters dropped") << QString("a") + QChar(0x07) + "b" << "ab";
}

void TestLatexExporter::escapes() {
    QFETCH(QString, text);
    QFETCH(QString, latex);
    QCOMPARE(LatexConverter::escape(text), latex);
}

// The expected list has one string per top-level block, and a list with its nested lists counts as
// one block.
void TestLatexExporter::converter_data() {
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("centred") << "<p align=\"center\">Mid</p>" << QStringList{"\\begin{center}\nMid\n\\end{center}"};
    QTest::newRow("right by style") << "<p style=\"text-align: right\">R</p>"
                                    << QStringList{"\\begin{flushright}\nR\n\\end{flushright}"};
    // 24 pixels times 0.75 gives 18 points.
    QTest::newRow("indent") << "<p style=\"text-indent:24px\">In</p>" << QStringList{"\\hspace{18.00pt}In"};
    // One span opens two groups here, and its end has to close both before the word after.
    QTest::newRow("bold italic span") << "<p><span style=\"font-weight:700; font-style:italic\">both</span> after</p>"
                                      << QStringList{"\\textbf{\\textit{both}} after"};
    QTest::newRow("heading") << "<h2>Part</h2>" << QStringList{"\\subsection*{Part}"};
    // The inner list has to come before the next item of the outer one, so that it stays part of
    // the item it was written in.
    QTest::newRow("nested list attaches to its item")
        << "<ol><li>one<ul><li>sub</li></ul></li><li>two</li></ol>"
        << QStringList{"\\begin{enumerate}\n\\item one\n\\begin{itemize}\n\\item sub\n\\end{itemize}\n\\item two\n"
                       "\\end{enumerate}"};
    // The same background colour drops a paragraph at the top level but not inside a list item: n
    // disappears, k remains.
    QTest::newRow("note left out, kept in list")
        << "<p style=\"background-color:#fff3cd\">n</p><ul><li><p style=\"background-color:#fff3cd\">k</p></li></ul>"
        << QStringList{"\\begin{itemize}\n\\item k\n\\end{itemize}"};
    QTest::newRow("citation token escaped") << "<p>[[cite:smith_2020]]</p>" << QStringList{"[[cite:smith\\_2020]]"};
    QTest::newRow("break between text") << "<p>one<br />two</p>" << QStringList{"one\\\\\ntwo"};
    // A line break command with no line before it is a LaTeX error, so breaks at the edges of a
    // paragraph produce nothing.
    QTest::newRow("leading and trailing breaks dropped") << "<p><br />one<br /><br /></p>" << QStringList{"one"};
    // The empty box gives the second break a line to end, which is what makes the blank line both
    // visible and valid.
    QTest::newRow("blank line inside") << "<p>a<br /><br />b</p>" << QStringList{"a\\\\\n\\mbox{}\\\\\nb"};
    // LaTeX reads a bracket right after a line break command as an optional length. The empty
    // group between them keeps the bracket as text.
    QTest::newRow("bracket after a break") << "<p>a<br />[b]</p>" << QStringList{"a\\\\\n{}[b]"};
    QTest::newRow("empty paragraph is space") << "<p>a</p><p><br /></p><p>b</p>"
                                              << QStringList{"a", "\\vspace{\\baselineskip}", "b"};
    // Without the empty group, the bracketed x would be taken as the item's own label and replace
    // the bullet.
    QTest::newRow("item starting with a bracket") << "<ul><li>[x]</li></ul>"
                                                  << QStringList{"\\begin{itemize}\n\\item {}[x]\n\\end{itemize}"};
    QTest::newRow("rule") << "<hr />" << QStringList{"\\vspace{1em}\\noindent\\rule{\\linewidth}{0.4pt}\\vspace{1em}"};
    // Each line break in the source becomes a space, hence the two spaces. Copied as they are, the
    // two breaks would form a blank line, which ends the paragraph inside the bold command and
    // stops TeX.
    QTest::newRow("source line breaks flow") << "<p><b>a\n\nb</b></p>" << QStringList{"\\textbf{a  b}"};
    QTest::newRow("picture") << "<p><img lk-img-uuid=\"p\" src=\"book-images/a.png\" data-width-pt=\"300.00pt\" /></p>"
                             << QStringList{"\\includegraphics[width=300.00pt]{book-images/a.png}"};
    // A path with braces and a backslash in it yields no picture at all, while the text beside it
    // stays.
    QTest::newRow("crafted picture path") << "<p>a<img lk-img-uuid=\"p\" src=\"x}\\input{/etc/passwd\" /></p>"
                                          << QStringList{"a"};
    // A width that is not a plain length is dropped by itself; the picture stays, without the size
    // option.
    QTest::newRow("crafted picture size")
        << "<p><img lk-img-uuid=\"p\" src=\"a.png\" data-width-pt=\"1pt]{x}\\input{y}%\" /></p>"
        << QStringList{"\\includegraphics{a.png}"};
    QTest::newRow("link") << "<p><a href=\"http://x.org/a_b\">x</a></p>" << QStringList{"\\href{http://x.org/a\\_b}{x}"};
}

void TestLatexExporter::converter() {
    QFETCH(QString, markup);
    QFETCH(QStringList, expected);
    LatexConverter converter;
    QCOMPARE(converter.convert(markup, false), expected);
}

// The markup is malformed on purpose: tags left open, closed in the wrong order, or closed without
// having been opened. The last row has only special characters, whose escapes bring groups of
// their own.
void TestLatexExporter::bracesBalanced_data() {
    QTest::addColumn<QString>("markup");
    QTest::newRow("unclosed inline") << "<p><b>a<i>b<span style=\"font-weight:700\">c</p>";
    QTest::newRow("crossed ends") << "<p><b>a<i>b</b>c</i>d</a></span></p>";
    QTest::newRow("list item cut short") << "<ul><li><b>a<ul><li><i>b</li></ul>c</b></li></ul>";
    QTest::newRow("heading with inline") << "<h1><u>a</h1><p>b</u></p>";
    QTest::newRow("link without end") << "<p><a href=\"x{}\">a<br />[b]</p>";
    QTest::newRow("escapes only") << "<p>\\{}\\}{^~</p>";
}

void TestLatexExporter::bracesBalanced() {
    QFETCH(QString, markup);
    // Every group a paragraph opens, it closes: TeX stops otherwise.
    LatexConverter converter;
    for (const QString &paragraph : converter.convert(markup, true)) {
        int depth = 0;
        for (qsizetype i = 0; i < paragraph.size(); ++i) {
            // A backslash and the character after it are skipped as a pair, so escaped braces do
            // not count. In \{a{b} the first brace is passed over, the second raises the depth to
            // 1 and the last returns it to 0.
            if (paragraph[i] == u'\\')
                ++i;
            else if (paragraph[i] == u'{')
                ++depth;
            else if (paragraph[i] == u'}')
                QVERIFY2(--depth >= 0, qPrintable(paragraph));
        }
        // The check inside the loop catches a brace closed too early, which a total alone would
        // miss: a closing brace followed by an opening one also adds up to zero.
        QVERIFY2(depth == 0, qPrintable(paragraph));
    }
}

void TestLatexExporter::textIndent_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("length");
    QTest::newRow("pixels") << "text-indent:24px" << "18.00pt";
    // A number without a unit is read as points, so it is not scaled as pixels are.
    QTest::newRow("points by default") << "text-indent: 10" << "10.00pt";
    // Property name and unit match in either case, and em is kept as a unit rather than turned
    // into points.
    QTest::newRow("em") << "TEXT-INDENT:1.5EM" << "1.50em";
    QTest::newRow("negative") << "text-indent:-24px" << "";
    QTest::newRow("zero") << "text-indent:0px" << "";
}

void TestLatexExporter::textIndent() {
    QFETCH(QString, style);
    QFETCH(QString, length);
    // The negative and zero rows expect no indent, and value_or turns a missing value into the
    // empty string they hold.
    QCOMPARE(LatexConverter::textIndent(style).value_or(QString()), length);
}

// Compares everything after the preamble as one string, so the blank lines between blocks and the
// places where the matter changes are fixed as well.
void TestLatexExporter::matterAndContents() {
    FixtureBook book;
    // The setting is off, yet the expected body has a table of contents: the front chapter of the
    // contents kind brings it, at its own place.
    book.settings->setManuscript(QStringLiteral("latex_include_toc"), false);
    book.chapter(QStringLiteral("Title"), 1, QStringLiteral("front"), QStringLiteral("title"),
                 qtRichText(QStringLiteral("<p>Title prose</p>")));
    book.chapter(QStringLiteral("Contents"), 2, QStringLiteral("front"), QStringLiteral("contents"));
    book.chapter(QStringLiteral("One & Two"), 1, QStringLiteral("normal"), {}, qtRichText(QStringLiteral("<p>x</p>")));
    // This chapter has no content and leaves no trace in the expected body, not even a switch to
    // back matter.
    book.chapter(QStringLiteral("Back cover"), 1, QStringLiteral("back"), QStringLiteral("back_cover"));
    const LatexOutput out = exportBook(book);
    const QString body = out.text.mid(out.text.indexOf(QStringLiteral("\\begin{document}")));
    QCOMPARE(body, QStringLiteral("\\begin{document}\n\n\\frontmatter\n\n\\newpage\n\nTitle prose\n\n\\tableofcontents\n\n"
                                  "\\mainmatter\n\n\\chapter*{One \\& Two}\n\nx\n\n\\end{document}\n"));
    QVERIFY(out.text.startsWith(QStringLiteral("\\documentclass[12pt,a4paper]{book}\n")));
    // Three line breaks stand here because the preamble ends with one of its own and the blank
    // line between blocks adds two.
    QVERIFY(out.text.contains(QStringLiteral("\\setlength{\\parskip}{0.6em}\n\n\n\\begin{document}")));
    // A book without pictures must not leave an empty picture folder beside the source.
    QVERIFY(!QFileInfo::exists(book.home.path() + QStringLiteral("/out/book-images")));
}

void TestLatexExporter::settingsMadeSafe_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    // A value that is not a known paper falls back to A4 as a whole; no part of it is copied into
    // the class options.
    QTest::newRow("paper crafted") << "latex_paper_size" << "a4paper]{book}\\input{/etc/passwd}%"
                                   << "\\documentclass[12pt,a4paper]{book}";
    QTest::newRow("paper letter") << "latex_paper_size" << " letter " << "\\documentclass[12pt,letterpaper]{book}";
    // The sizes end up within 10 to 12 points, the range the book class offers: 14 becomes 12, 9
    // becomes 10, and 11 is kept.
    QTest::newRow("size 14") << "latex_font_size" << "14" << "\\documentclass[12pt,a4paper]{book}";
    QTest::newRow("size 9") << "latex_font_size" << "9" << "\\documentclass[10pt,a4paper]{book}";
    QTest::newRow("size 11") << "latex_font_size" << "11" << "\\documentclass[11pt,a4paper]{book}";
    // Backslashes and braces are removed from the font name while letters, digits and spaces stay,
    // so a command in it turns into ordinary characters of the name.
    QTest::newRow("font crafted") << "default_font_family" << "Liberation}\\immediate\\write18{touch x}{Sans"
                                  << "\\setmainfont{Liberationimmediatewrite18touch xSans}";
    QTest::newRow("font kept") << "default_font_family" << "DejaVu Serif-Bold 2.0"
                               << "\\setmainfont{DejaVu Serif-Bold 2.0}";
}

void TestLatexExporter::settingsMadeSafe() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    FixtureBook book;
    // Every value is stored as text, the font sizes too, so the export also has to read a number
    // out of a string.
    book.settings->setManuscript(key, OrderedJson(value.toStdString()));
    const LatexOutput out = exportBook(book, QStringLiteral("my {odd} %book.tex"));
    // The preamble has eleven lines before its closing line break. The search compares complete
    // lines, so anything left over after the expected text makes the row fail.
    const QStringList preamble = out.text.split(u'\n').mid(0, 11);
    QVERIFY2(preamble.contains(expected), qPrintable(preamble.join(u'\n')));
    // Each space, brace and percent sign becomes one underscore, which gives two before odd and
    // three after it. The ending .tex is dropped before the suffix is added.
    QCOMPARE(LatexExporter::imageFolderName(out.path), QStringLiteral("my__odd___book-images"));
}

void TestLatexExporter::rawCitationsAreListedInTheWarnings_data() {
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QStringList>("warnings");
    const QString prefix = QStringLiteral("Citation left as written (a LaTeX export does not render citations): ");
    QTest::newRow("no citation") << "<p>Plain prose.</p>" << QStringList{};
    QTest::newRow("one") << "<p>As [[cite:brown]] says.</p>" << QStringList{prefix + "[[cite:brown]]"};
    // A repeated citation gives one warning with a count, not one warning per place.
    QTest::newRow("the same twice") << "<p>[[cite:brown]] and again [[cite:brown]].</p>"
                                    << QStringList{prefix + "[[cite:brown]] (2 times)"};
    // The warning shows the locator as a reader sees it, with the entity decoded, and two
    // different citations are listed in the order of the text.
    QTest::newRow("kinds and a locator with an ampersand")
        << "<p>[[cite-in:adams|pp. 3 &amp; 4]] then [[cite-name:brown]].</p>"
        << QStringList{prefix + "[[cite-in:adams|pp. 3 & 4]]", prefix + "[[cite-name:brown]]"};
    QTest::newRow("unknown key") << "<p>[[cite:nobody]]</p>" << QStringList{prefix + "[[cite:nobody]]"};
}

void TestLatexExporter::rawCitationsAreListedInTheWarnings() {
    QFETCH(QString, prose);
    QFETCH(QStringList, warnings);
    FixtureBook book;
    // Brown and adams exist as sources and nobody does not. The warnings have the same form either
    // way, so they do not depend on the source being found.
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "title": "Lights"})"));
    book.source(QStringLiteral("adams"), QStringLiteral(R"({"author": [{"family": "Adams"}], "title": "Tides"})"));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, qtRichText(prose));
    const LatexOutput out = exportBook(book);
    QCOMPARE(out.warnings, warnings);
}

void TestLatexExporter::richBookCompiles() {
    RichFixtureBook book;
    const LatexOutput out = exportBook(book);
    // The citations are written as they are, and said so.
    const QString prefix = QStringLiteral("Citation left as written (a LaTeX export does not render citations): ");
    // With no reference list to put in it, the bibliography chapter is left out, and said so.
    QCOMPARE(out.warnings, (QStringList{prefix + "[[cite-in:darwin]]", prefix + "[[cite:brown|p. 4]]",
                                        "The bibliography chapter is left out: a LaTeX export does not render "
                                        "citations."}));
    QVERIFY2(!out.text.contains(QStringLiteral("{Bibliography}")), qPrintable(out.text));
    QVERIFY(out.text.contains(QStringLiteral("\\frontmatter")));
    QVERIFY(out.text.contains(QStringLiteral("\\tableofcontents")));
    // A starred chapter does not enter the table of contents by itself, so the line after it has
    // to add the entry.
    QVERIFY(out.text.contains(QStringLiteral("\\chapter*{Arrival}\n\n\\addcontentsline{toc}{chapter}{Arrival}")));
    QVERIFY(out.text.contains(QStringLiteral("\\backmatter")));
    QVERIFY(out.text.contains(QStringLiteral("[[cite:brown|p. 4]]")));
    QVERIFY(out.text.contains(QStringLiteral("The light on the harbour wall was lit in 1859.\n\nNobody has put it out since.")));
    QVERIFY(!out.text.contains(RichFixtureBook::NOTE_TEXT));
    // Both pictures keep a ratio of 4 to 3: 300 by 225 points and 150 by 112.5 points.
    QVERIFY(out.text.contains(QStringLiteral("\\includegraphics[width=300.00pt,height=225.00pt]{book-images/")));
    QVERIFY(out.text.contains(QStringLiteral("\\includegraphics[width=150.00pt,height=112.50pt]{book-images/")));
    const QStringList pictures = QDir(book.home.path() + QStringLiteral("/out/book-images")).entryList(QDir::Files);
    QCOMPARE(pictures.size(), 2);

    const test::ToolRun run = compileInFolder(out.path);
    // Checked before the status, so a missing program is reported as such and not as a source that
    // fails to compile.
    QVERIFY2(run.found, "xelatex is not installed (scripts/install-deps installs it)");
    // The run halts at the first error, so the end of the output is the part that shows it.
    QVERIFY2(run.ok(), qPrintable(run.describe(QStringLiteral("xelatex")) + QString::fromUtf8(run.output.right(3000))));
    const QString pdf = QFileInfo(out.path).absolutePath() + QStringLiteral("/book.pdf");
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("The Lantern Room")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Mara came to the harbour light")));
    QVERIFY2(text.contains(QStringLiteral("Nobody has put it out since.")), qPrintable(text));
    const test::ToolRun images = test::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf});
    QVERIFY2(images.ok(), qPrintable(images.describe(QStringLiteral("pdfimages"))));
    QVERIFY2(images.output.count('\n') >= 4, images.output.constData()); // header lines and both pictures
}

// Puts the breaks, brackets and special characters of the converter rows into one chapter and has
// xelatex judge them, since an expected string alone does not prove that TeX accepts it.
void TestLatexExporter::blankLinesCompile() {
    FixtureBook book;
    book.chapter(QStringLiteral("Blank lines"), 1, QStringLiteral("normal"), {},
                 qtRichText(QStringLiteral(
                     "<p>First paragraph.</p>\n"
                     "<p style=\"-qt-paragraph-type:empty; margin-top:0px; margin-bottom:0px;\"><br /></p>\n"
                     "<p><br />Starts with a break<br /></p>\n<p>a<br /><br />[b] after a blank line</p>\n"
                     "<ul><li><br /></li><li>[x] item<br /></li></ul>\n<h2><br />Heading</h2>\n"
                     "<p>Odd: \\ { } $ &amp; # ^ _ ~ % | &lt; &gt; \" ' ` — <s>struck</s> H<sub>2</sub>O x<sup>2</sup> "
                     "<a href=\"https://example.org/a_b?c=1&amp;d=%20#top\">link</a> <u>under</u></p>")));
    const LatexOutput out = exportBook(book);
    const test::ToolRun run = compileInFolder(out.path);
    QVERIFY2(run.found, "xelatex is not installed (scripts/install-deps installs it)");
    QVERIFY2(run.ok(), qPrintable(QString::fromUtf8(run.output.right(3000)) + out.text));
    const QString text = pdfText(QFileInfo(out.path).absolutePath() + QStringLiteral("/book.pdf"));
    // The bracketed b is still in the PDF, so it was not consumed as the length of the line break
    // before it.
    QVERIFY2(text.contains(QStringLiteral("[b] after a blank line")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("[x] item")));
    QVERIFY2(text.contains(QStringLiteral("Odd: \\ { } $ & # ^ _ ~ % |")), qPrintable(text));
}

void TestLatexExporter::picturesXelatexCannotReadArePng() {
    // xelatex reads PNG, JPEG and PDF only: WebP and GIF become PNG.
    FixtureBook book;
    // The chapter is created empty because the pictures need its id, and their tokens are needed
    // in turn for its text, which is set further down.
    const QString chapter = book.chapter(QStringLiteral("Pictures"), 1);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(QColor(20, 140, 60));
    const QString webp = book.inlineImage(imageBytes(picture, "WEBP"), QStringLiteral("w"), QStringLiteral("chapter"), chapter);
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x01\x00\x00"
                              "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    // The length is passed explicitly, less the literal's terminating zero, because the data
    // contains zero bytes and would be cut at the first one if measured as text.
    const QString still = book.inlineImage(QByteArray(gif, sizeof(gif) - 1), QStringLiteral("g"),
                                           QStringLiteral("chapter"), chapter);
    // Added as a valid PNG, so that the placement is created normally; only the stored bytes are
    // replaced afterwards.
    const QString junk = book.inlineImage(imageBytes(picture, "PNG"), QStringLiteral("j"), QStringLiteral("chapter"), chapter);
    // A picture whose stored bytes no longer decode is left out.
    book.db.execute(QStringLiteral("UPDATE images SET data = ? WHERE id = ?"),
                    {QByteArray("not a picture"), book.images->getPlacement(junk)->imageId});
    book.setContent(QStringLiteral("chapters"), chapter,
                    qtRichText(QStringLiteral("<p>") + tokenFor(webp) + QStringLiteral(" and ") + tokenFor(still) +
                               tokenFor(junk) + QStringLiteral(" and ") + tokenFor(webp) + QStringLiteral("</p>")));
    const LatexOutput out = exportBook(book);
    // The text has four tokens: the WebP picture twice, the GIF once and the undecodable one,
    // which gives no command.
    QCOMPARE(out.text.count(QStringLiteral("\\includegraphics")), 3);
    const QDir folder(book.home.path() + QStringLiteral("/out/book-images"));
    const QStringList files = folder.entryList(QDir::Files);
    // Two files serve three commands, because the picture used twice is written once.
    QCOMPARE(files.size(), 2);
    QList<QSize> sizes;
    for (const QString &file : files) {
        QVERIFY2(file.endsWith(QStringLiteral(".png")), qPrintable(file));
        // Naming the format makes Qt decode the contents as PNG whatever the file is called. Other
        // contents give an empty size and fail the comparison below.
        sizes << QImage(folder.filePath(file), "PNG").size();
    }
    // The folder lists files by name, which says nothing about which picture is which, so the
    // sizes are ordered by width before they are compared.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{QSize(1, 1), QSize(40, 30)}));
    const test::ToolRun run = compileInFolder(out.path);
    QVERIFY2(run.found, "xelatex is not installed (scripts/install-deps installs it)");
    QVERIFY2(run.ok(), qPrintable(QString::fromUtf8(run.output.right(3000))));
}

// The moc include after this line is needed because the class with Q_OBJECT is declared in a
// source file and not in a header.
LARKSPAN_TEST_MAIN(TestLatexExporter)
#include "tst_latexexporter.moc"
