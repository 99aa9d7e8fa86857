#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/specialchapters.h"
#include "services/structure/structureservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

namespace {

// A manuscript opened in its own home directory. Members are initialised in the order they are
// declared, whatever the constructor lists: the home gives the database its path, the database
// serves the manuscript service, that service creates the id, and the structure service needs that
// id. Moving a member up or down can make one use another before it exists.
struct Book {
    explicit Book(const QString &title = QStringLiteral("Book")) : id(manuscripts.createManuscript(title, "Ann")) {}
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id;
    StructureService structure{db, id};

    // Runs any statement and hands back its scalar result, which lets tests check one stored value
    // without unpacking rows.
    QVariant value(const QString &sql, const QVariantList &params = {}) { return db.execute(sql, params).scalar(); }
    int count(const QString &sql, const QVariantList &params = {}) { return value(sql, params).toInt(); }
    // Tests read the result by index, so the column order is fixed: 0 title, 1 position, 2 anchor,
    // 3 special type, 4 content. Add new columns at the end.
    Row chapter(const QString &chapterId) {
        return db
            .execute(QStringLiteral("SELECT title, position, chapter_anchor, special_type, content FROM chapters "
                                    "WHERE id = ?"),
                     {chapterId})
            .rows()
            .value(0);
    }
    // Counts normal and special chapters alike. Tests use it to show that a refused call left no
    // extra row behind.
    int chapters() { return count(QStringLiteral("SELECT COUNT(*) FROM chapters")); }
    // Writes the text straight into the table without going through SettingsService, so a test can
    // store a quoted JSON string, bare text or blanks exactly as given.
    void storeSetting(const QString &key, const QString &storedText) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                   {key, storedText});
    }
};

// Runs the work and returns the message of the InvalidValue it throws. Other exception types pass
// through and are not turned into text, so a refusal of the wrong kind cannot match.
template <typename F>
QString refusal(F &&work) {
    try {
        work();
    } catch (const InvalidValue &error) {
        return error.message();
    }
    // A marker instead of an empty string, so a comparison that fails shows plainly that the call
    // went through.
    return QStringLiteral("<no error>");
}

// The copyright lines as an author reads them in the markup view.
QString line(QChar letter) {
    static const QHash<QChar, QString> lines{
        {'A', QStringLiteral("© &lt;&lt;copyright_year&gt;&gt; &lt;&lt;author&gt;&gt;")},
        {'B', QStringLiteral("© &lt;&lt;copyright_year&gt;&gt; &lt;&lt;author&gt;&gt; and &lt;&lt;co_author_name&gt;&gt;")},
        {'C', QStringLiteral("All rights reserved.")},
        {'D', QStringLiteral("ISBN: &lt;&lt;isbn_13&gt;&gt;")},
        {'E', QStringLiteral("Library of Congress Control Number: &lt;&lt;lccn&gt;&gt;")},
        {'F', QStringLiteral("Published by &lt;&lt;publishing_imprint&gt;&gt; &lt;&lt;publishing_city&gt;&gt;")},
        {'G', QStringLiteral("First published &lt;&lt;first_published_year&gt;&gt;")},
        {'H', QStringLiteral("Cover design by &lt;&lt;cover_designer&gt;&gt; Edited by &lt;&lt;editor_name&gt;&gt;")},
        {'I', QStringLiteral("Cover design by &lt;&lt;cover_designer&gt;&gt; Interior formatting by "
                             "&lt;&lt;interior_formatter&gt;&gt; Edited by &lt;&lt;editor_name&gt;&gt;")},
        {'J', QStringLiteral("Cover design by &lt;&lt;cover_designer&gt;&gt; | Edited by &lt;&lt;editor_name&gt;&gt;")},
        {'K', QStringLiteral("&lt;&lt;website_url&gt;&gt; / &lt;&lt;contact_email&gt;&gt;")},
        {'L', QStringLiteral("&lt;&lt;website_url&gt;&gt;")},
        {'M', QStringLiteral("Disclaimer: The information in this book is provided for general informational purposes "
                             "only and does not constitute legal, medical, financial, or professional advice.")},
        {'N', QStringLiteral("This is a work of fiction. Names, characters, places, and incidents are either the "
                             "product of the author's imagination or are used fictitiously.")},
        {'O', QStringLiteral("No part of this publication may be reproduced, stored in a retrieval system, or "
                             "transmitted in any form or by any means without prior permission in writing.")},
        {'P', QStringLiteral("First published in &lt;&lt;first_published_year&gt;&gt; by "
                             "&lt;&lt;publishing_imprint&gt;&gt;, &lt;&lt;publishing_city&gt;&gt;")},
        {'Q', QStringLiteral("The right of &lt;&lt;author&gt;&gt; to be identified as the author of this work has "
                             "been asserted.")},
        {'R', QStringLiteral("The information in this publication is provided for general guidance and is not "
                             "professional advice.")},
        {'S', QStringLiteral("This is a work of fiction. Any resemblance to persons, living or dead, is coincidental.")},
    };
    // A letter that isn't in the table gives an empty string, so a typing error in a test table
    // shows up as an empty paragraph and a failed comparison.
    return lines.value(letter);
}

