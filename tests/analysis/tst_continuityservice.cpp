/*
 * Runs the continuity rules over small books and pins their labels, headlines, severities, notes
 * and the nodes they point to. The helpers write entities and signatures straight into the tables,
 * the service reads the whole book in one run, and findingOf picks out the rule under test. Tests
 * with a _data partner run once per row of its table, and each run builds a new book, so nothing
 * carries over. Labels are compared in order, which makes the order of entities and scenes part of
 * the contract.
 */
#include "entities/bookfixture.h"
#include "services/analysis/continuityservice.h"
#include "utils/ids.h"

#include <QElapsedTimer>
#include <QtTest>

using namespace larkspan;

namespace {

// The text is escaped, so a merge token written <<name>> in a test is stored as entities and not
// as a tag.
QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// The joining word keeps the mentions apart as whole words; zero times gives an empty text.
QString repeated(const QString &phrase, int times) {
    QStringList out;
    for (int i = 0; i < times; ++i)
        out.append(phrase);
    return out.join(QStringLiteral(" and "));
}

// The tests fill this by position, so the order of the fields matters: an id is the seventh value
// and a creation time the eighth. A field added in the middle would shift the values of those
// calls without an error, as nearly all are strings.
struct EntityRow {
    QString name;
    QStringList keywords;
    QString introId;
    QString introType;
    QString exitId;
    QString exitType;
    QString id;
    // Compared as text, this sorts before "2026-01-02", which tests use for an entity that has to
    // come later.
    QString createdAt = QStringLiteral("2026-01-01T10:00:00.000001");
};

// Rows written directly, so a test controls ids, creation times and references.
QString addEntity(test::Book &book, EntityRow row) {
    // An id is given only where a test depends on its sort order.
    if (row.id.isEmpty())
        row.id = newUuid();
    // Keywords go in as a JSON array built by hand with nothing escaped, so they must hold no
    // quote or backslash.
    QStringList quoted;
    for (const QString &keyword : row.keywords)
        quoted.append(QLatin1Char('"') + keyword + QLatin1Char('"'));
    // An empty reference is stored as NULL, meaning that none is set. An empty string would be a
    // reference of its own, to a node that does not exist.
    book.db.execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, "
                                   "created_at, updated_at, introduction_node_id, introduction_node_type, exit_node_id, "
                                   "exit_node_type) VALUES (?, ?, 'character', ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {row.id, book.id, row.name, QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']'),
                     row.createdAt, row.createdAt, row.introId.isEmpty() ? QVariant() : QVariant(row.introId),
                     row.introType.isEmpty() ? QVariant() : QVariant(row.introType),
                     row.exitId.isEmpty() ? QVariant() : QVariant(row.exitId),
                     row.exitType.isEmpty() ? QVariant() : QVariant(row.exitType)});
    return row.id;
}

// Called without a range, it stores four NULLs, which the signature rule reports as "no node range
// defined".
void addSignature(test::Book &book, const QString &entityId, const QString &label, const QString &templateText,
                  const QString &startType = {}, const QString &startId = {}, const QString &endType = {},
                  const QString &endId = {}) {
    auto orNull = [](const QString &text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    book.db.execute(QStringLiteral("INSERT INTO entity_signatures (id, entity_id, label, signature, start_node_type, "
                                   "start_node_id, end_node_type, end_node_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                    {newUuid(), entityId, label, templateText, orNull(startType), orNull(startId), orNull(endType),
                     orNull(endId)});
}

// The result refers into the list passed in. Tests either keep the list in a variable or copy the
// finding in the same statement, as a temporary list is gone after that. An unknown category ends
// the program.
const ContinuityFinding &findingOf(const QList<ContinuityFinding> &findings, const QString &category) {
    for (const ContinuityFinding &finding : findings)
        if (finding.category == category)
            return finding;
    qFatal("no finding %s", qPrintable(category));
}

QStringList labelsOf(const ContinuityFinding &finding) {
    QStringList labels;
    for (const ContinuityBreakdownItem &item : finding.breakdown)
        labels.append(item.label);
    return labels;
}

} // namespace

