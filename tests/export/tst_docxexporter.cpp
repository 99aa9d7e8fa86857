/*
 * Exports small books to DOCX files in temporary directories and checks what was written. A test
 * fills a FixtureBook with chapters, settings, sources and pictures, then exportBook() runs
 * DocxExporter on it and unpacks the file into an Exported, which holds each part as bytes and the
 * XML parts also as trees. Most checks walk those trees; a few hand the file to xmllint,
 * LibreOffice, pdftotext or pandoc. Changes to the book must come before the export they are meant
 * to affect, and refreshIndex() must run after the chapters are in place, or there are no index
 * hits to write.
 */
#include <QtTest>

#include "export/docx/docxexporter.h"
#include "export/roundtripblocksource.h"
#include "export/exportrun.h"
#include "referencebook.h"
#include "support/fixturebook.h"
#include "support/validators.h"
#include "utils/errors.h"
#include "utils/imagetokens.h"
#include "utils/jsontext.h"
#include "utils/zipreader.h"
#include "xmltree.h"

using namespace larkspan;
using test::FixtureBook;
using test::qtRichText;
using test::RichFixtureBook;
using test::XmlElement;

namespace {

// One export read back: every part as bytes and as a tree.
struct Exported {
    // The directory and the exported file are deleted with this object, so path is good only while
    // the Exported lives.
    QTemporaryDir dir;
    QString path;
    QStringList warnings;
    QMap<QString, QByteArray> parts;
    // A part that does not parse is stored with a null pointer, and an unknown name also yields
    // null. document() and part() dereference the result, so ask them only for parts known to
    // exist and to be well-formed.
    QMap<QString, std::shared_ptr<XmlElement>> trees;

    const XmlElement &document() const { return *trees.value(QStringLiteral("word/document.xml")); }
    const XmlElement &part(const QString &name) const { return *trees.value(name); }
    // Where a relationship of a part points ("word/header3.xml", rId2 → "media/image1.png").
    QString target(const QString &partName, const QString &rid) const {
        // mid(5) cuts off "word/", so "word/header3.xml" leads to "word/_rels/header3.xml.rels".
        // The targets are relative to word/, which is why callers put that prefix back on before
        // looking up the part.
        const QString rels = QStringLiteral("word/_rels/") + partName.mid(5) + QStringLiteral(".rels");
        for (const XmlElement *rel : trees.value(rels)->all(QStringLiteral("Relationship")))
            if (rel->attr(QStringLiteral("Id")) == rid)
                return rel->attr(QStringLiteral("Target"));
        // An id that is not in the relationships gives an empty string.
        return {};
    }
};

// Each call makes a new exporter over the book's current state, so a test can change a setting or
// a table row and export again to compare. With withImages false the exporter gets no image
// service.
std::unique_ptr<Exported> exportBook(FixtureBook &book, const DocxExportOptions &options = {}, bool withImages = true) {
    auto out = std::make_unique<Exported>();
    out->path = out->dir.filePath(QStringLiteral("book.docx"));
    DocxExporter exporter(book.db, nullptr, book.settings.get(), book.id, withImages ? book.images.get() : nullptr);
    out->warnings = exporter.exportTo(out->path, options);
    ZipReader zip(out->path);
    for (const QString &name : zip.names()) {
        out->parts.insert(name, zip.entry(name));
        if (name.endsWith(QLatin1String(".xml")) || name.endsWith(QLatin1String(".rels"))) {
            auto tree = test::parseXml(zip.entry(name));
            // QVERIFY cannot be used here, as it returns without a value on failure. The broken
            // part is only logged, and its null tree is stored under its name all the same.
            if (!tree)
                qWarning() << "not well-formed:" << name;
            out->trees.insert(name, tree);
        }
    }
    return out;
}

// The text of every body paragraph, in order.
QStringList paragraphTexts(const Exported &out) {
    QStringList texts;
    for (const XmlElement *p : out.document().all(QStringLiteral("w:p")))
        texts << p->allText();
    return texts;
}

// Empty for a paragraph that names no style, which therefore has the document's default one.
QString styleOf(const XmlElement *paragraph) {
    const XmlElement *pStyle = paragraph->first(QStringLiteral("w:pStyle"));
    return pStyle ? pStyle->attr(QStringLiteral("w:val")) : QString();
}

// The section properties in document order (the last is the body's own).
QList<const XmlElement *> sections(const Exported &out) { return out.document().all(QStringLiteral("w:sectPr")); }

// Collects field instructions in both forms Word knows: runs of w:instrText first, then the
// w:instr attributes of simple fields. The result is in document order only within each form. One
// instruction text stands on each line, so callers can split it again.
QString instructions(const XmlElement &root) {
    QStringList out;
    for (const XmlElement *instr : root.all(QStringLiteral("w:instrText")))
        out << instr->text;
    for (const XmlElement *simple : root.all(QStringLiteral("w:fldSimple")))
        out << simple->attr(QStringLiteral("w:instr"));
    return out.join(QLatin1Char('\n'));
}

// A book of one chapter with this content, exported.
std::unique_ptr<Exported> exportFragment(const QString &content, FixtureBook &book) {
    // The book's title and the heading "Only" become paragraphs too, so tests look up their own
    // text in the result rather than counting from the first paragraph.
    book.chapter(QStringLiteral("Only"), 1, QStringLiteral("normal"), {}, content);
    return exportBook(book);
}

} // namespace

// The class has no fields, and each test that exports builds its own book, so the tests can run
// alone and in whatever order.
class TestDocxExporter : public QObject {
    Q_OBJECT
private slots:
    void richBookPassesTheValidators();
    void sectionsAndFooters();
    void bookmarks();
    void fieldsIndexAndContents();
    void watermark();
    void documentProperties();
    void presetFormatting();
    void pictureSizes();
    void paragraphLayout();
    void characterFormats_data();
    void characterFormats();
    void authorNotes();
    void breaksRulesAndSkippedText();
    void indexHitAtTheStart();
    void controlCharactersAreDropped();
    void indexEntriesFollowTheWrittenText();
    void citationWarningsAfterTheBibliography();
    void referencesAfterTheLastChapter();
    void referenceListInEveryStyle_data();
    void referenceListInEveryStyle();
    void watermarkPictureWrittenOnce();
    void idsThatAreNoUuids();
    void frontCoverOpensTheBook();
    void emptyManuscript();
    void chapterSelectionAndCoverNote();
    void bookmarkNames_data();
    void bookmarkNames();
    void indexColumns_data();
    void indexColumns();
    void generatedIndexOrder();
    void unwritableTargetFails();
    void roundTripBlocks();
};

