/*
 * Pins down the arithmetic that ties what the editor shows to the markup it stores, on texts short
 * enough to count by hand. Most tests come in pairs: a slot ending in _data fills a table, and its
 * namesake runs once per row and fetches the columns by name. An edit is described throughout by a
 * position, the characters removed there and the characters added there, and that triple drives
 * the chip damage test as well as the span anchors. The tests build their own documents and maps
 * and share no state, so they can run in any order.
 */
#include "gui/common/chipmap.h"
#include "gui/editor/entitymentionhighlighter.h"
#include "gui/editor/keywordconversion.h"
#include "gui/editor/resolvedrenderer.h"
#include "gui/editor/spananchorrules.h"
#include "gui/editor/spanannotationanchors.h"
#include "gui/common/textchange.h"
#include "gui/editor/tokenstylecycle.h"
#include "support/testhome.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// A shown paragraph whose runs in [brackets] carry the light chip colour
// and runs between *stars* are bold.
QString chipHtml(const QString &pattern) {
    QString html = QStringLiteral("<p>");
    bool inChip = false;
    bool bold = false;
    for (QChar c : pattern) {
        if (c == QLatin1Char('*')) {
            // One character both opens and closes bold, so the flag decides which tag is due.
            html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
            bold = !bold;
        } else if (c == QLatin1Char('[')) {
            // The style comes from the renderer itself, so the chips built here carry the very
            // colour that ChipMap looks for.
            html += QStringLiteral("<span style=\"") + ResolvedRenderer::chipStyle(false) + QStringLiteral("\">");
            inChip = true;
        } else if (c == QLatin1Char(']') && inChip) {
            // A closing bracket with no open chip does not reach this branch; it falls through and
            // is shown as text.
            html += QStringLiteral("</span>");
            inChip = false;
        } else {
            // Escaping lets a pattern hold a token such as <<hero:name>> as visible text;
            // unescaped, its angle brackets would be read as the start of a tag.
            html += QString(c).toHtmlEscaped();
        }
    }
    // Just the paragraph is closed here, so a pattern must itself close each chip and bold run
    // that it opens.
    return html + QStringLiteral("</p>");
}

} // namespace

// The pieces of the resolved view that hold without a window: the change
// behind a contentsChange report, chips and their tokens, the position maps,
// span anchors, token styles, keyword tokens and mention matching.
class TestChipMap : public QObject {
    Q_OBJECT
private slots:
    void changeIsNarrowedToWhatDiffers_data();
    void changeIsNarrowedToWhatDiffers();
    void chipRunsPairWithTheirTokens();
    void strandedChipsKeepTheirOwnPlace_data();
    void strandedChipsKeepTheirOwnPlace();
    void positionMapsAreInverseOutsideTokens();
    void damageTest_data();
    void damageTest();
    void spanAnchorRules_data();
    void spanAnchorRules();
    void spanAnchorsAreWrittenAndOrphaned();
    void tokenStyleCycle_data();
    void tokenStyleCycle();
    void keywordTokens_data();
    void keywordTokens();
    void fieldOffers();
    void mentionsLongestFirstWithoutOverlap();
};

// The first three numbers are the edit as reported, the last three what is left of it once the
// text common to both ends is cut away.
void TestChipMap::changeIsNarrowedToWhatDiffers_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("realPosition");
    QTest::addColumn<int>("realRemoved");
    QTest::addColumn<int>("realAdded");
    QTest::newRow("typed letter") << "Rain" << "Raiin" << 3 << 0 << 1 << 3 << 0 << 1;
    // Qt's own position is kept where the same letter is doubled.
    QTest::newRow("doubled letter at its place") << "aa" << "aaa" << 1 << 0 << 1 << 1 << 0 << 1;
    QTest::newRow("paste reported whole") << "the dawn" << "the dawn!" << 0 << 8 << 9 << 8 << 0 << 1;
    // The report replaces all of "abc" by "abd". The shared "ab" is cut, which moves the position
    // from 0 to 2 and leaves one letter removed and one added.
    QTest::newRow("replace one letter of a word") << "abc" << "abd" << 0 << 3 << 3 << 2 << 1 << 1;
    // A format change reports all 12 characters as replaced by themselves. Everything matches, so
    // an empty change at position 12 remains, and the text counts as untouched.
    QTest::newRow("format only") << "Rain at dawn" << "Rain at dawn" << 0 << 12 << 12 << 12 << 0 << 0;
    QTest::newRow("deletion") << "Rain at dawn" << "Rain dawn" << 5 << 3 << 0 << 5 << 3 << 0;
}

