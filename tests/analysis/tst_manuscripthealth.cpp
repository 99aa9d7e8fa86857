/*
 * Builds health reports with ManuscriptHealthService and compares their severities, facts and
 * findings with exact expected texts. Every test makes its own Book, brings it into a known state
 * with raw SQL, files on disk or restore points, calls buildReport and then picks one section by
 * key through sectionOf. Besides the database, the report draws on what the caller passes in: the
 * manuscript path, what happened when the file was opened, and the list of external tools. Leaving
 * one of these out changes or removes the matching facts, and several tests depend on that. No
 * state passes from one test to the next.
 */
#include "database/schemainstaller.h"
#include "entities/bookfixture.h"
#include "services/analysis/manuscripthealthservice.h"
#include "services/history/restorepointservice.h"
#include "utils/ids.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

using namespace larkspan;

namespace {

// The result refers into the given report, so the report must outlive it. Tests that keep the
// reference hold the report in a named variable; those that pass a temporary copy the section, or
// use its facts within the same statement.
const HealthSection &sectionOf(const HealthReport &report, const QString &key) {
    for (const HealthSection &section : report.sections)
        if (section.key == key)
            return section;
    // qFatal ends the process, which is why no return follows. A misspelt key therefore stops the
    // whole run instead of failing one test.
    qFatal("no section %s", qPrintable(key));
}

// Writes the row without checking that nodeId exists. A live scene id gives a sound reference, a
// fresh uuid an orphan, and the tests use both.
void addAnnotation(test::Book &book, const QString &nodeId) {
    book.db.execute(QStringLiteral("INSERT INTO annotations (id, manuscript_id, node_type, node_id, body, created_at) "
                                   "VALUES (?, ?, 'scene', ?, 'A note', '2026-01-01')"),
                    {newUuid(), book.id, nodeId});
}

// A null QVariant stores NULL, which the report does not count as a reference at all, while an id
// without a node counts as an orphan. The node types are set to scene in both cases, so the id
// alone decides.
QString addCharacter(test::Book &book, const QString &name, const QVariant &introId, const QVariant &exitId) {
    const QString id = newUuid();
    book.db.execute(QStringLiteral("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, "
                                   "updated_at, introduction_node_id, introduction_node_type, exit_node_id, "
                                   "exit_node_type) VALUES (?, ?, 'character', ?, '2026', '2026', ?, 'scene', ?, 'scene')"),
                    {id, book.id, name, introId, exitId});
    return id;
}

} // namespace

// The project health report over small files written row by row.
class TestManuscriptHealth : public QObject {
    Q_OBJECT
private slots:
    void freshFileIsHealthy();
    void migrationFromALegacyFile();
    void aCurrentStampOverAnIncompleteLayout();
    // Qt Test pairs this slot with the one of the same name without _data and runs that one once
    // per row; it is not run as a test of its own.
    void orphanedAnnotationsNeedAction_data();
    void orphanedAnnotationsNeedAction();
    void missingEntityReferencesFormOneFinding();
    void missingImagePlacementIsANodeReference();
    void restorePointsAndMilestones();
    void timelineTurnsRoundTripToInfoOnly();
    void externalTools();
};