// The broad check: one book with many features goes through xmllint, LibreOffice with pdftotext,
// and pandoc. These tools must be installed for it to pass. The other tests look at details in the
// XML; this one shows that independent readers accept the whole file.
void TestDocxExporter::richBookPassesTheValidators() {
    RichFixtureBook book;
    // The pandoc check further down looks for headings at levels 2 and 3, such as "The Stairs" and
    // "First Watch", so the titles of scenes and sections are switched on.
    book.settings->setManuscript(QStringLiteral("show_scene_titles_in_derived"), true);
    book.settings->setManuscript(QStringLiteral("show_section_titles_in_derived"), true);
    const auto out = exportBook(book);
    QVERIFY2(out->warnings.isEmpty(), qPrintable(out->warnings.join(QLatin1Char('\n'))));

    // Every part is well-formed XML.
    QDir parts(out->dir.filePath(QStringLiteral("parts")));
    QStringList files;
    for (auto it = out->parts.cbegin(); it != out->parts.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String(".xml")) && !it.key().endsWith(QLatin1String(".rels")))
            continue;
        const QString file = parts.filePath(it.key());
        // Part names contain slashes, as in "word/document.xml", so the folder has to exist before
        // the file can be opened.
        QDir().mkpath(QFileInfo(file).path());
        // The file object goes out of scope at the end of each pass, which flushes and closes it
        // before xmllint reads the files.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value());
        files << file;
    }
    // Without a lower bound, a package with hardly any parts would pass the lint just as well.
    QVERIFY(files.size() >= 10);
    const test::ToolRun lint = test::runTool(QStringLiteral("xmllint"), QStringList{QStringLiteral("--noout")} + files);
    QVERIFY2(lint.ok(), qPrintable(lint.describe(QStringLiteral("xmllint"))));

    // LibreOffice reads it and prints the chapters in reading order.
    const QString pdfDir = out->dir.filePath(QStringLiteral("pdf"));
    const test::ToolRun office = test::convertWithLibreOffice(out->path, QStringLiteral("pdf"), pdfDir);
    QVERIFY2(office.ok(), qPrintable(office.describe(QStringLiteral("soffice"))));
    const QString pdf = QDir(pdfDir).filePath(QStringLiteral("book.pdf"));
    QVERIFY(QFileInfo::exists(pdf));
    const test::ToolRun text = test::runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.ok(), qPrintable(text.describe(QStringLiteral("pdftotext"))));
    const QString printed = QString::fromUtf8(text.output);
    // The fixture lists its chapters only. The headings that the export words itself are added
    // where they should be printed: "Contents" as the second one and "References" just before
    // "Index".
    QStringList expected = RichFixtureBook::chapterHeadings();
    expected.insert(1, QStringLiteral("Contents"));
    expected.insert(expected.indexOf(QStringLiteral("Index")), QStringLiteral("References"));
    // The search moves forward from the title. Each heading must be found after the one before it,
    // so a chapter printed out of order fails just like a missing one, for which indexOf gives -1.
    qsizetype at = printed.indexOf(QStringLiteral("The Harbour Light"));
    QVERIFY(at >= 0);
    for (const QString &heading : expected) {
        // The heading must fill a whole line, so the same words within a sentence do not count.
        // pdftotext separates pages with a form feed, hence \f as a possible character before a
        // heading at the top of a page.
        const qsizetype next = printed.indexOf(QRegularExpression(QStringLiteral("(^|\\n|\\f)") +
                                                                  QRegularExpression::escape(heading) + QStringLiteral("\\n")),
                                               at);
        QVERIFY2(next > at, qPrintable(QStringLiteral("%1 is not printed after the previous chapter").arg(heading)));
        at = next;
    }
    for (const QString &line : {QStringLiteral("by Jane Doe"), QStringLiteral("Mara came to the harbour light"),
                                QStringLiteral("(Brown 2001, p. 4)"), QStringLiteral("Brown, Bo. 2001."),
                                QStringLiteral("Harbour Light")})
        QVERIFY2(printed.contains(line), qPrintable(line));
    // Author notes are left out unless asked for, and a "<<" in print would mean that a token such
    // as <<author>> was not replaced.
    QVERIFY(!printed.contains(RichFixtureBook::NOTE_TEXT));
    QVERIFY(!printed.contains(QStringLiteral("<<")));

    // pandoc reads it, with the headings at their levels.
    const test::ToolRun plain = test::runTool(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"),
                                                                        QStringLiteral("-t"), QStringLiteral("plain"), out->path});
    QVERIFY2(plain.ok(), qPrintable(plain.describe(QStringLiteral("pandoc"))));
    QVERIFY(QString::fromUtf8(plain.output).contains(QStringLiteral("By dawn the storm had passed.")));
    // With atx headings the number of # signs shows the level. Whole lines are compared, so "##
    // Arrival" would not pass for "# Arrival".
    const test::ToolRun markdown =
        test::runTool(QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"),
                                                 QStringLiteral("markdown"), QStringLiteral("--markdown-headings=atx"),
                                                 out->path});
    QVERIFY2(markdown.ok(), qPrintable(markdown.describe(QStringLiteral("pandoc"))));
    const QStringList lines = QString::fromUtf8(markdown.output).split(QLatin1Char('\n'));
    for (const QString &heading : {QStringLiteral("# Dedication"), QStringLiteral("# Arrival"),
                                   QStringLiteral("# The Lantern Room"), QStringLiteral("## The Stairs"),
                                   QStringLiteral("## The Lamp"), QStringLiteral("## Night"),
                                   QStringLiteral("### First Watch"), QStringLiteral("### Second Watch"),
                                   QStringLiteral("# References"), QStringLiteral("# Index")})
        QVERIFY2(lines.contains(heading), qPrintable(heading));
    QVERIFY(lines.contains(QStringLiteral("-   a lantern")));
    QVERIFY(lines.contains(QStringLiteral("1.  climb")));
}

// Checks the chain of sections: how each one starts, where page numbers begin and which header and
// footer it uses. The positions in secs follow the list in the comment below, so 0 is the title
// page, 2 the dedication, 5 the first of the three chapters, 10 the index heading and 11 the index
// body.
void TestDocxExporter::sectionsAndFooters() {
    RichFixtureBook book;
    const auto out = exportBook(book);
    const QList<const XmlElement *> secs = sections(*out);
    QStringList types;
    for (const XmlElement *s : secs)
        types << s->first(QStringLiteral("w:type"))->attr(QStringLiteral("w:val"));
    // title page (continued by the title chapter), its blank page, dedication,
    // contents, prologue, three chapters, epilogue, bibliography, index
    // heading, index body.
    QCOMPARE(types, (QStringList{"nextPage", "nextPage", "nextPage", "nextPage", "nextPage", "evenPage", "evenPage",
                                 "evenPage", "nextPage", "nextPage", "nextPage", "continuous"}));
    // Page numbers from the dedication on, restarting there only.
    QList<bool> numbered;
    QList<bool> restarts;
    for (const XmlElement *s : secs) {
        const XmlElement *ref = s->first(QStringLiteral("w:footerReference"));
        QVERIFY(ref);
        const QString footer = QStringLiteral("word/") + out->target(QStringLiteral("word/document.xml"),
                                                                     ref->attr(QStringLiteral("r:id")));
        // The spaces around PAGE matter: they keep the match to the page number field itself.
        numbered << instructions(out->part(footer)).contains(QStringLiteral(" PAGE "));
        // Only the presence of w:pgNumType counts as a restart. A section without it carries on
        // from the page before.
        restarts << (s->first(QStringLiteral("w:pgNumType")) != nullptr);
    }
    QCOMPARE(numbered, (QList<bool>{false, false, true, true, true, true, true, true, true, true, true, true}));
    QCOMPARE(restarts, (QList<bool>{false, false, true, false, false, false, false, false, false, false, false, false}));
    // Position 2 is the dedication, the one section that restarts.
    QCOMPARE(secs[2]->first(QStringLiteral("w:pgNumType"))->attr(QStringLiteral("w:start")), QStringLiteral("1"));
    // The footer reads "- 4 -" once fields are updated.
    const QString footer = QStringLiteral("word/") + out->target(QStringLiteral("word/document.xml"),
                                                                 secs[5]->first(QStringLiteral("w:footerReference"))->attr(QStringLiteral("r:id")));
    const XmlElement *p = out->part(footer).first(QStringLiteral("w:p"));
    QCOMPARE(p->first(QStringLiteral("w:jc"))->attr(QStringLiteral("w:val")), QStringLiteral("center"));
    QCOMPARE(p->allText(), QStringLiteral("- PAGE -"));
    QVERIFY(p->first(QStringLiteral("w:vanish")));
    // Each chapter has a header of its own, so no watermark carries over.
    QSet<QString> headers;
    // The title page, its blank page and the index body are left out. With 12 sections the loop
    // covers positions 2 to 10, nine headers, and 12 - 3 is 9 as well. The set drops repeats, so
    // two chapters sharing a header would make it smaller.
    for (qsizetype i = 2; i < secs.size() - 1; ++i)
        headers.insert(secs[i]->first(QStringLiteral("w:headerReference"))->attr(QStringLiteral("r:id")));
    QCOMPARE(headers.size(), secs.size() - 3);
    // The index body is the index chapter's: same header and footer.
    QCOMPARE(secs.last()->first(QStringLiteral("w:headerReference"))->attr(QStringLiteral("r:id")),
             secs[secs.size() - 2]->first(QStringLiteral("w:headerReference"))->attr(QStringLiteral("r:id")));
    QCOMPARE(secs.last()->first(QStringLiteral("w:cols"))->attr(QStringLiteral("w:num")), QStringLiteral("2"));
    QCOMPARE(secs[secs.size() - 2]->first(QStringLiteral("w:cols"))->attr(QStringLiteral("w:num")), QStringLiteral("1"));
    // In a Word document the last section's properties stand directly in the body, while those of
    // earlier sections sit inside a paragraph. If the index body were closed like the others, a
    // further section would follow it.
    QCOMPARE(secs.last()->parent->name, QStringLiteral("w:body"));
}

// Bookmarks are the targets of the page references, so their names have to be unique, short enough
// for Word and built from plain characters. This test checks those rules on a whole export;
// bookmarkNames() checks the naming function alone.
void TestDocxExporter::bookmarks() {
    RichFixtureBook book;
    book.settings->setManuscript(QStringLiteral("show_scene_titles_in_derived"), true);
    const auto out = exportBook(book);
    QSet<QString> ids;
    QSet<QString> names;
    for (const XmlElement *start : out->document().all(QStringLiteral("w:bookmarkStart"))) {
        const QString name = start->attr(QStringLiteral("w:name"));
        // Word allows at most 40 characters in a bookmark name.
        QVERIFY2(name.size() <= 40, qPrintable(name));
        QVERIFY(QRegularExpression(QStringLiteral("^[a-z][a-z0-9_]*$")).match(name).hasMatch());
        QVERIFY2(!ids.contains(start->attr(QStringLiteral("w:id"))), qPrintable(name));
        QVERIFY(!names.contains(name));
        ids.insert(start->attr(QStringLiteral("w:id")));
        names.insert(name);
    }
    // Start and end are separate elements tied together by w:id. Equal sets mean that no bookmark
    // is left open and no end lacks its start.
    QSet<QString> ends;
    for (const XmlElement *end : out->document().all(QStringLiteral("w:bookmarkEnd")))
        ends.insert(end->attr(QStringLiteral("w:id")));
    QCOMPARE(ends, ids);
    // Repeats by hand what the export does to an id of 36 characters: hyphens become underscores,
    // and prefix and id together are cut at 40. "chapter_" takes 8 and leaves 32 of the id;
    // "scene_" takes 6 and leaves 34.
    QString arrival = book.nodes[QStringLiteral("arrival")];
    arrival.replace(QLatin1Char('-'), QLatin1Char('_'));
    QVERIFY(names.contains((QStringLiteral("chapter_") + arrival).left(40)));
    QString stairs = book.nodes[QStringLiteral("lantern.stairs")];
    QVERIFY(names.contains((QStringLiteral("scene_") + stairs.replace(QLatin1Char('-'), QLatin1Char('_'))).left(40)));
    // A chapter without a heading (the title page) still has its bookmark,
    // on an empty paragraph.
    QString title = book.nodes[QStringLiteral("title")];
    QVERIFY(names.contains((QStringLiteral("chapter_") + title.replace(QLatin1Char('-'), QLatin1Char('_'))).left(40)));
    // A heading's bookmark spans the paragraph, after its properties.
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        // child() is used since only a bookmark directly in the paragraph matters here. Headings
        // without one, such as a heading promoted from prose, are passed over.
        if (styleOf(p) != QLatin1String("Heading1") || !p->child(QStringLiteral("w:bookmarkStart")))
            continue;
        // w:pPr has to be the first child of a paragraph, so a bookmark placed before it would
        // make the document invalid.
        QCOMPARE(p->children.first()->name, QStringLiteral("w:pPr"));
        QCOMPARE(p->children.at(1)->name, QStringLiteral("w:bookmarkStart"));
        QCOMPARE(p->children.last()->name, QStringLiteral("w:bookmarkEnd"));
    }
}