void TestChipMap::changeIsNarrowedToWhatDiffers() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(int, added);
    QFETCH(int, realPosition);
    QFETCH(int, realRemoved);
    QFETCH(int, realAdded);
    // within() is given the inserted slice of the new text, not the whole of it, yet its result is
    // a position in the full text: the pasted "the dawn!" comes back as one character added at 8.
    const TextChange change = TextChange::within(before, after.mid(position, added), position, removed);
    QCOMPARE(change.position, realPosition);
    QCOMPARE(change.removed, realRemoved);
    QCOMPARE(change.added, realAdded);
    // Without a report the whole texts give a change that turns one into the other.
    const TextChange whole = TextChange::between(before, after);
    QString rebuilt = before;
    // The rebuilt text is compared instead of the position because that position can be ambiguous:
    // from "aa" to "aaa" the new letter may go in at 0, 1 or 2, and all of these are right.
    rebuilt.replace(whole.position, whole.removed, after.mid(whole.position, whole.added));
    QCOMPARE(rebuilt, after);
}

void TestChipMap::chipRunsPairWithTheirTokens() {
    QTextDocument shown;
    // Five coloured runs face five tokens but give four chips, since the two citations join. In
    // the shown text "Karl Voss" fills [0, 9), " met " takes five characters, and the citations
    // with their blank fill [14, 35).
    shown.setHtml(chipHtml(QStringLiteral("[Karl Voss] met [Smith 2001] [Jones 1999]")) +
                  chipHtml(QStringLiteral("[end]")) + chipHtml(QStringLiteral("[start] and")));
    QTextDocument markup;
    // Line breaks in the plain text make blocks, so the markup has the same three paragraphs as
    // the shown document.
    markup.setPlainText(QStringLiteral("<<hero:primary_name>> met [[cite:a]] [[cite:b]]\n<<x:name>>\n<<y:name>> and"));
    const ChipMap map = ChipMap::build(shown, &markup);
    QCOMPARE(map.size(), 4);
    QCOMPARE(map.spans().at(0), (ChipSpan{0, 9, QStringLiteral("<<hero:primary_name>>")}));
    // Two citations a blank apart are one chip, paired with both tokens.
    QCOMPARE(map.spans().at(1), (ChipSpan{14, 35, QStringLiteral("[[cite:a]] [[cite:b]]")}));
    // The end of one paragraph and the start of the next stay apart.
    QCOMPARE(map.spans().at(2).token, QStringLiteral("<<x:name>>"));
    QCOMPARE(map.spans().at(3).token, QStringLiteral("<<y:name>>"));
    // "end" fills [36, 39) and "start" begins at 40. The one position between them is the
    // paragraph break, which keeps the chips from joining as they would across a blank.
    QCOMPARE(map.spans().at(3).start, map.spans().at(2).end + 1);

    // The dark chip colour is recognised alike.
    QString dark = chipHtml(QStringLiteral("[Karl Voss] met"));
    // Swapping just the style string leaves text and offsets as they were, so a different result
    // could come only from the colour.
    dark.replace(ResolvedRenderer::chipStyle(false), ResolvedRenderer::chipStyle(true));
    QTextDocument darkShown;
    darkShown.setHtml(dark);
    QCOMPARE(ChipMap::chipRuns(darkShown).size(), 1);
    QCOMPARE(ChipMap::chipRuns(darkShown).first().end, 9);
}

