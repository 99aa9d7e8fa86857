/*
 * Checks how Markdown is parsed into a tree of chapters, scenes and sections, and how leaf text is
 * turned into HTML. Tests feed strings to parseText, or files in a temporary folder to parseFile
 * and parseFolder; where the shape of the tree matters it is compared as the one-line string that
 * outline builds. Titles come out of the parser as plain text, while leaf content keeps its
 * Markdown source until toHtml converts it, so the two are tested apart. Two tests also read a
 * step counter, to hold the work in proportion to the length of the text.
 */
#include "import/markdownimporter.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;

// The Markdown importer: headings to chapters, scenes and sections, folders
// in file order, titles from file names, the small Markdown subset turned
// into stored markup, and input it refuses.
class TestMarkdownImporter : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs slots by name: X_data fills a table, then X runs once for each row and fetches
    // its columns with QFETCH. The column names and types must agree in both.
    void headingsMapToTheTree_data();
    void headingsMapToTheTree();
    void ignoredLevelsStayProse();
    void everyParagraphIsKept_data();
    void everyParagraphIsKept();
    void frontMatterNamesTheBook_data();
    void frontMatterNamesTheBook();
    void headingTitlesArePlainText_data();
    void headingTitlesArePlainText();
    void picturesAreListedAsNotImported();
    void folderFilesAreReadInNumberOrder();
    void aFolderReadsAFirstLevelHeadingAlikeInEveryFile();
    void titlesFromFileNames_data();
    void titlesFromFileNames();
    void toHtml_data();
    void toHtml();
    void byteOrderMarkDoesNotHideTheFirstHeading();
    void unreadableFilesAreRefusedWithAClearMessage_data();
    void unreadableFilesAreRefusedWithAClearMessage();
    void bytesThatAreNotUtf8AreReplacedAndCounted_data();
    void bytesThatAreNotUtf8AreReplacedAndCounted();
    void carriersAreCutOutAndAttached();
    void fencesPairAsTheirBackticksAllow_data();
    void fencesPairAsTheirBackticksAllow();
    void emphasisPairingIsLinear_data();
    void emphasisPairingIsLinear();
    void fenceSearchIsLinear_data();
    void fenceSearchIsLinear();

private:
    // Qt Test runs private slots as tests, so these helpers stay in a plain private section.
    static QString outline(const ParsedManuscript &parsed);
    static void write(const QString &path, const QByteArray &bytes);
};

// "A[B[C]]": each node's title, its children in brackets; "-" for untitled.
QString TestMarkdownImporter::outline(const ParsedManuscript &parsed) {
    const auto name = [](const QString &title) { return title.isEmpty() ? QStringLiteral("-") : title; };
    QStringList chapters;
    for (const ParsedChapter &chapter : parsed.chapters) {
        QStringList scenes;
        for (const ParsedScene &scene : chapter.scenes) {
            QStringList sections;
            for (const ParsedSection &section : scene.sections)
                sections << name(section.title);
            // Brackets appear only around children that exist, so a leaf is just its title. In
            // "A[-,B[C]]" the dash is an untitled first scene, and B is a scene with the one
            // section C.
            scenes << name(scene.title) + (sections.isEmpty() ? QString() : QLatin1Char('[') + sections.join(',') + ']');
        }
        chapters << name(chapter.title) + (scenes.isEmpty() ? QString() : QLatin1Char('[') + scenes.join(',') + ']');
    }
    // Without chapters this is an empty string, which is what the row without headings expects.
    return chapters.join(QLatin1Char(';'));
}

