/*
 * Exercises the reading side of the store against a real manuscript file. Book creates the
 * manuscript and writes chapters, scenes and sections straight into the tables, so the services
 * learn of a change only by reading the database. The tests then ask QueryService for granularity,
 * node details, derived prose and word counts, and GeneratedPages for the contents and
 * bibliography pages. Settings are shared by both, so a changed setting shows up in the next read.
 * The rule behind most expectations is that a node with children takes its prose and its count
 * from them, not from its own stored text.
 */
#include "database/dbhandler.h"
#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/store/manuscriptservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/generatedpages.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/ids.h"

#include <QApplication>
#include <sqlite3.h>
#include <QThread>
#include <QtTest>

using namespace larkspan;

namespace {

// A fresh manuscript with helpers that write tree rows directly.
struct Book {
    // Members are built in the order they are declared, and later ones use earlier ones: the
    // handler needs the home path, createManuscript needs the handler, and query takes the new id
    // and the address of settings. Destruction runs in reverse, so the services go before the
    // handler and the handler before its directory. Reordering these lines would hand out objects
    // that are not built yet.
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    SettingsService settings{db};
    QueryService query{db, id, &settings};
    GeneratedPages pages{db, &settings};

    // Title and content are QVariants so that a test can store NULL by passing an empty one, which
    // is a different case from an empty string. The caller chooses the position; nothing here
    // checks that it is free, which lets tests write rows out of order or with equal positions.
    QString chapter(const QVariant &title, const QVariant &content, int position,
                    const QString &anchor = QStringLiteral("normal"), const QVariant &special = QVariant()) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO chapters (id, manuscript_id, title, content, position, chapter_anchor, "
                                  "special_type) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {node, id, title, content, position, anchor, special});
        return node;
    }
    // Without a title the type key itself is stored as the title. That is why expected lists hold
    // names such as "front_cover" where a test did not give one.
    QString special(const QString &type, const QString &anchor, int position, const QVariant &content = QVariant(),
                    const QVariant &title = QVariant()) {
        return chapter(title.isValid() ? title : QVariant(type), content, position, anchor, type);
    }
    QString scene(const QString &chapterId, const QVariant &title, const QVariant &content, int position) {
        const QString node = newUuid();
        db.execute(QStringLiteral("INSERT INTO scenes (id, chapter_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
                   {node, chapterId, title, content, position});
        return node;
    }
    QString section(const QString &sceneId, const QVariant &title, const QVariant &content, int position) {
        const QString node = newUuid();
        db.execute(
            QStringLiteral("INSERT INTO sections (id, scene_id, title, content, position) VALUES (?, ?, ?, ?, ?)"),
            {node, sceneId, title, content, position});
        return node;
    }
};

// Turns missing content into a visible marker, so that a comparison tells NULL from an empty text
// and a failure prints something readable.
QString text(const std::optional<QString> &value) { return value.value_or(QStringLiteral("<null>")); }

// The beginning of the book read for its first paint, for every limit: the
// whole's own beginning, ending where one of its pieces does, at or past the
// limit.
void checkBeginnings(Book &book, const QString &whole) {
    // The limit runs one past the length to cover a request for more than there is. For the whole
    // "One\n\nTwo", 8 characters long, limits 1 to 3 may give "One" or everything, while 4 to 9
    // must give everything, because "One" would then be shorter than the limit.
    for (qsizetype chars = 1; chars <= whole.size() + 1; ++chars) {
        const QString head = text(book.query.getNodeDetailsHead({NodeType::MANUSCRIPT, book.id}, chars).content);
        QVERIFY2(whole.startsWith(head), qPrintable(QStringLiteral("%1: %2").arg(chars).arg(head)));
        QVERIFY2(head.size() >= std::min(chars, whole.size()), qPrintable(QString::number(chars)));
        // What follows the head must be the blank line that separates two pieces, so a head that
        // ends in the middle of a piece fails here even if it is long enough.
        QVERIFY2(head.size() == whole.size() || QStringView(whole).sliced(head.size()).startsWith(u"\n\n"),
                 qPrintable(QString::number(chars)));
    }
}

} // namespace

// QtTest runs the private slots in turn and calls the slot with the same name plus "_data" first,
// so both names must change together. Each test builds its own Book, so no rows carry over from
// one to the next.
class TestQueryService : public QObject {
    Q_OBJECT
private slots:
    void granularity();
    void unknownNodeTypeAndMissingNode();
    void recordsCompareByValue();
    void specialChapterFlags();
    void manuscriptWithOnlyFrontMatterHoldsProse();
    void derivedManuscriptProse();
    void derivedTitlesAreEscaped();
    void derivedChapterAndScene();
    void derivedBookFollowsItsChildrenOrder_data();
    void derivedBookFollowsItsChildrenOrder();
    void titlePrefix_data();
    void titlePrefix();
    void readingOrder();
    void rootFrameStrippedOnRead();
    void wordsOfText_data();
    void wordsOfText();
    void wordCountRecursion();
    void wordCountFollowsEdits();
    void tokensCountAsTheirValues();
    void bookCountedFromTextsAsRead();
    void bookCountKeptUntilTheFileChanges_data();
    void bookCountKeptUntilTheFileChanges();
    void bookCountWithTokensIsNeverKept();
    void contentsPage_data();
    void contentsPage();
    void contentsPageEmpty();
    void bibliographyPage();
    void specialTypesAndManuscriptId();
};

void TestQueryService::granularity() {
    Book book;
    // The fields are the node's type and id, the number of children that can hold its prose, and
    // the level that does hold it. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    QVERIFY(book.query.getGranularityState({NodeType::MANUSCRIPT, book.id}) == (GranularityState{NodeType::MANUSCRIPT, book.id, 0, NodeType::MANUSCRIPT}));
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5);
    book.special(QStringLiteral("epilogue"), QStringLiteral("back"), 1);
    // Front and back matter never take the prose from the manuscript.
    QCOMPARE(book.query.getGranularityState({NodeType::MANUSCRIPT, book.id}).childCount, 0);
    QVERIFY(book.query.getGranularityState({NodeType::MANUSCRIPT, book.id}).authoritativeLevel == NodeType::MANUSCRIPT);