void TestChipMap::strandedChipsKeepTheirOwnPlace_data() {
    // [brackets] carry the chip colour; in the markup that colour is a
    // stranded chip (no token behind it), the tokens are live chips.
    QTest::addColumn<QString>("shownPattern");
    QTest::addColumn<QString>("markupPattern");
    QTest::addColumn<QStringList>("tokens");
    // A stranded chip has no token to pair with, so its own text stands in the token's place: "Old
    // Name" is expected for both the shown text and the markup.
    QTest::newRow("stranded first, then a live token")
        << "[Old Name] met [Karl Voss] today" << "[Old Name] met <<hero:primary_name>> today"
        << QStringList{"Old Name", "<<hero:primary_name>>"};
    QTest::newRow("live token first, then stranded")
        << "[Karl Voss] met [Old Name]" << "<<hero:primary_name>> met [Old Name]"
        << QStringList{"<<hero:primary_name>>", "Old Name"};
    QTest::newRow("stranded between two live tokens")
        << "[Karl Voss] and [Old Name] and [Ann]." << "<<hero:primary_name>> and [Old Name] and <<ann:name>>."
        << QStringList{"<<hero:primary_name>>", "Old Name", "<<ann:name>>"};
    // The blank joins both runs into one chip, and its token is the whole stretch of markup behind
    // it: the stranded text, the blank and the live token.
    QTest::newRow("stranded a blank from a live token, one chip")
        << "[Old Name] [Karl Voss] left" << "[Old Name] <<hero:primary_name>> left"
        << QStringList{"Old Name <<hero:primary_name>>"};
    // Stored with a tag inside it, the first token is shown as prose.
    QTest::newRow("a token cut by bold is prose, the chip after it keeps its token")
        << "<<ghost:*name*>> then [Karl Voss] left" << "<<ghost:*name*>> then <<hero:primary_name>> left"
        << QStringList{"<<hero:primary_name>>"};
}

void TestChipMap::strandedChipsKeepTheirOwnPlace() {
    QFETCH(QString, shownPattern);
    QFETCH(QString, markupPattern);
    QFETCH(QStringList, tokens);
    QTextDocument shown;
    shown.setHtml(chipHtml(shownPattern));
    QTextDocument markup;
    // Unlike the plain markup of the test before, this one must be HTML, because a stranded chip
    // is recognised by its colour in the markup.
    markup.setHtml(chipHtml(markupPattern));
    const ChipMap map = ChipMap::build(shown, &markup);
    QStringList paired;
    for (const ChipSpan &span : map.spans())
        paired << span.token;
    QCOMPARE(paired, tokens);
    // Each chip maps onto its own text in the markup, and the prose behind
    // the last one lands behind it there too.
    const QString markupText = markup.toPlainText();
    for (const ChipSpan &span : map.spans()) {
        // In the first row "Karl Voss" is shown at [13, 22) and its 21-character token also starts
        // at 13. Start 13 maps to 13, end 22 maps to 34, and 34 maps back to 22.
        const int at = map.resolvedToMarkup(span.start);
        QCOMPARE(markupText.mid(at, span.token.size()), span.token);
        QCOMPARE(map.resolvedToMarkup(span.end), at + int(span.token.size()));
        QCOMPARE(map.markupToResolved(at + int(span.token.size())), span.end);
    }
    const QString shownText = shown.toPlainText();
    // Both tails read " today" in the first row. Where a chip ends the paragraph both tails are
    // empty, so the end of the text has to map onto the end of the markup.
    QCOMPARE(markupText.mid(map.resolvedToMarkup(map.spans().last().end)),
             shownText.mid(map.spans().last().end));
}