// Builds the whole expected page: large title, author line, a blank paragraph, then one centred
// paragraph per letter in the order given. The title is inserted as it is, so the caller passes it
// already escaped, for example Tom &amp; Jerry. The result must match the stored markup character
// by character, including attribute quotes.
QString titlePage(const QString &escapedTitle, bool coAuthored, const QString &letters) {
    QString page = QStringLiteral("<p align='center'><span style='font-size:28pt; font-weight:700;'>") + escapedTitle
                   + QStringLiteral("</span></p><p align='center'><span style='font-size:14pt;'>")
                   + (coAuthored ? QStringLiteral("by &lt;&lt;author&gt;&gt; and &lt;&lt;co_author_name&gt;&gt;")
                                 : QStringLiteral("by &lt;&lt;author&gt;&gt;"))
                   + QStringLiteral("</span></p><p><br/></p>");
    // Spaces only make the letter lists readable. "A C" adds two paragraphs, not three.
    for (const QChar letter : letters)
        if (letter != QLatin1Char(' '))
            page += QStringLiteral("<p align='center'>") + line(letter) + QStringLiteral("</p>");
    return page;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data is run first to fill the
// table for its partner. The two names must therefore stay in step.
class TestSpecialChapters : public QObject {
    Q_OBJECT
private slots:
    void eachTypeIsPlacedByItsEntry_data();
    void eachTypeIsPlacedByItsEntry();
    void unknownTypeIsRefused();
    void epigraphGroupAllowsOne();
    void appendicesAreNumbered();
    void newAppendixAfterDeletionRepeatsNothing();
    void indexChapterFromStoredTerms();
    void titlePageTemplates_data();
    void titlePageTemplates();
    void titlePageTitle_data();
    void titlePageTitle();
    void epigraphMovesBetweenEnds();
    void epigraphMoveRefusals();
    void bibliographyFollowsCitations();
    void bibliographyTitle();
    void needsAnOpenManuscript();
};

void TestSpecialChapters::eachTypeIsPlacedByItsEntry_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("unique");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<QString>("group");
    // The group is left empty unless given. Only the two epigraph rows pass one, which ties them
    // together although their keys differ.
    const auto row = [](const char *key, const char *anchor, int position, const char *title, bool unique,
                        bool editable, const char *group = "") {
        QTest::newRow(key) << QString::fromLatin1(key) << QString::fromLatin1(anchor) << position
                           << QString::fromLatin1(title) << unique << editable << QString::fromLatin1(group);
    };
    // Positions count within an anchor, so Title in front and Epilogue in back can both be 1.
    // Contents and the covers are among the types that cannot be edited.
    row("front_cover", "front", 0, "Front Cover", true, false);
    row("title", "front", 1, "Title", true, true);
    row("dedication", "front", 2, "Dedication", true, true);
    row("foreword", "front", 3, "Foreword", true, true);
    row("preface", "front", 4, "Preface", true, true);
    row("prologue", "front", 5, "Prologue", true, true);
    row("contents", "front", 6, "Contents", true, false);
    row("epigraph_front", "front", 7, "Epigraph", true, true, "epigraph");
    row("epilogue", "back", 1, "Epilogue", true, true);
    row("acknowledgments", "back", 2, "Acknowledgments", true, true);
    // The one type that may occur more than once. Further appendices take the places after 3, and
    // the gap up to 800 leaves them room before the back epigraph.
    row("appendix", "back", 3, "Appendix", false, true);
    row("epigraph_back", "back", 800, "Epigraph", true, true, "epigraph");
    row("bibliography", "back", 900, "Bibliography", true, false);
    row("about_author", "back", 950, "About the Author", true, true);
    row("index", "back", 999, "Index", true, true);
    row("back_cover", "back", 1000, "Back Cover", true, false);
}

