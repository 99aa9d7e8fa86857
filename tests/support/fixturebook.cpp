/*
 * Builds small manuscripts in a database of their own for tests to read, edit and export.
 * FixtureBook creates an empty manuscript with its settings and image services, and its helpers
 * add chapters, scenes, sections, pictures and sources, handing back ids where later steps need
 * them. RichFixtureBook uses these helpers to write one full book and keeps the ids under short
 * names in nodes and placements. Order matters there: a node comes first, then the pictures placed
 * on it, then the text that holds their tokens, and the index is rebuilt last.
 */
#include "support/fixturebook.h"

#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "utils/ids.h"
#include "utils/imagetokens.h"
#include "utils/jsontext.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace larkspan::test {

namespace {

// Draws the picture in memory, so tests need no image files. The format has to be named because a
// buffer has no file name to tell it from.
QByteArray encoded(int width, int height, const QColor &colour, const char *format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // A stripe, so a picture is not one flat colour.
    for (int x = 0; x < width; ++x)
        image.setPixelColor(x, height / 2, Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

} // namespace

// Wraps a fragment in the kind of document Qt's rich text editor writes, with its qrichtext mark
// and a 12pt body style. The fragment goes in as it is, so text in it must already be escaped:
// placeholders are written with &lt; and &gt; entities.
QString qtRichText(const QString &inner) {
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
                          "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
                          "p, li { white-space: pre-wrap; }\n</style></head>"
                          "<body style=\" font-family:'Sans Serif'; font-size:12pt; font-weight:400; font-style:normal;\">\n") +
           inner + QStringLiteral("</body></html>");
}

QByteArray pngBytes(int width, int height, const QColor &colour) { return encoded(width, height, colour, "PNG"); }
QByteArray jpegBytes(int width, int height, const QColor &colour) { return encoded(width, height, colour, "JPEG"); }

// The manuscripts service needs the open database, and the database needs the home folder. Members
// are initialised in the order the class declares them, not the order of this list, so that order
// must be kept in the class.
FixtureBook::FixtureBook(const QString &title) : db(home.path()), manuscripts(db, db.defaultProjectDir) {
    id = manuscripts.createManuscript(title);
    settings = std::make_unique<SettingsService>(db);
    // Takes a raw pointer to the settings service, which is why that one is made first.
    images = std::make_unique<ImageService>(db, settings.get());
}

// Without images the pointer is null, which lets a test export the same book with no image service
// at all.
ExportSources FixtureBook::sources(bool withImages) {
    return ExportSources{db, settings.get(), id, withImages ? images.get() : nullptr};
}

// Writes the row directly and returns its new id. Positions restart within each anchor: the rich
// book has a position 1 in the front matter, among its main chapters and in the back matter.
QString FixtureBook::chapter(const QString &title, int position, const QString &anchor, const QVariant &specialType,
                             const QVariant &content) {
    const QString node = newUuid();
    db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, special_type, "
                              "content) VALUES (?, ?, ?, ?, ?, ?, ?)"),
               {node, id, title, position, anchor, specialType, content});
    return node;
}

// The parent is named by chapter id alone; the manuscript is reached through that chapter, so the
// chapter has to be created first.
QString FixtureBook::scene(const QString &chapterId, const QString &title, int position, const QVariant &content) {
    const QString node = newUuid();
    db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, position, content) VALUES (?, ?, ?, ?, ?)"),
               {node, chapterId, title, position, content});
    return node;
}

QString FixtureBook::section(const QString &sceneId, const QString &title, int position, const QVariant &content) {
    const QString node = newUuid();
    db.execute(QStringLiteral("INSERT INTO sections (id, scene_id, title, position, content) VALUES (?, ?, ?, ?, ?)"),
               {node, sceneId, title, position, content});
    return node;
}

// Fills in text after the node exists, for content that depends on something made later, such as a
// placement token. SQL cannot bind a table name as a parameter, so it is put into the statement,
// while the text and the id are bound.
void FixtureBook::setContent(const QString &table, const QString &nodeId, const QString &content) {
    // The table name is one of the test's own three constants.
    db.execute(QStringLiteral("UPDATE %1 SET content = ? WHERE id = ?").arg(table), {content, nodeId});
}