void TestChipMap::positionMapsAreInverseOutsideTokens() {
    // "Karl Voss met Ann." over "<<hero:name>> met <<ann:name>>."
    const ChipMap map({{0, 9, QStringLiteral("<<hero:name>>")}, {14, 17, QStringLiteral("<<ann:name>>")}});
    // A chip shifts what follows it by the extra length of its token. The first adds 13 - 9 = 4,
    // so 10 becomes 14; the second adds 12 - 3 = 9 more, so 17 becomes 30.
    QCOMPARE(map.resolvedToMarkup(0), 0);
    QCOMPARE(map.resolvedToMarkup(9), 13);
    QCOMPARE(map.resolvedToMarkup(10), 14);
    QCOMPARE(map.resolvedToMarkup(17), 30);
    QCOMPARE(map.resolvedToMarkup(18), 31);
    // Inside a chip a position lands at the same offset inside the token.
    QCOMPARE(map.resolvedToMarkup(4), 4);
    // Positions inside a chip are left out because they do not survive the round trip: 4 maps to 4
    // in the token, and that maps back to the chip's start at 0.
    for (int resolved : {0, 9, 10, 13, 14, 17, 18})
        QCOMPARE(map.markupToResolved(map.resolvedToMarkup(resolved)), resolved);
    // A markup position inside a token maps to its chip's start.
    QCOMPARE(map.markupToResolved(6), 0);
    // The second token fills [18, 30) in the markup, so 20 lies inside it and falls back to 14,
    // where "Ann" starts.
    QCOMPARE(map.markupToResolved(20), 14);
}

// An insertion damages a chip only strictly between its ends, so text can be typed directly
// against either side. A removal damages it as soon as one of its characters goes.
void TestChipMap::damageTest_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("added");
    QTest::addColumn<bool>("damaged");
    // One chip at [5, 9).
    QTest::newRow("typing right before") << 5 << 0 << 1 << false;
    QTest::newRow("typing right after") << 9 << 0 << 1 << false;
    QTest::newRow("typing inside") << 7 << 0 << 1 << true;
    // Backspace with the cursor at 9 removes [8, 9), the chip's last character, although the
    // cursor itself stood outside the chip.
    QTest::newRow("backspace after") << 8 << 1 << 0 << true;
    QTest::newRow("delete before") << 5 << 1 << 0 << true;
    // The removed range [3, 5) ends where the chip begins. Ranges exclude their end, so nothing of
    // the chip is lost.
    QTest::newRow("deleting what only touches") << 3 << 2 << 0 << false;
    QTest::newRow("selection across, typed over") << 2 << 10 << 1 << true;
}

void TestChipMap::damageTest() {
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(int, added);
    QFETCH(bool, damaged);
    const ChipMap map({{5, 9, QStringLiteral("<<a:b>>")}});
    // damagedIndex() gives an optional index. With a single chip in the map it is enough to check
    // that there is one.
    QCOMPARE(map.damagedIndex(TextChange{position, removed, added}).has_value(), damaged);
}