// The seven continuity rules over small books written row by row.
class TestContinuityService : public QObject {
    Q_OBJECT
private slots:
    void disappearanceGapsAtTheirEdges_data();
    void disappearanceGapsAtTheirEdges();
    void frontAndBackMatterAloneAreConsidered();
    void densityCountsEachTerm_data();
    void densityCountsEachTerm();
    void mergeTokensMakeAnEntityPresent();
    void sharedTitleHandsOverBetweenEntities_data();
    void sharedTitleHandsOverBetweenEntities();
    void firstMentionOrder();
    void signatureTemplatesFillPlaceholders_data();
    void signatureTemplatesFillPlaceholders();
    void runawaySignaturePatternIsBoundedAndNoted();
    void invalidSignaturePatternIsDroppedWithANote();
    void danglingReferencesAndDeletedRanges();
    void bookWithoutChaptersReadsTheManuscript();
    void suppressionOnlyRemovesFindings();
    void entitiesComeInAStableOrder();
    void densitySaysWhatIsMissing_data();
    void densitySaysWhatIsMissing();
};

// Presence in chapters 1 and 5 leaves 2, 3 and 4 empty, which is just enough to report; 1 and 4
// leave only two. An entity that never comes back has no gap, however many chapters follow.
void TestContinuityService::disappearanceGapsAtTheirEdges_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("chapters 1 and 5") << QList<int>{1, 5}
                                      << QStringList{"'Mara' absent for 3 chapters after 'Chapter 1'"};
    QTest::newRow("chapters 1 and 4") << QList<int>{1, 4} << QStringList{};
    QTest::newRow("chapter 1 only") << QList<int>{1} << QStringList{};
}

void TestContinuityService::disappearanceGapsAtTheirEdges() {
    QFETCH(QList<int>, present);
    test::Book book;
    QString first;
    for (int c = 1; c <= 5; ++c) {
        const QString id = book.chapter(QStringLiteral("Chapter %1").arg(c), c, QStringLiteral("normal"), {},
                                        para(present.contains(c) ? QStringLiteral("Mara waited.") : QStringLiteral("Rain.")));
        // The item points to the last chapter before the gap, which is the first one here.
        if (c == 1)
            first = id;
    }
    addEntity(book, {QStringLiteral("Mara"), {}});
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Disappearance"));
    QTEST(labelsOf(finding), "items");
    // The row's items were compared just above, so this branch cannot hide a wrong result: it only
    // picks the severity and headline that go with them.
    if (!finding.breakdown.isEmpty()) {
        QCOMPARE(severityKey(finding.severity), QStringLiteral("warning"));
        QCOMPARE(finding.headline, QStringLiteral("1 disappearance gap found."));
        QCOMPARE(finding.breakdown.first().nodeId, first);
        QCOMPARE(finding.breakdown.first().nodeType, QStringLiteral("chapter"));
    } else {
        QCOMPARE(severityKey(finding.severity), QStringLiteral("ok"));
        QCOMPARE(finding.headline, QStringLiteral("No disappearance gaps found."));
    }
}