// The folder must already exist. Bytes go out unchanged, line ends included, so a test can supply
// a byte order mark or invalid UTF-8. The file closes on return, before the importer opens it.
void TestMarkdownImporter::write(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void TestMarkdownImporter::headingsMapToTheTree_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");
    QTest::newRow("three levels") << "# A\nlead\n## B\n### C\ndeep" << "A[-,B[C]]";
    QTest::newRow("scene first") << "## B\nprose" << "-[B]";
    // A heading without its parent levels gets untitled ones made for it: ### alone needs a
    // chapter and a scene, hence two dashes.
    QTest::newRow("section first") << "### C\nprose" << "-[-[C]]";
    // The first line lacks the space after its hash, seven hashes are too many, and four are not
    // mapped by default, so all three lines stay as text of A.
    QTest::newRow("not headings") << "# A\n#Title\n####### Deep\n#### Deep" << "A";
    QTest::newRow("CR LF and CR") << "# A\r\n## B\r### C" << "A[B[C]]";
    QTest::newRow("no headings") << "just prose" << "";
    // Hashes alone make a heading with an empty title. The word between ## and ### becomes a
    // leading section, so the scene has two untitled sections: that one and the one ### opens.
    QTest::newRow("bare hashes") << "# A\n##\ntext\n###" << "A[-[-,-]]";
    // Titles read back as written: the exporter escapes their punctuation.
    QTest::newRow("escaped title") << "# Hello\\! a\\_b #\n## C:\\dir" << "Hello! a_b #[C:\\dir]";
}

void TestMarkdownImporter::headingsMapToTheTree() {
    QFETCH(QString, text);
    QFETCH(QString, tree);
    const ParsedManuscript parsed = MarkdownImporter().parseText(text);
    QCOMPARE(outline(parsed), tree);
    // The checks from here on belong to single rows and are chosen by row name. Renaming a row in
    // the table turns its checks off without any failure.
    if (QTest::currentDataTag() == QByteArray("three levels")) {
        // Text under a parent becomes a first child of its own (only leaves hold prose).
        QCOMPARE(parsed.chapters[0].content, QString());
        QVERIFY(parsed.chapters[0].scenes[0].leadingText);
        QCOMPARE(parsed.chapters[0].scenes[0].content, QStringLiteral("lead"));
        QCOMPARE(parsed.chapters[0].scenes[1].sections[0].content, QStringLiteral("deep"));
    }
    if (QTest::currentDataTag() == QByteArray("not headings"))
        QCOMPARE(parsed.chapters[0].content, QStringLiteral("#Title\n####### Deep\n#### Deep"));
    // With no heading at all the text stays in the preamble and no chapter is made. When a heading
    // follows, such text becomes a leading chapter instead, as everyParagraphIsKept expects.
    if (QTest::currentDataTag() == QByteArray("no headings"))
        QCOMPARE(parsed.preamble, QStringLiteral("just prose"));
}

// The map passed in takes the place of the default one. With only level 1 mapped, ## opens no
// scene and stays in the chapter's content, hashes included.
void TestMarkdownImporter::ignoredLevelsStayProse() {
    const ParsedManuscript parsed =
        MarkdownImporter().parseText(QStringLiteral("# A\n## B\ntext"), {{1, QStringLiteral("chapter")}});
    QCOMPARE(outline(parsed), QStringLiteral("A"));
    QCOMPARE(parsed.chapters[0].content, QStringLiteral("## B\ntext"));
}

void TestMarkdownImporter::everyParagraphIsKept_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QString>("leading"); // the node made from leading text, by its path
    QTest::addColumn<QString>("content");
    QTest::newRow("before the first scene") << "# One\nA paragraph.\n## Scene A\nText." << "One[-,Scene A]"
                                            << "0/0" << "A paragraph.";
    QTest::newRow("before the first section") << "# One\n## B\nLead in.\n### C\nText." << "One[B[-,C]]"
                                              << "0/0/0" << "Lead in.";
    QTest::newRow("before the first chapter") << "Prologue words.\n\n# One\nText." << "-;One" << "0"
                                              << "Prologue words.";
    // Blank lines between two headings make no node. The empty path tells the test to stop after
    // comparing the tree and the preamble.
    QTest::newRow("only blank lines before") << "# One\n\n\n## Scene A\nText." << "One[Scene A]" << "" << "";
}

