/*
 * Checks how the change gate guards edits: the question it asks, the restore point it makes first,
 * the automatic points made on a timer, and the limits it reads from settings. Each test builds
 * its own book, writes the settings under test, queues the author's answers and then calls the
 * gate or an outline command. The outcome is judged by the return value, the prompts asked and the
 * restore points listed for the manuscript. Answers must be queued before the call that asks, and
 * the book starts with major confirmations and points off, so tests that need them turn them on.
 */
#include "outlinefixture.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;

// Qt Test runs the private slots by name, and a slot ending in _data fills the table for the slot
// it is named after. The two names have to change together, or QFETCH finds no columns.
class TestChangeGate : public QObject {
    Q_OBJECT
private slots:
    void majorGate_data();
    void majorGate();
    void failedPointStopsTheChange();
    void questionSaysWhetherAPointGuardsTheChange_data();
    void questionSaysWhetherAPointGuardsTheChange();
    void minorGateNeverMakesPoint_data();
    void minorGateNeverMakesPoint();
    void gatedCommandsAskAndMakeNamedPoint_data();
    void gatedCommandsAskAndMakeNamedPoint();
    void automaticPointOnlyWhileDirty();
    void failedAutomaticPointStaysDirty();
    void timerFollowsSettings_data();
    void timerFollowsSettings();
    void pruningFollowsSettings();
    void limitsReadAsDefaults_data();
    void limitsReadAsDefaults();
};

void TestChangeGate::majorGate_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<bool>("makePoint");
    // A button value to queue, or -1 to queue nothing and let the prompt fall back to its default.
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesAhead");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("questions");
    QTest::newRow("both on, yes") << true << true << int(QMessageBox::Yes) << true << 1 << 1;
    // A No writes nothing: the question comes before the point.
    QTest::newRow("both on, no writes nothing") << true << true << int(QMessageBox::No) << false << 0 << 1;
    // The default button is the change the author asked for.
    QTest::newRow("the default is yes") << true << true << -1 << true << 1 << 1;
    // With confirmation off there is no question to refuse, so the change goes ahead and one point
    // is still made.
    QTest::newRow("point only") << false << true << -1 << true << 1 << 0;
    QTest::newRow("both off") << false << false << -1 << true << 0 << 0;
}

// Runs the gate directly, without an outline command, so the table covers just the two settings
// and the answer.
void TestChangeGate::majorGate() {
    QFETCH(bool, confirm);
    QFETCH(bool, makePoint);
    QFETCH(int, answer);
    QFETCH(bool, goesAhead);
    QFETCH(int, points);
    QFETCH(int, questions);
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), confirm);
    book.settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), makePoint);
    // The standard button values are positive, so only the -1 rows leave the queue empty.
    if (answer >= 0)
        book.prompts.queueAnswer(answer);
    QCOMPARE(book.gate.prepareMajorChange(QStringLiteral("Move Scene"), QStringLiteral("Move it?"),
                                          QStringLiteral("move_scene")),
             goesAhead);
    QCOMPARE(book.restorePointCount(), points);
    // The table expects at most one point, so the first entry is the one this call made. Its file
    // name ends with the label passed to the gate.
    if (points)
        QVERIFY(book.restorePoints.listRestorePoints(*book.manuscripts.manuscriptPath)
                    .first()
                    .filename.endsWith(QStringLiteral("_move_scene.larkspan")));
    QCOMPARE(int(book.prompts.asked().size()), questions);
    // The title and text must reach the author exactly as the caller gave them.
    if (questions) {
        QCOMPARE(book.prompts.asked()[0].kind, QStringLiteral("question"));
        QCOMPARE(book.prompts.asked()[0].title, QStringLiteral("Move Scene"));
        QCOMPARE(book.prompts.asked()[0].text, QStringLiteral("Move it?"));
    }
}