void TestContinuityService::frontAndBackMatterAloneAreConsidered() {
    test::Book book;
    book.chapter(QStringLiteral("Prologue"), 1, QStringLiteral("front"), {}, para(QStringLiteral("Mara.")));
    for (int c = 1; c <= 3; ++c)
        book.chapter(QStringLiteral("Note %1").arg(c), c, QStringLiteral("back"), {}, para(QStringLiteral("Rain.")));
    // Position 9 follows position 3, yet the gap is 3 and not a difference of positions: the
    // chapters in between are counted. Prologue and Epilogue also show that front matter is read
    // before back matter.
    book.chapter(QStringLiteral("Epilogue"), 9, QStringLiteral("back"), {}, para(QStringLiteral("Mara.")));
    addEntity(book, {QStringLiteral("Mara"), {}});
    QCOMPARE(labelsOf(findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Disappearance"))),
             QStringList{"'Mara' absent for 3 chapters after 'Prologue'"});
}

void TestContinuityService::densityCountsEachTerm_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("keywords");
    QTest::addColumn<QString>("prose");
    QTest::addColumn<QString>("severity");
    QTest::addColumn<QStringList>("items");
    // Six mentions in one scene are the first number reported; the next row shows that five pass.
    QTest::newRow("six mentions") << "Mara" << QStringList{} << repeated("Mara", 6) << "info"
                                  << QStringList{"'Mara' mentioned 6 times in 'Arrival \u2014 Quay'"};
    QTest::newRow("five mentions") << "Mara" << QStringList{} << repeated("Mara", 5) << "ok" << QStringList{};
    // Three mentions count six times: three for the name and three for the keyword "Elias" inside
    // it. The double blank in the prose must still match the single one in the name.
    QTest::newRow("full name counts for both terms")
        << "Elias Vane" << QStringList{"Elias"} << repeated("Elias  Vane", 3) << "info"
        << QStringList{"'Elias Vane' mentioned 6 times in 'Arrival \u2014 Quay'"};
    // "Anna" holds "Ann" only as part of a word, so the nine do not count, and "ANN's" alone stays
    // far below the limit.
    QTest::newRow("no part words") << "Ann" << QStringList{} << repeated("Anna", 9) + " and ANN's" << "ok"
                                   << QStringList{};
}

void TestContinuityService::densityCountsEachTerm() {
    QFETCH(QString, name);
    QFETCH(QStringList, keywords);
    QFETCH(QString, prose);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Arrival"), 1);
    book.scene(chapter, QStringLiteral("Quay"), 1, para(prose));
    addEntity(book, {name, keywords});
    const ContinuityFinding finding = findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Keyword Density"));
    QTEST(severityKey(finding.severity), "severity");
    // The label names the chapter and then the scene, joined by a long dash.
    QTEST(labelsOf(finding), "items");
}

// The entity is named only through tokens, in chapters 1 and 5. The two spell it differently,
// "Mara_Lune" and "maralune", and both must lead to "Mara-Lune": case, underscore and hyphen make
// no difference. If either were missed, there would be no gap of three to report.
void TestContinuityService::mergeTokensMakeAnEntityPresent() {
    test::Book book;
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                 para(QStringLiteral("<<Mara_Lune:name>> came in.")));
    for (int c = 2; c <= 4; ++c)
        book.chapter(QStringLiteral("Gap %1").arg(c), c, QStringLiteral("normal"), {}, para(QStringLiteral("Rain.")));
    book.chapter(QStringLiteral("Five"), 5, QStringLiteral("normal"), {}, para(QStringLiteral("<<maralune:name>> left.")));
    addEntity(book, {QStringLiteral("Mara-Lune"), {}});
    addEntity(book, {QStringLiteral("Ghost"), {}, {}, {}, {}, {}, {}, QStringLiteral("2026-01-02")});
    // Without a name or keywords there is nothing to look for, so the orphan rule gives this
    // entity its own wording and shows it as "(unnamed)".
    addEntity(book, {QString(), {}, {}, {}, {}, {}, {}, QStringLiteral("2026-01-03")});
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Entity Disappearance"))),
             QStringList{"'Mara-Lune' absent for 3 chapters after 'One'"});
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Orphan Entities"))),
             (QStringList{"'Ghost' \u2014 never mentioned in manuscript", "'(unnamed)' \u2014 no keywords defined"}));
    QCOMPARE(findingOf(findings, QStringLiteral("Orphan Entities")).headline, QStringLiteral("2 orphan entities found."));
}

// "the King" is a keyword of two entities. With a successor, the mentions after the hand-over
// belong to the second; without one, they still count as the first entity's, now after its exit.
void TestContinuityService::sharedTitleHandsOverBetweenEntities_data() {
    QTest::addColumn<bool>("successor");
    QTest::addColumn<QStringList>("postExit");
    QTest::newRow("a successor holds the title") << true << QStringList{};
    QTest::newRow("no successor") << false
                                  << QStringList{"'Aldric' appears after its exit node in: Court \u2013 Three",
                                                 "'Aldric' appears after its exit node in: Court \u2013 Four"};
}