void TestMarkdownImporter::everyParagraphIsKept() {
    QFETCH(QString, text);
    QFETCH(QString, tree);
    QFETCH(QString, leading);
    QFETCH(QString, content);
    const ParsedManuscript parsed = MarkdownImporter().parseText(text);
    QCOMPARE(outline(parsed), tree);
    // Each row has a heading, so the text must have moved into a node and none may be left here.
    QCOMPARE(parsed.preamble, QString());
    if (leading.isEmpty())
        return;
    // "0/0/0" means chapter 0, scene 0, section 0. The number of parts decides at which depth the
    // leading text is checked.
    const QStringList path = leading.split(QLatin1Char('/'));
    const ParsedChapter &chapter = parsed.chapters.at(path[0].toInt());
    if (path.size() == 1) {
        QVERIFY(chapter.leadingText);
        QCOMPARE(chapter.content, content);
        return;
    }
    const ParsedScene &scene = chapter.scenes.at(path[1].toInt());
    if (path.size() == 2) {
        QVERIFY(scene.leadingText);
        QCOMPARE(scene.content, content);
        // The paragraph has moved down to the scene; if the chapter kept it too, it would be in
        // the manuscript twice.
        QCOMPARE(chapter.content, QString());
        return;
    }
    QVERIFY(scene.sections.at(path[2].toInt()).leadingText);
    QCOMPARE(scene.sections.at(path[2].toInt()).content, content);
}

// In the exported row the escaped quotes in the title must come back as plain quotes. The date
// line must not turn into prose, which would show as an extra untitled chapter in the tree.
void TestMarkdownImporter::frontMatterNamesTheBook_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QString>("tree");
    // As the Markdown export writes it.
    QTest::newRow("exported") << "---\ntitle: \"The \\\"Tide\\\" Book\"\nauthor: \"Ann O\u2019Hara\"\ndate: 2026-01-02\n---\n\n# One\nText."
                              << "The \"Tide\" Book" << "Ann O\u2019Hara" << "One";
    QTest::newRow("plain values") << "---\ntitle: Harbour\n---\n# One" << "Harbour" << "" << "One";
    // A rule followed by prose is not front matter.
    QTest::newRow("a rule") << "---\nJust prose here.\n---\n# One" << "" << "" << "-;One";
}

void TestMarkdownImporter::frontMatterNamesTheBook() {
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(QString, tree);
    const ParsedManuscript parsed = MarkdownImporter().parseText(text);
    QCOMPARE(parsed.documentTitle, title);
    QCOMPARE(parsed.documentAuthor, author);
    QCOMPARE(outline(parsed), tree);
    // Once a title was read from front matter, none of the block may remain as text. The rule row
    // has no title and skips this; its prose shows in the tree as the untitled chapter before One.
    if (!title.isEmpty())
        QCOMPARE(parsed.preamble, QString());
}

void TestMarkdownImporter::headingTitlesArePlainText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tree");
    QTest::newRow("bold scene") << "# One\n## **Scene A**\nText." << "One[Scene A]";
    // The markers around It go and the escaped stars stay. Unescaping before the markers are
    // paired would turn \*star\* into emphasis and lose its stars.
    QTest::newRow("italic and escaped") << "# *It* and \\*star\\*\nText." << "It and *star*";
    // Underscores pair inside words too, so a_b_c loses both of them. An underscore that belongs
    // to a title has to be escaped, as in the "escaped title" row of headingsMapToTheTree.
    QTest::newRow("underscores") << "# __Bold__ a_b_c" << "Bold abc";
}

void TestMarkdownImporter::headingTitlesArePlainText() {
    QFETCH(QString, text);
    QFETCH(QString, tree);
    QCOMPARE(outline(MarkdownImporter().parseText(text)), tree);
}

void TestMarkdownImporter::picturesAreListedAsNotImported() {
    // parseText is given no folder to look in, so the picture is counted without saying that its
    // file is missing.
    const ParsedManuscript one = MarkdownImporter().parseText(QStringLiteral("# One\n![Map](book-images/map.png)\n"));
    QCOMPARE(one.notImported, QStringList{QStringLiteral("1 picture (kept as its Markdown text)")});
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("1.md")), "![a](a.png) and ![b](b.png)\n");
    write(dir.filePath(QStringLiteral("2.md")), "![c](c.png)\n");
    // With a folder the links can be looked up, and the message says the files are missing. Two
    // pictures from 1.md and one from 2.md add up to a single line with 3.
    QCOMPARE(MarkdownImporter().parseFolder(dir.path()).notImported,
             QStringList{QStringLiteral("3 pictures whose files are missing (kept as their Markdown text)")});
    // A link without the leading ! is not a picture and is not listed.
    QCOMPARE(MarkdownImporter().parseText(QStringLiteral("# One\nNo pictures [here](x).")).notImported, QStringList());
}