    const QString ch = book.chapter("One", QVariant(), 1);
    const QString sc = book.scene(ch, "S", QVariant(), 1);
    const QString se = book.section(sc, "X", "<p>x</p>", 1);
    book.section(sc, "Y", "<p>y</p>", 2);
    QVERIFY(book.query.getGranularityState({NodeType::MANUSCRIPT, book.id}) == (GranularityState{NodeType::MANUSCRIPT, book.id, 1, NodeType::CHAPTER}));
    // The scene has no content of its own, yet the chapter already hands its prose down: the
    // existence of a child decides, not whether it has text. Only the direct level is named, so
    // the chapter says SCENE although the text lies in sections.
    QVERIFY(book.query.getGranularityState({NodeType::CHAPTER, ch}) == (GranularityState{NodeType::CHAPTER, ch, 1, NodeType::SCENE}));
    QVERIFY(book.query.getGranularityState({NodeType::SCENE, sc}) == (GranularityState{NodeType::SCENE, sc, 2, NodeType::SECTION}));
    QVERIFY(book.query.getGranularityState({NodeType::SECTION, se}) == (GranularityState{NodeType::SECTION, se, 0, NodeType::SECTION}));
    // An id that matches no row is counted as having no children; asking for its details would
    // throw instead.
    QCOMPARE(book.query.getGranularityState({NodeType::SCENE, QStringLiteral("nope")}).childCount, 0);
}

void TestQueryService::unknownNodeTypeAndMissingNode() {
    Book book;
    // QFAIL and QCOMPARE return from the function they stand in, here the lambda, so a failed
    // check is recorded but the calls after it still run.
    const auto expectValueError = [](const std::function<void()> &call, const QString &message) {
        try {
            call();
            QFAIL("no InvalidValue");
        } catch (const InvalidValue &error) {
            QCOMPARE(error.message(), message);
        }
    };
    // These overloads take the type as text and refuse it by the same exact match as the type
    // parser, so "Chapter" with a capital is as unknown as "volume".
    expectValueError([&] { book.query.getGranularityState(QStringLiteral("volume"), book.id); },
                     QStringLiteral("Unknown nodeType: volume"));
    expectValueError([&] { book.query.getWordCount(QStringLiteral("Chapter"), book.id); },
                     QStringLiteral("Unknown nodeType: Chapter"));
    expectValueError([&] { book.query.getNodeDetails({NodeType::CHAPTER, QStringLiteral("c-1")}); },
                     QStringLiteral("Chapter 'c-1' not found."));
    expectValueError([&] { book.query.getNodeDetails({NodeType::MANUSCRIPT, QStringLiteral("m")}); },
                     QStringLiteral("Manuscript 'm' not found."));
    // Counting is lenient where reading details is strict: a missing node counts as zero words and
    // does not throw.
    QCOMPARE(book.query.getWordCount({NodeType::SECTION, QStringLiteral("missing")}), 0);

    // With the connection closed the failure is InvalidState, not InvalidValue, so callers can
    // tell a closed book from a missing node. This has to come last, as nothing can be read from
    // this Book afterwards.
    book.db.closeConnection();
    QVERIFY_THROWS_EXCEPTION(InvalidState, book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id}));
}

void TestQueryService::recordsCompareByValue() {
    Book book;
    const QString ch = book.chapter("One", "<p>a</p>", 1);
    // The two records come from separate reads, so they can only be equal by their fields.
    QVERIFY(book.query.getNodeDetails({NodeType::CHAPTER, ch}) == book.query.getNodeDetails({NodeType::CHAPTER, ch}));
    NodeDetails details = book.query.getNodeDetails({NodeType::CHAPTER, ch});
    QCOMPARE(details.title, std::optional<QString>(QStringLiteral("One")));
    QVERIFY(!details.synopsis);
    // A chapter without scenes holds its own prose, which makes it editable and not derived. The
    // next lines check that an ordinary chapter carries no special type.
    QVERIFY(details.isContentEditable && details.isTitleEditable && !details.contentIsDerived);
    QVERIFY(!details.specialType && !details.isAutoGenerated);
    const NodeDetails root = book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id});
    QVERIFY(!root.description);
    QCOMPARE(root.title, std::optional<QString>(QStringLiteral("Book")));
}

void TestQueryService::specialChapterFlags() {
    Book book;
    // Three kinds of special chapter are set apart: the dedication has editable text under a fixed
    // title, the cover shows its stored text but cannot be edited, and the contents chapter has
    // its text generated on reading.
    const QString dedication = book.special(QStringLiteral("dedication"), QStringLiteral("front"), 2, "<p>For A</p>");
    const QString cover = book.special(QStringLiteral("front_cover"), QStringLiteral("front"), 0, "<p>cover</p>");
    const QString contents = book.special(QStringLiteral("contents"), QStringLiteral("front"), 6, "<p>stale</p>");
    book.chapter("First", "<p>a</p>", 1);

    NodeDetails d = book.query.getNodeDetails({NodeType::CHAPTER, dedication});
    QVERIFY(d.isContentEditable && d.isDescriptionEditable && !d.isTitleEditable);
    QCOMPARE(d.specialType, std::optional<QString>(QStringLiteral("dedication")));

    d = book.query.getNodeDetails({NodeType::CHAPTER, cover});
    QVERIFY(!d.isContentEditable && !d.isAutoGenerated);
    QCOMPARE(text(d.content), QStringLiteral("<p>cover</p>"));

    d = book.query.getNodeDetails({NodeType::CHAPTER, contents});
    QVERIFY(!d.isContentEditable && d.isAutoGenerated && !d.contentIsDerived);
    // The stored "stale" text is passed over in favour of the page built from the current
    // chapters. The contents chapter does not list itself.
    QCOMPARE(text(d.content), QStringLiteral("front_cover\ndedication\nFirst"));
}