void TestSpecialChapters::eachTypeIsPlacedByItsEntry() {
    QFETCH(QString, key);
    QFETCH(QString, anchor);
    QFETCH(int, position);
    QFETCH(QString, title);
    QFETCH(bool, unique);
    QFETCH(bool, editable);
    QFETCH(QString, group);
    // The catalogue entry is looked up without a manuscript. QVERIFY leaves the test when there is
    // no entry, so the dereferences that follow are reached only with a value.
    const std::optional<SpecialChapterConfig> entry = specialChapterConfig(key);
    QVERIFY(entry);
    QCOMPARE(entry->editable, editable);
    QCOMPARE(entry->uniqueGroup, group);

    Book book;
    const QString first = book.structure.createSpecialChapter(key);
    QVERIFY(isCanonicalUuid(first));
    const Row row = book.chapter(first);
    // A repeatable type is numbered from the start, so even a lone appendix is called "Appendix
    // 1". Unique types keep the bare title.
    QCOMPARE(row.value(0).toString(), unique ? title : title + QStringLiteral(" 1"));
    QCOMPARE(row.value(1).toInt(), position);
    QCOMPARE(row.value(2).toString(), anchor);
    QCOMPARE(row.value(3).toString(), key);
    // Only the title page starts with generated content. The others start with null, and so does
    // the index here, because this book has no stored terms.
    QCOMPARE(row.value(4).isNull(), key != QLatin1String("title"));
    QVERIFY(book.value(QStringLiteral("SELECT description FROM chapters WHERE id = ?"), {first}).isNull());

    // For a unique type the second call must be refused and leave one row. The message names the
    // chapter by its title, not by its key.
    if (unique) {
        QCOMPARE(refusal([&] { book.structure.createSpecialChapter(key); }),
                 QStringLiteral("A %1 already exists in this manuscript.").arg(title));
        QCOMPARE(book.chapters(), 1);
    } else {
        book.structure.createSpecialChapter(key);
        QCOMPARE(book.chapters(), 2);
    }
}

void TestSpecialChapters::unknownTypeIsRefused() {
    Book book;
    // The message quotes the key as it was passed in, and nothing is inserted.
    QCOMPARE(refusal([&] { book.structure.createSpecialChapter(QStringLiteral("glossary")); }),
             QStringLiteral("Unknown special chapter type: 'glossary'"));
    QCOMPARE(book.chapters(), 0);
}