// The index is written twice over: as an INDEX field, which Word builds from the XE entries, and
// as ready paragraphs with PAGEREF fields, which can be read before fields are updated. The test
// checks both, and the contents field as well.
void TestDocxExporter::fieldsIndexAndContents() {
    RichFixtureBook book;
    const auto out = exportBook(book);
    const QStringList fields = instructions(out->document()).split(QLatin1Char('\n'));
    QVERIFY(fields.contains(QStringLiteral("TOC \\o \"1-3\" \\h \\z \\u")));
    QVERIFY(fields.contains(QStringLiteral(" INDEX \\c \"2\" ")));
    QStringList xe = fields.filter(QStringLiteral("XE "));
    // One XE entry for each of the three terms, in the order in which they stand in the text.
    QCOMPARE(xe, (QStringList{" XE \"Harbour Light\" ", " XE \"Lantern\" ", " XE \"Storm\" "}));
    // The generated index points at the bookmark behind each entry.
    const QStringList pagerefs = fields.filter(QStringLiteral("PAGEREF "));
    // A page reference reads "PAGEREF name \h", so splitting at the spaces gives three words with
    // the bookmark's name in the middle. That name must be one of the index_hit_ bookmarks in the
    // text, or the page number could not be resolved.
    QCOMPARE(pagerefs.size(), 3);
    QSet<QString> hitBookmarks;
    for (const XmlElement *start : out->document().all(QStringLiteral("w:bookmarkStart")))
        if (start->attr(QStringLiteral("w:name")).startsWith(QLatin1String("index_hit_")))
            hitBookmarks.insert(start->attr(QStringLiteral("w:name")));
    QCOMPARE(hitBookmarks.size(), 3);
    for (const QString &ref : pagerefs) {
        const QStringList words = ref.split(QLatin1Char(' '));
        QCOMPARE(words.size(), 3);
        QVERIFY(hitBookmarks.contains(words[1]));
        QCOMPARE(words[2], QStringLiteral("\\h"));
    }
    const QStringList texts = paragraphTexts(*out);
    QVERIFY(texts.contains(QStringLiteral("Update field if your editor does not refresh the table automatically.")));
    // The letter heading "H" is the first paragraph of the generated index. From there the six
    // paragraphs alternate between a letter and its one entry.
    const qsizetype h = texts.indexOf(QStringLiteral("H"));
    QVERIFY(h > 0);
    // Label, tab, the page reference ("1" until fields are updated).
    QCOMPARE(texts.mid(h, 6), (QStringList{"H", "Harbour Light1", "L", "Lantern1", "S", "Storm1"}));
    // The index heading does not keep with the next paragraph.
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p")))
        if (p->allText() == QLatin1String("Index") && styleOf(p) == QLatin1String("Heading1"))
            QCOMPARE(p->first(QStringLiteral("w:keepNext"))->attr(QStringLiteral("w:val")), QStringLiteral("0"));
    // Fields are refreshed when the document opens.
    QCOMPARE(out->part(QStringLiteral("word/settings.xml")).first(QStringLiteral("w:updateFields"))->attr(QStringLiteral("w:val")),
             QStringLiteral("true"));
    // The contents styles sit tight.
    for (const XmlElement *style : out->part(QStringLiteral("word/styles.xml")).all(QStringLiteral("w:style"))) {
        // styleOf() does not help here, as these are the style definitions themselves. Several
        // styles begin with TOC, and each must have zero spacing on both sides.
        if (!style->attr(QStringLiteral("w:styleId")).startsWith(QLatin1String("TOC")))
            continue;
        QCOMPARE(style->first(QStringLiteral("w:spacing"))->attr(QStringLiteral("w:before")), QStringLiteral("0"));
        QCOMPARE(style->first(QStringLiteral("w:spacing"))->attr(QStringLiteral("w:after")), QStringLiteral("0"));
    }
}

// A chapter's background picture is a VML shape in that chapter's own header. The test follows the
// chain from section to header, shape, relationship and media part, then exports twice more, with
// full opacity and without images.
void TestDocxExporter::watermark() {
    RichFixtureBook book;
    const auto out = exportBook(book);
    QStringList withShape;
    for (auto it = out->trees.cbegin(); it != out->trees.cend(); ++it)
        if (it.key().startsWith(QLatin1String("word/header")) && it.value()->first(QStringLiteral("v:shape")))
            withShape << it.key();
    // In this book one chapter has a background, so a second header with a shape would mean that
    // the picture leaked into another chapter.
    QCOMPARE(withShape.size(), 1);
    const XmlElement &header = out->part(withShape.first());
    const XmlElement *shape = header.first(QStringLiteral("v:shape"));
    QCOMPARE(shape->attr(QStringLiteral("id")), QStringLiteral("ChapterBackground"));
    // The shape covers the whole letter page: 8.5 by 11 inches are 612 by 792 pt. The negative
    // z-index puts it behind the text, and both positions are relative to the page, since relative
    // to the margins it would be shifted.
    QCOMPARE(shape->attr(QStringLiteral("style")),
             QStringLiteral("position:absolute;margin-left:0;margin-top:0;width:612.00pt;height:792.00pt;"
                            "z-index:-251658240;mso-position-horizontal:left;mso-position-horizontal-relative:page;"
                            "mso-position-vertical:top;mso-position-vertical-relative:page"));
    const XmlElement *image = shape->first(QStringLiteral("v:imagedata"));
    QCOMPARE(image->attr(QStringLiteral("gain")), QStringLiteral("0.750"));
    const QString media = out->target(withShape.first(), image->attr(QStringLiteral("r:id")));
    // The relationship has to be looked up from the header and not from the document, because each
    // part numbers its own ids. The picture must come out byte for byte as it went in.
    QCOMPARE(out->parts.value(QStringLiteral("word/") + media), test::pngBytes(120, 160, QColor(200, 170, 90)));
    QCOMPARE(header.all(QStringLiteral("v:f")).size(), 12);
    // The header belongs to the chapter with the background.
    const QList<const XmlElement *> secs = sections(*out);
    const QString rid = secs[5]->first(QStringLiteral("w:headerReference"))->attr(QStringLiteral("r:id"));
    QCOMPARE(QStringLiteral("word/") + out->target(QStringLiteral("word/document.xml"), rid), withShape.first());

    // At full opacity no gain; without an image service no headers at all.
    book.db.execute(QStringLiteral("UPDATE image_placements SET bg_opacity = 1.0 WHERE placement_kind = 'background'"));
    const auto opaque = exportBook(book);
    for (auto it = opaque->trees.cbegin(); it != opaque->trees.cend(); ++it)
        if (const XmlElement *data = it.value()->first(QStringLiteral("v:imagedata")))
            QVERIFY(!data->attributes.contains(QStringLiteral("gain")));
    // Passing no image service leaves out backgrounds and inline pictures alike. The chapters then
    // need no headers of their own, which leaves the single reference counted below.
    const auto withoutImages = exportBook(book, {}, false);
    for (auto it = withoutImages->trees.cbegin(); it != withoutImages->trees.cend(); ++it)
        QVERIFY(!it.value()->first(QStringLiteral("v:shape")));
    // Only the blank page after the title page has a header of its own.
    QCOMPARE(withoutImages->document().all(QStringLiteral("w:headerReference")).size(), 1);
    QVERIFY(withoutImages->document().all(QStringLiteral("w:drawing")).isEmpty());
}

void TestDocxExporter::documentProperties() {
    RichFixtureBook book;
    book.settings->setManuscript(QStringLiteral("author"), "Ann Writer");
    const auto out = exportBook(book);
    const XmlElement &core = out->part(QStringLiteral("docProps/core.xml"));
    QCOMPARE(core.first(QStringLiteral("dc:title"))->text, QStringLiteral("The Harbour Light"));
    QCOMPARE(core.first(QStringLiteral("dc:subject"))->text, QStringLiteral("Manuscript exported by Larkspan"));
    // The document's author is the book's, not the program.
    QCOMPARE(core.first(QStringLiteral("dc:creator"))->text, QStringLiteral("Ann Writer"));
    // Only the beginning is compared, so that a new program version does not break the test.
    QVERIFY(core.first(QStringLiteral("dc:description"))->text.startsWith(QLatin1String("Created by Larkspan v")));
    QVERIFY(out->parts.contains(QStringLiteral("[Content_Types].xml")));
    // Each XML part of the package must be declared with its content type under its absolute name,
    // such as "/word/document.xml". The list of types does not declare itself, and .rels parts
    // fall outside the check. A new part that is written but not declared fails here.
    QStringList overrides;
    for (const XmlElement *o : out->part(QStringLiteral("[Content_Types].xml")).all(QStringLiteral("Override")))
        overrides << o->attr(QStringLiteral("PartName"));
    for (const QString &name : out->parts.keys())
        if (name.endsWith(QLatin1String(".xml")) && name != QLatin1String("[Content_Types].xml"))
            QVERIFY2(overrides.contains(QLatin1Char('/') + name), qPrintable(name));
}