void TestQueryService::manuscriptWithOnlyFrontMatterHoldsProse() {
    Book book;
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5, "<p>Once</p>");
    // Creating the manuscript gave it no prose, so it is written here. The prologue does not count
    // as a child that takes over the prose, so the root stays editable and its own text is
    // returned without the prologue's.
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {"<p>root prose</p>", book.id});
    const NodeDetails d = book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id});
    QVERIFY(d.isContentEditable);
    QVERIFY(!d.contentIsDerived);
    QCOMPARE(text(d.content), QStringLiteral("<p>root prose</p>"));
}

void TestQueryService::derivedManuscriptProse() {
    Book book;
    // The order here is also the reading order, so each chapter's share of the expected text can
    // be followed from top to bottom. Pieces are joined by a blank line, while the entries within
    // the generated contents page are separated by single line breaks.
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5, "<p>Before it all.</p>", "Prologue");
    book.special(QStringLiteral("contents"), QStringLiteral("front"), 6, QVariant(), "Contents");
    book.chapter("Arrival", "<p>Rain fell.</p>", 1);
    book.chapter("Empty", QVariant(), 2);
    book.special(QStringLiteral("bibliography"), QStringLiteral("back"), 900, "<p>stored refs</p>", "Bibliography");

    const NodeDetails d = book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id});
    QVERIFY(d.contentIsDerived);
    QVERIFY(!d.isContentEditable);
    QVERIFY(d.authoritativeLevel == NodeType::CHAPTER);
    // The chapter right after the contents chapter loses its inserted title;
    // an empty chapter still gives its title line; the bibliography chapter
    // contributes its stored content, not a generated page.
    QCOMPARE(text(d.content), QStringLiteral("Prologue\n\n<p>Before it all.</p>\n\n"
                                             "Contents\n\nPrologue\nArrival\nEmpty\nBibliography\n\n"
                                             "<p>Rain fell.</p>\n\n"
                                             "Empty\n\n"
                                             "Bibliography\n\n<p>stored refs</p>"));

    // With titles off, the empty chapter has nothing left to give and drops out of the prose. The
    // contents page still names it, because that page lists the chapters whatever this setting
    // says.
    book.settings.setManuscript(QStringLiteral("show_chapter_titles_in_derived"), false);
    QCOMPARE(text(book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id}).content),
             QStringLiteral("<p>Before it all.</p>\n\nPrologue\nArrival\nEmpty\nBibliography\n\n"
                            "<p>Rain fell.</p>\n\n<p>stored refs</p>"));
    // The beginnings are read under the settings in force at that moment, so each check must run
    // while the setting matches the whole it is given. The text in d was read with titles on,
    // hence the setting is turned back before it is used.
    checkBeginnings(book, text(book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id}).content));
    book.settings.setManuscript(QStringLiteral("show_chapter_titles_in_derived"), true);
    checkBeginnings(book, text(d.content));
    // Other nodes come whole.
    const NodeDetails late = book.query.getNodeDetailsHead({NodeType::CHAPTER, book.chapter("Late", "<p>x</p>", 3)}, 1);
    QCOMPARE(text(late.content), QStringLiteral("<p>x</p>"));
}

void TestQueryService::derivedTitlesAreEscaped() {
    Book book;
    book.chapter("Q&A <draft>", "<p>Body</p>", 1);
    book.chapter("Second", "<p>More</p>", 2);
    QCOMPARE(text(book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id}).content),
             QStringLiteral("Q&amp;A &lt;draft&gt;\n\n<p>Body</p>\n\nSecond\n\n<p>More</p>"));

    // An escaped title still recognises a body that already starts with it.
    Book other;
    // The body already opens with the title, so no title line is added. The raw title would not
    // match, since the body holds "&amp;" where the title has "&"; the comparison has to use the
    // escaped form.
    other.chapter("Tom & Jerry", "<p>Tom &amp; Jerry met.</p>", 1);
    QCOMPARE(text(other.query.getNodeDetails({NodeType::MANUSCRIPT, other.id}).content),
             QStringLiteral("<p>Tom &amp; Jerry met.</p>"));
}