// The author agrees, but the point cannot be written. The gate must then return false and report
// the error, because going ahead would make the change without the point the settings ask for.
void TestChangeGate::failedPointStopsTheChange() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    book.settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), true);
    // A plain file where the points folder must go makes every copy fail.
    const QString folder = book.restorePoints.getRestorePointDirectory(*book.manuscripts.manuscriptPath);
    // Makes only the parent, which leaves the folder's own name free for the blocking file.
    QDir().mkpath(QFileInfo(folder).path());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    QVERIFY(!book.gate.prepareMajorChange(QStringLiteral("Add Scene"), QStringLiteral("Add?"), QStringLiteral("add_scene")));
    // The question comes first and the error second, which shows that the copy is not tried until
    // the author has said yes.
    QCOMPARE(book.prompts.asked().size(), 2);
    QCOMPARE(book.prompts.asked()[0].kind, QStringLiteral("question"));
    QCOMPARE(book.prompts.asked()[1].kind, QStringLiteral("critical"));
    QCOMPARE(book.prompts.asked()[1].title, QStringLiteral("Add Scene"));
    // Only the fixed opening is compared; what follows it is the detail of the failure.
    QVERIFY(book.prompts.asked()[1].text.startsWith(
        QStringLiteral("Failed to create a restore point before continuing:\n")));
}

// The wording is pinned here in full, so a change to the sentence in the gate needs the same
// change in this table.
void TestChangeGate::questionSaysWhetherAPointGuardsTheChange_data() {
    QTest::addColumn<bool>("makePoint");
    QTest::addColumn<QString>("sentence");
    QTest::newRow("guarded") << true
                             << QStringLiteral("A restore point is made first, so File \u25b8 Restore Points... can "
                                               "bring back what this changes.");
    QTest::newRow("unguarded") << false << QStringLiteral("This cannot be undone.");
}

// Checks the sentence twice: as the gate returns it, and at the end of the question a real removal
// asks.
void TestChangeGate::questionSaysWhetherAPointGuardsTheChange() {
    QFETCH(bool, makePoint);
    QFETCH(QString, sentence);
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    book.settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), makePoint);
    QCOMPARE(book.gate.undoSentence(), sentence);
    // Passing false gives the unguarded sentence whatever the setting says, so this line holds for
    // both rows.
    QCOMPARE(book.gate.undoSentence(false), QStringLiteral("This cannot be undone."));
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    // A No is enough, since only the text of the question matters here.
    book.prompts.queueAnswer(int(QMessageBox::No));
    QVERIFY(!book.commands.removeNode(NodeRef{NodeType::CHAPTER, chapter}, QStringLiteral("One")));
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].text,
             QStringLiteral("Remove this chapter and all of its contents?\n\n") + sentence);
}

void TestChangeGate::minorGateNeverMakesPoint_data() {
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("goesAhead");
    QTest::newRow("asks, yes") << true << int(QMessageBox::Yes) << true;
    QTest::newRow("asks, no") << true << int(QMessageBox::No) << false;
    // The queued No must go unused: if the gate asked anyway, it would return false and the row
    // would fail.
    QTest::newRow("off") << false << int(QMessageBox::No) << true;
}

void TestChangeGate::minorGateNeverMakesPoint() {
    QFETCH(bool, confirm);
    QFETCH(int, answer);
    QFETCH(bool, goesAhead);
    test::OutlineBook book;
    // Points are on for major changes, so a count of zero proves that the minor gate ignores that
    // setting.
    book.settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), true);
    book.settings.setManuscript(QStringLiteral("confirm_minor_changes"), confirm);
    book.prompts.queueAnswer(answer);
    QCOMPARE(book.gate.prepareMinorChange(QStringLiteral("Delete"), QStringLiteral("Delete it?")), goesAhead);
    QCOMPARE(book.restorePointCount(), 0);
    QCOMPARE(int(book.prompts.asked().size()), confirm ? 1 : 0);
}

