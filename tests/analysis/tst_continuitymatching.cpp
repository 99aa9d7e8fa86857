/*
 * Checks that ContinuityService finds terms and signatures where matching is hardest: beside
 * characters that take two UTF-16 units, in many scenes of one run, and over the seam between two
 * chapters. Each test writes a small book, adds entities and signatures straight into its tables,
 * runs the service once and looks up the findings of one rule by category. The expected labels are
 * compared as ordered lists, so the order in which entities and scenes are read is part of what is
 * tested.
 */
#include "entities/bookfixture.h"
#include "services/analysis/continuityservice.h"
#include "utils/ids.h"

#include <QtTest>

using namespace larkspan;

namespace {

// Escaping lets a test write <<Ellen:keyword 1>> as plain text; it is stored as entities, not as a
// tag.
QString para(const QString &text) { return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"); }

// A second entity in the same book is given a later creation time where the order of findings
// matters, because the ids are random and cannot settle it.
QString addEntity(test::Book &book, const QString &name, const QStringList &keywords = {},
                  const QString &createdAt = QStringLiteral("2026-01-01T10:00:00")) {
    const QString id = newUuid();
    QStringList quoted;
    // The JSON array is put together by hand with nothing escaped, so a keyword must hold no quote
    // or backslash. An empty list gives "[]".
    for (const QString &keyword : keywords)
        quoted.append(QLatin1Char('"') + keyword + QLatin1Char('"'));
    book.db.execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, keywords, "
                                   "created_at, updated_at) VALUES (?, ?, 'character', ?, ?, ?, ?)"),
                    {id, book.id, name, QLatin1Char('[') + quoted.join(QLatin1Char(',')) + QLatin1Char(']'), createdAt,
                     createdAt});
    return id;
}

// Both ends of the range are stored as scenes, so the ids passed must be scene ids.
void addSignature(test::Book &book, const QString &entityId, const QString &label, const QString &templateText,
                  const QString &startId, const QString &endId) {
    book.db.execute(QStringLiteral("INSERT INTO entity_signatures (id, entity_id, label, signature, start_node_type, "
                                   "start_node_id, end_node_type, end_node_id) VALUES (?, ?, ?, ?, 'scene', ?, 'scene', ?)"),
                    {newUuid(), entityId, label, templateText, startId, endId});
}

// Returns a reference into the list passed in. When that list is a temporary straight from run(),
// the caller has to copy the finding within the same statement. A missing category ends the whole
// program through qFatal, so no return is needed after the loop.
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

// How the continuity rules find terms and signatures in text that is not
// plain ASCII, in many scenes at once, and across chapter boundaries: the
// ways a term can be ruled out before its pattern is tried must never rule
// out a real match.
class TestContinuityMatching : public QObject {
    Q_OBJECT
private slots:
    void termsBesideCharactersBeyondTheBasicPlane_data();
    void termsBesideCharactersBeyondTheBasicPlane();
    void signaturesAreFoundInEveryLeafThatHoldsThem();
    void termAcrossTwoChaptersIsNoOrphan();
};

void TestContinuityMatching::termsBesideCharactersBeyondTheBasicPlane_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("mention");
    QTest::addColumn<QString>("severity");
    // Six mentions are flagged, so "info" means every one was counted.
    QTest::newRow("emoji on both sides") << "Mara" << QStringLiteral("\U0001F600Mara\U0001F600") << "info";
    // U+10428 is a letter stored as two UTF-16 units. A boundary test that saw only the first unit
    // would find no letter there and wrongly count "Mara" as a whole word.
    QTest::newRow("a letter beyond the plane joins the word") << "Mara" << QStringLiteral("Mara\U00010428") << "ok";
    // U+10400 and U+10428 are the capital and small form of one letter, so ignoring case has to
    // work on whole code points and not on single units.
    QTest::newRow("a term beyond the plane, in the other case")
        << QStringLiteral("\U00010400bel") << QStringLiteral("\U00010428BEL") << "info";
    QTest::newRow("a mathematical letter before the term") << "Mara" << QStringLiteral("\U0001D400Mara") << "ok";
}

void TestContinuityMatching::termsBesideCharactersBeyondTheBasicPlane() {
    QFETCH(QString, term);
    QFETCH(QString, mention);
    QFETCH(QString, severity);
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    QStringList mentions;
    // Six is the smallest number that the density rule reports, so losing a single mention would
    // turn "info" into "ok".
    for (int i = 0; i < 6; ++i)
        mentions.append(mention);
    book.scene(chapter, QStringLiteral("Quay"), 1, para(mentions.join(QStringLiteral(" and "))));
    addEntity(book, term);
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    QCOMPARE(severityKey(findingOf(findings, QStringLiteral("Keyword Density")).severity), severity);
    // Counted or not, the orphan rule reads the same text the same way.
    QCOMPARE(findingOf(findings, QStringLiteral("Orphan Entities")).breakdown.isEmpty(), severity == "info");
}