// The four docx_ settings must reach two places: the Normal style and the runs of the prose, which
// carry font and size of their own. Headings that the exporter writes itself follow their styles
// instead.
void TestDocxExporter::presetFormatting() {
    RichFixtureBook book;
    book.settings->setManuscript(QStringLiteral("docx_font_family"), "Times New Roman");
    book.settings->setManuscript(QStringLiteral("docx_font_size_pt"), 12);
    book.settings->setManuscript(QStringLiteral("docx_line_spacing"), 2.0);
    book.settings->setManuscript(QStringLiteral("docx_margin_inches"), 1.5);
    const auto out = exportBook(book);
    // Counts the runs that were really compared. The loop skips a lot, and without the count it
    // would also pass if nothing had been converted.
    int converted = 0;
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        const QString style = styleOf(p);
        for (const XmlElement *run : p->all(QStringLiteral("w:r"))) {
            // Only runs with text count, in paragraphs directly in the body. Field codes and other
            // runs without w:t have no visible font to check.
            if (!run->child(QStringLiteral("w:t")) || p->parent->name != QLatin1String("w:body"))
                continue;
            const XmlElement *fonts = run->first(QStringLiteral("w:rFonts"));
            // The exporter's own headings, the title and the index keep their styles' fonts.
            if (!fonts) {
                // Text without its own font is accepted only in these styles or in paragraphs with
                // no style. Anything else means that prose missed the preset.
                QVERIFY2(style == QLatin1String("Heading1") || style == QLatin1String("Heading2") ||
                             style == QLatin1String("Title") || style.isEmpty(),
                         qPrintable(run->allText()));
                continue;
            }
            ++converted;
            // Word picks the font by script from these four slots. If one were left out, part of
            // the text could fall back to another font.
            for (const char *slot : {"w:ascii", "w:hAnsi", "w:cs", "w:eastAsia"})
                QCOMPARE(fonts->attr(QString::fromLatin1(slot)), QStringLiteral("Times New Roman"));
            QCOMPARE(run->first(QStringLiteral("w:sz"))->attr(QStringLiteral("w:val")), QStringLiteral("24"));
        }
    }
    QVERIFY(converted > 15);
    // The promoted prose heading is converted too.
    bool promoted = false;
    // This heading stands in the chapter's prose. It gets the Heading1 style but, unlike the
    // exporter's own headings, also the preset font, since it came from the text.
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p")))
        if (p->allText() == QLatin1String("The First Night")) {
            promoted = true;
            QCOMPARE(styleOf(p), QStringLiteral("Heading1"));
            QCOMPARE(p->first(QStringLiteral("w:rFonts"))->attr(QStringLiteral("w:ascii")), QStringLiteral("Times New Roman"));
        }
    QVERIFY(promoted);
    // Margins are in twips, 1440 to the inch: 1.5 inches are 2160.
    for (const XmlElement *s : sections(*out))
        for (const char *side : {"w:top", "w:bottom", "w:left", "w:right"})
            QCOMPARE(s->first(QStringLiteral("w:pgMar"))->attr(QString::fromLatin1(side)), QStringLiteral("2160"));
    const XmlElement &styles = out->part(QStringLiteral("word/styles.xml"));
    for (const XmlElement *style : styles.all(QStringLiteral("w:style"))) {
        if (style->attr(QStringLiteral("w:styleId")) != QLatin1String("Normal"))
            continue;
        QCOMPARE(style->first(QStringLiteral("w:rFonts"))->attr(QStringLiteral("w:ascii")), QStringLiteral("Times New Roman"));
        QCOMPARE(style->first(QStringLiteral("w:sz"))->attr(QStringLiteral("w:val")), QStringLiteral("24"));
        // Double spacing in 240ths of a line: 2.0 × 240 = 480.
        QCOMPARE(style->first(QStringLiteral("w:spacing"))->attr(QStringLiteral("w:line")), QStringLiteral("480"));
    }
}

void TestDocxExporter::pictureSizes() {
    RichFixtureBook book;
    // This extra chapter holds a third picture, which ends up last in the list of sizes.
    const QString chapter = book.chapter(QStringLiteral("Unsized"), 9);
    const QString unsized = book.inlineImage(test::pngBytes(10, 10, Qt::green), QStringLiteral("Unsized"),
                                             QStringLiteral("chapter"), chapter);
    // The PNG really measures 10 by 10, but the exporter is meant to work from the stored size.
    // Setting that to zero stands for an image of unknown size.
    book.db.execute(QStringLiteral("UPDATE images SET width_px = 0, height_px = 0 WHERE id = ?"),
                    {book.images->getPlacement(unsized)->imageId});
    book.setContent(QStringLiteral("chapters"), chapter, qtRichText(QStringLiteral("<p>%1</p>").arg(tokenFor(unsized))));
    const auto out = exportBook(book);
    // Sizes are in EMU, 9525 for each pixel at 96 dpi. 400 × 300 pixels give 3810000 × 2857500,
    // and the 640 × 480 picture at width 200 keeps its ratio with height 150, so 1905000 ×
    // 1428750.
    QStringList extents;
    for (const XmlElement *extent : out->document().all(QStringLiteral("wp:extent")))
        extents << extent->attr(QStringLiteral("cx")) + QLatin1Char('x') + extent->attr(QStringLiteral("cy"));
    // 800×600 capped to 400×300; 640×480 at width 200; no size at all: 400×300.
    QCOMPARE(extents, (QStringList{"3810000x2857500", "1905000x1428750", "3810000x2857500"}));
    const QList<const XmlElement *> docPrs = out->document().all(QStringLiteral("wp:docPr"));
    QCOMPARE(docPrs[0]->attr(QStringLiteral("descr")), QStringLiteral("Harbour map"));
    QCOMPARE(docPrs[1]->attr(QStringLiteral("descr")), QStringLiteral("Lamp"));
    // The second picture in the text is the lamp. Although it is shown at 200 pixels wide, the
    // file keeps the full 640 × 480 JPEG.
    const QString blip = out->document().all(QStringLiteral("a:blip"))[1]->attr(QStringLiteral("r:embed"));
    QCOMPARE(out->parts.value(QStringLiteral("word/") + out->target(QStringLiteral("word/document.xml"), blip)),
             test::jpegBytes(640, 480, QColor(160, 40, 40)));
}

// Alignment and indents come from HTML attributes and inline styles. Each pixel becomes 20 twips,
// as if it were a point, so 24px gives 480. A negative first-line indent turns into a positive
// w:hanging.
void TestDocxExporter::paragraphLayout() {
    FixtureBook book;
    // The input is untidy on purpose: " Right " has spaces and a capital, one margin is negative,
    // and the last is a 1 followed by 300 zeros, a number no integer type can hold.
    const auto out = exportFragment(
        QStringLiteral("<p align=\" Right \">right</p><p style=\"text-align: justify;\">justified</p>"
                       "<p style=\" margin-left:24px; text-indent:-24px;\">hanging</p>"
                       "<p style=\" margin-right:-5px; text-indent:0px;\">none</p>"
                       "<p style=\" margin-left:1%1px;\">wide</p>")
            .arg(QString(300, QLatin1Char('0'))),
        book);
    // Looked up by text, as each paragraph here has a word of its own.
    QMap<QString, const XmlElement *> byText;
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p")))
        byText.insert(p->allText(), p);
    QCOMPARE(byText[QStringLiteral("right")]->first(QStringLiteral("w:jc"))->attr(QStringLiteral("w:val")), QStringLiteral("right"));
    QCOMPARE(byText[QStringLiteral("justified")]->first(QStringLiteral("w:jc"))->attr(QStringLiteral("w:val")), QStringLiteral("both"));
    const XmlElement *ind = byText[QStringLiteral("hanging")]->first(QStringLiteral("w:ind"));
    QCOMPARE(ind->attr(QStringLiteral("w:left")), QStringLiteral("480"));
    QCOMPARE(ind->attr(QStringLiteral("w:hanging")), QStringLiteral("480"));
    // A negative right margin is dropped altogether, while an indent of 0 is still written out as
    // w:firstLine="0".
    const XmlElement *none = byText[QStringLiteral("none")]->first(QStringLiteral("w:ind"));
    QVERIFY(!none->attributes.contains(QStringLiteral("w:right")));
    QCOMPARE(none->attr(QStringLiteral("w:firstLine")), QStringLiteral("0"));
    // An indent past any page is held at 22 inches.
    QCOMPARE(byText[QStringLiteral("wide")]->first(QStringLiteral("w:ind"))->attr(QStringLiteral("w:left")),
             QStringLiteral("31680"));
}