void TestQueryService::derivedChapterAndScene() {
    Book book;
    const QString ch = book.chapter("One", QVariant(), 1);
    const QString a = book.scene(ch, "Dawn", "<p>first</p>", 1);
    book.scene(ch, "Dusk", "<p>second</p>", 2);
    Q_UNUSED(a);
    // Scene titles are off by default.
    QCOMPARE(text(book.query.getNodeDetails({NodeType::CHAPTER, ch}).content),
             QStringLiteral("<p>first</p>\n\n<p>second</p>"));
    // The same query object is used before and after, so the setting must be looked up on each
    // read and not kept from the first one.
    book.settings.setManuscript(QStringLiteral("show_scene_titles_in_derived"), true);
    QCOMPARE(text(book.query.getNodeDetails({NodeType::CHAPTER, ch}).content),
             QStringLiteral("Dawn\n\n<p>first</p>\n\nDusk\n\n<p>second</p>"));

    const QString ch2 = book.chapter("Two", QVariant(), 2);
    const QString sc = book.scene(ch2, QVariant(), "<p>old</p>", 1);
    // Two sections without any text: one blank, one NULL. Their existence alone takes the prose
    // away from the scene, so its "<p>old</p>" is not used as a fallback. The result is no content
    // at all, while the scene still reports that it is derived from its sections.
    book.section(sc, QVariant(), "  ", 1);
    book.section(sc, "", QVariant(), 2);
    const NodeDetails empty = book.query.getNodeDetails({NodeType::SCENE, sc});
    QVERIFY(!empty.content);
    QVERIFY(empty.contentIsDerived);
    QVERIFY(empty.authoritativeLevel == NodeType::SECTION);
}

void TestQueryService::derivedBookFollowsItsChildrenOrder_data() {
    QTest::addColumn<bool>("sceneTitles");
    QTest::addColumn<bool>("sectionTitles");
    QTest::addColumn<QString>("expected");
    // Scenes and sections sharing a position keep the order they were written in.
    QTest::newRow("no titles") << false << false
                               << QStringLiteral("One\n\n<p>first</p>\n\n<p>second</p>\n\n<p>head</p>\n\n"
                                                 "<p>tail</p>\n\nTwo\n\n<p>lone</p>\n\nThree\n\n<p>own</p>");
    QTest::newRow("scene titles") << true << false
                                  << QStringLiteral("One\n\nAlpha\n\n<p>first</p>\n\nBeta\n\n<p>second</p>\n\n"
                                                    "Gamma\n\n<p>head</p>\n\n<p>tail</p>\n\nTwo\n\nLamp\n\n"
                                                    "<p>lone</p>\n\nThree\n\n<p>own</p>");
    // Section titles appear only where there are sections, so "Xa" and "Xb" stand inside the last
    // scene of the first chapter and the other scenes read as they do without titles.
    QTest::newRow("section titles") << false << true
                                    << QStringLiteral("One\n\n<p>first</p>\n\n<p>second</p>\n\nXa\n\n<p>head</p>\n\n"
                                                      "Xb\n\n<p>tail</p>\n\nTwo\n\n<p>lone</p>\n\nThree\n\n"
                                                      "<p>own</p>");
}

void TestQueryService::derivedBookFollowsItsChildrenOrder() {
    QFETCH(bool, sceneTitles);
    QFETCH(bool, sectionTitles);
    QFETCH(QString, expected);
    Book book;
    // Rows are written out of order on purpose. "Three" goes in before "Two", and Gamma, at
    // position 5, before Alpha and Beta, so the order of writing alone would give the wrong book.
    // Alpha and Beta share position 1 and have only the order of writing to separate them. The
    // texts marked as hidden must not turn up, because their nodes have children.
    const QString one = book.chapter("One", "<p>hidden by its scenes</p>", 1);
    book.chapter("Three", "<p>own</p>", 3);
    const QString two = book.chapter("Two", QVariant(), 2);
    const QString gamma = book.scene(one, "Gamma", "<p>hidden by its sections</p>", 5);
    book.scene(one, "Alpha", "<p>first</p>", 1);
    book.scene(one, "Beta", "<p>second</p>", 1);
    book.section(gamma, "Xb", "<p>tail</p>", 2);
    book.section(gamma, "Xa", "<p>head</p>", 1);
    book.scene(two, "Lamp", "<p>lone</p>", 1);
    book.settings.setManuscript(QStringLiteral("show_scene_titles_in_derived"), sceneTitles);
    book.settings.setManuscript(QStringLiteral("show_section_titles_in_derived"), sectionTitles);
    const QString whole = text(book.query.getNodeDetails({NodeType::MANUSCRIPT, book.id}).content);
    QCOMPARE(whole, expected);
    // The book reads as its chapters and scenes do one by one.
    QVERIFY(whole.contains(text(book.query.getNodeDetails({NodeType::CHAPTER, one}).content)));
    QVERIFY(whole.contains(text(book.query.getNodeDetails({NodeType::SCENE, gamma}).content)));
    checkBeginnings(book, whole);
}

void TestQueryService::titlePrefix_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("starts");
    // Letter case is ignored and a run of blanks counts as one, so "chapter   one" matches
    // "Chapter One".
    QTest::newRow("plain") << "Chapter One\nText" << "chapter   one" << true;
    QTest::newRow("fragment paragraph") << "<p><b>Chapter One</b></p><p>x</p>" << "Chapter One" << true;
    // The style text "p{}" stands before the heading once the tags are left out, so a full
    // document like this one is not recognised as starting with its title.
    QTest::newRow("full document") << "<!DOCTYPE HTML><html><head><style>p{}</style></head><body><p>Chapter One</p>"
                                   << "Chapter One" << false;
    QTest::newRow("other text") << "<p>Another</p>" << "Chapter One" << false;
    QTest::newRow("blank title") << "<p>x</p>" << "   " << false;
    // The content is not decoded before comparing. A caller with a plain title has to escape it
    // first, to "A &amp; B", for this to match.
    QTest::newRow("references stay encoded") << "<p>A &amp; B</p>" << "A & B" << false;
    // Long texts: only their heads are compared, so the head's end must not matter.
    const QString longText = QString(2000, QLatin1Char('x'));
    QTest::newRow("long text after the title") << "<p>Chapter One</p>" + longText << "Chapter One" << true;
    QTest::newRow("long text, other title") << "<p>Chapter Two</p>" + longText << "Chapter One" << false;
    // 700 blanks stand before the title and a line break lies within it. A head cut by raw length
    // could hold nothing but blanks, so they must not use up the part that is compared.
    QTest::newRow("long spaces before the title") << QString(700, QLatin1Char(' ')) + "chapter \n one " + longText
                                                  << "Chapter One" << true;
    QTest::newRow("long tag before the title")
        << "<p style=\"" + QString(600, QLatin1Char('a')) + "\">Chapter One</p>" + longText << "Chapter One" << true;
    // The tag runs from the first "<" to the first ">", so the second "<" is part of it and the
    // title begins right after "c >". Cut before that ">", the tag would look unfinished and the
    // title would be missed.
    QTest::newRow("stray bracket swallowing past the head")
        << "<" + QString(600, QLatin1Char('b')) + " < c >Chapter One" + longText << "Chapter One" << true;
    // The title has 304 characters and differs from a run of y only in its last four, so the
    // compared part has to grow with the title.
    QTest::newRow("title longer than the head") << QString(300, QLatin1Char('y')) + " end" << QString(300, QLatin1Char('y')) + " end"
                                                << true;
}