void TestChipMap::spanAnchorRules_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("added");
    QTest::addColumn<int>("rule");
    QTest::addColumn<int>("newStart"); // -1: orphaned
    QTest::addColumn<int>("newEnd");
    using R = SpanAnchorRules::Rule;
    // The annotated span is [10, 20).
    QTest::newRow("insertion before") << 2 << 0 << 3 << int(R::EditBefore) << 13 << 23;
    // Text typed at either edge stays outside the span: at 10 it pushes the whole span to [12,
    // 22), while at 20, three rows below, it moves nothing.
    QTest::newRow("insertion at the start") << 10 << 0 << 2 << int(R::EditBefore) << 12 << 22;
    QTest::newRow("deletion before") << 0 << 4 << 0 << int(R::EditBefore) << 6 << 16;
    QTest::newRow("insertion after") << 25 << 0 << 3 << int(R::EditAfter) << 10 << 20;
    QTest::newRow("insertion at the end") << 20 << 0 << 3 << int(R::EditAfter) << 10 << 20;
    QTest::newRow("insertion inside") << 15 << 0 << 4 << int(R::InsertionInside) << 10 << 24;
    QTest::newRow("covering deletion") << 8 << 14 << 0 << int(R::DeletionCovering) << -1 << -1;
    // Replacing exactly the annotated text orphans the span even though five new characters take
    // its place; they are not adopted as the new span.
    QTest::newRow("covering replacement") << 10 << 10 << 5 << int(R::DeletionCovering) << -1 << -1;
    // Removing [5, 15) takes the first half of the span. It now starts at the edit and includes
    // the replacement: 2 new characters and the 5 that survive make [5, 12).
    QTest::newRow("overlap from the left") << 5 << 10 << 2 << int(R::OverlapLeft) << 5 << 12;
    // Removing [15, 25) cuts the span's second half, so it ends where the edit began.
    QTest::newRow("overlap at the right") << 15 << 10 << 0 << int(R::OverlapRight) << 10 << 15;
    QTest::newRow("deletion inside") << 12 << 3 << 0 << int(R::EditInside) << 10 << 17;
    // The end moves by the difference between added and removed: 20 - 3 + 5 = 22, while the start
    // stays at 10.
    QTest::newRow("replacement inside") << 12 << 3 << 5 << int(R::EditInside) << 10 << 22;
    // Removing [5, 19) leaves one annotated character, and that is enough to keep the span: it
    // becomes [5, 6) instead of being orphaned.
    QTest::newRow("left overlap keeping the tail") << 5 << 14 << 0 << int(R::OverlapLeft) << 5 << 6;
}

void TestChipMap::spanAnchorRules() {
    QFETCH(int, position);
    QFETCH(int, removed);
    QFETCH(int, added);
    QFETCH(int, rule);
    QFETCH(int, newStart);
    QFETCH(int, newEnd);
    const SpanAnchorRules::Outcome outcome = SpanAnchorRules::apply(10, 20, TextChange{position, removed, added});
    QCOMPARE(int(outcome.rule), rule);
    // An orphaned span is an outcome without anchors. In the other branch QVERIFY leaves the test
    // on failure, so an empty optional is not dereferenced below it.
    if (newStart < 0) {
        QVERIFY(!outcome.anchors);
    } else {
        QVERIFY(outcome.anchors);
        QCOMPARE(outcome.anchors->first, newStart);
        QCOMPARE(outcome.anchors->second, newEnd);
    }
}

void TestChipMap::spanAnchorsAreWrittenAndOrphaned() {
    SpanAnnotationAnchors anchors;
    QList<std::pair<QString, std::optional<std::pair<int, int>>>> writes;
    bool refreshed = false;
    // Without a writer nothing moves.
    anchors.setLookup({{QStringLiteral("a"), 10, 20}, {QStringLiteral("b"), 30, 40}});
    // Five characters inserted at 0 would move both spans, so a start still at 10 shows that the
    // change was ignored altogether.
    anchors.onTextChanged(TextChange{0, 0, 5});
    QCOMPARE(anchors.lookup().first().start, 10);

    // The writer records what it is asked to store and returns false, which stands for a failed
    // write. An empty range tells it that the span is orphaned.
    anchors.writeAnchor = [&writes](const QString &id, std::optional<std::pair<int, int>> range) {
        writes.append({id, range});
        return false;
    };
    // Position 25 lies between the two spans: "a" ends at 20 and needs no write, while "b" moves
    // from [30, 40) to [32, 42).
    anchors.onTextChanged(TextChange{25, 0, 2});
    // Only the span after the edit moves; a failed write keeps the new places in memory.
    QCOMPARE(writes.size(), 1);
    QCOMPARE(writes.first().first, QStringLiteral("b"));
    QCOMPARE(anchors.lookup(), (QList<SpanAnnotationAnchors::Anchor>{{QStringLiteral("a"), 10, 20},
                                                                     {QStringLiteral("b"), 32, 42}}));
    writes.clear();
    // This step builds on the places kept after the failed write. Removing [5, 25) covers "a"
    // completely and pulls "b" back by 20, from [32, 42) to [12, 22).
    anchors.onTextChanged(TextChange{5, 20, 0});
    QCOMPARE(writes.first(), (std::pair<QString, std::optional<std::pair<int, int>>>{QStringLiteral("a"), std::nullopt}));
    // An orphaned span leaves the lookup as well, even though the writer reported failure.
    QCOMPARE(anchors.lookup(), (QList<SpanAnnotationAnchors::Anchor>{{QStringLiteral("b"), 12, 22}}));

    // A write that succeeds hands over to the highlight refresh.
    anchors.writeAnchor = [](const QString &, std::optional<std::pair<int, int>>) { return true; };
    // The callback is set only now, together with a writer that returns true, and the flag it sets
    // is captured by reference.
    anchors.refreshHighlights = [&refreshed] { refreshed = true; };
    anchors.onTextChanged(TextChange{0, 0, 1});
    QVERIFY(refreshed);
}