// Each row is one piece of HTML around the letter x and the run properties it should give, written
// as names with values. An empty expectation means that the run has no formatting at all.
void TestDocxExporter::characterFormats_data() {
    QTest::addColumn<QString>("span");
    QTest::addColumn<QString>("expected"); // the run's properties, in order
    QTest::newRow("weight 600 is bold") << "<span style=\"font-weight:600\">x</span>" << "b";
    QTest::newRow("weight 400 is not") << "<span style=\"font-weight:400\">x</span>" << "";
    // A background colour must not be taken for the text colour, though "background-color"
    // contains "color". The next two rows check the same with both present, in either order.
    QTest::newRow("yellow background, no colour") << "<span style=\"background-color:#ffff00\">x</span>" << "";
    QTest::newRow("red before yellow") << "<span style=\"color:#ff0000; background-color:#ffff00\">x</span>" << "color=FF0000";
    QTest::newRow("yellow before red") << "<span style=\"background-color:#ffff00; color:#ff0000\">x</span>" << "color=FF0000";
    QTest::newRow("italic, underline, strike") << "<span style=\"font-style:italic; text-decoration: underline line-through\">x</span>"
                                               << "i strike u";
    // The result follows Word's fixed order of run properties and not the nesting of the tags:
    // strike stands before u here although <u> is the outer tag.
    QTest::newRow("tags") << "<b><i><u><s><sup>x</sup></s></u></i></b>" << "b i strike u vertAlign=superscript";
    // Of a list of families only the first is used, without its quotes. 14pt is 28 half-points.
    QTest::newRow("font and size") << "<span style=\"font-family:'Georgia','Serif'; font-size:14pt\">x</span>"
                                   << "rFonts=Georgia sz=28";
    QTest::newRow("pixels are no size") << "<span style=\"font-size:14px\">x</span>" << "";
    // In a font tag the size counts as points, so 9 becomes 18 half-points. Spaces and quotes
    // around the face are removed, and a colour without # is accepted and written in capitals.
    QTest::newRow("legacy font") << "<font face=\" 'Courier' \" color=\"00ff00\" size=\"9\">x</font>"
                                 << "rFonts=Courier color=00FF00 sz=18";
    QTest::newRow("a link is text") << "<a href=\"http://example.org\">x</a>" << "";
    // Sizes past Word's range are held at its ends, however many digits they have.
    QTest::newRow("size past the largest") << "<span style=\"font-size:" + QString(120, QLatin1Char('1')) + "pt\">x</span>"
                                           << "sz=3276";
    // In half-points again: 2 is 1 pt, the smallest size, and the 3276 of the row above is 1638
    // pt, the largest.
    QTest::newRow("size below the smallest") << "<span style=\"font-size:0.1pt\">x</span>" << "sz=2";
}

void TestDocxExporter::characterFormats() {
    QFETCH(QString, span);
    QFETCH(QString, expected);
    FixtureBook book;
    const auto out = exportFragment(QStringLiteral("<p>") + span + QStringLiteral("</p>"), book);
    // The book's title and the heading have runs too, so the right one is found by its text.
    const XmlElement *run = nullptr;
    for (const XmlElement *r : out->document().all(QStringLiteral("w:r")))
        if (r->allText() == QLatin1String("x"))
            run = r;
    QVERIFY(run);
    QStringList properties;
    // A run without w:rPr leaves the list empty, which is what the rows with an empty expectation
    // ask for.
    if (const XmlElement *rPr = run->child(QStringLiteral("w:rPr"))) {
        for (const auto &child : rPr->children) {
            QString name = child->name.mid(2);
            // szCs repeats the size for complex scripts and would list it twice.
            if (name == QLatin1String("szCs"))
                continue;
            if (name == QLatin1String("rFonts"))
                name += QLatin1Char('=') + child->attr(QStringLiteral("w:ascii"));
            else if (child->attributes.contains(QStringLiteral("w:val")) && name != QLatin1String("u"))
                name += QLatin1Char('=') + child->attr(QStringLiteral("w:val"));
            // mid(2) has removed the "w:" prefix. Properties without a w:val, such as b, appear by
            // name alone, and for u the value is left out, so underline rows read just "u".
            properties << name;
        }
    }
    QCOMPARE(properties.join(QLatin1Char(' ')), expected);
}

// A paragraph with the background colour #fff3cd is an author's note. By default it is left out
// with all it holds, here a line break and a picture; with the setting on, it is exported like
// other text.
void TestDocxExporter::authorNotes() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("Only"), 1);
    const QString picture = book.inlineImage(test::pngBytes(20, 20, Qt::red), QStringLiteral("Pic"),
                                             QStringLiteral("chapter"), chapter);
    // The property name and colour are written in odd case and with extra spaces, so the note is
    // recognised only if the style is parsed without regard to case and spacing.
    book.setContent(QStringLiteral("chapters"), chapter,
                    QStringLiteral("<p>before</p><p style=\"margin-left:24px; Background-Color : #FFF3CD;\">note<br />line %1</p>"
                                   "<p>after</p>").arg(tokenFor(picture)));
    const auto out = exportBook(book);
    QStringList texts = paragraphTexts(*out);
    texts.removeAll(QString());
    QCOMPARE(texts, (QStringList{"The Harbour Light", "Only", "before", "after"}));
    QVERIFY(out->document().all(QStringLiteral("w:drawing")).isEmpty());
    // No break and no drawing may remain: dropping just the note's text would leave both behind.
    QVERIFY(out->document().all(QStringLiteral("w:br")).isEmpty());

    book.settings->setManuscript(QStringLiteral("include_author_notes_in_derived"), true);
    const auto kept = exportBook(book);
    // The break leaves no character between "note" and "line", and the picture leaves only the
    // space that stood before it.
    QVERIFY(paragraphTexts(*kept).contains(QStringLiteral("noteline ")));
    QCOMPARE(kept->document().all(QStringLiteral("w:drawing")).size(), 1);
}

void TestDocxExporter::breaksRulesAndSkippedText() {
    FixtureBook book;
    // Text in the head, in style and in script is not part of the prose and must not be printed.
    // The body mixes a br inside a paragraph, one between paragraphs, a rule and three lists.
    const auto out = exportFragment(
        QStringLiteral("<html><head><title>head text</title><style>p { color: red }</style></head><body>"
                       "<p>one<br/>two</p><br /><hr /><p>three</p><script>hidden()</script>"
                       "<ul><li>bullet</li></ul><ol><li>first</li></ol><ol><li>again</li></ol></body></html>"),
        book);
    const QList<const XmlElement *> paragraphs = out->document().all(QStringLiteral("w:p"));
    QStringList texts;
    for (const XmlElement *p : paragraphs)
        texts << p->allText();
    const qsizetype one = texts.indexOf(QStringLiteral("onetwo"));
    QVERIFY(one >= 0);
    QCOMPARE(paragraphs[one]->all(QStringLiteral("w:br")).size(), 1);
    // The br between paragraphs starts an empty one; the rule is a bordered paragraph.
    QCOMPARE(texts.mid(one, 4), (QStringList{"onetwo", "", "", "three"}));
    // From "onetwo" on, the next paragraph is the empty one from the br and the one after it is
    // the rule, hence one + 2. Border sizes are in eighths of a point, so 6 is 0.75 pt.
    const XmlElement *bottom = paragraphs[one + 2]->first(QStringLiteral("w:bottom"));
    QVERIFY(bottom);
    QCOMPARE(bottom->attr(QStringLiteral("w:val")), QStringLiteral("single"));
    QCOMPARE(bottom->attr(QStringLiteral("w:sz")), QStringLiteral("6"));
    const QString all = texts.join(QLatin1Char('|'));
    QVERIFY(!all.contains(QStringLiteral("head text")));
    // "color" occurs in the style element alone, so finding it would mean that CSS ended up in the
    // text.
    QVERIFY(!all.contains(QStringLiteral("color")));
    QVERIFY(!all.contains(QStringLiteral("hidden")));
    QCOMPARE(styleOf(paragraphs[texts.indexOf(QStringLiteral("bullet"))]), QStringLiteral("ListBullet"));
    // Each numbered list counts from 1 again.
    const XmlElement *first = paragraphs[texts.indexOf(QStringLiteral("first"))];
    const XmlElement *again = paragraphs[texts.indexOf(QStringLiteral("again"))];
    QCOMPARE(styleOf(first), QStringLiteral("ListNumber"));
    // Two paragraphs with the same numId would count on as 1 and 2. Different ids, each with a
    // start override in numbering.xml, let both lists begin at 1.
    QVERIFY(first->first(QStringLiteral("w:numId"))->attr(QStringLiteral("w:val")) !=
            again->first(QStringLiteral("w:numId"))->attr(QStringLiteral("w:val")));
    QCOMPARE(out->part(QStringLiteral("word/numbering.xml")).all(QStringLiteral("w:startOverride")).size(), 2);
}