void TestQueryService::titlePrefix() {
    QFETCH(QString, content);
    QFETCH(QString, title);
    QFETCH(bool, starts);
    QCOMPARE(QueryService::startsWithTitle(content, title), starts);
}

void TestQueryService::readingOrder() {
    Book book;
    // Written in mixed order. Position 1 occurs three times, in front, normal and back, so sorting
    // by position alone would mix the groups. The anchor comes first and the position orders only
    // within it, which puts "title" before "N1" and "N1" before "epilogue".
    book.chapter("N2", QVariant(), 2);
    book.special(QStringLiteral("back_cover"), QStringLiteral("back"), 1000);
    book.special(QStringLiteral("title"), QStringLiteral("front"), 1);
    book.chapter("N1", QVariant(), 1);
    book.special(QStringLiteral("epilogue"), QStringLiteral("back"), 1);
    book.special(QStringLiteral("front_cover"), QStringLiteral("front"), 0);
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5);
    QStringList order;
    for (const auto &chapter : book.query.chaptersInReadingOrder(book.id))
        order << chapter.title.value_or(QString());
    QCOMPARE(order, (QStringList{"front_cover", "title", "prologue", "N1", "N2", "epilogue", "back_cover"}));
}

void TestQueryService::rootFrameStrippedOnRead() {
    Book book;
    // The wrapper is stored as it is and disappears only from what getNodeDetails returns,
    // together with the line breaks between its opening tags.
    const QString stored = QStringLiteral(
        "<html><body><table border=\"0\" style=\"-qt-table-type: root; margin-top:4px;\">\n<tr>\n<td "
        "style=\"border: none;\"><p>Hi</p></td></tr></table></body></html>");
    const QString ch = book.chapter("One", stored, 1);
    QCOMPARE(text(book.query.getNodeDetails({NodeType::CHAPTER, ch}).content),
             QStringLiteral("<html><body><p>Hi</p></body></html>"));
}

void TestQueryService::wordsOfText_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("words");
    // The reference is decoded before words are split, so "&" stands alone between blanks and
    // counts: salt, &, pepper.
    QTest::newRow("ampersand reference is a word") << "<p>salt &amp; pepper</p>" << 3;
    QTest::newRow("adjacent paragraphs") << "<p>One</p><p>two</p>" << 2;
    QTest::newRow("style in head") << "<html><head><style>p { color: red; }</style></head><body><p>a b</p></body>"
                                   << 2;
    QTest::newRow("line break tag") << "one<br/>two<BR >three" << 3;
    QTest::newRow("no-break space") << "one&nbsp;two" << 2;
    // Only block tags, line breaks and cells part words. Inline tags vanish without a gap, so this
    // is the single word "unbreakable", while the neighbouring cells in the next row give two.
    QTest::newRow("inline tags join") << "un<b>break</b>able" << 1;
    QTest::newRow("table cells") << "<td>a</td><td>b</td>" << 2;
    QTest::newRow("blank") << "   \n " << 0;
    QTest::newRow("empty") << "" << 0;
    // The double angle brackets must not be taken for a tag: the whole token counts as one word,
    // between "Met" and "today".
    QTest::newRow("token without resolver") << "<p>Met <<character_1:name>> today</p>" << 3;
}

void TestQueryService::wordsOfText() {
    QFETCH(QString, stored);
    QFETCH(int, words);
    Book book;
    // Built without a settings service, so tokens stay unresolved and the counts depend on the
    // stored text alone.
    QueryService plain(book.db, book.id);
    const QString ch = book.chapter("One", stored, 1);
    QCOMPARE(plain.getWordCount({NodeType::CHAPTER, ch}), words);
}

void TestQueryService::wordCountRecursion() {
    Book book;
    // The manuscript's own prose is counted beside its chapters, unlike a chapter's or a scene's
    // text, which gives way to the children. That is why this text adds to the total while the
    // chapter's "ignored" text and the second scene's "not counted" do not.
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {"<p>root words</p>", book.id});
    book.special(QStringLiteral("title"), QStringLiteral("front"), 1, "<p>Book by Ann</p>");
    book.special(QStringLiteral("contents"), QStringLiteral("front"), 6);
    const QString ch = book.chapter("One", "<p>ignored while scenes exist</p>", 1);
    const QString sc1 = book.scene(ch, "a", "<p>one two</p>", 1);
    const QString sc2 = book.scene(ch, "b", "<p>not counted</p>", 2);
    book.section(sc2, "x", "<p>three four five</p>", 1);
    book.section(sc2, "y", "<p>six</p>", 2);
    book.special(QStringLiteral("index"), QStringLiteral("back"), 999, "<p>Rome</p><p>Paris</p>");
    QCOMPARE(book.query.getWordCount({NodeType::SCENE, sc1}), 2);
    // The sections give 3 + 1 words; the scene's own two are left out. Together with the first
    // scene's 2 this makes the 6 expected for the chapter.
    QCOMPARE(book.query.getWordCount({NodeType::SCENE, sc2}), 4);
    QCOMPARE(book.query.getWordCount({NodeType::CHAPTER, ch}), 6);
    // Root prose 2 + title page 3 + chapter 6 + index 2; the contents page is never counted.
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 13);
}