void TestMarkdownImporter::folderFilesAreReadInNumberOrder() {
    QTemporaryDir dir;
    // Plain text order would put 10-end before 2-middle. Sorting by the leading number gives 1, 2,
    // 10, with the unnumbered Intro last. No file opens with a # heading, so the titles come from
    // the file names.
    for (const QString &name : {QStringLiteral("10-end.md"), QStringLiteral("2-middle.md"), QStringLiteral("Intro.md"),
                                QStringLiteral("1-start.md")})
        write(dir.filePath(name), "Opening words.\n\n## Scene of " + name.toUtf8() + "\nProse.\n");
    // Only the four .md files may become chapters; this one must be missing from the titles below.
    write(dir.filePath(QStringLiteral("notes.txt")), "not a chapter");
    const ParsedManuscript parsed = MarkdownImporter().parseFolder(dir.path());
    QStringList titles;
    for (const ParsedChapter &chapter : parsed.chapters)
        titles << chapter.title;
    QCOMPARE(titles, (QStringList{"1 Start", "2 Middle", "10 End", "Intro"}));
    // The words above the file's first scene are a scene of their own.
    QCOMPARE(parsed.chapters[0].scenes.size(), 2);
    QVERIFY(parsed.chapters[0].scenes[0].leadingText);
    QCOMPARE(parsed.chapters[0].scenes[0].content, QStringLiteral("Opening words."));
    QCOMPARE(parsed.chapters[0].scenes[1].title, QStringLiteral("Scene of 1-start.md"));
}

void TestMarkdownImporter::aFolderReadsAFirstLevelHeadingAlikeInEveryFile() {
    // A "# " line that opens a file is the chapter's heading, in a chapter
    // with scenes and one without alike: it names the chapter and is not text.
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("1-one.md")), "# One\n\nWords.\n\n## Quay\nText.\n");
    // The blank line before the heading does not matter: it still opens the file and names the
    // chapter.
    write(dir.filePath(QStringLiteral("3-three.md")), "\n# Three\n\nMore words.\n");
    // Here prose comes before the # line, so the chapter takes its title from the file name, "4
    // Four", and the line stays in the content.
    write(dir.filePath(QStringLiteral("4-four.md")), "Prose first.\n\n# Not a title\n");
    const ParsedManuscript parsed = MarkdownImporter().parseFolder(dir.path());
    QCOMPARE(outline(parsed), QStringLiteral("One[-,Quay];Three;4 Four"));
    QCOMPARE(parsed.chapters[0].scenes[0].content, QStringLiteral("Words."));
    QCOMPARE(parsed.chapters[1].content, QStringLiteral("More words."));
    QCOMPARE(MarkdownImporter::toHtml(parsed.chapters[1].content),
             QStringLiteral("<p style=\"margin:0;\">More words.</p>"));
    QCOMPARE(parsed.chapters[2].content, QStringLiteral("Prose first.\n\n# Not a title"));
}

void TestMarkdownImporter::titlesFromFileNames_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("title");
    QTest::newRow("number and runs") << "03_the-old_mill.md" << "03 The Old Mill";
    // A digit or an apostrophe ends a run of letters and the next letter gets a capital, hence 3Rd
    // here and O'Neil below.
    QTest::newRow("letters after digits") << "3rd-act.md" << "3Rd Act";
    QTest::newRow("apostrophe") << "o'neil.md" << "O'Neil";
    // A run of mixed separators becomes a single space.
    QTest::newRow("joined runs") << "a__--b.md" << "A B";
    // When only separators are left, the whole file name with its extension is used, so the title
    // is not empty.
    QTest::newRow("nothing left") << "__.md" << "__.md";
}

void TestMarkdownImporter::titlesFromFileNames() {
    QFETCH(QString, fileName);
    QFETCH(QString, title);
    QCOMPARE(MarkdownImporter::titleFromFileName(fileName), title);
}

