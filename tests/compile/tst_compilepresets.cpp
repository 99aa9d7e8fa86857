/*
 * Exercises the preset service against a database: seeding, naming, the default flag, listing
 * order, and what is left after a write fails. Manuscript presets are rows of compile_presets,
 * which lets the tests read them with SQL and make single writes fail with triggers; global
 * presets are kept apart from them. The starter and publisher sets are seeded by explicit ensure
 * calls, while listing the global presets seeds them by itself. init() gives each test a new
 * manuscript without seeding it.
 */
#include "database/dbhandler.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/manuscriptservice.h"
#include "utils/clock.h"
#include "utils/errors.h"
#include "support/testhome.h"

#include <QApplication>
#include <QtTest>

using namespace larkspan;

class TestCompilePresets : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void firstListingSeedsSixNewestFirst();
    void startersAreNotSeededTwice();
    void renamedBuiltinStaysBuiltinAndIsSeededAgain();
    void namesAreTrimmedAndCaseSensitive();
    void defaultFlagIsPerManuscript();
    void updateWithNothingWritesNothing();
    void settingsRoundTripInOrder();
    void globalPresetsSeedSortAndRefuseDuplicates();
    void equalTimestampsListNewestInsertedFirst();
    void failedDefaultInsertKeepsTheOldDefault();
    void failedSeedLeavesNothingAndSeedsAgain();
    void failedRenameChangesNothing();

private:
    QStringList names(const QList<CompilePreset> &presets) {
        QStringList out;
        for (const CompilePreset &p : presets)
            out << p.presetName;
        return out;
    }
    std::unique_ptr<test::TestHome> home;
    std::unique_ptr<DBHandler> db;
    std::unique_ptr<ManuscriptService> manuscripts;
    std::unique_ptr<CompilePresetService> presets;
    QString ms;
};

void TestCompilePresets::init() {
    home = std::make_unique<test::TestHome>();
    db = std::make_unique<DBHandler>();
    manuscripts = std::make_unique<ManuscriptService>(*db, db->defaultProjectDir);
    ms = manuscripts->createManuscript("Book", "Ann");
    presets = std::make_unique<CompilePresetService>(*db);
}

void TestCompilePresets::cleanup() {
    // Done here and not at the end of the test that pins the clock, because a failed check returns
    // early and the next test would then run on the pinned time.
    Clock::clearOverride();
    presets.reset();
    manuscripts.reset();
    db.reset();
    home.reset();
}

void TestCompilePresets::firstListingSeedsSixNewestFirst() {
    // The order of these two calls shows in the list. Draft is inserted first and so comes last,
    // and the publisher presets, seeded second, come before the starters.
    presets->ensureStarterPresets(ms);
    presets->ensurePublisherPresets(ms);
    const auto listed = presets->listPresets(ms);
    QCOMPARE(names(listed), QStringList({"Standard Manuscript Submission (DOCX)", "Print Paperback (PDF)",
                                         "Kindle / KDP (EPUB)", "Submission", "Detailed", "Draft"}));
    QCOMPARE(presets->getDefaultPreset(ms)->presetName, QString("Draft"));
    QVERIFY(listed[0].isBuiltin);
    // Entry 5 is Draft. Starters are ordinary presets that can be deleted, while deleting a
    // built-in one throws instead of returning false.
    QVERIFY(!listed[5].isBuiltin);
    QVERIFY_THROWS_EXCEPTION(InvalidValue, presets->deletePreset(listed[0].id));
}

void TestCompilePresets::startersAreNotSeededTwice() {
    presets->ensureStarterPresets(ms);
    presets->ensurePublisherPresets(ms);
    // The loop walks a list that was already fetched, so deleting rows does not disturb it. Of six
    // presets the three starters go, and the second seeding must not bring them back. Draft was
    // the default, so no default is left either.
    for (const CompilePreset &p : presets->listPresets(ms))
        if (!p.isBuiltin)
            QVERIFY(presets->deletePreset(p.id));
    presets->ensureStarterPresets(ms);
    QCOMPARE(presets->listPresets(ms).size(), 3);
    QVERIFY(!presets->getDefaultPreset(ms).has_value());
}