void TestQueryService::wordCountFollowsEdits() {
    Book book;
    const QString ch = book.chapter("One", QVariant(), 1);
    const QString sc = book.scene(ch, "a", "<p>one two</p>", 1);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 2);
    // The edit goes straight to the table without telling the query service, so the new total
    // shows that the service notices changes in the database by itself.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {"<p>one two three</p>", sc});
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 3);
    // A scene that gains sections counts theirs instead.
    const QString sec = book.section(sc, "x", "<p>four</p>", 1);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 1);
    QCOMPARE(book.query.getWordCount({NodeType::CHAPTER, ch}), 1);
    // The scene's text is changed while a section hides it and counts again only once that section
    // is deleted. It is then the same text as at the start, so the totals must return to 2, with
    // nothing left over from the 3 or the 1 in between.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {"<p>one two</p>", sc});
    book.db.execute(QStringLiteral("DELETE FROM sections WHERE id = ?"), {sec});
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 2);
    QCOMPARE(book.query.getWordCount({NodeType::CHAPTER, ch}), 2);
}

void TestQueryService::tokensCountAsTheirValues() {
    Book book;
    // The name is two words long, so a resolved token and an unresolved one give different counts.
    EntityService(book.db).createEntity(QStringLiteral("character"), book.id, QStringLiteral("Anna Maria"), QStringLiteral("Anna"));
    const QString ch = book.chapter("One", QVariant(), 1);
    const QString sc = book.scene(ch, "S", "<p>Met <<character_1:name>> today &lt;3</p>", 1);
    // The two words of the name count; "&lt;3" stays one word of text.
    QCOMPARE(book.query.getWordCount({NodeType::SCENE, sc}), 5);
    // Written with character references, the token is resolved as well.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"),
                    {"<p>Met &lt;&lt;character_1:name&gt;&gt; today</p>", sc});
    QCOMPARE(book.query.getWordCount({NodeType::SCENE, sc}), 4);
    // Without a settings service (or a manuscript id) the token is one word.
    QueryService plain(book.db, book.id);
    QCOMPARE(plain.getWordCount({NodeType::SCENE, sc}), 3);
    // Settings without a manuscript id are not enough to resolve a token, so this gives the same 3
    // as the service without settings.
    QueryService noManuscript(book.db, std::nullopt, &book.settings);
    QCOMPARE(noManuscript.getWordCount({NodeType::SCENE, sc}), 3);
}

void TestQueryService::bookCountedFromTextsAsRead() {
    Book book;
    EntityService(book.db).createEntity(QStringLiteral("character"), book.id, QStringLiteral("Anna Maria"),
                                        QStringLiteral("Anna"));
    // Every source of words is present: root prose, a scene with its own text, a scene split into
    // sections, and a chapter without scenes. The two texts that have children below them are
    // there to show that they are not counted.
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {"<p>root words</p>", book.id});
    const QString ch = book.chapter("One", "<p>ignored while scenes exist</p>", 1);
    const QString sc = book.scene(ch, "a", "<p>seven fresh words nobody counted before now</p>", 1);
    const QString parted = book.scene(ch, "b", "<p>not counted</p>", 2);
    book.section(parted, "x", "<p>Met <<character_1:name>> here</p>", 1);
    book.chapter("Two", "<p>chapter own text</p>", 2);
    // Reading and counting are separate steps. The database is read once here, and the counting
    // that follows needs only these texts.
    const QueryService::ManuscriptTexts texts = book.query.readManuscriptTexts(book.id);
    // Counted on another thread first, the sums read the same.
    QThread *counter = QThread::create([&texts] { QueryService::prepareWordCounts(texts); });
    counter->start();
    QVERIFY(counter->wait(10000));
    delete counter;
    // Root 2 + scene 7 + section 4 (the name's two words) + chapter 3.
    QCOMPARE(book.query.countManuscriptTexts(texts), 16);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 16);
    // The texts keep the book as it was read; the book itself moves on.
    book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {"<p>one</p>", sc});
    QCOMPARE(book.query.countManuscriptTexts(texts), 16);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 10);
    QVERIFY(!book.query.readManuscriptTexts(QStringLiteral("no-such-book")).found);
    // An unknown book gives texts marked as not found, and these can still be counted, to zero.
    QCOMPARE(book.query.countManuscriptTexts(book.query.readManuscriptTexts(QStringLiteral("no-such-book"))), 0);
}

void TestQueryService::bookCountKeptUntilTheFileChanges_data() {
    QTest::addColumn<QString>("change");
    // Each changes the scene's text from two words to three, one way or another.
    QTest::newRow("a write on this connection") << QStringLiteral("write");
    QTest::newRow("a write by another connection") << QStringLiteral("other");
    QTest::newRow("the book reopened after another wrote") << QStringLiteral("reopen");
    QTest::newRow("a write rolled back") << QStringLiteral("rollback");
}