// With no compatibility record and an empty tool list the report has four sections in a fixed
// order, and external_tools is absent rather than empty.
void TestManuscriptHealth::freshFileIsHealthy() {
    test::Book book;
    const HealthReport report =
        ManuscriptHealthService(book.db).buildReport(book.id, book.manuscripts.manuscriptPath, std::nullopt, {});
    // The overall result is Ok although restore_backup below is Info, so Info does not raise it.
    QCOMPARE(report.overall, Severity::Ok);
    QStringList keys;
    for (const HealthSection &section : report.sections)
        keys.append(section.key);
    QCOMPARE(keys, (QStringList{"compatibility", "reference_integrity", "round_trip", "restore_backup"}));
    // arg replaces both %1 marks with the same number, so the stamp in the file has to equal the
    // version this build supports.
    QCOMPARE(sectionOf(report, "compatibility").facts,
             (QStringList{QStringLiteral("Schema version: %1 (this build supports %1, current).").arg(CURRENT_SCHEMA_VERSION),
                          "Every table and column this build needs is present.",
                          "No migration was needed when this file was opened."}));
    QCOMPARE(sectionOf(report, "reference_integrity").facts,
             (QStringList{"0 node references checked (entity introduction/exit, signature ranges, annotations, timeline).",
                          "All references resolve to existing nodes."}));
    // A file without restore points earns a hint, not a warning.
    const HealthSection &restore = sectionOf(report, "restore_backup");
    QCOMPARE(restore.status, Severity::Info);
    QCOMPARE(restore.facts, (QStringList{"0 restore points on disk.", "Undo-last-restore snapshot: none."}));
    // Without a path there is no place to look for restore points, so the section stays but gives
    // one fact saying so instead of claiming a count of 0.
    QCOMPARE(sectionOf(ManuscriptHealthService(book.db).buildReport(book.id), "restore_backup").facts,
             QStringList{"Restore-point status unavailable (no manuscript path)."});
}

void TestManuscriptHealth::migrationFromALegacyFile() {
    test::Book book;
    const QFileInfo file(*book.manuscripts.manuscriptPath);
    // completeBaseName cuts off just the last suffix, so a manuscript named a.b.larkspan would
    // give a.b.pre-migration-20260101-101010.larkspan. The backup has to lie in the manuscript's
    // own folder under this form of name.
    const QString backup = file.absolutePath() + QLatin1Char('/') + file.completeBaseName() +
                           QStringLiteral(".pre-migration-20260101-101010.larkspan");
    // Opening for writing creates the file, and the temporary QFile closes it again at once. An
    // empty file is enough, as the report tells the name and number of backups and not what is in
    // them.
    QVERIFY(QFile(backup).open(QIODevice::WriteOnly));
    // From version 0 to version 7: the 0 is worded as a legacy (unstamped) file, and the 7 is
    // repeated from this record, whatever CURRENT_SCHEMA_VERSION is.
    const HealthReport report = ManuscriptHealthService(book.db).buildReport(
        book.id, book.manuscripts.manuscriptPath, HealthCompatibility{true, 0, 7, backup}, {});
    // mid(2) skips the facts on version and completeness, which a migration does not change. The
    // backup is named without its folder.
    QCOMPARE(sectionOf(report, "compatibility").facts.mid(2),
             (QStringList{"This file was upgraded from a legacy (unstamped) file to schema 7 when it was opened.",
                          "Pre-migration backup: " + QFileInfo(backup).fileName()}));
    QVERIFY(sectionOf(report, "restore_backup").facts.contains("1 pre-migration backup beside the manuscript file."));
    // Rewrites the stamp in the SQLite header and leaves the tables as they are. The report must
    // read the 3 from the file itself, since no compatibility record is passed. The wording
    // "older" holds as long as the supported version is above 3.
    book.db.execute(QStringLiteral("PRAGMA user_version = 3"));
    QCOMPARE(sectionOf(ManuscriptHealthService(book.db).buildReport(book.id), "compatibility").facts.first(),
             QStringLiteral("Schema version: 3 (this build supports %1, older \u2014 would be migrated on open).")
                 .arg(CURRENT_SCHEMA_VERSION));
}