QString FixtureBook::content(const QString &table, const QString &nodeId) {
    // A NULL content comes back as an empty string, so this cannot tell a node without text from
    // one whose text is empty.
    return db.execute(QStringLiteral("SELECT content FROM %1 WHERE id = ?").arg(table), {nodeId}).scalar().toString();
}

// Stores the picture, then places it on the node, since the placement refers to the image's id.
// The id returned is the placement's, not the image's; tokenFor() turns it into the token that the
// node's text must contain. A size left as nullopt is passed on unset.
QString FixtureBook::inlineImage(const QByteArray &bytes, const QString &name, const QString &nodeType,
                                 const QString &nodeId, std::optional<qint64> width, std::optional<qint64> height) {
    const ImageRecord image = images->insertImage(id, bytes, name + QStringLiteral(".img"), name);
    PlacementFields fields;
    fields.nodeType = nodeType;
    fields.nodeId = nodeId;
    fields.displayWidthPx = width;
    fields.displayHeightPx = height;
    return images->createPlacement(id, image.id, PLACEMENT_INLINE, fields).id;
}

// Works like inlineImage but with an opacity and a fit in place of a display size. The rich book
// puts no token for it in the text; the placement names its node by itself.
QString FixtureBook::background(const QByteArray &bytes, const QString &name, const QString &nodeType,
                                const QString &nodeId, double opacity, const QString &fit) {
    const ImageRecord image = images->insertImage(id, bytes, name + QStringLiteral(".img"), name);
    PlacementFields fields;
    fields.nodeType = nodeType;
    fields.nodeId = nodeId;
    fields.bgOpacity = opacity;
    fields.bgFit = fit;
    return images->createPlacement(id, image.id, PLACEMENT_BACKGROUND, fields).id;
}

// The key is the name that citations in the text use, as in [[cite:brown]]. The JSON holds one CSL
// entry.
void FixtureBook::source(const QString &key, const QString &cslJson) {
    BibliographyService(db).upsertEntry(id, key, jsonLoads(cslJson));
}

// Drops the manuscript's stored terms, reads them again from the Index chapter and then looks for
// their hits. Hits depend on the terms, so the two calls must stay in this order. Call it again
// after changing the Index chapter or any prose a test expects to find indexed.
void FixtureBook::refreshIndex() {
    EditService edit(db, id);
    db.execute(QStringLiteral("DELETE FROM index_terms WHERE manuscript_id = ?"), {id});
    edit.syncIndexTermsFromIndexChapter();
    edit.rebuildIndexHits();
}

// Lists seven of the ten chapters the constructor makes, in book order: front matter, main
// chapters, back matter. Title Page, Contents and Bibliography are left out. A chapter added or
// renamed below has to be matched here by hand.
QStringList RichFixtureBook::chapterHeadings() {
    return {QStringLiteral("Dedication"), QStringLiteral("Prologue"),   QStringLiteral("Arrival"),
            QStringLiteral("The Lantern Room"), QStringLiteral("The Storm"), QStringLiteral("Epilogue"),
            QStringLiteral("Index")};
}