void TestContinuityService::sharedTitleHandsOverBetweenEntities() {
    QFETCH(bool, successor);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Court"), 1);
    QStringList scenes;
    // Each of the four scenes says "the  king", with a double blank and a small k, so only the
    // exit and introduction nodes can tell the two holders apart.
    for (const QString &title : {"One", "Two", "Three", "Four"})
        scenes.append(book.scene(chapter, title, static_cast<int>(scenes.size()) + 1,
                                 para(QStringLiteral("Then the  king spoke."))));
    // Aldric leaves in the second scene and Bertrand enters in the third, so the title changes
    // hands between them. The exit scene itself is not reported as an appearance after the exit.
    addEntity(book, {QStringLiteral("Aldric"), {"the King"}, {}, {}, scenes[1], QStringLiteral("scene")});
    if (successor)
        addEntity(book, {QStringLiteral("Bertrand"), {"the King"}, scenes[2], QStringLiteral("scene")});
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    const ContinuityFinding &postExit = findingOf(findings, QStringLiteral("Post-exit Appearances"));
    QTEST(labelsOf(postExit), "postExit");
    // The row with a successor expects no items, so there is no first one to look at.
    if (!postExit.breakdown.isEmpty())
        QCOMPARE(postExit.breakdown.first().nodeId, scenes[2]);
    // Before the hand-over the first king holds the title: no early hit for the second.
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("First-mention Order"))), QStringList{});
}

void TestContinuityService::firstMentionOrder() {
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Road"), 1);
    // Ivo appears only in the first scene and is introduced in the third, which breaks the rule in
    // two ways: an early hit, and an introduction without him. Each item points to its own scene.
    const QString early = book.scene(chapter, QStringLiteral("Dawn"), 1, para(QStringLiteral("Ivo was seen.")));
    book.scene(chapter, QStringLiteral("Noon"), 2, para(QStringLiteral("Nobody.")));
    const QString intro = book.scene(chapter, QStringLiteral("Dusk"), 3, para(QStringLiteral("Nobody either.")));
    addEntity(book, {QStringLiteral("Ivo"), {}, intro, QStringLiteral("scene")});
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("First-mention Order"));
    QCOMPARE(labelsOf(finding),
             (QStringList{"'Ivo' appears before its introduction node. First early hit: Road \u2013 Dawn. Introduction "
                          "node: Road \u2013 Dusk.",
                          "'Ivo' does not appear in its introduction node: Road \u2013 Dusk."}));
    QCOMPARE(finding.breakdown.at(0).nodeId, early);
    QCOMPARE(finding.breakdown.at(1).nodeId, intro);
    QCOMPARE(finding.headline, QStringLiteral("2 first-mention violations found."));
}

void TestContinuityService::signatureTemplatesFillPlaceholders_data() {
    QTest::addColumn<QString>("inRange");
    QTest::addColumn<QString>("outside");
    QTest::addColumn<QStringList>("items");
    // Both items end in the same words, "its defined range"; the check at the end of the test
    // tells them apart by "outside".
    const QString outsideItem = QStringLiteral("'Mara Lune' \u2014 'Lamp': signature found outside its defined range");
    const QString missingItem = QStringLiteral("'Mara Lune' \u2014 'Lamp': signature not found within its defined range");
    // "SHE" in the second scene shows that either part of the pronouns "she / her" fits the
    // placeholder, and that case is ignored.
    QTest::newRow("found inside and outside") << "Mara Lune lifted her lamp." << "Later MARA LUNE lifted SHE lamp."
                                              << QStringList{outsideItem};
    // The text holds tokens in place of the words. They must be resolved before the pattern is
    // tried, or the signature would be reported as missing.
    QTest::newRow("tokens resolved by the check's own map")
        << "<<Mara_Lune:keyword 1>> lifted <<maralune:pronoun>> lamp." << "Nothing here." << QStringList{};
    // "her" matches the start of "hers", but the pattern then asks for a blank and finds an "s".
    QTest::newRow("pronoun part must stand as written") << "Mara Lune lifted hers lamp." << "Nothing."
                                                        << QStringList{missingItem};
}