void TestMarkdownImporter::toHtml_data() {
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("html");
    // The start of each paragraph toHtml writes. Rows without it expect a rule or nothing.
    const QString p = QStringLiteral("<p style=\"margin:0;\">");
    QTest::newRow("blank") << "  \n " << "";
    // Three marks with nothing between them make a rule, even when they are mixed as in "_-_".
    // With spaces between them they are an ordinary paragraph.
    QTest::newRow("stars rule") << "***" << "<hr/>";
    QTest::newRow("dashes rule") << "---" << "<hr/>";
    QTest::newRow("mixed rule") << "_-_" << "<hr/>";
    QTest::newRow("spaced dashes") << "- - -" << p + "- - -</p>";
    QTest::newRow("bold and italic") << "**bold** and *it*" << p + "<b>bold</b> and <i>it</i></p>";
    QTest::newRow("underscore bold") << "__b__ _i_" << p + "<b>b</b> <i>i</i></p>";
    QTest::newRow("inside words") << "a_b_c" << p + "a<i>b</i>c</p>";
    QTest::newRow("one line break") << "one\ntwo" << p + "one two</p>";
    QTest::newRow("paragraphs") << "one\n\n\ntwo" << p + "one</p>" + p + "two</p>";
    // A line holding spaces does not end the paragraph. Both line breaks become a space and the
    // two spaces between them stay, which makes four.
    QTest::newRow("space line is no break") << "one\n  \ntwo" << p + "one    two</p>";
    // The stars stand on different source lines, so they stay text although the output joins the
    // lines.
    QTest::newRow("no match across lines") << "*a\nb*" << p + "*a b*</p>";
    // The test for a rule wins over emphasis; otherwise this would be a bold pair around nothing.
    QTest::newRow("empty pair") << "****" << "<hr/>";
    // Inline HTML in a source file is text, never stored markup.
    QTest::newRow("image tag") << "<img src=\"file:///etc/passwd\">"
                               << p + "&lt;img src=&quot;file:///etc/passwd&quot;&gt;</p>";
    QTest::newRow("script link") << "<a href=\"javascript:alert(1)\">x</a> & co"
                                 << p + "&lt;a href=&quot;javascript:alert(1)&quot;&gt;x&lt;/a&gt; &amp; co</p>";
    // The markers become a real tag while the typed <b> is escaped. Escaping after the markers
    // were replaced would spoil the real tag as well.
    QTest::newRow("markers beside escaped text") << "**<b>**" << p + "<b>&lt;b&gt;</b></p>";
    // Escaped punctuation is the character itself and never emphasis.
    QTest::newRow("escaped bang") << "Hello\\!" << p + "Hello!</p>";
    QTest::newRow("escaped underscores") << "a\\_b\\_c" << p + "a_b_c</p>";
    QTest::newRow("escaped stars") << "\\*not\\* *yes*" << p + "*not* <i>yes</i></p>";
    QTest::newRow("escaped angle") << "\\<\\<mara:name\\>\\>" << p + "&lt;&lt;mara:name&gt;&gt;</p>";
    // The backslash keeps the line from being a rule and is then dropped, which leaves a paragraph
    // of three dashes.
    QTest::newRow("escaped rule") << "\\---" << p + "---</p>";
    // A backslash before a letter escapes nothing, so it is kept.
    QTest::newRow("backslash before letter") << "C:\\dir" << p + "C:\\dir</p>";
}

void TestMarkdownImporter::toHtml() {
    QFETCH(QString, markdown);
    QFETCH(QString, html);
    QCOMPARE(MarkdownImporter::toHtml(markdown), html);
}

void TestMarkdownImporter::byteOrderMarkDoesNotHideTheFirstHeading() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.md"));
    // The first three bytes are the UTF-8 byte order mark. Left in the text, it would stand before
    // the hash, and First would be read as prose instead of a chapter.
    write(path, "\xEF\xBB\xBF# First\nText.\n# Second\n");
    const ParsedManuscript parsed = MarkdownImporter().parseFile(path);
    QCOMPARE(outline(parsed), QStringLiteral("First;Second"));
    QCOMPARE(parsed.preamble, QString());
    // A string can carry the mark too, as U+FEFF, so parseText has to drop it as well.
    QCOMPARE(MarkdownImporter().parseText(QStringLiteral("\ufeff# First")).chapters.size(), 1);
}

void TestMarkdownImporter::unreadableFilesAreRefusedWithAClearMessage_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("\u201cbook.md\u201d is empty: there is nothing to import.");
}