// A hit at offset 0 is the edge case for placing index entries: there is no text before it to
// split off, and the entry must still come before the word and after the paragraph's properties.
void TestDocxExporter::indexHitAtTheStart() {
    FixtureBook book;
    const QString chapter = book.chapter(QStringLiteral("Only"), 1, QStringLiteral("normal"), {},
                                         QStringLiteral("<p>Lantern light</p><p>Second lantern</p>"));
    Q_UNUSED(chapter);
    book.chapter(QStringLiteral("Index"), 2, QStringLiteral("back"), QStringLiteral("index"),
                 QStringLiteral("<p>lantern light</p><p>second</p>"));
    // Has to follow both chapters, since the hits are found by looking for the index chapter's
    // terms in the others.
    book.refreshIndex();
    const auto out = exportBook(book);
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        const QString text = p->allText();
        if (text != QLatin1String("Lantern light") && text != QLatin1String("Second lantern"))
            continue;
        // The entry stands before the first character, the text after it.
        QStringList order;
        // Sorts the paragraph's children into fields and text and keeps the name of anything else,
        // such as w:bookmarkStart, so their order can be compared.
        for (const auto &child : p->children) {
            if (child->name == QLatin1String("w:pPr"))
                continue;
            if (child->first(QStringLiteral("w:fldChar")) || child->first(QStringLiteral("w:instrText")))
                order << QStringLiteral("field");
            else if (child->first(QStringLiteral("w:t")))
                order << QStringLiteral("text");
            else
                order << child->name;
        }
        QVERIFY2(order.indexOf(QStringLiteral("field")) == 0, qPrintable(order.join(QLatin1Char(' '))));
        // If no text were found, its position would be -1 and the check would fail too.
        QVERIFY(order.indexOf(QStringLiteral("text")) > order.indexOf(QStringLiteral("w:bookmarkStart")));
    }
    // One entry for each term. The "lantern" in the second paragraph is no hit, as the term is
    // "lantern light".
    QCOMPARE(instructions(out->document()).count(QStringLiteral(" XE ")), 2);
}

// XML 1.0 forbids control characters other than tab, line feed and carriage return, and a single
// one makes the part unreadable. They are removed from titles and text, whether typed directly or
// as character references, and one warning covers them all.
void TestDocxExporter::controlCharactersAreDropped() {
    FixtureBook book;
    book.chapter(QString::fromUtf16(u"Bell\u0007 chapter"), 1, QStringLiteral("normal"), {},
                 QString::fromUtf16(u"<p>nul\u0001 and\u001F form\u000C feed &#1; &#x0B;end</p>"));
    const auto out = exportBook(book);
    QCOMPARE(out->warnings, QStringList{ExportRun::XML_CHARACTERS_WARNING});
    QVERIFY(out->trees.value(QStringLiteral("word/document.xml")));
    const QStringList texts = paragraphTexts(*out);
    QVERIFY(texts.contains(QStringLiteral("Bell chapter")));
    // Only the characters themselves go. The spaces around the two references stay, which leaves
    // two of them before "end".
    QVERIFY2(texts.contains(QStringLiteral("nul and form feed  end")), qPrintable(texts.join(QLatin1Char('|'))));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("document.xml"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(out->parts.value(QStringLiteral("word/document.xml")));
    // The file object is still in scope when xmllint starts, so it is closed here to be sure that
    // everything is on disk.
    f.close();
    const test::ToolRun lint = test::runTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
    QVERIFY2(lint.ok(), qPrintable(lint.describe(QStringLiteral("xmllint"))));
}

// Hits are stored as positions in the chapter's stored text, but what is written differs from it.
// <<author>> shrinks from 10 to 8 characters and the citation from 20 to 19, so "lighthouse"
// stands 3 characters earlier than stored. An exporter that used the stored positions as they are
// would put the entry inside the word.
void TestDocxExporter::indexEntriesFollowTheWrittenText() {
    FixtureBook book;
    book.settings->setManuscript(QStringLiteral("author"), "Jane Doe");
    // Each mention on a page of its own, so the index keeps all three.
    const QString filler = QStringLiteral(" filler").repeated(60);
    const QString chapter = book.chapter(
        QStringLiteral("Only"), 1, QStringLiteral("normal"), {},
        QStringLiteral("<p>&lt;&lt;author&gt;&gt; wrote [[cite:brown|p. 12]] about the lighthouse.%1</p>"
                       "<p style=\"background-color:#fff3cd\">A lighthouse note.%1</p><p>The lighthouse again.</p>")
            .arg(filler));
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "issued": {"date-parts": [[2001]]}})"));
    book.chapter(QStringLiteral("Index"), 2, QStringLiteral("back"), QStringLiteral("index"), QStringLiteral("<p>lighthouse</p>"));
    // Both page settings have to be in place before refreshIndex(), which works out the hits.
    book.settings->setManuscript(QStringLiteral("index_custom_words_per_page"), 50);
    book.settings->setManuscript(QStringLiteral("index_page_size"), "Custom");
    book.refreshIndex();
    const int stored = book.db.execute(QStringLiteral("SELECT COUNT(*) FROM index_hits WHERE node_id = ?"), {chapter})
                           .scalar()
                           .toInt();
    // Makes sure that the note's hit is really stored. Otherwise the count of two entries at the
    // end would prove nothing about leaving it out.
    QCOMPARE(stored, 3);
    const auto out = exportBook(book);
    // Each entry sits right before the word, whatever the token, the
    // citation and the left-out note did to the positions.
    int entries = 0;
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        const auto &children = p->children;
        // Looks for each child with an XE instruction and then for the next sibling with text.
        // That text must begin with the word, so the run was split exactly there.
        for (qsizetype i = 0; i < children.size(); ++i) {
            if (!children[i]->first(QStringLiteral("w:instrText")) ||
                !children[i]->first(QStringLiteral("w:instrText"))->text.contains(QStringLiteral("XE")))
                continue;
            ++entries;
            qsizetype j = i + 1;
            while (j < children.size() && !children[j]->first(QStringLiteral("w:t")))
                ++j;
            QVERIFY(j < children.size());
            QVERIFY2(children[j]->allText().startsWith(QLatin1String("lighthouse")), qPrintable(children[j]->allText()));
        }
    }
    // The note's hit is not written: it is not in the document.
    QCOMPARE(entries, 2);
    QVERIFY(paragraphTexts(*out).filter(QStringLiteral("Jane Doe wrote (Brown 2001, p. 12) about the lighthouse. filler")).size() == 1);
}

// Citations after the bibliography are resolved like earlier ones. An unknown key stays in the
// text as typed and gives a warning, and the warning must not get lost because the list was
// already written.
void TestDocxExporter::citationWarningsAfterTheBibliography() {
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "issued": {"date-parts": [[2001]]}})"));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, QStringLiteral("<p>[[cite:brown]]</p>"));
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("back"), QStringLiteral("bibliography"));
    book.chapter(QStringLiteral("Afterword"), 2, QStringLiteral("back"), QStringLiteral("epilogue"),
                 QStringLiteral("<p>[[cite:ghost]] and [[cite:brown]]</p>"));
    const auto out = exportBook(book);
    QCOMPARE(out->warnings, QStringList{QStringLiteral("Unknown citation key: ghost")});
    const QStringList texts = paragraphTexts(*out);
    QVERIFY(texts.contains(QStringLiteral("[[cite:ghost]] and (Brown 2001)")));
    // The list stands at the bibliography chapter, once.
    QCOMPARE(texts.count(QStringLiteral("References")), 1);
    QVERIFY(texts.indexOf(QStringLiteral("References")) < texts.indexOf(QStringLiteral("Afterword")));
}

// The rows name each shipped citation style and say whether it numbers its references.
void TestDocxExporter::referenceListInEveryStyle_data() { test::addShippedStyleRows(); }

void TestDocxExporter::referenceListInEveryStyle() {
    QFETCH(QString, style);
    QFETCH(bool, numeric);
    // Declared before the export and kept to the end of the test, so that it covers the whole run.
    const test::CslProcessorScope processor;
    FixtureBook book;
    test::citeTwoWorks(book, style);
    const auto out = exportBook(book);
    QVERIFY2(out->warnings.isEmpty(), qPrintable(out->warnings.join(QLatin1Char('\n'))));
    // Without --wrap=none pandoc would break long entries over several lines, which would make the
    // list harder to check.
    const test::ToolRun read = test::runTool(
        QStringLiteral("pandoc"), {QStringLiteral("-f"), QStringLiteral("docx"), QStringLiteral("-t"), QStringLiteral("plain"),
                                   QStringLiteral("--wrap=none"), out->path});
    QVERIFY2(read.ok(), qPrintable(read.describe(QStringLiteral("pandoc"))));
    const QString text = QString::fromUtf8(read.output);
    // The citing sentence ends in " say.", so only what follows it is examined. The citations
    // themselves cannot be mistaken for the list.
    const QString problem = test::referenceListProblem(text.mid(text.indexOf(QLatin1String(" say."))), numeric);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // A numbered entry hangs from its number, with a tab between the two.
    int entries = 0;
    // The entries are found by the titles of the two works. The citing paragraph may mention them
    // as well and is passed over.
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        const QString paragraph = p->allText();
        if (!paragraph.contains(QLatin1String("Lights of the Coast")) && !paragraph.contains(QLatin1String("Tides and")))
            continue;
        if (paragraph.contains(QLatin1String(" say.")))
            continue;
        ++entries;
        // Styles without numbers need neither tab nor hanging indent, so their entries are only
        // counted.
        if (!numeric)
            continue;
        QVERIFY2(p->first(QStringLiteral("w:tab")), qPrintable(paragraph));
        const XmlElement *ind = p->first(QStringLiteral("w:ind"));
        QVERIFY2(ind && !ind->attr(QStringLiteral("w:hanging")).isEmpty(), qPrintable(paragraph));
    }
    // Without the count, a list that was missing altogether would pass, since the loop would find
    // nothing to check.
    QVERIFY(entries >= 2);
}