void TestContinuityService::signatureTemplatesFillPlaceholders() {
    QFETCH(QString, inRange);
    QFETCH(QString, outside);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Night"), 1);
    const QString first = book.scene(chapter, QStringLiteral("One"), 1, para(inRange));
    const QString second = book.scene(chapter, QStringLiteral("Two"), 2, para(outside));
    // %keyword 1% has to stand for the primary name: with the listed keyword "Mara", the pattern
    // would ask for "Mara lifted", which no row contains.
    const QString mara = addEntity(book, {QStringLiteral("Mara Lune"), {"Mara"}});
    book.db.execute(QStringLiteral("INSERT INTO character_profiles (entity_id, pronouns) VALUES (?, 'she / her')"), {mara});
    // The blanks around the template must be trimmed: kept, the last one would have to match the
    // full stop after "lamp". %Pronoun% with a capital shows that the case of a placeholder does
    // not matter.
    addSignature(book, mara, QStringLiteral("Lamp"), QStringLiteral("  %keyword 1%\\s+lifted %Pronoun% lamp "),
                 QStringLiteral("scene"), first, QStringLiteral("scene"), first);
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Signatures"));
    QTEST(labelsOf(finding), "items");
    QVERIFY(finding.notes.isEmpty());
    // A hit outside the range points to the scene that holds it, a missing signature to the start
    // of the range.
    for (const ContinuityBreakdownItem &item : finding.breakdown)
        QCOMPARE(item.nodeId, item.label.endsWith(QLatin1String("outside its defined range")) ? second : first);
}

void TestContinuityService::runawaySignaturePatternIsBoundedAndNoted() {
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Night"), 1);
    // Forty letters and a "b" that denies the match at the end: a backtracking matcher can split
    // the forty into groups in 2^39 ways and would try them in turn before giving up.
    book.scene(chapter, QStringLiteral("One"), 1, para(QString(40, QLatin1Char('a')) + QLatin1Char('b')));
    const QString mara = addEntity(book, {QStringLiteral("Mara"), {}});
    addSignature(book, mara, QStringLiteral("Runaway"), QStringLiteral("(a+)+$"));
    QElapsedTimer timer;
    timer.start();
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Signatures"));
    // Wide enough for a slow machine, yet far below what the pattern would take if it ran without
    // a bound.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    // A pattern that was cut off counts as not found, and the note is what tells the reader that
    // the search was not finished.
    QCOMPARE(labelsOf(finding), (QStringList{"'Mara' \u2014 'Runaway': no node range defined",
                                             "'Mara' \u2014 'Runaway': signature not found anywhere in manuscript"}));
    QCOMPARE(finding.notes.size(), 1);
    QVERIFY2(finding.notes.first().contains(QLatin1String("(a+)+$")), qPrintable(finding.notes.first()));
}

void TestContinuityService::invalidSignaturePatternIsDroppedWithANote() {
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Night"), 1);
    // The scene holds the very words "Mara (", so a pattern that fell back to a plain text search
    // would find them.
    book.scene(chapter, QStringLiteral("One"), 1, para(QStringLiteral("Mara (")));
    const QString mara = addEntity(book, {QStringLiteral("Mara"), {}});
    // The open bracket never closes, so the filled template is no valid expression. The signature
    // leaves the check before its range is looked at: it has none, yet the finding stays "ok".
    addSignature(book, mara, QString(), QStringLiteral("%keyword 1% ("));
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Signatures"));
    QCOMPARE(severityKey(finding.severity), QStringLiteral("ok"));
    QCOMPARE(finding.headline, QStringLiteral("All entity signatures are consistent."));
    QCOMPARE(finding.notes.size(), 1);
    // The note quotes the template as the user wrote it, with its placeholder, not the filled
    // pattern.
    QVERIFY(finding.notes.first().contains(QLatin1String("%keyword 1% (")));
}