void TestMarkdownImporter::unreadableFilesAreRefusedWithAClearMessage() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("book.md"));
    write(path, bytes);
    // A refusal arrives as an exception. QFAIL is reached only when parseFile returns normally,
    // which would mean the empty file was accepted.
    try {
        MarkdownImporter().parseFile(path);
        QFAIL("the file was read");
    } catch (const LarkspanError &error) {
        QCOMPARE(error.message(), message);
    }
}

void TestMarkdownImporter::bytesThatAreNotUtf8AreReplacedAndCounted_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("replaced");
    // The bytes e9 and ef do not form valid UTF-8 here, and each becomes one U+FFFD, hence 2.
    QTest::newRow("latin-1") << QByteArray("# Caf\xe9\nNa\xefve text.\n") << QStringLiteral("Caf\ufffd")
                             << QStringLiteral("Na\ufffdve text.") << 2;
    // The bytes ef bf bd are a U+FFFD already written in the file. It looks the same in the
    // content but was not replaced, so only ff counts. Counting U+FFFD in the decoded text would
    // give 2 instead of 1.
    QTest::newRow("one stray byte in UTF-8") << QByteArray("# Caf\xc3\xa9\nA \xff here, \xef\xbf\xbd there.\n")
                                             << QStringLiteral("Caf\u00e9")
                                             << QStringLiteral("A \ufffd here, \ufffd there.") << 1;
    QTest::newRow("clean") << QByteArray("# Caf\xc3\xa9\nNa\xc3\xafve.\n") << QStringLiteral("Caf\u00e9")
                           << QStringLiteral("Na\u00efve.") << 0;
}

void TestMarkdownImporter::bytesThatAreNotUtf8AreReplacedAndCounted() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, title);
    QFETCH(QString, content);
    QFETCH(int, replaced);
    QTemporaryDir dir;
    write(dir.filePath(QStringLiteral("book.md")), bytes);
    const ParsedManuscript file = MarkdownImporter().parseFile(dir.filePath(QStringLiteral("book.md")));
    QCOMPARE(outline(file), title);
    QCOMPARE(file.chapters.first().content, content);
    QCOMPARE(file.replacedCharacters, replaced);
    // In a folder every file's replacements add up.
    write(dir.filePath(QStringLiteral("2-more.md")), bytes);
    const ParsedManuscript folder = MarkdownImporter().parseFolder(dir.path());
    QCOMPARE(folder.chapters.size(), 2);
    QCOMPARE(folder.replacedCharacters, 2 * replaced);
}

void TestMarkdownImporter::carriersAreCutOutAndAttached() {
    // A carrier is a payload between an opening and a closing mark, set in a fence marked
    // larkspan. A node payload goes to the heading above it, entity data to the manuscript as a
    // whole.
    const QString node = QStringLiteral("\u27e6Node Metadata\u27e7{\"v\": 1, \"id\": \"n1\"}\u27e6/Node Metadata\u27e7");
    const QString entity =
        QStringLiteral("\u27e6Larkspan Entity Data\u27e7{\"v\": 1, \"entities\": []}\u27e6/Larkspan Entity Data\u27e7");
    // %1 occurs twice, so the same node payload stands once above the first heading and once under
    // # A. The second time its fence has four backticks and trailing spaces, which must be
    // accepted too. The last fence has neither a closing mark nor valid JSON.
    const QString text = QStringLiteral("Before.\n\n```larkspan\n%1\n```\n\n```larkspan\n%2\n```\n\n# A\nProse.\n\n"
                                        "````larkspan  \n%1\n````\n\n## B\nMore.\n\n```larkspan\n\u27e6Node "
                                        "Metadata\u27e7{broken\n```\n\nTail.")
                             .arg(node, entity);
    const ParsedManuscript parsed = MarkdownImporter().parseText(text);
    // The node block above the first heading belongs to no node and is
    // dropped; the text there becomes a chapter of its own.
    QCOMPARE(parsed.preamble, QString());
    QVERIFY(parsed.chapters[0].leadingText);
    QCOMPARE(parsed.chapters[0].content, QStringLiteral("Before."));
    QVERIFY(!parsed.chapters[0].metadata.has_value());
    QVERIFY(parsed.entityData.has_value());
    // The carrier comes after "Prose.", which becomes a leading scene because ## B follows. The
    // payload still belongs to chapter A, whose heading was the last one read.
    QVERIFY(parsed.chapters[1].metadata.has_value());
    QCOMPARE(parsed.chapters[1].metadata->value("id", ""), std::string("n1"));
    QCOMPARE(parsed.chapters[1].scenes[0].content, QStringLiteral("Prose."));
    // A broken block disappears from the text and sets nothing.
    QVERIFY(!parsed.chapters[1].scenes[1].metadata.has_value());
    // Only the fence itself is cut out. The two line breaks before it and the two after it stay,
    // which makes four in a row.
    QCOMPARE(parsed.chapters[1].scenes[1].content, QStringLiteral("More.\n\n\n\nTail."));
}

