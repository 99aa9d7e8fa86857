#include "database/dbhandler.h"
#include "services/compile/compilepresetservice.h"
#include "services/store/manuscriptservice.h"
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

private:
    QStringList names(const QList<CompilePreset> &presets) {
        QStringList out;
        for (const CompilePreset &p : presets)
            out << p.preset_name;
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
    presets.reset();
    manuscripts.reset();
    db.reset();
    home.reset();
}

void TestCompilePresets::firstListingSeedsSixNewestFirst() {
    presets->ensure_starter_presets(ms);
    presets->ensure_publisher_presets(ms);
    const auto listed = presets->list_presets(ms);
    QCOMPARE(names(listed), QStringList({"Standard Manuscript Submission (DOCX)", "Print Paperback (PDF)",
                                         "Kindle / KDP (EPUB)", "Submission", "Detailed", "Draft"}));
    QCOMPARE(presets->get_default_preset(ms)->preset_name, QString("Draft"));
    QVERIFY(listed[0].is_builtin);
    QVERIFY(!listed[5].is_builtin);
    QVERIFY_THROWS_EXCEPTION(ValueError, presets->delete_preset(listed[0].id));
}

void TestCompilePresets::startersAreNotSeededTwice() {
    presets->ensure_starter_presets(ms);
    presets->ensure_publisher_presets(ms);
    for (const CompilePreset &p : presets->list_presets(ms))
        if (!p.is_builtin)
            QVERIFY(presets->delete_preset(p.id));
    presets->ensure_starter_presets(ms);
    QCOMPARE(presets->list_presets(ms).size(), 3);
    QVERIFY(!presets->get_default_preset(ms).has_value());
}

void TestCompilePresets::renamedBuiltinStaysBuiltinAndIsSeededAgain() {
    presets->ensure_publisher_presets(ms);
    QString printId;
    for (const CompilePreset &p : presets->list_presets(ms))
        if (p.preset_name == "Print Paperback (PDF)")
            printId = p.id;
    QVERIFY(presets->update_preset(printId, QString("My Print")));
    QVERIFY(presets->get_preset(printId)->is_builtin);
    presets->ensure_publisher_presets(ms);
    QCOMPARE(presets->list_presets(ms).size(), 4);
}

void TestCompilePresets::namesAreTrimmedAndCaseSensitive() {
    presets->create_preset(ms, "Draft", ordered_json::object());
    presets->create_preset(ms, "draft", ordered_json::object());
    try {
        presets->create_preset(ms, "  Draft  ", ordered_json::object());
        QFAIL("a duplicate name was accepted");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QString("Preset 'Draft' already exists for this manuscript"));
    }
    try {
        presets->create_preset(ms, "   ", ordered_json::object());
        QFAIL("an empty name was accepted");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QString("Preset name cannot be empty"));
    }
}

void TestCompilePresets::defaultFlagIsPerManuscript() {
    // A second manuscript row in the same file stands in for another book.
    const QString other = "other-book";
    db->execute("INSERT INTO manuscript (id, title, created_at, updated_at) VALUES (?, 'Other', '', '')", {other});
    const QString otherDefault = presets->create_preset(other, "Theirs", ordered_json::object(), true);
    const QString a = presets->create_preset(ms, "A", ordered_json::object(), true);
    const QString b = presets->create_preset(ms, "B", ordered_json::object());
    QVERIFY(presets->set_default_preset(b));
    QVERIFY(!presets->get_preset(a)->is_default);
    QVERIFY(presets->get_preset(b)->is_default);
    QVERIFY(presets->get_preset(otherDefault)->is_default);
    QVERIFY(!presets->set_default_preset("missing"));
}

void TestCompilePresets::updateWithNothingWritesNothing() {
    const QString id = presets->create_preset(ms, "A", ordered_json::object());
    const QString before = presets->get_preset(id)->updated_at;
    QTest::qWait(5);
    QVERIFY(presets->update_preset(id));
    QCOMPARE(presets->get_preset(id)->updated_at, before);
    QVERIFY(!presets->update_preset("missing", QString("x")));
}

void TestCompilePresets::settingsRoundTripInOrder() {
    ordered_json settings = ordered_json::object();
    settings["z_last"] = 1;
    settings["a_first"] = "caf\u00e9";
    const QString id = presets->create_preset(ms, "Mine", settings);
    QCOMPARE(presets->get_preset(id)->settings.dump(), settings.dump());
    const QString stored = db->execute("SELECT settings_json FROM compile_presets WHERE id = ?", {id}).scalar().toString();
    QCOMPARE(stored, QString("{\"z_last\":1,\"a_first\":\"caf\\u00e9\"}"));
}

void TestCompilePresets::globalPresetsSeedSortAndRefuseDuplicates() {
    QCOMPARE(names(presets->list_global_presets()), QStringList({"Global Detailed", "Global Draft"}));
    QCOMPARE(presets->get_default_global_preset()->preset_name, QString("Global Draft"));
    try {
        presets->create_global_preset("Global Draft", ordered_json::object());
        QFAIL("a duplicate global name was accepted");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QString("Global preset 'Global Draft' already exists"));
    }
    const QString id = presets->create_global_preset(" Mine ", ordered_json::object(), true);
    QCOMPARE(presets->get_default_global_preset()->id, id);
    QCOMPARE(presets->get_global_preset(id)->preset_name, QString("Mine"));
    // Other members of config.json survive the rewrite.
    QVERIFY(db->loadConfig().contains("manuscripts"));
}

LARKSPAN_TEST_MAIN(TestCompilePresets)
#include "tst_compilepresets.moc"