// Each gated command asks its own question and names its own point; a No
// writes nothing, not even the point.
void TestChangeGate::gatedCommandsAskAndMakeNamedPoint_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    // The title names the kind of node being added, so adding a child to a chapter and adding a
    // sibling to a scene share one title and one label.
    QTest::newRow("add child") << "addChild" << "Add Scene" << "add_scene";
    QTest::newRow("add sibling") << "addSibling" << "Add Scene" << "add_scene";
    QTest::newRow("move up") << "moveUp" << "Move Scene" << "move_scene";
    QTest::newRow("remove") << "remove" << "Remove Scene" << "remove_scene";
    QTest::newRow("roll up") << "rollUp" << "Roll Up Chapter" << "rollup_chapter";
    QTest::newRow("split to children") << "splitChildren" << "Split to Children" << "split_to_children";
    QTest::newRow("split to sibling") << "splitSibling" << "Split Node" << "split_to_sibling";
}

// Runs the same command twice on the same book, first refused and then accepted. The second run
// can reuse the same ids because the first must leave everything as it was.
void TestChangeGate::gatedCommandsAskAndMakeNamedPoint() {
    QFETCH(QString, command);
    QFETCH(QString, title);
    QFETCH(QString, label);
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("confirm_major_changes"), true);
    book.settings.setManuscript(QStringLiteral("restore_points_before_major_changes"), true);
    const QString chapter = book.chapter(1, QStringLiteral("One"));
    book.scene(chapter, 1, QStringLiteral("Scene 1"), QStringLiteral("<p>a</p>"));
    // The commands act on the second scene, so that moving it by -1 has a place to go.
    const QString scene = book.scene(chapter, 2, QStringLiteral("Scene 2"), QStringLiteral("<p>b</p>"));
    // The split commands take no arguments; they learn the node and its two halves through the
    // hooks, so both are set before either run.
    book.current = NodeRef{NodeType::SCENE, scene};
    book.halves = std::pair{QStringLiteral("<p>b</p>"), QStringLiteral("<p>c</p>")};
    // SQLite's total_changes() counts the rows changed on this connection since it was opened.
    // Reading it after the settings and the seed rows are written makes any later write show up as
    // a difference.
    const int changesBefore = book.value(QStringLiteral("SELECT total_changes()")).toInt();
    book.prompts.queueAnswer(int(QMessageBox::No));
    const auto runCommand = [&] {
        if (command == QLatin1String("addChild"))
            return book.commands.addChildNode(NodeRef{NodeType::CHAPTER, chapter});
        if (command == QLatin1String("addSibling"))
            return book.commands.addSiblingAfter(NodeRef{NodeType::SCENE, scene});
        if (command == QLatin1String("moveUp"))
            return book.commands.moveNodeRelative(NodeRef{NodeType::SCENE, scene}, -1);
        if (command == QLatin1String("remove"))
            return book.commands.removeNode(NodeRef{NodeType::SCENE, scene}, QStringLiteral("Scene 2"));
        if (command == QLatin1String("rollUp"))
            return book.commands.rollUpNode(NodeRef{NodeType::CHAPTER, chapter});
        if (command == QLatin1String("splitChildren"))
            return book.commands.splitToChildren();
        // Serves splitSibling, the one command name in the table that has no test above.
        return book.commands.splitToSibling();
    };
    bool ran = runCommand();
    // Removal and rebuild are deferred, so without these turns the checks below could pass before
    // an unwanted step had run.
    book.nextTurns();
    QVERIFY(!ran);
    QCOMPARE(book.prompts.asked().size(), 1);
    QCOMPARE(book.prompts.asked()[0].title, title);
    QCOMPARE(book.restorePointCount(), 0);
    QCOMPARE(book.value(QStringLiteral("SELECT total_changes()")).toInt(), changesBefore);
    QVERIFY(book.rebuilds.isEmpty());
    QVERIFY(!book.gate.isDirty());
    QCOMPARE(book.releases, 0);

    // A Yes makes the point, named for the command.
    book.prompts.clear();
    book.prompts.queueAnswer(int(QMessageBox::Yes));
    ran = runCommand();
    book.nextTurns();
    QVERIFY(ran);
    // The total is still one, because the refused run added none.
    QCOMPARE(book.restorePointCount(), 1);
    QVERIFY(book.restorePoints.listRestorePoints(*book.manuscripts.manuscriptPath)
                .first()
                .filename.endsWith(QLatin1Char('_') + label + QStringLiteral(".larkspan")));
}