void TestQueryService::bookCountKeptUntilTheFileChanges() {
    QFETCH(QString, change);
    Book book;
    const QString ch = book.chapter("One", QVariant(), 1);
    const QString sc = book.scene(ch, "a", "<p>one two</p>", 1);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 2);
    // The counter tells how often the book was read for counting. Equal totals alone could not
    // show whether a count was kept or made again.
    const qint64 reads = book.query.manuscriptCountReads();
    // Moving between nodes asks again and again: the book is not read again.
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 2);
    QCOMPARE(book.query.getWordCount({NodeType::SCENE, sc}), 2);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 2);
    QCOMPARE(book.query.manuscriptCountReads(), reads);

    // Copied before any change, as the reopen case needs the path after the connection has been
    // closed.
    const QString path = *book.manuscripts.manuscriptPath;
    // Writes through SQLite directly, on a connection of its own, so the book's handler takes no
    // part in the change. The open flag does not include creating the file, so a wrong path is an
    // error and not a new empty database.
    auto writeElsewhere = [&] {
        sqlite3 *other = nullptr;
        QCOMPARE(sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt *update = nullptr;
        QCOMPARE(sqlite3_prepare_v2(other, "UPDATE scenes SET content = '<p>one two three</p>' WHERE id = ?", -1,
                                    &update, nullptr),
                 SQLITE_OK);
        const QByteArray id = sc.toUtf8();
        // Parameters are numbered from 1. SQLITE_TRANSIENT makes SQLite take its own copy of the
        // id. The update is carried out by sqlite3_step, which returns SQLITE_DONE when it has
        // finished.
        sqlite3_bind_text(update, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        QCOMPARE(sqlite3_step(update), SQLITE_DONE);
        sqlite3_finalize(update);
        sqlite3_close(other);
    };
    int expected = 3;
    if (change == QLatin1String("write")) {
        book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {"<p>one two three</p>", sc});
    } else if (change == QLatin1String("other")) {
        writeElsewhere();
    } else if (change == QLatin1String("reopen")) {
        // The write happens while the book is closed, so the new connection has seen no change of
        // its own. A count kept from before must still not be used again.
        book.db.closeConnection();
        writeElsewhere();
        book.db.getConnection(path);
    } else {
        // The count made inside the transaction sees the uncommitted text and gives 3. After the
        // rollback the file holds two words again, so a count kept from inside must not survive,
        // and the expected value goes back to 2.
        book.db.beginTransaction();
        book.db.execute(QStringLiteral("UPDATE scenes SET content = ? WHERE id = ?"), {"<p>one two three</p>", sc});
        // Counted inside the transaction, the book holds the write.
        QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 3);
        book.db.rollbackTransaction();
        expected = 2;
    }
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), expected);
    // The right number is not enough: the book must also have been read again to get it.
    QVERIFY(book.query.manuscriptCountReads() > reads);
}

void TestQueryService::bookCountWithTokensIsNeverKept() {
    Book book;
    EntityService entities(book.db);
    entities.createEntity(QStringLiteral("character"), book.id, QStringLiteral("Anna Maria"), QStringLiteral("Anna"));
    const QString ch = book.chapter("One", QVariant(), 1);
    book.scene(ch, "a", "<p>Met <<character_1:name>> today</p>", 1);
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 4);
    const qint64 reads = book.query.manuscriptCountReads();
    // The name's value may come from beyond the file: counted afresh each time.
    QCOMPARE(book.query.getWordCount({NodeType::MANUSCRIPT, book.id}), 4);
    // The same question with nothing changed in between costs exactly one more reading, whereas a
    // book without tokens would have been answered from the kept count.
    QCOMPARE(book.query.manuscriptCountReads(), reads + 1);
}

void TestQueryService::contentsPage_data() {
    QTest::addColumn<bool>("includeSpecial");
    QTest::addColumn<bool>("scenes");
    QTest::addColumn<bool>("sections");
    QTest::addColumn<bool>("useTitles");
    QTest::addColumn<QString>("page");
    QTest::newRow("defaults") << true << false << false << true
                              << "Front Cover\nPrologue\nArrival\nChapter 2\nAbout the Author";
    // Without node titles, special chapters show their type key with a capital first letter,
    // underscore included, and ordinary ones are numbered. Special chapters take no number, so the
    // chapter after the prologue is Chapter 1.
    QTest::newRow("no node titles") << true << false << false << false
                                    << "Front_cover\nPrologue\nChapter 1\nChapter 2\nAbout_author";
    QTest::newRow("normal only") << false << false << false << true << "Arrival\nChapter 2";
    QTest::newRow("scene lines") << false << true << false << true
                                 << "Arrival\n    Dawn\n    Scene 2\nChapter 2";
    // Each level is indented by four more blanks: scenes by four, sections by eight. The second
    // scene has a single blank title in the data, which makes no difference here, as titles are
    // off.
    QTest::newRow("scene and section lines") << false << true << true << false
                                             << "Chapter 1\n    Scene 1\n        Section 1\n        Section 2\n"
                                                "    Scene 2\nChapter 2";
    // Section lines hang below scene lines, so asking for sections alone adds nothing.
    QTest::newRow("sections without scenes") << false << false << true << true << "Arrival\nChapter 2";
}