// Writes a book that has at least one case of each kind of content the helpers offer. Tests find
// nodes by keys such as "arrival", and scenes and sections by dotted keys such as
// "lantern.stairs", so changing a key or a sentence here can break tests that look for it.
RichFixtureBook::RichFixtureBook() : FixtureBook(QStringLiteral("The Harbour Light")) {
    settings->setManuscript(QStringLiteral("author"), OrderedJson(AUTHOR.toStdString()));
    // Arrival and the first section of The Storm name her through a placeholder, while The Lamp
    // has her name as plain text.
    EntityService(db).createCharacter(id, QStringLiteral("Mara"), QStringLiteral("Mara"));
    // The two sources are cited in different forms: this one with a page in Arrival, darwin
    // through cite-in in The Lamp. This one has a publisher and the other does not.
    source(QStringLiteral("brown"), QStringLiteral(R"({"author": [{"family": "Brown", "given": "Bo"}],
        "issued": {"date-parts": [[2001]]}, "title": "Lights of the Coast", "publisher": "Tide & Sons"})"));
    source(QStringLiteral("darwin"), QStringLiteral(R"({"author": [{"family": "Darwin", "given": "Charles"}],
        "issued": {"date-parts": [[1859]]}, "title": "On the Origin of Species"})"));

    // The author appears as a placeholder and not as a name, here and in the epilogue.
    nodes[QStringLiteral("title")] =
        chapter(QStringLiteral("Title Page"), 1, QStringLiteral("front"), QStringLiteral("title"),
                qtRichText(QStringLiteral("<p align=\"center\"><span style=\" font-size:36pt; font-weight:700;\">The "
                                          "Harbour Light</span></p>\n<p align=\"center\">by &lt;&lt;author&gt;&gt;</p>")));
    nodes[QStringLiteral("dedication")] =
        chapter(QStringLiteral("Dedication"), 2, QStringLiteral("front"), QStringLiteral("dedication"),
                qtRichText(QStringLiteral("<p align=\"center\"><span style=\" font-style:italic;\">For everyone who "
                                          "keeps a light burning.</span></p>")));
    // No content is passed and none is set later, so the row keeps the default of that parameter.
    nodes[QStringLiteral("contents")] =
        chapter(QStringLiteral("Contents"), 3, QStringLiteral("front"), QStringLiteral("contents"));
    // A plain-text fragment, as an older file or an import leaves it.
    nodes[QStringLiteral("prologue")] = chapter(QStringLiteral("Prologue"), 4, QStringLiteral("front"),
                                                QStringLiteral("prologue"),
                                                QStringLiteral("The light on the harbour wall was lit in 1859.\nNobody has put it out since."));

    // Arrival: one chapter of prose with a background, pictures and a citation.
    const QString arrival = chapter(QStringLiteral("Arrival"), 1);
    // The chapter starts without text because its pictures need its id and its text needs a
    // picture's token. The text follows in setContent below.
    nodes[QStringLiteral("arrival")] = arrival;
    // No display size is given here, unlike the JPEG further down, so the book covers both cases.
    placements[QStringLiteral("png")] = inlineImage(pngBytes(800, 600, QColor(30, 90, 160)), QStringLiteral("Harbour map"),
                                                    QStringLiteral("chapter"), arrival);
    placements[QStringLiteral("background")] = background(pngBytes(120, 160, QColor(200, 170, 90)),
                                                          QStringLiteral("Old paper"), QStringLiteral("chapter"), arrival, 0.5);
    // Puts several cases into one chapter: a large bold line that stands in for a heading, a
    // placeholder, a citation with a page, a highlighted note and a picture. The justified
    // paragraph has a hanging indent: a margin of 24 and a text indent of -24 start its first line
    // at 0 and the others at 24.
    setContent(QStringLiteral("chapters"), arrival,
               qtRichText(QStringLiteral(
                   "<p><span style=\" font-size:24pt; font-weight:700;\">The First Night</span></p>\n"
                   "<p>&lt;&lt;mara:name&gt;&gt; came to the harbour light at dusk, as [[cite:brown|p. 4]] tells it.</p>\n"
                   "<p align=\"justify\" style=\" margin-left:24px; text-indent:-24px;\">The keeper's "
                   "<span style=\" font-weight:700;\">bold</span> and <span style=\" font-style:italic;\">quiet</span> "
                   "log &amp; chart were kept by the lantern.</p>\n"
                   "<p style=\" background-color:#fff3cd;\">") +
               NOTE_TEXT + QStringLiteral(".</p>\n<p>") + tokenFor(placements[QStringLiteral("png")]) +
               QStringLiteral("</p>\n")));

    // The Lantern Room: two scenes, lists, a rule, the JPEG.
    const QString lantern = chapter(QStringLiteral("The Lantern Room"), 2);
    nodes[QStringLiteral("lantern")] = lantern;
    // The prose sits in the two scenes, and the chapter row itself is given no text.
    nodes[QStringLiteral("lantern.stairs")] = scene(lantern, QStringLiteral("The Stairs"), 1);
    nodes[QStringLiteral("lantern.lamp")] = scene(lantern, QStringLiteral("The Lamp"), 2);
    // The picture is 640 by 480 but is given a width of 200 and no height, so the height is left
    // for the reader of the placement to work out.
    placements[QStringLiteral("jpeg")] =
        inlineImage(jpegBytes(640, 480, QColor(160, 40, 40)), QStringLiteral("Lamp"), QStringLiteral("scene"),
                    nodes[QStringLiteral("lantern.lamp")], 200, std::nullopt);
    // Has one bulleted and one numbered list, of two and three items. The first bullet carries a
    // top margin, so list items with and without a style of their own both occur.
    setContent(QStringLiteral("scenes"), nodes[QStringLiteral("lantern.stairs")],
               qtRichText(QStringLiteral(
                   "<p>She counted what she carried:</p>\n"
                   "<ul style=\"margin-top: 0px; margin-bottom: 0px; -qt-list-indent: 1;\">"
                   "<li style=\" margin-top:12px;\">a lantern</li>\n<li>a rope</li></ul>\n"
                   "<p>Then the steps, in order:</p>\n"
                   "<ol style=\"margin-top: 0px; margin-bottom: 0px; -qt-list-indent: 1;\">"
                   "<li>climb</li>\n<li>rest</li>\n<li>climb again</li></ol>\n")));
    setContent(QStringLiteral("scenes"), nodes[QStringLiteral("lantern.lamp")],
               qtRichText(QStringLiteral("<p>The lamp was older than the tower.</p>\n<hr />\n<p>") +
                          tokenFor(placements[QStringLiteral("jpeg")]) +
                          QStringLiteral("</p>\n<p>Mara trimmed the wick, as [[cite-in:darwin]] would have.</p>\n")));

    // The Storm: a scene with two sections.
    const QString storm = chapter(QStringLiteral("The Storm"), 3);
    nodes[QStringLiteral("storm")] = storm;
    // This scene has no text of its own; the prose lies one level deeper, in its two sections.
    // Code that walks the book has to go down to sections to find it.
    nodes[QStringLiteral("storm.night")] = scene(storm, QStringLiteral("Night"), 1);
    // Contains the index term "harbour light", so a hit has to be found inside a section too.
    nodes[QStringLiteral("storm.first")] =
        section(nodes[QStringLiteral("storm.night")], QStringLiteral("First Watch"), 1,
                qtRichText(QStringLiteral("<p>Wind from the east. &lt;&lt;mara:name&gt;&gt; kept the harbour light "
                                          "burning.</p>\n")));
    nodes[QStringLiteral("storm.second")] =
        section(nodes[QStringLiteral("storm.night")], QStringLiteral("Second Watch"), 2,
                qtRichText(QStringLiteral("<p>By dawn the storm had passed.</p>\n")));

    nodes[QStringLiteral("epilogue")] =
        chapter(QStringLiteral("Epilogue"), 1, QStringLiteral("back"), QStringLiteral("epilogue"),
                qtRichText(QStringLiteral("<p>Written by &lt;&lt;author&gt;&gt;, who still climbs the stairs.</p>\n")));
    // The stored sentence is there to be noticed: if it turns up in an output that builds the
    // reference list, the stored text was used instead.
    nodes[QStringLiteral("bibliography")] =
        chapter(QStringLiteral("Bibliography"), 2, QStringLiteral("back"), QStringLiteral("bibliography"),
                qtRichText(QStringLiteral("<p>Stored prose the reference list replaces.</p>\n")));
    // Holds one term per paragraph, the form in which refreshIndex has them read. "harbour light"
    // occurs in Arrival and in First Watch, "lantern" in Arrival and The Stairs, and "storm" in
    // Second Watch. The prologue has both "light" and "harbour" but not the phrase.
    nodes[QStringLiteral("index")] =
        chapter(QStringLiteral("Index"), 3, QStringLiteral("back"), QStringLiteral("index"),
                qtRichText(QStringLiteral("<p>harbour light</p>\n<p>lantern</p>\n<p>storm</p>\n")));
    // Comes last, because the terms are read from the Index chapter and the hits from prose that
    // must already be stored.
    refreshIndex();
}

} // namespace larkspan::test
