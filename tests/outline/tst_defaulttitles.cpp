/*
 * Checks that DefaultTitles treats a title as its own only when it is absent or has the exact
 * generated form, and that renumbering rewrites just those titles. The first test feeds single
 * titles from a data table straight to the static check. The others each fill a new book, call one
 * of the numbering methods and read the titles back from the database, so no test depends on what
 * another one left behind.
 */
#include "outlinefixture.h"
#include "services/structure/defaulttitles.h"

#include <QtTest>

using namespace larkspan;

class TestDefaultTitles : public QObject {
    Q_OBJECT
private slots:
    void recognisesDefaultTitles_data();
    void recognisesDefaultTitles();
    void renumbersOnlyDefaultTitles();
    void specialChaptersAreNotCounted();
    void renumberSiblingsOfMissingNodeDoesNothing();
};

void TestDefaultTitles::recognisesDefaultTitles_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("title");
    QTest::addColumn<bool>("isDefault");
    const int chapter = int(NodeType::CHAPTER);
    QTest::newRow("null") << chapter << QVariant() << true;
    QTest::newRow("plain") << chapter << QVariant(QStringLiteral("Chapter 12")) << true;
    QTest::newRow("trailing line break") << chapter << QVariant(QStringLiteral("Chapter 2\n")) << true;
    // One line break at the end is still accepted and a second one is not, so the number need not
    // be the very last character.
    QTest::newRow("two line breaks") << chapter << QVariant(QStringLiteral("Chapter 2\n\n")) << false;
    QTest::newRow("lower case") << chapter << QVariant(QStringLiteral("chapter 2")) << false;
    QTest::newRow("suffix") << chapter << QVariant(QStringLiteral("Chapter 2a")) << false;
    // An empty text is a stored title, unlike the null in the first row, so it counts as the
    // author's and must not be replaced.
    QTest::newRow("empty text") << chapter << QVariant(QString(QLatin1String(""))) << false;
    QTest::newRow("no number") << chapter << QVariant(QStringLiteral("Chapter ")) << false;
    QTest::newRow("other label") << int(NodeType::SCENE) << QVariant(QStringLiteral("Chapter 2")) << false;
    QTest::newRow("section") << int(NodeType::SECTION) << QVariant(QStringLiteral("Section 3")) << true;
    QTest::newRow("manuscript") << int(NodeType::MANUSCRIPT) << QVariant() << false;
}

void TestDefaultTitles::recognisesDefaultTitles() {
    QFETCH(int, type);
    QFETCH(QVariant, title);
    QFETCH(bool, isDefault);
    // Validity decides here, not emptiness: an invalid variant becomes nullopt, while an empty
    // string stays a present but empty title. Testing isEmpty() instead would merge the "null" and
    // "empty text" rows, which expect opposite answers.
    const std::optional<QString> stored = title.isValid() ? std::optional<QString>(title.toString()) : std::nullopt;
    QCOMPARE(DefaultTitles::isDefaultTitle(NodeType(type), stored), isDefault);
}

void TestDefaultTitles::renumbersOnlyDefaultTitles() {
    test::OutlineBook book;
    book.chapter(1, QStringLiteral("Chapter 1"));
    book.chapter(2, QStringLiteral("Prologue Notes"));
    book.chapter(3, QStringLiteral("Chapter 7"));
    book.chapter(4, QVariant());
    book.chapter(5, QStringLiteral("chapter 2"));
    book.chapter(6, QString(QLatin1String("")));
    DefaultTitles titles(book.db, book.edit);
    titles.renumberChildren(NodeType::CHAPTER, book.id);
    // Chapters with their own titles still take up a number: "Chapter 7" stands third and becomes
    // "Chapter 3", and the null title after it becomes "Chapter 4". QString compares null and
    // empty as equal, so the last entry only shows that no "Chapter 6" was written.
    QCOMPARE(book.chapterTitles(), (QStringList{QStringLiteral("Chapter 1"), QStringLiteral("Prologue Notes"),
                                                QStringLiteral("Chapter 3"), QStringLiteral("Chapter 4"),
                                                QStringLiteral("chapter 2"), QString()}));
}

void TestDefaultTitles::specialChaptersAreNotCounted() {
    test::OutlineBook book;
    const QString title = book.structure.createSpecialChapter(QStringLiteral("title"));
    const QString first = book.chapter(1, QVariant());
    const QString second = book.chapter(2, QVariant());
    DefaultTitles titles(book.db, book.edit);
    // The title chapter is in the same book, yet the second ordinary chapter is still number 2.
    QCOMPARE(titles.getNodeOrdinal({NodeType::CHAPTER, second}), 2);
    titles.setDefaultTitle({NodeType::CHAPTER, first});
    QCOMPARE(book.value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {first}).toString(),
             QStringLiteral("Chapter 1"));
    const QString before = book.value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {title}).toString();
    titles.renumberChildren(NodeType::CHAPTER, book.id);
    QCOMPARE(book.value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {title}).toString(), before);
    QCOMPARE(book.value(QStringLiteral("SELECT title FROM chapters WHERE id = ?"), {second}).toString(),
             QStringLiteral("Chapter 2"));
}

void TestDefaultTitles::renumberSiblingsOfMissingNodeDoesNothing() {
    test::OutlineBook book;
    const QString chapter = book.chapter(1, QStringLiteral("Chapter 9"));
    DefaultTitles(book.db, book.edit).renumberSiblings({NodeType::SCENE, newUuid()});
    // "Chapter 9" is the only chapter, so any renumbering of chapters would have turned it into
    // "Chapter 1".
    QCOMPARE(book.chapterTitles(), QStringList{QStringLiteral("Chapter 9")});
    Q_UNUSED(chapter);
}

LARKSPAN_TEST_MAIN(TestDefaultTitles)
#include "tst_defaulttitles.moc"