void TestQueryService::contentsPage() {
    QFETCH(bool, includeSpecial);
    QFETCH(bool, scenes);
    QFETCH(bool, sections);
    QFETCH(bool, useTitles);
    QFETCH(QString, page);
    Book book;
    book.special(QStringLiteral("front_cover"), QStringLiteral("front"), 0, QVariant(), "Front Cover");
    // The blanks around this title must be trimmed from the page. Further down, the scene with a
    // blank title and the chapter with a NULL one fall back to "Scene 2" and "Chapter 2" even when
    // titles are in use.
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5, QVariant(), "  Prologue ");
    const QString contents = book.special(QStringLiteral("contents"), QStringLiteral("front"), 6);
    const QString ch = book.chapter("Arrival", QVariant(), 1);
    const QString sc = book.scene(ch, "Dawn", QVariant(), 1);
    book.section(sc, "Light", "<p>a</p>", 1);
    book.section(sc, QVariant(), "<p>b</p>", 2);
    book.scene(ch, "  ", "<p>c</p>", 2);
    book.chapter(QVariant(), "<p>d</p>", 2);
    book.special(QStringLiteral("about_author"), QStringLiteral("back"), 950, QVariant(), "About the Author");
    book.settings.setManuscript(QStringLiteral("include_special_in_contents"), includeSpecial);
    book.settings.setManuscript(QStringLiteral("show_scene_titles_in_derived"), scenes);
    book.settings.setManuscript(QStringLiteral("show_section_titles_in_derived"), sections);
    book.settings.setManuscript(QStringLiteral("contents_use_node_title"), useTitles);
    QCOMPARE(book.pages.contentsPage(book.id), page);
    // The contents chapter was stored without text; reading it must give the same page as asking
    // the page builder directly, with the same settings.
    QCOMPARE(text(book.query.getNodeDetails({NodeType::CHAPTER, contents}).content), page);
}

void TestQueryService::contentsPageEmpty() {
    Book book;
    book.special(QStringLiteral("contents"), QStringLiteral("front"), 6);
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 5);
    // With special chapters left out, the prologue no longer counts as an entry, and the contents
    // chapter does not list itself. Nothing remains, so the page shows its notice instead of being
    // blank.
    book.settings.setManuscript(QStringLiteral("include_special_in_contents"), false);
    QCOMPARE(book.pages.contentsPage(book.id),
             QStringLiteral("(No chapters yet \u2014 add chapters and scenes to see them listed here.)"));
}

void TestQueryService::bibliographyPage() {
    Book book;
    // The chapter has stored text, but reading it gives the generated page, here the notice for a
    // book without citations.
    const QString bibliography = book.special(QStringLiteral("bibliography"), QStringLiteral("back"), 900,
                                              "<p>stale</p>", "Bibliography");
    const QString placeholder =
        QStringLiteral("(No citations yet \u2014 insert a citation to populate the bibliography.)");
    NodeDetails d = book.query.getNodeDetails({NodeType::CHAPTER, bibliography});
    QVERIFY(d.isAutoGenerated);
    QVERIFY(!d.isContentEditable);
    QCOMPARE(text(d.content), placeholder);

    // A cited key without an entry still gives the placeholder.
    const QString ch = book.chapter("One", "<p>As shown [[cite:brown|p. 4]].</p>", 1);
    Q_UNUSED(ch);
    QCOMPARE(book.pages.bibliographyPage(book.id), placeholder);

    OrderedJson item = jsonLoads(QStringLiteral(
        "{\"id\": \"brown\", \"type\": \"book\", \"title\": \"Salt Roads\", "
        "\"author\": [{\"family\": \"Brown\", \"given\": \"Ann\"}], \"issued\": {\"date-parts\": [[2001]]}}"));
    // Both entries carry the same item, whose own id is "brown", and differ only in the key they
    // are stored under. So the single entry expected below shows that citations are matched by the
    // entry's key, not by the id inside the item.
    BibliographyService(book.db).upsertEntry(book.id, QStringLiteral("brown"), item);
    BibliographyService(book.db).upsertEntry(book.id, QStringLiteral("unused"), item);
    // The label holds an ampersand and quotes to show that it is escaped before it goes into the
    // heading's markup.
    book.settings.setManuscript(QStringLiteral("bibliography_label"), "Works & \"Days\"");
    const QString page = book.pages.bibliographyPage(book.id);
    QVERIFY2(page.startsWith(QStringLiteral("<p align='center'><span style='font-size:16pt; font-weight:700;'>"
                                            "Works &amp; &quot;Days&quot;</span></p><p>")),
             qPrintable(page));
    // One entry: the cited one.
    QCOMPARE(page.count(QLatin1String("<p>")), 1);
    QVERIFY(page.contains(QLatin1String("Brown")));
    QVERIFY(page.endsWith(QLatin1String("</p>")));
}

void TestQueryService::specialTypesAndManuscriptId() {
    Book book;
    QCOMPARE(book.query.firstManuscriptId(), std::optional<QString>(book.id));
    QCOMPARE(book.query.specialTypesOf(book.id), QSet<QString>());
    book.special(QStringLiteral("prologue"), QStringLiteral("front"), 1);
    book.special(QStringLiteral("appendix"), QStringLiteral("back"), 1);
    // A second appendix must not change the result, as the types come back as a set. The ordinary
    // chapter added next contributes nothing to it.
    book.special(QStringLiteral("appendix"), QStringLiteral("back"), 2);
    book.chapter("One", QVariant(), 1);
    QCOMPARE(book.query.specialTypesOf(book.id), (QSet<QString>{QStringLiteral("prologue"), QStringLiteral("appendix")}));
    QCOMPARE(book.query.specialTypesOf(QStringLiteral("other")), QSet<QString>());

    // A file without its manuscript row.
    book.db.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    book.db.execute(QStringLiteral("DELETE FROM manuscript"));
    QCOMPARE(book.query.firstManuscriptId(), std::nullopt);
}

LARKSPAN_TEST_MAIN(TestQueryService)
#include "tst_queryservice.moc"