// A bibliography chapter placed before the first citation would have nothing to list. It is left
// out with its title and prose, and the list goes to the end of the book under the heading
// "References".
void TestDocxExporter::referencesAfterTheLastChapter() {
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "issued": {"date-parts": [[2001]]}})"));
    // A bibliography before the citing chapters lists nothing there.
    book.chapter(QStringLiteral("Bibliography"), 1, QStringLiteral("front"), QStringLiteral("bibliography"),
                 QStringLiteral("<p>stored prose</p>"));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, QStringLiteral("<p>[[cite:brown]]</p>"));
    const auto out = exportBook(book);
    QVERIFY(out->warnings.isEmpty());
    const QStringList texts = paragraphTexts(*out);
    QVERIFY(!texts.contains(QStringLiteral("stored prose")));
    QVERIFY(!texts.contains(QStringLiteral("Bibliography")));
    QCOMPARE(texts.count(QStringLiteral("References")), 1);
    QVERIFY(texts.indexOf(QStringLiteral("References")) > texts.indexOf(QStringLiteral("(Brown 2001)")));

    // Without the bibliography switch the token stays and nothing is listed.
    book.settings->setManuscript(QStringLiteral("include_bibliography_in_export"), false);
    const auto off = exportBook(book);
    QVERIFY(paragraphTexts(*off).contains(QStringLiteral("[[cite:brown]]")));
    QVERIFY(!paragraphTexts(*off).contains(QStringLiteral("References")));
}

// Each chapter has its own header part, and each header needs its own relationship to the picture.
// Six chapters share one image here, so six relationships must lead to a single media part, or the
// file would grow with each chapter.
void TestDocxExporter::watermarkPictureWrittenOnce() {
    FixtureBook book;
    const QByteArray paper = test::pngBytes(600, 800, QColor(220, 200, 160));
    const ImageRecord image = book.images->insertImage(book.id, paper, QStringLiteral("paper.png"), QStringLiteral("Paper"));
    for (int i = 1; i <= 6; ++i) {
        const QString chapter = book.chapter(QStringLiteral("Chapter %1").arg(i), i, QStringLiteral("normal"), {},
                                             QStringLiteral("<p>Text %1</p>").arg(i));
        // One image record with six placements: the picture is inserted once before the loop, and
        // each chapter only refers to it.
        PlacementFields fields;
        fields.nodeType = QStringLiteral("chapter");
        fields.nodeId = chapter;
        fields.bgOpacity = 0.5;
        book.images->createPlacement(book.id, image.id, PLACEMENT_BACKGROUND, fields);
    }
    const auto out = exportBook(book);
    QStringList media;
    for (const QString &name : out->parts.keys())
        if (name.startsWith(QLatin1String("word/media/")))
            media << name;
    QCOMPARE(media.size(), 1);
    int related = 0;
    for (auto it = out->trees.cbegin(); it != out->trees.cend(); ++it) {
        if (!it.key().startsWith(QLatin1String("word/header")))
            continue;
        if (const XmlElement *data = it.value()->first(QStringLiteral("v:imagedata"))) {
            ++related;
            // The relationship is looked up in the header's own part, since an id has meaning only
            // there.
            QCOMPARE(QStringLiteral("word/") + out->target(it.key(), data->attr(QStringLiteral("r:id"))), media.first());
        }
    }
    QCOMPARE(related, 6);
}

// The rows are inserted by hand because the test needs ids of its own choosing. Such ids do not
// get into bookmark names, not even "chapter one", which could be turned into a valid name. A
// running number takes their place, so the names stay unique.
void TestDocxExporter::idsThatAreNoUuids() {
    FixtureBook book;
    book.db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, content) "
                                   "VALUES ('../../evil id', ?, 'Odd', 1, 'normal', '<p>odd</p>')"),
                    {book.id});
    book.db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, content) "
                                   "VALUES ('chapter one', ?, 'Plain', 2, 'normal', '<p>plain</p>')"),
                    {book.id});
    const auto out = exportBook(book);
    QStringList names;
    for (const XmlElement *start : out->document().all(QStringLiteral("w:bookmarkStart")))
        names << start->attr(QStringLiteral("w:name"));
    QCOMPARE(names, (QStringList{"chapter_item1", "chapter_item2"}));
}

// A front cover takes the place of the generated title page, so no paragraph may have the Title
// style. The titles of both covers are not printed, but the back cover's text is.
void TestDocxExporter::frontCoverOpensTheBook() {
    FixtureBook book;
    const QString cover = book.chapter(QStringLiteral("Cover"), 1, QStringLiteral("front"), QStringLiteral("front_cover"));
    // The opacity of 0.2 is there to be ignored: a cover picture is shown at full strength, unlike
    // a background behind a chapter's text.
    book.background(test::pngBytes(60, 80, Qt::darkBlue), QStringLiteral("Cover art"), QStringLiteral("chapter"), cover, 0.2);
    book.chapter(QStringLiteral("Prologue"), 2, QStringLiteral("front"), QStringLiteral("prologue"), QStringLiteral("<p>p</p>"));
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, QStringLiteral("<p>one</p>"));
    book.chapter(QStringLiteral("Back"), 1, QStringLiteral("back"), QStringLiteral("back_cover"), QStringLiteral("<p>blurb</p>"));
    const auto out = exportBook(book);
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p")))
        QVERIFY(styleOf(p) != QLatin1String("Title"));
    QStringList types;
    for (const XmlElement *s : sections(*out))
        types << s->first(QStringLiteral("w:type"))->attr(QStringLiteral("w:val"));
    // cover (the first section), blank page, prologue, one, back cover
    QCOMPARE(types, (QStringList{"nextPage", "nextPage", "nextPage", "evenPage", "evenPage"}));
    const QStringList texts = paragraphTexts(*out);
    QVERIFY(!texts.contains(QStringLiteral("Cover")));
    QVERIFY(!texts.contains(QStringLiteral("Back")));
    QVERIFY(texts.contains(QStringLiteral("blurb")));
    // The cover's picture is opaque: no gain.
    const XmlElement *data = nullptr;
    for (auto it = out->trees.cbegin(); it != out->trees.cend(); ++it)
        if (it.key().startsWith(QLatin1String("word/header")) && it.value()->first(QStringLiteral("v:imagedata")))
            data = it.value()->first(QStringLiteral("v:imagedata"));
    QVERIFY(data);
    QVERIFY(!data->attributes.contains(QStringLiteral("gain")));
}

void TestDocxExporter::emptyManuscript() {
    FixtureBook book;
    book.db.execute(QStringLiteral("UPDATE manuscript SET title = '' WHERE id = ?"), {book.id});
    const auto out = exportBook(book);
    QVERIFY(out->warnings.isEmpty());
    QCOMPARE(paragraphTexts(*out), QStringList{QStringLiteral("Untitled Manuscript")});
    QCOMPARE(sections(*out).size(), 1);
}

// chapterIds limits the export to the named chapters. A cover note opens the book in place of the
// title page, so "The Harbour Light" is missing from the expected text.
void TestDocxExporter::chapterSelectionAndCoverNote() {
    FixtureBook book;
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, QStringLiteral("<p>one</p>"));
    const QString two = book.chapter(QStringLiteral("Two"), 2, QStringLiteral("normal"), {}, QStringLiteral("<p>two</p>"));
    DocxExportOptions options;
    options.chapterIds = QSet<QString>{two};
    // The spaces and blank lines around the note are trimmed, and each remaining line becomes a
    // paragraph.
    options.coverNote = QStringLiteral("\n  Dear reader,\nplease be kind.  \n");
    const auto out = exportBook(book, options);
    QStringList texts = paragraphTexts(*out);
    texts.removeAll(QString());
    QCOMPARE(texts, (QStringList{"Dear reader,", "please be kind.", "Two", "two"}));
    // The note ends with a page break, so the first chapter does not start on its page.
    QCOMPARE(out->document().all(QStringLiteral("w:br")).first()->attr(QStringLiteral("w:type")), QStringLiteral("page"));
}

void TestDocxExporter::bookmarkNames_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");
    // "index_hit_" has 10 characters, so 30 of the id's 36 fit into the 40 allowed. The shorter
    // "chapter_" in the next row leaves room for 32.
    QTest::newRow("uuid hit") << "index_hit_0b3c9e1a-2f4d-4c6b-9a8e-1d2c3b4a5f60" << "index_hit_0b3c9e1a_2f4d_4c6b_9a8e_1d2c3b";
    QTest::newRow("chapter uuid keeps 32") << "chapter_0b3c9e1a-2f4d-4c6b-9a8e-1d2c3b4a5f60" << "chapter_0b3c9e1a_2f4d_4c6b_9a8e_1d2c3b4a";
    // Letters become lower case, each run of other characters becomes one underscore, and
    // underscores at the ends are cut off.
    QTest::newRow("runs and ends") << "__Hello,  World!!__" << "hello_world";
    // A name must begin with a letter, so one that starts with a digit gets "b_" in front.
    QTest::newRow("digit first") << "9 lives" << "b_9_lives";
    // Nothing usable remains of "***", so the name is made from the number passed in, which is 7
    // in this test.
    QTest::newRow("empty") << "***" << "bookmark_7";
    // Accented letters count as separators: "été x" keeps only t and x.
    QTest::newRow("letters only ASCII") << QString::fromUtf16(u"\u00e9t\u00e9 x") << "t_x";
}