// What is left of a chapter's text once its fences are cut out, with the
// node payload that was attached, if any.
void TestMarkdownImporter::fencesPairAsTheirBackticksAllow_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("attached");
    const QString node = QStringLiteral("\u27e6Node Metadata\u27e7{\"id\": \"n1\"}\u27e6/Node Metadata\u27e7");
    // Four backticks open; no line holds four again, so the fence opens with
    // the last three of them and the first stays text.
    QTest::newRow("longer opening, shorter closing") << "````larkspan\n" + node + "\n```\nEnd." << "`\nEnd." << true;
    // Three of the five closing backticks end the fence, and the other two stay as text.
    QTest::newRow("longer closing") << "```larkspan\n" + node + "\n`````\nEnd." << "``\nEnd." << true;
    // Blanks, tabs and carriage returns after the word or after the closing backticks do not stop
    // a fence from matching.
    QTest::newRow("crlf lines") << "```larkspan \t\r\n" + node + "\r\n```  \r\nEnd." << "End." << true;
    QTest::newRow("two backticks are no fence")
        << "``larkspan\n" + node + "\n```" << "``larkspan\n" + node + "\n```" << false;
    QTest::newRow("text after the word") << "```larkspanx\n" + node + "\n```" << "```larkspanx\n" + node + "\n```"
                                         << false;
    // Two backticks close nothing, so the whole text stays, payload included, and no metadata is
    // set.
    QTest::newRow("no closing line") << "Text ```larkspan\n" + node + "\n``" << "Text ```larkspan\n" + node + "\n``"
                                     << false;
    // A closing only has to start its line; what follows it is text. The backticks of the second
    // opening are used up closing the first fence, so its word larkspan is left behind.
    QTest::newRow("closing is the next opening")
        << "```larkspan\n" + node + "\n```larkspan\nTail." << "larkspan\nTail." << true;
}

void TestMarkdownImporter::fencesPairAsTheirBackticksAllow() {
    QFETCH(QString, body);
    QFETCH(QString, content);
    QFETCH(bool, attached);
    const ParsedManuscript parsed = MarkdownImporter().parseText(QStringLiteral("# A\n") + body);
    QCOMPARE(parsed.chapters.size(), 1);
    QCOMPARE(parsed.chapters[0].content, content);
    QCOMPARE(parsed.chapters[0].metadata.has_value(), attached);
}

// Each shape repeated n and 2n times: the characters the pairing looks at
// stay within a small multiple of the text and double when it does, so a
// long paragraph is never read once per marker.
void TestMarkdownImporter::emphasisPairingIsLinear_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("sample");
    const QString p = QStringLiteral("<p style=\"margin:0;\">");
    QTest::newRow("bold pairs") << "**a** " << p + "<b>a</b> <b>a</b></p>";
    QTest::newRow("italic pairs") << "_a_ " << p + "<i>a</i> <i>a</i></p>";
    // No marker finds a partner. Searching from each one to the end of the text would make the
    // steps grow with the square of the length.
    QTest::newRow("openers without partners") << "**\n" << p + "** **</p>";
    // In "*_a*_a" the two kinds of marker cross, star, underscore, star, underscore. Both write
    // the same tag, so the result still reads as properly nested.
    QTest::newRow("mixed markers") << "*_a" << p + "<i><i>a</i></i>a</p>";
    QTest::newRow("plain words") << "word " << p + "word word</p>";
}