// Follows one gate through a series of ticks; the number of points goes 0, 1, 1, 2, 2.
void TestChangeGate::automaticPointOnlyWhileDirty() {
    test::OutlineBook book;
    // onTimer() is called directly, so the test does not wait for the interval to pass.
    book.gate.onTimer();
    QCOMPARE(book.restorePointCount(), 0);
    book.gate.markDirty();
    book.gate.onTimer();
    QCOMPARE(book.restorePointCount(), 1);
    QVERIFY(book.restorePoints.listRestorePoints(*book.manuscripts.manuscriptPath)
                .first()
                .filename.endsWith(QStringLiteral("_auto.larkspan")));
    // A successful automatic point clears the flag, which is what keeps the next tick from making
    // another.
    QVERIFY(!book.gate.isDirty());
    // No save between two ticks: no second point.
    book.gate.onTimer();
    QCOMPARE(book.restorePointCount(), 1);
    // Gate points do not clear the flag.
    book.gate.markDirty();
    // This is the second point. The flag must survive it, so that the edits are still covered by
    // the next automatic one.
    book.gate.createRestorePoint(QStringLiteral("add_scene"), true);
    QVERIFY(book.gate.isDirty());
    // Turned off, a dirty tick makes nothing.
    book.settings.setManuscript(QStringLiteral("restore_points_enabled"), false);
    book.gate.onTimer();
    // The two are the earlier automatic point and the named one; the tick while disabled added
    // nothing and left the flag set.
    QCOMPARE(book.restorePointCount(), 2);
    QVERIFY(book.gate.isDirty());
}

// A failed automatic point must keep the flag and the timer, so that a later tick tries again, and
// it reports through the status hook.
void TestChangeGate::failedAutomaticPointStaysDirty() {
    test::OutlineBook book;
    QStringList statuses;
    ChangeGate::Hooks hooks = book.gateHooks();
    // No connection, together with a path in a folder that was not created, leaves nothing to copy
    // from.
    hooks.connection = [] { return static_cast<SqliteConnection *>(nullptr); };
    hooks.manuscriptPath = [&] { return book.home.filePath(QStringLiteral("gone/none.larkspan")); };
    hooks.showStatus = [&](const QString &text, int) { statuses.append(text); };
    // The book's own gate already has its hooks, so a second gate is built on the same services
    // with the altered ones. It is declared after statuses, which its hook refers to.
    ChangeGate gate(book.settings, book.restorePoints, book.prompts, hooks);
    gate.markDirty();
    gate.onTimer();
    QVERIFY(gate.isDirty());
    QCOMPARE(statuses.size(), 1);
    QVERIFY(statuses[0].startsWith(QStringLiteral("Automatic restore point failed: ")));
    // configureTimer() was not called here, so it is the tick itself that arms the timer, even
    // after a failure.
    QVERIFY(gate.timer().isActive());
}

void TestChangeGate::timerFollowsSettings_data() {
    QTest::addColumn<QVariant>("interval");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("expectedMs");
    // An invalid QVariant means the key is not written at all, which tests the built-in default.
    QTest::newRow("default") << QVariant() << true << 10 * 1000;
    QTest::newRow("three minutes") << QVariant(3) << true << 3 * 1000;
    QTest::newRow("zero counts as ten") << QVariant(0) << true << 10 * 1000;
    // Zero falls back to the default of ten, while a negative number is raised to the smallest
    // interval of one.
    QTest::newRow("negative is one") << QVariant(-5) << true << 1000;
    // Here -1 means that the timer must not run, even though an interval is stored.
    QTest::newRow("off") << QVariant(3) << false << -1;
}

