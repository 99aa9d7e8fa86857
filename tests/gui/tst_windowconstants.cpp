/*
 * Pins down the constant tables and small text helpers that the window works with: panel numbers,
 * merge tokens, style cycles, paragraph styles, status and entity labels, and the removal of
 * typewriter margins. Most tests feed one row of input to a function and compare the result. The
 * tables are checked by position as well as content, since other values refer to their entries by
 * index. Moving an entry therefore shows up here as a failure.
 */
#include "export/paragraphstyles.h"
#include "gui/common/windowconstants.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

// Uses no window fixture, since everything checked here is a constant or a free function.
class TestWindowConstants : public QObject {
    Q_OBJECT
private slots:
    void pageNumbering();
    void mergeTokenPattern_data();
    void mergeTokenPattern();
    void tokenStyleCycle_data();
    void tokenStyleCycle();
    void typeFilterLetters_data();
    void typeFilterLetters();
    void paragraphSpecs();
    void nodeStatuses_data();
    void nodeStatuses();
    void entitySectionLabels_data();
    void entitySectionLabels();
    void typewriterMarginsLeaveOnlyTheBodyTag_data();
    void typewriterMarginsLeaveOnlyTheBodyTag();
};

void TestWindowConstants::pageNumbering() {
    QCOMPARE(PANEL_DESC, 0);
    QCOMPARE(PANEL_BUILTIN_TOKENS, 6);
    // The cycle leaves out 3 and 6. Panel 6, the built-in tokens, is still reachable through its
    // own action, as the list of members below shows.
    QCOMPARE((QList<int>(CYCLE_PANELS.begin(), CYCLE_PANELS.end())), (QList<int>{0, 1, 2, 4, 5}));
    // Story Time is never in the cycle and has no View entry.
    QVERIFY(std::find(CYCLE_PANELS.begin(), CYCLE_PANELS.end(), PANEL_STORYTIME) == CYCLE_PANELS.end());
    QStringList members;
    for (const auto &[index, member] : panelActionByIndex()) {
        QVERIFY(index != PANEL_STORYTIME);
        members << QString(member);
    }
    QCOMPARE(members, (QStringList{"rightPanelDescAction", "rightPanelEntitiesAction", "rightPanelNotesAction",
                                   "rightPanelCitationsAction", "rightPanelImagesAction",
                                   "rightPanelBuiltinTokensAction"}));
    QCOMPARE(MAIN_VIEW_COUNT, 4);
}

// A token is a selector followed by at most three segments, separated by colons. Spaces around the
// parts are accepted, a hyphen in the selector is not.
void TestWindowConstants::mergeTokenPattern_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("bare") << "<<author>>" << true;
    QTest::newRow("spaced field") << "<< Jane_Doe : primary_name >>" << true;
    QTest::newRow("field and style") << "<<jane:keyword 1:upper>>" << true;
    QTest::newRow("three segments") << "<<jane:name:c:proper>>" << true;
    QTest::newRow("four segments") << "<<jane:name:c:proper:x>>" << false;
    QTest::newRow("punctuation in selector") << "<<jane-doe:name>>" << false;
    QTest::newRow("empty") << "<<>>" << false;
}

void TestWindowConstants::mergeTokenPattern() {
    QFETCH(QString, text);
    QFETCH(bool, whole);
    const QRegularExpressionMatch match = mergeTokenRe().match(text);
    // The pattern may also match just a part of the text, so a match counts only when it is as
    // long as the whole text.
    QCOMPARE(match.hasMatch() && match.capturedLength() == text.size(), whole);
    // The pattern has no capturing groups, so a match offers only its full text.
    QCOMPARE(mergeTokenRe().captureCount(), 0);
}

// The steps form a ring: none, proper, capitalised, upper, lower and back to none. An unknown
// style enters it where none does, at proper.
void TestWindowConstants::tokenStyleCycle_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("next");
    QTest::newRow("none") << "" << "proper";
    QTest::newRow("proper") << "proper" << "capitalised";
    QTest::newRow("capitalised") << "capitalised" << "upper";
    QTest::newRow("upper") << "upper" << "lower";
    QTest::newRow("lower removes the style") << "lower" << "";
    QTest::newRow("unknown counts as none") << "fancy" << "proper";
}

void TestWindowConstants::tokenStyleCycle() {
    QFETCH(QString, style);
    QFETCH(QString, next);
    QCOMPARE(nextTokenStyle(style), next);
}

void TestWindowConstants::typeFilterLetters_data() {
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QString>("kind");
    QTest::newRow("c") << "c" << "character";
    QTest::newRow("l") << "l" << "location";
    QTest::newRow("o") << "o" << "organisation";
    QTest::newRow("i") << "i" << "item";
    // Concepts are an entity kind but have no filter letter; a letter without a kind gives an
    // empty string.
    QTest::newRow("no letter for concepts") << "k" << "";
}

void TestWindowConstants::typeFilterLetters() {
    QFETCH(QString, letter);
    QFETCH(QString, kind);
    QCOMPARE(typeFilterKind(letter), kind);
}