void TestSpecialChapters::epigraphGroupAllowsOne() {
    Book book;
    book.structure.createSpecialChapter(QStringLiteral("epigraph_front"));
    // The back epigraph has its own key but shares the group with the front one, so it is refused
    // with the longer message that mentions both ends. Repeating the same key gives the plain
    // message.
    QCOMPARE(refusal([&] { book.structure.createSpecialChapter(QStringLiteral("epigraph_back")); }),
             QStringLiteral("A Epigraph already exists in this manuscript (only one is allowed, front or back)."));
    QCOMPARE(refusal([&] { book.structure.createSpecialChapter(QStringLiteral("epigraph_front")); }),
             QStringLiteral("A Epigraph already exists in this manuscript."));
    QCOMPARE(book.chapters(), 1);
}

void TestSpecialChapters::appendicesAreNumbered() {
    Book book;
    // Number and place rise together: appendix 1 sits at position 3, appendix 2 at 4 and appendix
    // 3 at 5.
    for (int i = 1; i <= 3; ++i) {
        const Row row = book.chapter(book.structure.createSpecialChapter(QStringLiteral("appendix")));
        QCOMPARE(row.value(0).toString(), QStringLiteral("Appendix %1").arg(i));
        QCOMPARE(row.value(1).toInt(), 2 + i);
    }
}

void TestSpecialChapters::newAppendixAfterDeletionRepeatsNothing() {
    Book book;
    const QString first = book.structure.createSpecialChapter(QStringLiteral("appendix"));
    book.structure.createSpecialChapter(QStringLiteral("appendix"));
    const QString third = book.structure.createSpecialChapter(QStringLiteral("appendix"));
    // Leaves Appendix 2 and 3 at positions 4 and 5. Numbering by count would now yield a second
    // "Appendix 3", so the next one has to follow the highest in use: number 4 at position 6.
    book.structure.deleteNode(NodeType::CHAPTER, first);
    const Row fourth = book.chapter(book.structure.createSpecialChapter(QStringLiteral("appendix")));
    QCOMPARE(fourth.value(0).toString(), QStringLiteral("Appendix 4"));
    QCOMPARE(fourth.value(1).toInt(), 6);

    // Deleting the last one frees its number and place again.
    book.structure.deleteNode(NodeType::CHAPTER, third);
    // With numbers 3 and 4 gone, only Appendix 2 at position 4 is left. The next one is therefore
    // 3 at position 5, which shows that the number comes from the rows present and not from a
    // running counter.
    book.db.execute(QStringLiteral("DELETE FROM chapters WHERE title = 'Appendix 4'"));
    const Row again = book.chapter(book.structure.createSpecialChapter(QStringLiteral("appendix")));
    QCOMPARE(again.value(0).toString(), QStringLiteral("Appendix 3"));
    QCOMPARE(again.value(1).toInt(), 5);
    // Appendix 2 and the new Appendix 3.
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM chapters WHERE special_type = 'appendix'")), 2);
}

void TestSpecialChapters::indexChapterFromStoredTerms() {
    Book empty;
    // Without terms the content stays null; it does not become an empty string.
    QVERIFY(empty.chapter(empty.structure.createSpecialChapter(QStringLiteral("index"))).value(4).isNull());

    Book book;
    const auto term = [&](const QString &text, int line) {
        book.db.execute(QStringLiteral("INSERT INTO index_terms (id, manuscript_id, term, normalized_term, source_line) "
                                       "VALUES (?, ?, ?, ?, ?)"),
                        {newUuid(), book.id, text, text.trimmed().toLower() + QString::number(line), line});
    };
    term(QStringLiteral("a"), 3);
    term(QStringLiteral("  "), 2);
    term(QStringLiteral(" b & c "), 1);
    term(QStringLiteral("\"q\" 'x' <y>"), 4);
    const Row row = book.chapter(book.structure.createSpecialChapter(QStringLiteral("index")));
    QCOMPARE(row.value(4).toString(),
             QStringLiteral("<p>b &amp; c</p><p>a</p><p>&quot;q&quot; &#x27;x&#x27; &lt;y&gt;</p>"));
}