void TestChangeGate::timerFollowsSettings() {
    QFETCH(QVariant, interval);
    QFETCH(bool, enabled);
    QFETCH(int, expectedMs);
    test::OutlineBook book;
    if (interval.isValid())
        book.settings.setManuscript(QStringLiteral("restore_points_interval_minutes"), interval.toInt());
    book.settings.setManuscript(QStringLiteral("restore_points_enabled"), enabled);
    book.gate.configureTimer();
    QCOMPARE(book.gate.timer().isActive(), expectedMs > 0);
    if (expectedMs > 0) {
        QCOMPARE(book.gate.timer().interval(), expectedMs);
        // A single-shot timer stops after firing, so each tick has to start it again for the next
        // one.
        QVERIFY(book.gate.timer().isSingleShot());
    }
    // A tick re-arms (or leaves stopped) by the same rule.
    book.gate.onTimer();
    QCOMPARE(book.gate.timer().isActive(), expectedMs > 0);
}

// Makes six points: one milestone and p0 to p4. With a maximum of 3, two ordinary points must go,
// while the milestone stays and does not count towards the limit. The test calls no pruning
// itself, so creating a point has to do it.
void TestChangeGate::pruningFollowsSettings() {
    test::OutlineBook book;
    book.settings.setManuscript(QStringLiteral("restore_points_max_count"), 3);
    // The minimum is set below the maximum, so that it does not hold back the pruning this test
    // expects.
    book.settings.setManuscript(QStringLiteral("restore_points_min_keep_count"), 2);
    // The milestone is made first, so it is the oldest point and would be an early candidate if
    // age alone decided.
    book.gate.createRestorePoint(QStringLiteral("pinned"), true, true, QStringLiteral("kept"));
    for (int i = 0; i < 5; ++i)
        book.gate.createRestorePoint(QStringLiteral("p%1").arg(i), true);
    const auto points = book.restorePoints.listRestorePoints(*book.manuscripts.manuscriptPath);
    int milestones = 0;
    for (const auto &point : points)
        milestones += point.isMilestone ? 1 : 0;
    QCOMPARE(milestones, 1);
    QCOMPARE(int(points.size()) - milestones, 3);
}

void TestChangeGate::limitsReadAsDefaults_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qlonglong>("expected");
    QTest::newRow("min keep 0 is 20") << "restore_points_min_keep_count" << QVariant(0) << 20LL;
    QTest::newRow("min keep empty is 20") << "restore_points_min_keep_count" << QVariant(QString()) << 20LL;
    QTest::newRow("max count 0 is 200") << "restore_points_max_count" << QVariant(0) << 200LL;
    // The setting is in megabytes and the getter answers in bytes, so the default is 512 * 1048576
    // = 536870912.
    QTest::newRow("size 0 is 512 MB") << "restore_points_max_total_size_mb" << QVariant(0) << 512LL * 1048576;
    QTest::newRow("size 2 MB") << "restore_points_max_total_size_mb" << QVariant(2) << 2LL * 1048576;
}

// Stores one raw value and reads it through the matching getter, so the fallback for unusable
// values is tested where the gate applies it.
void TestChangeGate::limitsReadAsDefaults() {
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(qlonglong, expected);
    test::OutlineBook book;
    // The type held in the row picks the kind of value stored: text for a string row, a number for
    // the others.
    if (stored.metaType() == QMetaType::fromType<QString>())
        book.settings.setManuscript(key, std::string());
    else
        book.settings.setManuscript(key, stored.toInt());
    // Each key has its own getter; the two counts are named here, and the size limit takes what
    // remains.
    const qint64 actual = key == QLatin1String("restore_points_min_keep_count") ? book.gate.minKeepCount()
                          : key == QLatin1String("restore_points_max_count")    ? book.gate.maxCount()
                                                                                : book.gate.maxTotalSizeBytes();
    QCOMPARE(qlonglong(actual), expected);
}

// The class is declared in a .cpp file, so the moc output is included below, where the full class
// definition is already known.
LARKSPAN_TEST_MAIN(TestChangeGate)
#include "tst_changegate.moc"