void TestMarkdownImporter::emphasisPairingIsLinear() {
    QFETCH(QString, unit);
    QFETCH(QString, sample);
    // Two repeats are short enough to compare the exact output; the long texts below are only
    // measured.
    QCOMPARE(MarkdownImporter::toHtml(unit.repeated(2)), sample);
    constexpr int n = 5000;
    qint64 once = 0;
    qint64 twice = 0;
    // The x at either end keeps blanks and markers off the edges of the text, and the two account
    // for the + 2 in length.
    const QString html = MarkdownImporter::toHtml(QStringLiteral("x") + unit.repeated(n) + QStringLiteral("x"), &once);
    QVERIFY(!html.isEmpty());
    MarkdownImporter::toHtml(QStringLiteral("x") + unit.repeated(2 * n) + QStringLiteral("x"), &twice);
    const qint64 length = unit.size() * n + 2;
    // A count above 0 shows that the counter was filled in at all. For the unit "**a** " the
    // length is 6 * 5000 + 2 = 30002, so up to 180012 steps pass.
    QVERIFY2(once > 0 && once <= 6 * length, qPrintable(QStringLiteral("%1 steps for %2 characters").arg(once).arg(length)));
    // Twice the text may cost twice the steps, with 64 to spare for fixed costs. Work that grew
    // with the square of the length would come out near four times.
    QVERIFY2(twice <= 2 * once + 64, qPrintable(QStringLiteral("%1 steps, then %2 for twice the text").arg(once).arg(twice)));
}

void TestMarkdownImporter::fenceSearchIsLinear_data() {
    QTest::addColumn<QString>("unit");
    QTest::addColumn<bool>("fences");
    const QString node = QStringLiteral("\u27e6Node Metadata\u27e7{\"id\": \"n1\"}\u27e6/Node Metadata\u27e7");
    // The x keeps the backticks from starting a line, so none of the later ones can close a fence
    // and each opening is left without an end.
    QTest::newRow("openings without closing") << "x```larkspan\n" << false;
    // Repeated, this is one run of 3000 backticks. The word larkspan that the test appends makes
    // it an opening, and nothing closes it.
    QTest::newRow("long backtick run") << "`" << false;
    QTest::newRow("closed fences") << "```larkspan\n" + node + "\n```\n" << true;
    // No line starts with four backticks, so each fence opens with three.
    QTest::newRow("four opened, three closed") << "x````larkspan\n" + node + "\n```\n" << true;
    QTest::newRow("words without backticks") << "larkspan\n" << false;
}

void TestMarkdownImporter::fenceSearchIsLinear() {
    QFETCH(QString, unit);
    QFETCH(bool, fences);
    constexpr int n = 3000;
    const MarkdownImporter importer;
    qint64 once = 0;
    qint64 twice = 0;
    // All units stand under one heading, so their payloads meet in the same chapter. The default
    // map is passed only to reach the step counter, the parameter after it.
    const ParsedManuscript parsed = importer.parseText(QStringLiteral("# A\n") + unit.repeated(n) + QStringLiteral("larkspan\n"),
                                                       MarkdownImporter::defaultFileMap(), &once);
    importer.parseText(QStringLiteral("# A\n") + unit.repeated(2 * n) + QStringLiteral("larkspan\n"),
                       MarkdownImporter::defaultFileMap(), &twice);
    QCOMPARE(parsed.chapters.size(), 1);
    // Every closed fence is cut out of the text and its payload attached.
    QVERIFY(!parsed.chapters[0].content.contains(QLatin1String("Node Metadata")));
    // One chapter holds one metadata value however many fences are cut, so this tells only whether
    // a payload was attached.
    QCOMPARE(parsed.chapters[0].metadata.has_value(), fences);
    // The 13 is "# A" with its line break, 4 characters, plus "larkspan" with its own, 9. The row
    // of single backticks thus has 3013 characters and may take 15065 steps.
    const qint64 length = unit.size() * n + 13;
    QVERIFY2(once > 0 && once <= 5 * length, qPrintable(QStringLiteral("%1 steps for %2 characters").arg(once).arg(length)));
    QVERIFY2(twice <= 2 * once + 64, qPrintable(QStringLiteral("%1 steps, then %2 for twice the text").arg(once).arg(twice)));
}

// The moc output included below belongs to the Q_OBJECT class of this .cpp and has to come after
// its definition.
LARKSPAN_TEST_MAIN(TestMarkdownImporter)
#include "tst_markdownimporter.moc"
