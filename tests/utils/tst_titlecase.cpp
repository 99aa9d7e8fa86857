/*
 * Checks title casing of plain text, of text with protected spans, and of characters whose
 * capitals have another length. Each table gives an input and the exact result, so blanks,
 * punctuation and untouched capitals are compared as well. The last pair of slots also holds the
 * size fixed, which keeps offsets into the text usable after casing.
 */
#include <QtTest>

#include "support/testhome.h"
#include "utils/titlecase.h"

using namespace larkspan;

using Spans = QList<std::pair<int, int>>;
// QtTest carries column values in QVariant, which needs the type declared. The alias keeps the
// comma of the pair out of the macro's argument.
Q_DECLARE_METATYPE(Spans)

class TestTitleCase : public QObject {
    Q_OBJECT
private slots:
    void rule_data();
    void rule();
    void tokensKeepTheirCharacters_data();
    void tokensKeepTheirCharacters();
    void lengthAndPlacesNeverChange_data();
    void lengthAndPlacesNeverChange();
};

void TestTitleCase::rule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("small words inside") << "the lord of the rings" << "The Lord of the Rings";
    // "is" counts as a small word and "it" does not; "for" is capitalised because it comes last.
    QTest::newRow("is and for") << "what is it for" << "What is It For";
    // OF in capitals is kept, whereas the "And" typed in the row before "Butter" is lowered: only
    // the all-capital form is taken as meant.
    QTest::newRow("capitals kept as acronym") << "a tale OF two cities" << "A Tale OF Two Cities";
    QTest::newRow("inner capitals stay") << "iPhone stories" << "IPhone Stories";
    QTest::newRow("last word with full stop") << "the end." << "The End.";
    QTest::newRow("small word before a comma") << "Bread, And Butter" << "Bread, and Butter";
    // The bracket belongs to the word, so "(And" is not recognised as the small word "and" and
    // keeps its capital.
    QTest::newRow("punctuation before is not stripped") << "War (And Peace)" << "War (And Peace)";
    QTest::newRow("one word is first and last") << "of" << "Of";
    QTest::newRow("dotted acronym") << "life in the U.S. army" << "Life in the U.S. Army";
    // Only the first letter is raised and the rest stays as typed, so tHE becomes THE.
    QTest::newRow("rest of a word not lowered") << "tHE mcDONALD story" << "THE McDONALD Story";
    QTest::newRow("blanks kept as they are") << "  the \t sea  " << "  The \t Sea  ";
    QTest::newRow("blanks only") << " \t " << " \t ";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("first letter after a quote") << "\"the sea\" and us" << "\"The Sea\" and Us";
}

void TestTitleCase::rule() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(TitleCase::apply(text), expected);
}

// A span is a start and an end offset, the end not included. "the tale of " has 12 characters and
// the token 21, which gives 12 and 33.
void TestTitleCase::tokensKeepTheirCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Spans>("spans");
    QTest::addColumn<QString>("expected");
    // The token is the last word run, so "of" before it is an inner word.
    QTest::newRow("merge token last") << "the tale of <<hero:primary_name>>" << Spans{{12, 33}}
                                      << "The Tale of <<hero:primary_name>>";
    QTest::newRow("citation key stays lower case") << "notes [[cite:smith2020]] on war" << Spans{{6, 24}}
                                                   << "Notes [[cite:smith2020]] on War";
    // The text has 7 characters, so the span covers 4 to 7 and "end" stays lower case even as the
    // last word.
    QTest::newRow("span past the end is clamped") << "the end" << Spans{{4, 99}} << "The end";
    QTest::newRow("nothing to change") << "The End" << Spans{{0, 3}} << "The End";
}

void TestTitleCase::tokensKeepTheirCharacters() {
    QFETCH(QString, text);
    QFETCH(Spans, spans);
    QFETCH(QString, expected);
    QCOMPARE(TitleCase::applyPreservingSpans(text, spans), expected);
}

void TestTitleCase::lengthAndPlacesNeverChange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Capitals of more than one character are not used: the text keeps its length.
    QTest::newRow("sharp s first") << QString::fromUtf8("\u00dfend of days") << QString::fromUtf8("\u00dfend of Days");
    QTest::newRow("ligature first") << QString::fromUtf8("\ufb01sh and chips") << QString::fromUtf8("\ufb01sh and Chips");
    QTest::newRow("dotted capital I kept in a small word")
        << QString::fromUtf8("war \u0130N peace") << QString::fromUtf8("War \u0130N Peace");
    // Both forms are surrogate pairs, so the letter has to be raised as a whole code point, and
    // the size in UTF-16 units stays the same.
    QTest::newRow("outside the basic plane") << QString::fromUtf8("\U00010428ord of it")
                                             << QString::fromUtf8("\U00010400ord of It");
    QTest::newRow("object character of an image") << QString::fromUtf8("the \ufffc sea") << QString::fromUtf8("The \ufffc Sea");
}

void TestTitleCase::lengthAndPlacesNeverChange() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString cased = TitleCase::apply(text);
    QCOMPARE(cased, expected);
    // Compared with the input rather than the expected text, so a new row that expects another
    // length fails too.
    QCOMPARE(cased.size(), text.size());
}

LARKSPAN_TEST_MAIN(TestTitleCase)
#include "tst_titlecase.moc"