// The stamp alone cannot prove that a file fits: user_version still says current here, so the gaps
// come to light only by comparing the real layout with the expected one.
void TestManuscriptHealth::aCurrentStampOverAnIncompleteLayout() {
    // Another program wrote the current stamp over a layout without a column
    // this build reads, and without a whole table.
    test::Book book;
    book.db.execute(QStringLiteral("ALTER TABLE images DROP COLUMN keywords"));
    book.db.execute(QStringLiteral("DROP TABLE custom_dictionary"));
    const HealthReport report = ManuscriptHealthService(book.db).buildReport(book.id, book.manuscripts.manuscriptPath);
    const HealthSection &section = sectionOf(report, "compatibility");
    QCOMPARE(section.status, Severity::ActionRequired);
    QCOMPARE(report.overall, Severity::ActionRequired);
    // A missing table is listed by its bare name, without its columns, and a missing column as
    // table.column. The list is in alphabetical order, although the column was dropped first.
    QCOMPARE(section.facts.mid(0, 2),
             (QStringList{QStringLiteral("Schema version: %1 (this build supports %1, current, but incomplete).")
                              .arg(CURRENT_SCHEMA_VERSION),
                          "Missing tables or columns: custom_dictionary, images.keywords."}));
    // Both gaps share one finding. The 2 in its text counts entries, so a dropped table weighs as
    // much as a single column.
    QCOMPARE(section.findings.size(), 1);
    QCOMPARE(section.findings[0].summary,
             QStringLiteral("The file lacks 2 of the tables and columns this build needs: custom_dictionary, images.keywords."));

    // What the opening added is told.
    const HealthReport repaired = ManuscriptHealthService(book.db).buildReport(
        book.id, book.manuscripts.manuscriptPath, HealthCompatibility{true, 7, 7, {}, {"images.mime_type"}});
    // The record says version 7 to 7, an opening that added a column without a version step. This
    // fact comes from the record, as images.mime_type was not touched by the statements above.
    QVERIFY(sectionOf(repaired, "compatibility").facts.contains("Added when the file was opened: images.mime_type."));
}

// Two rows are enough to cover the singular and plural wording, including the verb: "points" for
// 1, "point" for 2.
void TestManuscriptHealth::orphanedAnnotationsNeedAction_data() {
    QTest::addColumn<int>("orphans");
    QTest::addColumn<QString>("summary");
    QTest::newRow("one") << 1 << "1 orphaned annotation (points to a node that no longer exists).";
    QTest::newRow("two") << 2 << "2 orphaned annotations (point to a node that no longer exists).";
}

void TestManuscriptHealth::orphanedAnnotationsNeedAction() {
    QFETCH(int, orphans);
    test::Book book;
    const QString live = book.scene(book.chapter(QStringLiteral("One"), 1), QStringLiteral("Quay"), 1);
    // The annotation on a live scene must stay out of the count; were it included, the row "one"
    // would report 2.
    addAnnotation(book, live);
    // A fresh uuid matches no node, so each of these rows is an orphan.
    for (int i = 0; i < orphans; ++i)
        addAnnotation(book, newUuid());
    const HealthReport report = ManuscriptHealthService(book.db).buildReport(book.id);
    const HealthSection &references = sectionOf(report, "reference_integrity");
    QCOMPARE(references.status, Severity::ActionRequired);
    // Orphans of one kind are gathered into a single finding, and count carries their number.
    QCOMPARE(references.findings.size(), 1);
    // QTEST compares with the column of that name in the current data row.
    QTEST(references.findings.first().summary, "summary");
    // The advice keeps its singular wording for both rows, unlike the summary.
    QCOMPARE(references.findings.first().action, QStringLiteral("Clear or reattach the orphaned annotation."));
    QCOMPARE(references.findings.first().count, orphans);
    // One section that needs action is enough to set the overall result.
    QCOMPARE(report.overall, Severity::ActionRequired);
}