void TestContinuityMatching::signaturesAreFoundInEveryLeafThatHoldsThem() {
    test::Book book;
    const QString chapter = book.chapter(QStringLiteral("Night"), 1);
    // Scenes 1, 3 and 5 hold Ellen's signature, the fifth only once its token is resolved. The
    // fourth breaks the name with blanks, and the last has an accented letter, which must not pass
    // for a plain "e". Orrin's signature stands in the sixth alone.
    const QStringList texts{"ELLEN walked home.",         "Nobody walked.",          "Then ellen talked.",
                            "Ell en walked, and Elle n.", "<<Ellen:keyword 1>> leaped.", "Orrin rowed, ORRIN sang.",
                            "Ellén walked on."};
    QStringList scenes;
    // The size is read before the new id is appended, so titles and positions both start at 1.
    for (const QString &text : texts)
        scenes.append(book.scene(chapter, QStringLiteral("S%1").arg(scenes.size() + 1),
                                 static_cast<int>(scenes.size()) + 1, para(text)));
    const QString ellen = addEntity(book, QStringLiteral("Ellen"));
    const QString orrin = addEntity(book, QStringLiteral("Orrin"), {}, QStringLiteral("2026-01-02"));
    // Neither entity has keywords, so %keyword 1% stands for the primary name. Ellen's range is
    // the first scene alone, which leaves her hits in the third and fifth outside it.
    addSignature(book, ellen, QStringLiteral("Gait"), QStringLiteral("%keyword 1%\\s+\\w+ed"), scenes[0], scenes[0]);
    // The range runs from the second scene to the fourth and the only hit is in the sixth, so one
    // signature gives two items: missing inside and found outside.
    addSignature(book, orrin, QStringLiteral("Song"), QStringLiteral("%keyword 1% sang"), scenes[1], scenes[3]);
    const ContinuityFinding finding =
        findingOf(ContinuityService(book.db).run(book.id), QStringLiteral("Entity Signatures"));
    const QString outside = QStringLiteral("'Ellen' \u2014 'Gait': signature found outside its defined range");
    QCOMPARE(labelsOf(finding),
             (QStringList{outside, outside,
                          "'Orrin' \u2014 'Song': signature not found within its defined range",
                          "'Orrin' \u2014 'Song': signature found outside its defined range"}));
    QCOMPARE(finding.breakdown.at(0).nodeId, scenes[2]);
    QCOMPARE(finding.breakdown.at(1).nodeId, scenes[4]);
    // A signature missing from its range has no hit to point at, so the item leads to the start of
    // the range.
    QCOMPARE(finding.breakdown.at(2).nodeId, scenes[1]);
    QCOMPARE(finding.breakdown.at(3).nodeId, scenes[5]);
    QVERIFY(finding.notes.isEmpty());
}

void TestContinuityMatching::termAcrossTwoChaptersIsNoOrphan() {
    test::Book book;
    // "Marsh" ends one chapter and "Hollow" opens the next, so neither chapter holds "Marsh
    // Hollow" by itself. "Hollow Marsh" has the same words in an order that occurs nowhere.
    book.chapter(QStringLiteral("One"), 1, QStringLiteral("normal"), {}, para(QStringLiteral("Down by the Marsh")));
    book.chapter(QStringLiteral("Two"), 2, QStringLiteral("normal"), {}, para(QStringLiteral("Hollow wind.")));
    addEntity(book, QStringLiteral("Marsh Hollow"));
    addEntity(book, QStringLiteral("Hollow Marsh"), {}, QStringLiteral("2026-01-02"));
    const QList<ContinuityFinding> findings = ContinuityService(book.db).run(book.id);
    // Only the whole book's text, chapters joined, holds the first name.
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Orphan Entities"))),
             QStringList{"'Hollow Marsh' \u2014 never mentioned in manuscript"});
    // No single chapter holds either name, so there is no appearance from which a gap could be
    // measured.
    QCOMPARE(labelsOf(findingOf(findings, QStringLiteral("Entity Disappearance"))), QStringList{});
}

QTEST_GUILESS_MAIN(TestContinuityMatching)
#include "tst_continuitymatching.moc"