// Covers both regions with the three work types. The letters give the lines in page order, and
// only the co-authored rows use line B and the author line with two names.
void TestSpecialChapters::titlePageTemplates_data() {
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("workType");
    QTest::addColumn<bool>("coAuthored");
    QTest::addColumn<QString>("letters");
    QTest::newRow("USA co-authored") << "USA" << "co_authored" << true << "B C D E F G H K";
    QTest::newRow("USA non-fiction") << "USA" << "non_fiction" << false << "A C D E F G M H L";
    QTest::newRow("USA fiction") << "USA" << "fiction" << false << "A C N D E F G I K";
    QTest::newRow("UK co-authored") << "UK" << "co_authored" << true << "B C O P D J L";
    QTest::newRow("UK non-fiction") << "UK" << "non_fiction" << false << "A C Q R P D J L";
    QTest::newRow("UK fiction") << "UK" << "fiction" << false << "A C Q S P D J L";
}

void TestSpecialChapters::titlePageTemplates() {
    QFETCH(QString, region);
    QFETCH(QString, workType);
    QFETCH(bool, coAuthored);
    QFETCH(QString, letters);
    Book book;
    // The settings are stored through the service and before the chapter is created, since the
    // page is generated from them at creation.
    SettingsService settings(book.db);
    settings.setManuscript(QStringLiteral("copyright_region"), region.toStdString());
    settings.setManuscript(QStringLiteral("copyright_work_type"), workType.toStdString());
    const Row row = book.chapter(book.structure.createSpecialChapter(QStringLiteral("title")));
    QCOMPARE(row.value(4).toString(), titlePage(QStringLiteral("Book"), coAuthored, letters));
    QCOMPARE(row.value(0).toString(), QStringLiteral("Title"));
}

// Covers how titles and stored settings are read. Settings may be JSON strings or bare text, in
// any of the letter cases used here. A missing, blank or unknown region falls back to UK, and a
// missing or unknown work type to fiction, each independently of the other.
void TestSpecialChapters::titlePageTitle_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("regionText");   // stored as written; empty: no row
    QTest::addColumn<QString>("workTypeText"); // likewise
    QTest::addColumn<QString>("expected");
    const QString ukFiction = QStringLiteral("A C Q S P D J L");
    QTest::newRow("defaults") << "Book" << "" << "" << titlePage("Book", false, ukFiction);
    QTest::newRow("escaped title") << "  Tom & Jerry " << "" << ""
                                   << titlePage(QStringLiteral("Tom &amp; Jerry"), false, ukFiction);
    // A title of spaces leaves the heading paragraph in place with nothing inside it.
    QTest::newRow("blank title") << "   " << "" << "" << titlePage(QString(), false, ukFiction);
    QTest::newRow("json usa") << "Book" << "\"usa\"" << "" << titlePage("Book", false, "A C N D E F G I K");
    QTest::newRow("plain Canada") << "Book" << "Canada" << "" << titlePage("Book", false, ukFiction);
    QTest::newRow("plain Non_Fiction") << "Book" << "" << "Non_Fiction" << titlePage("Book", false, "A C Q R P D J L");
    // The known region still counts when the work type is not recognised, so this gives the USA
    // fiction page.
    QTest::newRow("unknown work type") << "Book" << "\"USA\"" << "\"memoir\""
                                       << titlePage("Book", false, "A C N D E F G I K");
    // The region is a JSON string holding two spaces and is treated as not set, while the
    // co-authored work type still applies.
    QTest::newRow("blank setting") << "Book" << "\"  \"" << "\"co_authored\"" << titlePage("Book", true, "B C O P D J L");
}