void TestContinuityService::danglingReferencesAndDeletedRanges() {
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Harbour"), 1);
    book.scene(chapter, QStringLiteral("Quay"), 1, para(QStringLiteral("Oren waits.")));
    // This id is never inserted, so it stands for a node that has been deleted.
    const QString gone = newUuid();
    const QString oren = addEntity(book, {QStringLiteral("Oren"), {}, gone, QStringLiteral("scene"), gone, QStringLiteral("scene")});
    // Without a label the two rules name the signature differently: the dangling rule says
    // "signature", the signature rule shows the template "Oren waits".
    addSignature(book, oren, QString(), QStringLiteral("Oren waits"), QStringLiteral("scene"), gone,
                 QStringLiteral("scene"), gone);
    // References to the manuscript itself are live.
    addSignature(book, oren, QStringLiteral("Whole"), QStringLiteral("Oren"), QStringLiteral("manuscript"), book.id);
    // Trimmed, the note is 50 characters long. The label makes the line break a blank and cuts
    // after 40, which falls on the "t" of "the", then adds the ellipsis.
    const QString body = QStringLiteral("  Fifty characters of note\nthat run past the cut, ok  ");
    QCOMPARE(body.trimmed().size(), 50);
    book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) "
                                   "VALUES (?, ?, 'scene', ?, ?, '2026-01-01')"),
                    {newUuid(), book.id, gone, body});
    // The node type is empty here, so the label can only speak of "a deleted node".
    book.db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type) VALUES (?, '')"), {gone});
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    const ContinuityFinding &dangling = findingOf(findings, QStringLiteral("Dangling References"));
    QCOMPARE(labelsOf(dangling), (QStringList{"'Oren': introduction node no longer exists",
                                              "'Oren': exit node no longer exists",
                                              "'Oren' \u2014 'signature': start node no longer exists",
                                              "'Oren' \u2014 'signature': end node no longer exists",
                                              "Annotation on a deleted scene: \"Fifty characters of note that run past "
                                              "t\u2026\"",
                                              "Timeline placement on a deleted node"}));
    // Two from the entity, two from the signature, and one each from the annotation and the
    // timeline.
    QCOMPARE(dangling.headline, QStringLiteral("6 dangling references found."));
    // An introduction node that is gone leaves no place to compare with, so this rule says
    // nothing, whereas the exit rule reports that its node was not found.
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("First-mention Order"))), QStringList{});
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Post-exit Appearances"))),
             QStringList{"'Oren': exit node is set but not found in the current manuscript structure."});
    // A range whose ends no longer exist counts as none at all. "Whole" is here because it has a
    // start but no end.
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Entity Signatures"))),
             (QStringList{"'Oren' \u2014 'Oren waits': no node range defined",
                          "'Oren' \u2014 'Whole': no node range defined"}));
}

void TestContinuityService::bookWithoutChaptersReadsTheManuscript() {
    test::Book book;
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"),
                    {para(QStringLiteral("Tamsin sails.")), book.id});
    // A contents page is not prose: although it names Tamsin twice, the book still counts as
    // having no chapters, as the last headline shows.
    book.chapter(QStringLiteral("Contents"), 0, QStringLiteral("front"), QStringLiteral("contents"),
                 para(QStringLiteral("Tamsin Tamsin")));
    // The manuscript itself is the introduction node. It counts as an existing node, and as the
    // place where she is first mentioned.
    addEntity(book, {QStringLiteral("Tamsin"), {}, book.id, QStringLiteral("manuscript")});
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    QCOMPARE(findingOf(findings, QStringLiteral("First-mention Order")).headline,
             QStringLiteral("No first-mention violations found."));
    QCOMPARE(severityKey(findingOf(findings, QStringLiteral("Dangling References")).severity), QStringLiteral("ok"));
    QCOMPARE(findingOf(findings, QStringLiteral("Entity Disappearance")).headline,
             QStringLiteral("No entities or chapters to check."));
}