void TestManuscriptHealth::missingEntityReferencesFormOneFinding() {
    test::Book book;
    const QString live = book.scene(book.chapter(QStringLiteral("One"), 1), QStringLiteral("Quay"), 1);
    // Two orphans in one character: both the introduction and the exit point nowhere.
    addCharacter(book, QStringLiteral("Oren"), newUuid(), newUuid());
    // One sound reference and one NULL. Together with Oren that makes 2 + 1 = 3 checked
    // references, as the NULL is left out.
    addCharacter(book, QStringLiteral("Tamsin"), live, QVariant());
    const HealthSection references = sectionOf(ManuscriptHealthService(book.db).buildReport(book.id), "reference_integrity");
    QCOMPARE(references.facts.first(),
             QStringLiteral("3 node references checked (entity introduction/exit, signature ranges, annotations, timeline)."));
    QCOMPARE(references.findings.size(), 1);
    QCOMPARE(references.findings.first().summary,
             QStringLiteral("2 orphaned entity introduction/exit references (point to a node that no longer exists)."));
    // References are counted, not characters: Oren alone accounts for both.
    QCOMPARE(references.findings.first().count, 2);
}

void TestManuscriptHealth::missingImagePlacementIsANodeReference() {
    test::Book book;
    const QString image = newUuid();
    // The image itself exists, so the node id of the placement below is the one broken link under
    // test.
    book.db.execute(QStringLiteral("INSERT INTO images (id, manuscript_id, short_id, name, sha256, mime_type, byte_size, "
                                   "width_px, height_px, data, created_at) VALUES (?, ?, 'img1', 'Map', 'x', "
                                   "'image/png', 1, 1, 1, x'00', '2026')"),
                    {image, book.id});
    book.db.execute(QStringLiteral("INSERT INTO image_placements (id, manuscript_id, image_id, placement_kind, node_id, "
                                   "node_type, created_at, updated_at) VALUES (?, ?, ?, 'inline', ?, 'scene', '2026', '2026')"),
                    {newUuid(), book.id, image, newUuid()});
    // Written after the placement but expected before it in the summaries, so a report in order of
    // insertion would fail here.
    addAnnotation(book, newUuid());
    // Copied by value because the report is a temporary and is gone after this statement.
    const HealthSection references = sectionOf(ManuscriptHealthService(book.db).buildReport(book.id), "reference_integrity");
    QStringList summaries;
    for (const HealthFinding &finding : references.findings)
        summaries.append(finding.summary);
    // Categories in alphabetical order of their text.
    QCOMPARE(summaries, (QStringList{"1 orphaned annotation (points to a node that no longer exists).",
                                     "1 orphaned node reference (points to a node that no longer exists)."}));
}

// Restore points live on disk beside the database, so this test passes the path to buildReport;
// without it the counts would be unavailable.
void TestManuscriptHealth::restorePointsAndMilestones() {
    test::Book book;
    const QString path = *book.manuscripts.manuscriptPath;
    const RestorePointService points;
    points.createRestorePoint(path, QStringLiteral("First"), book.manuscripts.connection.get());
    // Restore points take the real time here. A pause of 1100 ms carries the clock into a later
    // second, so the points cannot share a stamp in whole seconds and "most recent" has one
    // answer.
    QThread::msleep(1100);
    // Made with true as its last argument, where the other two calls leave it out; the report
    // counts this one as the milestone.
    points.createRestorePoint(path, QStringLiteral("Draft done"), book.manuscripts.connection.get(), 0, true);
    QThread::msleep(1100);
    // The record is kept because its time is not known beforehand; the expected text below is put
    // together from it.
    const RestorePointRecord newest = points.createRestorePoint(path, QStringLiteral("Third"), book.manuscripts.connection.get());
    const QStringList before = sectionOf(ManuscriptHealthService(book.db).buildReport(book.id, path), "restore_backup").facts;
    QCOMPARE(before, (QStringList{"3 restore points on disk (1 milestone).",
                                  "Most recent: " + newest.label + " \u2014 " + newest.createdAt + ".",
                                  "Undo-last-restore snapshot: none."}));
    // The undo snapshot is told on a line of its own. It neither raises the count of 3 nor becomes
    // the most recent point, which the comparison of the first two facts proves.
    points.createUndoRestorePoint(path, book.manuscripts.connection.get());
    const HealthSection after = sectionOf(ManuscriptHealthService(book.db).buildReport(book.id, path), "restore_backup");
    QCOMPARE(after.status, Severity::Ok);
    QCOMPARE(after.facts.mid(0, 2), before.mid(0, 2));
    QCOMPARE(after.facts.at(2), QStringLiteral("Undo-last-restore snapshot: present."));
}