void TestSpecialChapters::titlePageTitle() {
    QFETCH(QString, title);
    QFETCH(QString, regionText);
    QFETCH(QString, workTypeText);
    QFETCH(QString, expected);
    Book book;
    // Sets the title directly in the table, so padded and blank titles reach the page generator
    // exactly as written. No WHERE is needed because the book holds a single manuscript.
    book.db.execute(QStringLiteral("UPDATE manuscript SET title = ?"), {title});
    // An empty cell means no row is written at all, which tests the missing setting and not an
    // empty one.
    if (!regionText.isEmpty())
        book.storeSetting(QStringLiteral("copyright_region"), regionText);
    if (!workTypeText.isEmpty())
        book.storeSetting(QStringLiteral("copyright_work_type"), workTypeText);
    const Row row = book.chapter(book.structure.createSpecialChapter(QStringLiteral("title")));
    QCOMPARE(row.value(4).toString(), expected);
}

void TestSpecialChapters::epigraphMovesBetweenEnds() {
    Book book;
    const QString id = book.structure.createSpecialChapter(QStringLiteral("epigraph_front"));
    book.db.execute(QStringLiteral("UPDATE chapters SET content = '<p>Quote</p>', description = 'why' WHERE id = ?"), {id});
    // Annotations refer to a chapter by its id. This one shows that a move changes the existing
    // row: replacing the chapter with a new one would give another id or lose the note.
    const QString noteId = newUuid();
    book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) "
                                   "VALUES (?, ?, 'chapter', ?, 'n', 'now')"),
                    {noteId, book.id, id});

    QCOMPARE(book.structure.moveEpigraphToOppositeEnd(), id);
    Row row = book.chapter(id);
    QCOMPARE(row.value(0).toString(), QStringLiteral("Epigraph"));
    QCOMPARE(row.value(1).toInt(), 800);
    QCOMPARE(row.value(2).toString(), QStringLiteral("back"));
    QCOMPARE(row.value(3).toString(), QStringLiteral("epigraph_back"));
    QCOMPARE(row.value(4).toString(), QStringLiteral("<p>Quote</p>"));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM annotations WHERE node_id = ?"), {id}), 1);

    // A second call goes the other way, so the front place 7 and the front type come back under
    // the same id.
    QCOMPARE(book.structure.moveEpigraphToOppositeEnd(), id);
    row = book.chapter(id);
    QCOMPARE(row.value(1).toInt(), 7);
    QCOMPARE(row.value(2).toString(), QStringLiteral("front"));
    QCOMPARE(row.value(3).toString(), QStringLiteral("epigraph_front"));
}

void TestSpecialChapters::epigraphMoveRefusals() {
    Book book;
    QCOMPARE(refusal([&] { book.structure.moveEpigraphToOppositeEnd(); }), QStringLiteral("No Epigraph to move."));
    const QString front = book.structure.createSpecialChapter(QStringLiteral("epigraph_front"));
    // Written with SQL because createSpecialChapter refuses a second epigraph. With both ends
    // taken there is no single chapter to move and no free end to move it to.
    book.db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, position, chapter_anchor, "
                                   "special_type) VALUES (?, ?, 'Epigraph', 800, 'back', 'epigraph_back')"),
                    {newUuid(), book.id});
    QCOMPARE(refusal([&] { book.structure.moveEpigraphToOppositeEnd(); }),
             QStringLiteral("Both Epigraph slots are occupied; cannot move unambiguously.  Delete one first."));
    // The refused move has left the front epigraph where it was.
    QCOMPARE(book.chapter(front).value(1).toInt(), 7);
}