void TestContinuityService::suppressionOnlyRemovesFindings() {
    test::Book book;
    // A chapter with no text and no entities is enough, because each rule returns a finding even
    // when it has nothing to report.
    book.chapter(QStringLiteral("One"), 1);
    ContinuityService service(book.db);
    QStringList all;
    for (const ContinuityFinding &finding : service.run(book.id))
        all.append(finding.category);
    // Findings come in the order of ruleCategories(), so the list is compared without sorting.
    QCOMPARE(all, ContinuityService::ruleCategories());
    QStringList six = all;
    six.removeAll(QStringLiteral("Keyword Density"));
    QStringList shown;
    for (const ContinuityFinding &finding : service.run(book.id, {QStringLiteral("Keyword Density")}))
        shown.append(finding.category);
    QCOMPARE(shown, six);
    // Held once by reference, so that begin and end below belong to the same list.
    const QStringList &categories = ContinuityService::ruleCategories();
    QVERIFY(service.run(book.id, QSet<QString>(categories.begin(), categories.end())).isEmpty());
}

void TestContinuityService::entitiesComeInAStableOrder() {
    test::Book book;
    // The text names nobody, so each entity becomes an orphan and the labels show the order in
    // which entities are read.
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, para(QStringLiteral("Rain.")));
    // Created in the same instant, written in the other order than their ids.
    addEntity(book, {QStringLiteral("Zed"), {}, {}, {}, {}, {}, QStringLiteral("bbbb")});
    addEntity(book, {QStringLiteral("Amy"), {}, {}, {}, {}, {}, QStringLiteral("aaaa")});
    // The earliest time wins over the highest id: creation time sorts first and the id only
    // settles ties, which puts "aaaa" before "bbbb" although it was written later.
    addEntity(book, {QStringLiteral("Early"), {}, {}, {}, {}, {}, QStringLiteral("cccc"), QStringLiteral("2025-01-01")});
    const QStringList expected{"'Early' \u2014 never mentioned in manuscript", "'Amy' \u2014 never mentioned in manuscript",
                               "'Zed' \u2014 never mentioned in manuscript"};
    ContinuityService service(book.db);
    QCOMPARE(labelsOf(findingOf(service.run(book.id), QStringLiteral("Orphan Entities"))), expected);
    // The same service is run again to show that a second reading keeps the order.
    QCOMPARE(labelsOf(findingOf(service.run(book.id), QStringLiteral("Orphan Entities"))), expected);
}

// The macro needs only the class declaration above, so the test functions defined below it run as
// well.
QTEST_GUILESS_MAIN(TestContinuityService)
#include "tst_continuityservice.moc"

void TestContinuityService::densitySaysWhatIsMissing_data() {
    QTest::addColumn<bool>("withScene");
    QTest::addColumn<bool>("withEntity");
    QTest::addColumn<QString>("headline");
    QTest::newRow("scenes but no entities") << true << false << "No entities to check.";
    QTest::newRow("entities but no scenes") << false << true << "No scenes to check.";
    // With both missing, the scenes are named first.
    QTest::newRow("neither") << false << false << "No scenes to check.";
}

void TestContinuityService::densitySaysWhatIsMissing() {
    QFETCH(bool, withScene);
    QFETCH(bool, withEntity);
    test::Book book;
    // The chapter has prose of its own that names Tamsin, but density is measured by scene, so
    // without one there is still nothing to check.
    const QString chapter = book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {},
                                         para(QStringLiteral("Tamsin sails.")));
    if (withScene)
        book.scene(chapter, QStringLiteral("Quay"), 1, para(QStringLiteral("Tamsin sails at dawn.")));
    if (withEntity)
        addEntity(book, {QStringLiteral("Tamsin")});
    const ContinuityFinding density =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Keyword Density"));
    // Having nothing to check is no problem in the book, so the severity stays "ok" and only the
    // headline tells the cases apart.
    QCOMPARE(severityKey(density.severity), QStringLiteral("ok"));
    QTEST(density.headline, "headline");
}