// The first five rows go once round the cycle: none, proper, capitalised, upper, lower and back to
// none.
void TestChipMap::tokenStyleCycle_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("next");
    QTest::newRow("none to proper") << "<<hero:primary_name>>" << "<<hero:primary_name:proper>>";
    QTest::newRow("proper to capitalised") << "<<hero:primary_name:proper>>" << "<<hero:primary_name:capitalised>>";
    QTest::newRow("capitalised to upper") << "<<hero:primary_name:capitalised>>" << "<<hero:primary_name:upper>>";
    // The style is matched whatever its case, and the answer is written in lower case.
    QTest::newRow("upper to lower") << "<<hero:primary_name:Upper>>" << "<<hero:primary_name:lower>>";
    QTest::newRow("lower to none") << "<<hero:primary_name:lower>>" << "<<hero:primary_name>>";
    // Blanks around the parts are dropped while the capital in "Hero" stays. The third part is a
    // filter here, not a style, so the cycle starts at proper and the style is appended as a
    // fourth part.
    QTest::newRow("filter letter kept") << "<<Hero : name : c>>" << "<<Hero:name:c:proper>>";
    QTest::newRow("filter with style") << "<<hero:name:c:upper>>" << "<<hero:name:c:lower>>";
    // A third part that is no filter is dropped, and the style after it still moves on from upper
    // to lower.
    QTest::newRow("no filter in four parts") << "<<hero:name:x:upper>>" << "<<hero:name:lower>>";
    // A style that is not in the cycle counts as none: it is replaced by proper rather than kept
    // beside it.
    QTest::newRow("unknown style") << "<<hero:name:shouty>>" << "<<hero:name:proper>>";
    QTest::newRow("built-in token") << "<<author>>" << QString();
}

void TestChipMap::tokenStyleCycle() {
    QFETCH(QString, token);
    QFETCH(QString, next);
    // A token without a next style gives no value; value_or() turns that into the empty text such
    // a row expects.
    QCOMPARE(TokenStyleCycle::next(token).value_or(QString()), next);
}

void TestChipMap::keywordTokens_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("token");
    QTest::newRow("proper") << "Dr. Karl Voss" << "primary_name" << "proper" << "<<Dr_Karl_Voss:primary_name:proper>>";
    QTest::newRow("no style") << "Dr. Karl Voss" << "primary_name" << "" << "<<Dr_Karl_Voss:primary_name>>";
    QTest::newRow("keyword") << "Dr. Karl Voss" << "keyword 2" << "upper" << "<<Dr_Karl_Voss:keyword 2:upper>>";
    // Blanks become underscores, but hyphens and apostrophes vanish without a trace, so
    // "Anne-Marie" closes up to "AnneMarie".
    QTest::newRow("punctuation") << "Anne-Marie O'Neil" << "primary_name" << "" << "<<AnneMarie_ONeil:primary_name>>";
    // With no usable character left in the name there is nothing to address the entity by, so the
    // whole token is empty.
    QTest::newRow("no ASCII left") << "\u041a\u0430\u0440\u043b" << "primary_name" << "" << "";
}