void TestSpecialChapters::bibliographyFollowsCitations() {
    Book book;
    // The flag says whether a bibliography is wanted. The call changes something only when that
    // differs from what is stored, so repeating it with the same flag reports Unchanged.
    QCOMPARE(book.structure.syncBibliographyChapter(false), StructureService::BibliographyChange::Unchanged);
    QCOMPARE(book.structure.syncBibliographyChapter(true), StructureService::BibliographyChange::Created);
    QCOMPARE(book.structure.syncBibliographyChapter(true), StructureService::BibliographyChange::Unchanged);
    const QString id = book.value(QStringLiteral("SELECT id FROM chapters WHERE special_type = 'bibliography'")).toString();
    const Row row = book.chapter(id);
    QCOMPARE(row.value(0).toString(), QStringLiteral("Bibliography"));
    QCOMPARE(row.value(1).toInt(), 900);
    QCOMPARE(row.value(2).toString(), QStringLiteral("back"));
    QVERIFY(row.value(4).isNull());
    // The note and the timeline entry point at the bibliography by node id. Removing the chapter
    // has to take both along, which the zero counts further down check.
    book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) "
                                   "VALUES (?, ?, 'chapter', ?, 'n', 'now')"),
                    {newUuid(), book.id, id});
    book.db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'chapter', 1)"),
                    {id});
    // A lone normal chapter is not folded by the removal.
    const QString normal = book.structure.createChapter().first();

    QCOMPARE(book.structure.syncBibliographyChapter(false), StructureService::BibliographyChange::Removed);
    QCOMPARE(book.chapters(), 1);
    QCOMPARE(book.chapter(normal).value(2).toString(), QStringLiteral("normal"));
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM annotations")), 0);
    QCOMPARE(book.count(QStringLiteral("SELECT COUNT(*) FROM node_timeline")), 0);
    QCOMPARE(book.structure.syncBibliographyChapter(false), StructureService::BibliographyChange::Unchanged);
}

void TestSpecialChapters::bibliographyTitle() {
    Book book;
    // SQLite's total_changes() counts the rows inserted, updated or deleted since the connection
    // was opened. An equal value before and after proves that nothing was written, which comparing
    // titles alone could not show.
    const int before = book.count(QStringLiteral("SELECT total_changes()"));
    // False means there is no bibliography to rename; the call does not create one.
    QCOMPARE(book.structure.setBibliographyChapterTitle(QStringLiteral("References")), false);
    QCOMPARE(book.count(QStringLiteral("SELECT total_changes()")), before);

    book.structure.syncBibliographyChapter(true);
    const auto title = [&] {
        return book.value(QStringLiteral("SELECT title FROM chapters WHERE special_type = 'bibliography'")).toString();
    };
    QCOMPARE(book.structure.setBibliographyChapterTitle(QStringLiteral("  References ")), true);
    QCOMPARE(title(), QStringLiteral("References"));
    const int unchanged = book.count(QStringLiteral("SELECT total_changes()"));
    // True reports that the chapter exists, not that it was altered. The title already matches, so
    // no write takes place.
    QCOMPARE(book.structure.setBibliographyChapterTitle(QStringLiteral("References")), true);
    QCOMPARE(book.count(QStringLiteral("SELECT total_changes()")), unchanged);
    // A blank title restores the default name instead of storing spaces.
    QCOMPARE(book.structure.setBibliographyChapterTitle(QStringLiteral("   ")), true);
    QCOMPARE(title(), QStringLiteral("Bibliography"));
    // Sets a different title first, so that the reset by nullopt has something to undo.
    book.structure.setBibliographyChapterTitle(QStringLiteral("Works Cited"));
    QCOMPARE(book.structure.setBibliographyChapterTitle(std::nullopt), true);
    QCOMPARE(title(), QStringLiteral("Bibliography"));
}

void TestSpecialChapters::needsAnOpenManuscript() {
    test::TestHome home;
    DBHandler db(home.path());
    // Built without a manuscript id, unlike the service in Book.
    StructureService structure(db);
    // The error expected here is InvalidState, which refusal() does not catch, so the test has its
    // own try block. QFAIL marks the test as failed if the call returns normally.
    try {
        structure.createSpecialChapter(QStringLiteral("title"));
        QFAIL("no error");
    } catch (const InvalidState &error) {
        QCOMPARE(error.message(), QStringLiteral("No active database connection"));
    }
}

// The moc file is included after this line because the Q_OBJECT class is declared in a .cpp file,
// and its generated code needs to see that declaration.
LARKSPAN_TEST_MAIN(TestSpecialChapters)
#include "tst_specialchapters.moc"