void TestCompilePresets::renamedBuiltinStaysBuiltinAndIsSeededAgain() {
    presets->ensurePublisherPresets(ms);
    QString printId;
    for (const CompilePreset &p : presets->listPresets(ms))
        if (p.presetName == "Print Paperback (PDF)")
            printId = p.id;
    // The built-in flag belongs to the row and not to its name. After the rename no preset is
    // called "Print Paperback (PDF)", so the next seeding adds it again: 3 rows become 4.
    QVERIFY(presets->updatePreset(printId, QString("My Print")));
    QVERIFY(presets->getPreset(printId)->isBuiltin);
    presets->ensurePublisherPresets(ms);
    QCOMPARE(presets->listPresets(ms).size(), 4);
}

void TestCompilePresets::namesAreTrimmedAndCaseSensitive() {
    presets->createPreset(ms, "Draft", OrderedJson::object());
    presets->createPreset(ms, "draft", OrderedJson::object());
    // Caught by hand because the message matters too. The name is trimmed before it is compared,
    // so "  Draft  " meets the existing "Draft" and the message quotes the trimmed form, while
    // "draft" above was accepted as a different name.
    try {
        presets->createPreset(ms, "  Draft  ", OrderedJson::object());
        QFAIL("a duplicate name was accepted");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QString("Preset 'Draft' already exists for this manuscript"));
    }
    try {
        presets->createPreset(ms, "   ", OrderedJson::object());
        QFAIL("an empty name was accepted");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QString("Preset name cannot be empty"));
    }
}

void TestCompilePresets::defaultFlagIsPerManuscript() {
    // A second manuscript row in the same file stands in for another book.
    const QString other = "other-book";
    db->execute("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, 'Other', '', '')", {other});
    const QString otherDefault = presets->createPreset(other, "Theirs", OrderedJson::object(), true);
    const QString a = presets->createPreset(ms, "A", OrderedJson::object(), true);
    const QString b = presets->createPreset(ms, "B", OrderedJson::object());
    // Moving the flag to B must clear it on A but leave the default of the other manuscript alone,
    // so the clearing has to be limited to the preset's own manuscript.
    QVERIFY(presets->setDefaultPreset(b));
    QVERIFY(!presets->getPreset(a)->isDefault);
    QVERIFY(presets->getPreset(b)->isDefault);
    QVERIFY(presets->getPreset(otherDefault)->isDefault);
    QVERIFY(!presets->setDefaultPreset("missing"));
}

void TestCompilePresets::updateWithNothingWritesNothing() {
    const QString id = presets->createPreset(ms, "A", OrderedJson::object());
    const QString before = presets->getPreset(id)->updatedAt;
    // Lets the clock move on, so that an unwanted write would show as a newer updatedAt.
    QTest::qWait(5);
    // An update without changes still returns true, since the result tells whether the preset
    // exists; the missing id below gives false.
    QVERIFY(presets->updatePreset(id));
    QCOMPARE(presets->getPreset(id)->updatedAt, before);
    QVERIFY(!presets->updatePreset("missing", QString("x")));
}

void TestCompilePresets::settingsRoundTripInOrder() {
    OrderedJson settings = OrderedJson::object();
    // Inserted against alphabetical order, so a store that sorts its keys would fail both
    // comparisons.
    settings["z_last"] = 1;
    settings["a_first"] = "caf\u00e9";
    const QString id = presets->createPreset(ms, "Mine", settings);
    QCOMPARE(presets->getPreset(id)->settings.dump(), settings.dump());
    const QString stored = db->execute("SELECT settings_json FROM compile_presets WHERE id = ?", {id}).scalar().toString();
    QCOMPARE(stored, QString("{\"z_last\":1,\"a_first\":\"caf\\u00e9\"}"));
}