// The order of the names fixes the index of each style, and the checks below use those indexes: 1
// is Title, 2 to 7 are the headings, 8 to 11 the special body styles.
void TestWindowConstants::paragraphSpecs() {
    QStringList names;
    for (const ParagraphSpec &spec : PARAGRAPH_SPECS) {
        names << QString(spec.name);
        // Holds for the headings too, so their level can't be read from this field.
        QCOMPARE(spec.headingLevel, 0);
    }
    QCOMPARE(names, (QStringList{"Paragraph", "Title", "Heading 1", "Heading 2", "Heading 3", "Heading 4", "Heading 5",
                                 "Heading 6", "Quote", "First Line Indent", "Hanging Indent", "Author's Note"}));
    const ParagraphSpec &hanging = PARAGRAPH_SPECS[10];
    // The two values cancel out on the first line, which starts at 24 - 24 = 0, while the
    // following lines start at 24.
    QCOMPARE(hanging.leftMargin, 24.0);
    QCOMPARE(hanging.textIndent, -24.0);
    const ParagraphSpec &heading2 = PARAGRAPH_SPECS[3];
    QCOMPARE(heading2.sizeScale, 1.75);
    QCOMPARE(heading2.weight, ParagraphSpec::Weight::Bold);
    QVERIFY(!heading2.underline.has_value());
    QCOMPARE(PARAGRAPH_SPECS[11].background, AUTHOR_NOTE_BACKGROUND);
    QCOMPARE(QString(AUTHOR_NOTE_BACKGROUND), QString("#FFF3CD"));
    QCOMPARE(PARAGRAPH_SPECS[1].alignment, ParagraphSpec::Align::Centre);
    QCOMPARE(PARAGRAPH_SPECS[1].bottomMargin, 24.0);
    QVERIFY(PARAGRAPH_SPECS[6].italic && PARAGRAPH_SPECS[7].italic);
    QCOMPARE(PARAGRAPH_SPECS[7].weight, ParagraphSpec::Weight::Normal);
    // Body styles and title-case styles split the table between them: 0 and 8 to 11 on one side, 1
    // to 7 on the other, with no index in both.
    QCOMPARE(bodyStyleIndices(), (QSet<int>{0, 8, 9, 10, 11}));
    for (int i = 0; i < int(PARAGRAPH_SPECS.size()); ++i)
        QCOMPARE(styleUsesTitleCase(i), i >= 1 && i <= 7);
    // Qt leaves the numbers from UserProperty upwards to applications, so the style index can't
    // collide with a built-in format property.
    QCOMPARE(BLOCK_STYLE_INDEX_PROPERTY, int(QTextFormat::UserProperty) + 100);
    QCOMPARE(titleCaseSmallWords().size(), 21);
    QVERIFY(titleCaseSmallWords().contains("with") && titleCaseSmallWords().contains("is"));
}

void TestWindowConstants::nodeStatuses_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    QTest::newRow("todo") << "todo" << "To Do" << "#D32F2F";
    QTest::newRow("draft") << "draft" << "Draft" << "#F57C00";
    QTest::newRow("revised") << "revised" << "Revised" << "#1565C0";
    QTest::newRow("final") << "final" << "Final" << "#2E7D32";
    // An unknown status gives an empty label and an empty colour.
    QTest::newRow("unknown keeps the default colour") << "done" << "" << "";
}

void TestWindowConstants::nodeStatuses() {
    QFETCH(QString, status);
    QFETCH(QString, label);
    QFETCH(QString, colour);
    QCOMPARE(nodeStatusLabel(status), label);
    QCOMPARE(nodeStatusColour(status), colour);
}

void TestWindowConstants::entitySectionLabels_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::newRow("location") << "location" << "Locations";
    QTest::newRow("organisation") << "organisation" << "Organisations / Factions";
    // A kind missing from the table is not an error: its label is made from the name itself, with
    // each word capitalised.
    QTest::newRow("unlisted kind in title case") << "magic system" << "Magic System";
}

void TestWindowConstants::entitySectionLabels() {
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QCOMPARE(entitySectionLabel(kind), label);
    // The function is called with its namespace because this test method has the same name and
    // would hide it. The order is that of the table, not the alphabet.
    QStringList order;
    for (const auto &[k, heading] : larkspan::entitySectionLabels())
        order << k;
    QCOMPARE(order, (QStringList{"location", "organisation", "character", "item", "concept"}));
}

void TestWindowConstants::typewriterMarginsLeaveOnlyTheBodyTag_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("stripped");
    // Tag and property names match in any letter case, and the line break before the closing
    // bracket survives. Only the two margins go from the body style; font-size and the margin of
    // the paragraph stay.
    QTest::newRow("body padding removed, paragraph margin kept")
        << "<html><BODY style=\"font-size:11pt; margin-top: 300px; MARGIN-BOTTOM:420px;\"\n>"
           "<p style=\"margin-top:12px;\">x</p></body></html>"
        << "<html><BODY style=\"font-size:11pt;\"\n><p style=\"margin-top:12px;\">x</p></body></html>";
    // Only pixel margins are removed, so a margin in em is kept.
    QTest::newRow("other units stay") << "<body style=\"margin-top:2em;\">x</body>"
                                      << "<body style=\"margin-top:2em;\">x</body>";
    QTest::newRow("no body tag") << "<p style=\"margin-top:4px\">x</p>" << "<p style=\"margin-top:4px\">x</p>";
    // The style attribute stays even when nothing is left in it, and a second body tag is not
    // touched.
    QTest::newRow("only the first body tag")
        << "<body style=\"margin-top:9px\"><body style=\"margin-top:9px\">"
        << "<body style=\"\"><body style=\"margin-top:9px\">";
}

void TestWindowConstants::typewriterMarginsLeaveOnlyTheBodyTag() {
    QFETCH(QString, html);
    QFETCH(QString, stripped);
    QCOMPARE(stripTypewriterMargins(html), stripped);
}

LARKSPAN_TEST_MAIN(TestWindowConstants)
#include "tst_windowconstants.moc"