void TestDocxExporter::bookmarkNames() {
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    const QString once = DocxExporter::normalizeBookmarkName(raw, 7);
    QCOMPARE(once, expected);
    // A finished name passes through unchanged. The different number, 8, shows that the fallback
    // plays no part in it.
    QCOMPARE(DocxExporter::normalizeBookmarkName(once, 8), once);
}

// Only 1, as a number or as text, gives a single column. Other values, including 3 and null, give
// two.
void TestDocxExporter::indexColumns_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("columns");
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("one as text") << "\"1\"" << 1;
    QTest::newRow("three") << "3" << 2;
    QTest::newRow("not a number") << "\"x\"" << 2;
    QTest::newRow("null") << "null" << 2;
}

void TestDocxExporter::indexColumns() {
    QFETCH(QString, json);
    QFETCH(int, columns);
    QCOMPARE(DocxExporter::indexColumnCount(jsonLoads(json)), columns);
    // The export runs for the first row alone; the other rows only test the conversion.
    if (columns != 1 || json != QLatin1String("1"))
        return;
    // With one column the index body is still a continuous section of its own.
    FixtureBook book;
    book.chapter(QStringLiteral("Index"), 1, QStringLiteral("back"), QStringLiteral("index"));
    book.settings->setManuscript(QStringLiteral("index_column_count"), 1);
    // Chapter titles are switched off so that the last checks can show that the index keeps its
    // heading even then.
    book.settings->setManuscript(QStringLiteral("show_chapter_titles_in_derived"), false);
    const auto out = exportBook(book);
    const QList<const XmlElement *> secs = sections(*out);
    QCOMPARE(secs.last()->first(QStringLiteral("w:type"))->attr(QStringLiteral("w:val")), QStringLiteral("continuous"));
    QCOMPARE(secs.last()->first(QStringLiteral("w:cols"))->attr(QStringLiteral("w:num")), QStringLiteral("1"));
    QVERIFY(instructions(out->document()).contains(QStringLiteral(" INDEX \\c \"1\" ")));
    // Chapter titles off: the index keeps its heading; no terms, no generated index.
    QVERIFY(paragraphTexts(*out).contains(QStringLiteral("Index")));
    QVERIFY(!instructions(out->document()).contains(QStringLiteral("PAGEREF")));
}

// Checks the generated index in detail: sorting without regard to case, letter headings, capitals
// as in a title ("Tea for Two"), and the tab that carries the dots to the page number.
void TestDocxExporter::generatedIndexOrder() {
    FixtureBook book;
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                 QStringLiteral("<p>A zebra ate an apple.</p><p>Tea for two.</p>"));
    // The terms are given out of order. "absent" and the quoted one do not occur in the text, so
    // they must not show up in the index.
    book.chapter(QStringLiteral("Index"), 2, QStringLiteral("back"), QStringLiteral("index"),
                 QStringLiteral("<p>Zebra</p><p>apple</p><p>tea for two</p><p>absent</p><p>say \"hi\"</p>"));
    book.refreshIndex();
    const auto out = exportBook(book);
    QStringList texts = paragraphTexts(*out);
    // Only the index has a paragraph that is just "A". Everything from there to the end of the
    // document is compared, so nothing may follow the last entry.
    const qsizetype a = texts.indexOf(QStringLiteral("A"));
    QVERIFY(a > 0);
    QCOMPARE(texts.mid(a), (QStringList{"A", "Apple1", "T", "Tea for Two1", "Z", "Zebra1"}));
    const XmlElement *entry = out->document().all(QStringLiteral("w:p"))[a + 1];
    // Two kinds of element are called w:tab: the tab stop inside w:tabs and the tab character in a
    // run. The properties come first in a paragraph, so the first one found must be the stop.
    QCOMPARE(entry->first(QStringLiteral("w:tab"))->parent->name, QStringLiteral("w:tabs"));
    const XmlElement *tab = entry->first(QStringLiteral("w:tabs"))->child(QStringLiteral("w:tab"));
    QCOMPARE(tab->attr(QStringLiteral("w:val")), QStringLiteral("right"));
    QCOMPARE(tab->attr(QStringLiteral("w:leader")), QStringLiteral("dot"));
    // Letter page 8.5in less two 1in margins, two columns 0.5in apart: (9360 − 720) / 2 − 240 twips.
    QCOMPARE(tab->attr(QStringLiteral("w:pos")), QStringLiteral("4080"));
    // Equal left and hanging indents of 240 twips, a sixth of an inch, let the label start at the
    // margin and a second line sit further in.
    const XmlElement *ind = entry->first(QStringLiteral("w:ind"));
    QCOMPARE(ind->attr(QStringLiteral("w:left")), QStringLiteral("240"));
    QCOMPARE(ind->attr(QStringLiteral("w:hanging")), QStringLiteral("240"));
    QCOMPARE(out->document().all(QStringLiteral("w:p"))[a]->first(QStringLiteral("w:b")) != nullptr, true);
}

// The target folder does not exist. The export must throw instead of creating it, and the failure
// must not leave the exporter in a state that spoils later runs.
void TestDocxExporter::unwritableTargetFails() {
    FixtureBook book;
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, QStringLiteral("<p>one</p>"));
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("no such folder"));
    DocxExporter exporter(book.db, nullptr, book.settings.get(), book.id, book.images.get());
    QVERIFY_THROWS_EXCEPTION(LarkspanError, exporter.exportTo(folder + QStringLiteral("/book.docx")));
    QVERIFY(!QFileInfo::exists(folder));
    // The same exporter serves the next run afresh.
    const QString path = dir.filePath(QStringLiteral("book.docx"));
    // The second of these calls writes over the file made by the first, so an existing target is
    // no obstacle.
    QVERIFY(exporter.exportTo(path).isEmpty());
    QVERIFY(exporter.exportTo(path).isEmpty());
    QVERIFY(ZipReader(path).contains(QStringLiteral("word/document.xml")));
}

namespace {

// Names each node's block after the node, so the test sees where it lands.
class NamedBlocks : public RoundTripBlockSource {
public:
    // From node id to the name shown in the block. An id that is not in the table gives an empty
    // name, which would stand out in the expected text.
    QHash<QString, QString> names;
    QString nodeBlock(const QString &nodeType, const QString &nodeId) override {
        return QStringLiteral("[%1 %2]").arg(nodeType, names.value(nodeId));
    }
    QString entityBlock() override { return QStringLiteral("[entities]"); }
    QStringList warnings() override { return {QStringLiteral("Round trip: one annotation could not be kept.")}; }
};

} // namespace

// With round trip metadata each node is followed by a block of its own, and one block for the
// entities closes the document. Citations stay as tokens, even with a known key, and no reference
// list is added, so the text can be read back as it was.
void TestDocxExporter::roundTripBlocks() {
    FixtureBook book;
    book.source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown"}], "issued": {"date-parts": [[2001]]}})"));
    NamedBlocks blocks;
    // The ids are created by the book, so the table of names can be filled only after the nodes
    // exist.
    const QString plain = book.chapter(QStringLiteral("Plain"), 1, QStringLiteral("normal"), {},
                                       QStringLiteral("<p>[[cite:brown]]</p>"));
    const QString parent = book.chapter(QStringLiteral("Parent"), 2);
    const QString scene = book.scene(parent, QStringLiteral("Scene"), 1);
    const QString section = book.section(scene, QStringLiteral("Section"), 1, QStringLiteral("<p>deep</p>"));
    blocks.names = {{plain, QStringLiteral("plain")}, {parent, QStringLiteral("parent")},
                    {scene, QStringLiteral("scene")}, {section, QStringLiteral("section")}};
    DocxExportOptions options;
    options.roundTripMetadata = true;
    // The options hold a plain pointer, so blocks has to live until the export is done.
    options.roundTripBlocks = &blocks;
    const auto out = exportBook(book, options);
    QCOMPARE(out->warnings, QStringList{QStringLiteral("Round trip: one annotation could not be kept.")});
    QStringList texts = paragraphTexts(*out);
    texts.removeAll(QString());
    // A node's block comes after its own text and before its children: "[chapter parent]" stands
    // ahead of the scene, and "deep" comes before the section's block.
    QCOMPARE(texts, (QStringList{"The Harbour Light", "Plain", "[[cite:brown]]", "[chapter plain]", "Parent",
                                 "[chapter parent]", "Scene", "[scene scene]", "Section", "deep", "[section section]",
                                 "[entities]"}));
    for (const XmlElement *p : out->document().all(QStringLiteral("w:p"))) {
        // The citation token begins with two brackets and is ordinary text, so only single
        // brackets mark a block.
        if (!p->allText().startsWith(QLatin1Char('[')) || p->allText().startsWith(QLatin1String("[[")))
            continue;
        // Blocks are set small and grey to stay out of the reader's way: 14 half-points are 7 pt.
        QCOMPARE(p->first(QStringLiteral("w:color"))->attr(QStringLiteral("w:val")), QStringLiteral("999999"));
        QCOMPARE(p->first(QStringLiteral("w:sz"))->attr(QStringLiteral("w:val")), QStringLiteral("14"));
    }
}

LARKSPAN_TEST_MAIN(TestDocxExporter)
#include "tst_docxexporter.moc"