void TestCompilePresets::globalPresetsSeedSortAndRefuseDuplicates() {
    QCOMPARE(names(presets->listGlobalPresets()), QStringList({"Global Detailed", "Global Draft"}));
    QCOMPARE(presets->getDefaultGlobalPreset()->presetName, QString("Global Draft"));
    try {
        presets->createGlobalPreset("Global Draft", OrderedJson::object());
        QFAIL("a duplicate global name was accepted");
    } catch (const InvalidValue &error) {
        QCOMPARE(error.message(), QString("Global preset 'Global Draft' already exists"));
    }
    // The name is trimmed here as well, and the new default takes the place of Global Draft.
    const QString id = presets->createGlobalPreset(" Mine ", OrderedJson::object(), true);
    QCOMPARE(presets->getDefaultGlobalPreset()->id, id);
    QCOMPARE(presets->getGlobalPreset(id)->presetName, QString("Mine"));
    // Other members of config.json survive the rewrite.
    QVERIFY(db->loadConfig().contains("manuscripts"));
}

void TestCompilePresets::equalTimestampsListNewestInsertedFirst() {
    // A coarse clock gives every preset of one listing the same stamp.
    const ClockStamp pinned = stampAt(QDateTime(QDate(2026, 3, 1), QTime(9, 0)), 0);
    // The lambda holds its own copy of the stamp, since it stays installed after this function has
    // returned, until cleanup() clears it.
    Clock::setStampOverride([pinned] { return pinned; });
    presets->ensureStarterPresets(ms);
    presets->ensurePublisherPresets(ms);
    presets->createPreset(ms, "Mine", OrderedJson::object());
    const auto listed = presets->listPresets(ms);
    // The list runs from newest to oldest, so equal stamps at both ends mean equal stamps
    // throughout. The order below can then come only from the order of insertion, with "Mine", the
    // seventh, in front.
    QCOMPARE(listed.first().createdAt, listed.last().createdAt);
    QCOMPARE(names(listed), QStringList({"Mine", "Standard Manuscript Submission (DOCX)", "Print Paperback (PDF)",
                                         "Kindle / KDP (EPUB)", "Submission", "Detailed", "Draft"}));
}

void TestCompilePresets::failedDefaultInsertKeepsTheOldDefault() {
    presets->ensureStarterPresets(ms);
    // Refuses just the insert of "Boom". Making a new default also takes the flag from the old
    // one, and both writes must be undone together, or the manuscript would be left without a
    // default.
    db->execute("CREATE TRIGGER refuse_boom BEFORE INSERT ON compile_presets WHEN NEW.preset_name = 'Boom' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QVERIFY_THROWS_EXCEPTION(DatabaseError, presets->createPreset(ms, "Boom", OrderedJson::object(), true));
    QCOMPARE(presets->getDefaultPreset(ms)->presetName, QString("Draft"));
    QCOMPARE(presets->listPresets(ms).size(), 3);
}

void TestCompilePresets::failedSeedLeavesNothingAndSeedsAgain() {
    // Submission is the third starter to be inserted, after Draft and Detailed, so two rows are
    // already written when the seeding fails. They must be rolled back, and the failure must not
    // count as a finished seeding.
    db->execute("CREATE TRIGGER refuse_third BEFORE INSERT ON compile_presets WHEN NEW.preset_name = 'Submission' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QVERIFY_THROWS_EXCEPTION(DatabaseError, presets->ensureStarterPresets(ms));
    QVERIFY(presets->listPresets(ms).isEmpty());
    db->execute("DROP TRIGGER refuse_third");
    presets->ensureStarterPresets(ms);
    QCOMPARE(names(presets->listPresets(ms)), QStringList({"Submission", "Detailed", "Draft"}));
    QCOMPARE(presets->getDefaultPreset(ms)->presetName, QString("Draft"));
}

void TestCompilePresets::failedRenameChangesNothing() {
    const QString a = presets->createPreset(ms, "A", OrderedJson::object(), true);
    const QString b = presets->createPreset(ms, "B", OrderedJson::object());
    db->execute("CREATE TRIGGER refuse_rename BEFORE UPDATE OF preset_name ON compile_presets WHEN NEW.preset_name = 'C' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // Asks for a new name and the default flag in one update. The refused name must undo the flag
    // change too: A stays the default and B keeps its name.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, presets->updatePreset(b, QString("C"), std::nullopt, true));
    QVERIFY(presets->getPreset(a)->isDefault);
    QCOMPARE(presets->getPreset(b)->presetName, QString("B"));
    QVERIFY(!presets->getPreset(b)->isDefault);
}

LARKSPAN_TEST_MAIN(TestCompilePresets)
#include "tst_compilepresets.moc"