void TestChipMap::keywordTokens() {
    QFETCH(QString, name);
    QFETCH(QString, field);
    QFETCH(QString, style);
    QFETCH(QString, token);
    EntityRecord entity;
    entity.primaryName = name;
    QCOMPARE(KeywordConversion::buildMergeToken(entity, field, style), token);
}

// Twelve keywords and three variables are more than gets offered: the list stops at the ninth
// keyword and takes one variable. The second variable differs from the first just by its hyphen,
// and the third has a blank value.
void TestChipMap::fieldOffers() {
    EntityRecord entity;
    entity.primaryName = QStringLiteral("Dr. Karl Voss");
    for (int i = 1; i <= 12; ++i)
        entity.keywords << QStringLiteral("k%1").arg(i);
    entity.variables = {{QStringLiteral("eye colour"), QStringLiteral("grey")},
                        {QStringLiteral("eye-colour"), QStringLiteral("grey")},
                        {QStringLiteral("mood"), QStringLiteral(" ")}};
    const QList<KeywordConversion::FieldOffer> offers = KeywordConversion::enumerateEntityFieldsForConversion(entity);
    QCOMPARE(offers.size(), 1 + 9 + 1);
    QCOMPARE(offers.first(), (KeywordConversion::FieldOffer{QStringLiteral("primary_name"), entity.primaryName,
                                                            QStringLiteral("Primary name")}));
    // The primary name holds index 0, so keyword n sits at index n and the variable comes last, at
    // 10.
    QCOMPARE(offers.at(9), (KeywordConversion::FieldOffer{QStringLiteral("keyword 9"), QStringLiteral("k9"),
                                                          QStringLiteral("keyword 9")}));
    QCOMPARE(offers.last(), (KeywordConversion::FieldOffer{QStringLiteral("eye colour"), QStringLiteral("grey"),
                                                           QStringLiteral("eye colour")}));
}

void TestChipMap::mentionsLongestFirstWithoutOverlap() {
    const QList<EntityMentionHighlighter::Mention> marks = EntityMentionHighlighter::findMentions(
        QStringLiteral("Karl Voss met Karl"),
        {{QStringLiteral("character"), {QStringLiteral("Karl Voss"), QStringLiteral("Karl")}}});
    QCOMPARE(marks.size(), 2);
    // "Karl" also matches at 0, but the longer name has already claimed [0, 9). The short term is
    // marked only where it stands alone, at [14, 18).
    QCOMPARE(marks.at(0), (EntityMentionHighlighter::Mention{0, 9, QStringLiteral("character")}));
    QCOMPARE(marks.at(1), (EntityMentionHighlighter::Mention{14, 18, QStringLiteral("character")}));
    // Blanks and breaks between the words still match; "Dr." has no guard after its dot.
    QCOMPARE(EntityMentionHighlighter::findMentions(QStringLiteral("Karl  \nVoss"),
                                                    {{QStringLiteral("character"), {QStringLiteral("Karl Voss")}}})
                 .size(),
             1);
    const auto dr = EntityMentionHighlighter::findMentions(QStringLiteral("Dr.Smith"),
                                                           {{QStringLiteral("concept"), {QStringLiteral("Dr.")}}});
    QCOMPARE(dr.size(), 1);
    QCOMPARE(dr.first().end, 3);
    // The kind listed first wins a shared term.
    const auto shared = EntityMentionHighlighter::findMentions(
        QStringLiteral("Harbour"), {{QStringLiteral("character"), {QStringLiteral("Harbour")}},
                                    {QStringLiteral("location"), {QStringLiteral("Harbour")}}});
    QCOMPARE(shared.size(), 1);
    QCOMPARE(shared.first().kind, QStringLiteral("character"));
}

LARKSPAN_TEST_MAIN(TestChipMap)
#include "tst_chipmap.moc"