void TestManuscriptHealth::timelineTurnsRoundTripToInfoOnly() {
    test::Book book;
    const QString scene = book.scene(book.chapter(QStringLiteral("One"), 1), QStringLiteral("Quay"), 1);
    // The placement hangs on a live scene. With an unknown node id the reference check would
    // report it, and the overall result could not stay Ok.
    book.db.execute(QStringLiteral("INSERT INTO node_timeline (node_id, node_type) VALUES (?, 'scene')"), {scene});
    const HealthReport report = ManuscriptHealthService(book.db).buildReport(book.id);
    const HealthSection &roundTrip = sectionOf(report, "round_trip");
    QCOMPARE(roundTrip.status, Severity::Info);
    // Two facts, not three: the last two literals are joined by the compiler into one bullet. The
    // (1) is the number of timeline rows.
    QCOMPARE(roundTrip.facts,
             (QStringList{"Standard exports are unaffected. A round-trip archive (Beta Reader DOCX / Markdown) does not carry:",
                          "\u2022 Timeline placements (1) are not stored in a round-trip archive and will be lost on "
                          "reimport."}));
    QCOMPARE(report.overall, Severity::Ok);
}

// The pair of flags reads available, then enabled. Grammar is wanted but absent, Zotero is neither
// wanted nor present, and just the first of these deserves a warning.
void TestManuscriptHealth::externalTools() {
    test::Book book;
    HealthExternalTool grammar{QStringLiteral("LanguageTool (grammar)"), false, true,
                               QStringLiteral("inline grammar checking (optional)")};
    HealthExternalTool zotero{QStringLiteral("Zotero (citations)"), false, false,
                              QStringLiteral("live reference import (optional)")};
    const HealthReport report = ManuscriptHealthService(book.db).buildReport(book.id, std::nullopt, std::nullopt,
                                                                             {grammar, zotero});
    const HealthSection &tools = sectionOf(report, "external_tools");
    QCOMPARE(tools.status, Severity::Warning);
    // Both tools get a fact, whether enabled or not, and the order is that of the list passed in.
    QCOMPARE(tools.facts, (QStringList{"LanguageTool (grammar): not detected \u2014 inline grammar checking (optional)",
                                       "Zotero (citations): not detected \u2014 live reference import (optional)"}));
    // Zotero is switched off, so its absence is no finding.
    QCOMPARE(tools.findings.size(), 1);
    QCOMPARE(tools.findings.first().summary, QStringLiteral("LanguageTool (grammar) is enabled but not currently available."));
    QCOMPARE(tools.findings.first().action,
             QStringLiteral("Start or configure LanguageTool (grammar), or turn it off to clear this warning."));
    // Unlike Info, a Warning does reach the overall result.
    QCOMPARE(report.overall, Severity::Warning);
    // Changes the local record alone; the report built above keeps its text, and the next one is
    // built from the new value.
    grammar.available = true;
    const HealthReport fine = ManuscriptHealthService(book.db).buildReport(book.id, std::nullopt, std::nullopt, {grammar});
    QCOMPARE(sectionOf(fine, "external_tools").status, Severity::Ok);
    QCOMPARE(fine.overall, Severity::Ok);
}

// Runs the tests under QCoreApplication, without a GUI. The class with Q_OBJECT sits in this
// source file, so the moc output has to be included after it, or the meta-object would be missing
// at link time.
QTEST_GUILESS_MAIN(TestManuscriptHealth)
#include "tst_manuscripthealth.moc"
