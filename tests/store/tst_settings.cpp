/*
 * Checks how SettingsService finds a value: first the row in the open manuscript's
 * manuscript_settings table, then the "defaults" member of the configuration file, then the
 * built-in table. Values travel as OrderedJson. Text read from a manuscript row is coerced to a
 * fitting type, while values from the configuration file come back as stored. Most tests use
 * OpenBook, which has a manuscript open, and reach behind the service with raw rows or an edited
 * configuration to see what is really stored. The last ones cover valueOr, which replaces a failed
 * or unsuitable read with a fallback.
 */
#include "database/dbhandler.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"
#include "utils/errors.h"
#include "utils/jsontext.h"
#include "utils/stderrlog.h"

#include <QApplication>
#include <QFile>
#include <QtTest>
#include <cmath>
#include <limits>

using namespace larkspan;

namespace {

// Members are initialised in the order they are declared, and that order matters: the handler
// needs the home folder, the manuscript service needs the handler, and creating the manuscript
// leaves it open on that handler before any test touches the settings.
struct OpenBook {
    test::TestHome home;
    DBHandler db{home.path()};
    ManuscriptService manuscripts{db, db.defaultProjectDir};
    QString id = manuscripts.createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
    SettingsService settings{db};

    // Writes the row without going through SettingsService, so a test can store text that is not
    // JSON or use a key the service refuses. REPLACE is needed for keys such as author, whose row
    // already exists once the manuscript has been created.
    void storeRaw(const QString &key, const QString &value) {
        db.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                   {key, value});
    }
    // Returns the text as it stands in the table, before any coercion, which is how the tests tell
    // what was written from what is read.
    QString rawRow(const QString &key) {
        return db.execute(QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key})
            .scalar()
            .toString();
    }
};

// Comparing the text form makes member order count and lets a failing QCOMPARE print both values.
QString dumped(const OrderedJson &value) { return jsonDumps(value); }

} // namespace

// A slot ending in _data supplies the rows for the slot of the same name without that ending; the
// other slots run once.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsTable_data();
    void defaultsTable();
    void defaultsTableOrderAndSize();
    void bodyFontByPlatform();
    void layeredLookup();
    void jsonNullStopsFallThrough();
    void globalValuesAreNotCoerced();
    void unknownKeyRefusedEverywhere();
    void coercion_data();
    void coercion();
    void setManuscriptRoundTrip_data();
    void setManuscriptRoundTrip();
    void setManuscriptWritesOneLineAsciiJson();
    void noManuscriptOpen();
    void resetKeepsOtherMembers();
    void setGlobalRefusesValueWithoutJsonForm();
    void returnedValuesAreCopies();
    void valueOrTakesTheValueOfItsKind_data();
    void valueOrTakesTheValueOfItsKind();
    void valueOrLogsAFailingReadOncePerKey();
};

// The complete built-in table in its own order: key and JSON of the value.
static const QList<QPair<const char *, const char *>> kTable{
    {"show_chapter_titles_in_derived", "true"},
    {"show_scene_titles_in_derived", "false"},
    {"show_section_titles_in_derived", "false"},
    {"include_author_notes_in_derived", "false"},
    {"keep_chapter_titles_on_rollup", "true"},
    {"keep_scene_titles_on_rollup", "false"},
    {"keep_section_titles_on_rollup", "false"},
    {"include_special_in_contents", "true"},
    {"contents_use_node_title", "true"},
    {"index_column_count", "2"},
    {"index_page_size", "\"A4\""},
    {"index_custom_words_per_page", "300"},
    {"author", "\"\""},
    {"genre", "\"\""},
    {"target_word_count", "0"},
    {"premise", "\"\""},
    {"author_notes", "\"\""},
    {"dedication", "\"\""},
    {"acknowledgements", "\"\""},
    {"about_the_author", "\"\""},
    {"epigraph", "\"\""},
    {"copyright_region", "\"UK\""},
    {"copyright_work_type", "\"fiction\""},
    {"copyright_year", "0"},
    {"first_published_year", "0"},
    {"printing_date", "\"\""},
    {"co_author_name", "\"\""},
    {"isbn_13", "\"\""},
    {"publishing_imprint", "\"\""},
    {"publishing_city", "\"\""},
    {"cover_designer", "\"\""},
    {"interior_formatter", "\"\""},
    {"editor_name", "\"\""},
    {"website_url", "\"\""},
    {"contact_email", "\"\""},
    {"lccn", "\"\""},
    {"default_font_family", "\"Arial\""},
    {"default_font_size", "11"},
    {"default_text_color", "\"#000000\""},
    {"default_background_color", "\"#ffffff\""},
    {"default_paragraph_style", "\"normal\""},
    {"lock_image_aspect_ratio", "false"},
    {"image_cap_hard_mb", "25"},
    {"image_cap_warn_image_mb", "10"},
    {"image_cap_warn_total_mb", "250"},
    {"image_cap_warning_acknowledged_at", "\"\""},
    {"window_geometry", "\"\""},
    {"window_maximized", "false"},
    {"entity_panel_order", "[\"location\", \"organisation\", \"character\", \"item\"]"},
    {"entity_panel_focused", "\"\""},
    {"entity_highlight_enabled",
     "{\"location\": false, \"organisation\": false, \"character\": false, \"item\": false, \"concept\": false}"},
    {"span_annotation_highlight_enabled", "true"},
    {"corkboard_zoom", "1.0"},
    {"right_panel_last_index", "0"},
    {"main_view_index", "0"},
    {"research_tree_panel_visible", "false"},
    {"research_last_selected_item_id", "\"\""},
    {"focus_mode_active", "false"},
    {"smart_collections_panel_visible", "true"},
    {"smart_collections", "[]"},
    {"timeline_panel_visible", "false"},
    {"show_merge_tokens", "true"},
    {"typewriter_scroll_editor", "false"},
    {"typewriter_scroll_focus", "false"},
    {"typewriter_scroll_top_padding", "false"},
    {"active_theme", "\"light\""},
    {"page_margin_mm", "5"},
    {"pdf_page_size", "\"\""},
    {"text_heading_separator", "\"---\""},
    {"markdown_include_front_matter", "true"},
    {"markdown_chapter_heading_level", "1"},
    {"html_include_toc", "true"},
    {"html_css_style", "\"minimal\""},
    {"epub_language", "\"en\""},
    {"epub_include_toc", "true"},
    {"latex_paper_size", "\"a4paper\""},
    {"latex_font_size", "12"},
    {"latex_include_toc", "true"},
    {"docx_font_family", "\"\""},
    {"docx_font_size_pt", "\"\""},
    {"docx_line_spacing", "\"\""},
    {"docx_margin_inches", "\"\""},
    {"citation_style", "\"chicago\""},
    {"include_bibliography_in_export", "true"},
    {"bibliography_label", "\"\""},
    {"restore_points_enabled", "true"},
    {"restore_points_interval_minutes", "10"},
    {"restore_points_before_major_changes", "true"},
    {"confirm_major_changes", "true"},
    {"confirm_minor_changes", "true"},
    {"restore_points_max_total_size_mb", "512"},
    {"restore_points_max_count", "200"},
    {"restore_points_min_keep_count", "20"},
    {"daily_word_goal", "0"},
    {"auto_status_enabled", "true"},
    {"spell_check_language", "\"en_GB\""},
    {"spell_check_enabled", "true"},
    {"grammar_suppressed_rules", "[]"},
    {"grammar_check_enabled", "true"},
    {"grammar_languagetool_server_url", "\"\""},
    {"grammar_languagetool_path", "\"\""},
    {"continuity_suppressed_rules", "[]"},
    {"last_opened_by_version", "\"\""},
    {"dismissed_update_version", "\"\""},
    {"dismissed_line_version", "\"\""},
    {"dismissed_upgrade_version", "\"\""},
    {"check_for_messages", "true"},
    {"motd_state", "\"\""},
    {"telemetry_consent_major_version", "0"},
    {"telemetry_enabled", "false"},
    {"telemetry_install_id", "\"\""},
    {"install_ping_version", "\"\""},
    {"profiling_enabled", "false"},
    {"profiling_max_log_mb", "10"},
    {"single_instance_force_quit_on_launch", "false"},
};

void TestSettings::defaultsTable_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("json");
    // One row per key, named after it, so a changed default is reported under its own name and
    // does not hide the others.
    for (const auto &[key, json] : kTable)
        QTest::newRow(key) << QString::fromLatin1(key) << QString::fromLatin1(json);
}

void TestSettings::defaultsTable() {
    QFETCH(QString, key);
    QFETCH(QString, json);
    const OrderedJson &table = SettingsService::builtinDefaults();
    // Checked first because at() throws on a missing key, which would end the test with a less
    // helpful message.
    QVERIFY2(table.contains(toStd(key)), qPrintable(key));
    const OrderedJson expected = jsonLoads(json);
    QCOMPARE(dumped(table.at(toStd(key))), dumped(expected));
    // Integers stay integers and decimals stay decimals.
    QCOMPARE(table.at(toStd(key)).is_number_float(), expected.is_number_float());
}

void TestSettings::defaultsTableOrderAndSize() {
    test::TestHome home;
    DBHandler db(home.path());
    SettingsService settings(db);
    // A new setting needs an entry at the same place in kTable and both of these numbers raised.
    // The first counts the program's table, the second the copy in this test.
    QCOMPARE(int(SettingsService::builtinDefaults().size()), 115);
    QCOMPARE(int(kTable.size()), 115);
    QStringList order;
    // No manuscript is open here, so getAll has only the configuration and the built-in table to
    // draw on, and it must keep the order of the latter.
    const OrderedJson all = settings.getAll();
    for (const auto &[key, value] : all.items())
        order << QString::fromStdString(key);
    QStringList expected;
    for (const auto &[key, json] : kTable)
        expected << QString::fromLatin1(key);
    QCOMPARE(order, expected);
}

void TestSettings::bodyFontByPlatform() {
    test::TestHome home;
    DBHandler db(home.path());
    SettingsService settings(db);
    // The static table says Arial everywhere, so it can be compared on any platform. The
    // instance's defaults() is where the platform's own font takes its place.
    QCOMPARE(jsonString(settings.defaults().at("default_font_family")), defaultBodyFontFamily());
    QCOMPARE(jsonString(SettingsService::builtinDefaults().at("default_font_family")), QStringLiteral("Arial"));
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // Emptying the global layer makes sure the value read next comes from defaults() and not from
    // the configuration file.
    settings.resetAllGlobalToDefaults();
    QCOMPARE(jsonString(settings.get(QStringLiteral("default_font_family"))), QStringLiteral("Liberation Sans"));
#endif
}

// Takes one key up through the layers and down again: the built-in empty text, then Fantasy from
// the global layer, then Horror from the manuscript. Clearing the override brings Fantasy back,
// and resetting the global layer brings back the empty text.
void TestSettings::layeredLookup() {
    OpenBook book;
    const QString key = QStringLiteral("genre");
    QCOMPARE(book.settings.get(key), OrderedJson(""));
    QVERIFY(!book.settings.hasManuscriptOverride(key));

    book.settings.setGlobal(key, "Fantasy");
    QCOMPARE(book.settings.get(key), OrderedJson("Fantasy"));
    // An override means a row in the manuscript; a changed global value does not count as one.
    QVERIFY(!book.settings.hasManuscriptOverride(key));

    book.settings.setManuscript(key, "Horror");
    QCOMPARE(book.settings.get(key), OrderedJson("Horror"));
    QVERIFY(book.settings.hasManuscriptOverride(key));
    // The value is stored as JSON, so the quotes are part of the text in the table.
    QCOMPARE(book.rawRow(key), QStringLiteral("\"Horror\""));

    // A second instance over the same handler sees the same values.
    SettingsService other(book.db);
    QCOMPARE(other.get(key), OrderedJson("Horror"));

    book.settings.clearManuscriptOverride(key);
    QVERIFY(!book.settings.hasManuscriptOverride(key));
    QCOMPARE(book.settings.get(key), OrderedJson("Fantasy"));

    book.settings.resetAllGlobalToDefaults();
    QCOMPARE(book.settings.get(key), OrderedJson(""));

    // The configuration file is re-read at every lookup.
    OrderedJson config = book.db.loadConfig();
    config["defaults"]["genre"] = "Crime";
    book.db.saveConfig(config);
    QCOMPARE(book.settings.get(key), OrderedJson("Crime"));
}

// A stored null is a value and not a gap. To get back to the layer below, the override has to be
// cleared; setting it to null is not enough.
void TestSettings::jsonNullStopsFallThrough() {
    OpenBook book;
    book.settings.setGlobal(QStringLiteral("premise"), "global premise");
    // Without the null this key would give "global premise", which is why the global value is set
    // first.
    book.settings.setManuscript(QStringLiteral("premise"), nullptr);
    QCOMPARE(book.rawRow(QStringLiteral("premise")), QStringLiteral("null"));
    QVERIFY(book.settings.get(QStringLiteral("premise")).is_null());

    // A null in the global layer is returned as stored, too.
    book.settings.setGlobal(QStringLiteral("genre"), nullptr);
    QVERIFY(book.settings.get(QStringLiteral("genre")).is_null());
}

// The same texts in a manuscript row would come back as true and 20, as coercion_data shows. The
// configuration file is real JSON with types of its own, so a text found there is meant as text.
void TestSettings::globalValuesAreNotCoerced() {
    OpenBook book;
    book.settings.setGlobal(QStringLiteral("genre"), "True");
    QCOMPARE(book.settings.get(QStringLiteral("genre")), OrderedJson("True"));
    book.settings.setGlobal(QStringLiteral("daily_word_goal"), "20");
    QCOMPARE(book.settings.get(QStringLiteral("daily_word_goal")), OrderedJson("20"));
}

void TestSettings::unknownKeyRefusedEverywhere() {
    OpenBook book;
    // The row really exists in the table, so the refusal must come from the list of known keys and
    // not from a failed search.
    book.storeRaw(QStringLiteral("ms_status"), QStringLiteral("done"));
    const QString key = QStringLiteral("ms_status");
    const QString message = QStringLiteral("Unknown setting key: 'ms_status'");
    // QFAIL returns from the lambda only. The remaining calls still run, and the failure already
    // recorded is enough to fail the test.
    auto expectKeyError = [&](const std::function<void()> &call) {
        try {
            call();
            QFAIL("no UnknownKey");
        } catch (const UnknownKey &error) {
            QCOMPARE(error.message(), message);
        }
    };
    // The bytes of the configuration file are kept so that even a rewrite with equal content but
    // different formatting would be noticed. The lambda returns a value, which rules out QVERIFY
    // inside it, as that macro uses a plain return.
    const QByteArray configBefore = [&] {
        QFile f(book.db.configFile);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    expectKeyError([&] { book.settings.get(key); });
    expectKeyError([&] { book.settings.setGlobal(key, "x"); });
    expectKeyError([&] { book.settings.setManuscript(key, "x"); });
    expectKeyError([&] { book.settings.hasManuscriptOverride(key); });
    expectKeyError([&] { book.settings.clearManuscriptOverride(key); });
    // isKnownKey is the way to ask about a key without an exception.
    QVERIFY(!book.settings.isKnownKey(key));
    // Nothing was read into or written out of either layer.
    QCOMPARE(book.rawRow(key), QStringLiteral("done"));
    QFile f(book.db.configFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), configBefore);
}

// The rows show the reading order. Text that is valid JSON is taken as such; other text may be a
// literal in Python notation, with True, None, tuples or single quotes; whatever remains is plain
// text. A text that results is then turned into a boolean or a whole number if it spells one.
void TestSettings::coercion_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expectedJson");
    QTest::newRow("json true") << "true" << "true";
    QTest::newRow("json text True") << "\"True\"" << "true";
    QTest::newRow("json text tRUE") << "\"tRUE\"" << "true";
    QTest::newRow("json text false") << "\"FALSE\"" << "false";
    QTest::newRow("json text 20") << "\"20\"" << "20";
    // Thirteen digits do not fit into 32 bits, so the number has to be read as a 64-bit integer.
    QTest::newRow("json text isbn") << "\"9780306406157\"" << "9780306406157";
    // One hyphen is enough to keep the whole value a text; no digits are taken out of it.
    QTest::newRow("json text isbn with hyphen") << "\"978-0306406157\"" << "\"978-0306406157\"";
    // Only whole numbers are taken out of a quoted text. The decimal in quotes stays text, while
    // the bare 5.5 in the next row is already a number in JSON.
    QTest::newRow("json text 5.5") << "\"5.5\"" << "\"5.5\"";
    QTest::newRow("json number 5.5") << "5.5" << "5.5";
    QTest::newRow("json null") << "null" << "null";
    QTest::newRow("json list") << "[\"a\", \"b\"]" << "[\"a\", \"b\"]";
    QTest::newRow("json map") << "{\"k\": 1}" << "{\"k\": 1}";
    QTest::newRow("json with blanks") << "  12  " << "12";
    QTest::newRow("plain text") << "Jane Doe" << "\"Jane Doe\"";
    QTest::newRow("single quotes") << "'Anna'" << "\"Anna\"";
    // Two steps at work: the single quotes give the text 42, and that text then becomes the
    // number.
    QTest::newRow("single quoted digits") << "'42'" << "42";
    // Leading zeros are not valid JSON, so this arrives as plain text and loses its zeros when it
    // becomes a number.
    QTest::newRow("plain 007") << "007" << "7";
    QTest::newRow("underscored digits") << "1_000" << "1000";
    // A single underscore between digits is accepted as a separator, as in 1_000, but two in a row
    // are not.
    QTest::newRow("double underscore stays text") << "1__000" << "\"1__000\"";
    QTest::newRow("signed plain") << "-12" << "-12";
    QTest::newRow("plus sign") << "+5" << "5";
    // JSON requires a digit after the point, yet the value is still read, and as a decimal: 5.0
    // and not 5.
    QTest::newRow("trailing point") << "5." << "5.0";
    QTest::newRow("literal True") << "True" << "true";
    QTest::newRow("literal None") << "None" << "null";
    // A tuple has no JSON form of its own and becomes an array.
    QTest::newRow("tuple") << "(1, 'a', False)" << "[1, \"a\", false]";
    QTest::newRow("one-item tuple") << "('x',)" << "[\"x\"]";
    QTest::newRow("literal list") << "['a', None]" << "[\"a\", null]";
    QTest::newRow("single-quoted members") << "{'a': 1, 'b': [True]}" << "{\"a\": 1, \"b\": [true]}";
    // Blanks are treated differently for the two kinds: around true they prevent the conversion,
    // around 20 in the next row they are ignored.
    QTest::newRow("blanks keep true a text") << "\" true \"" << "\" true \"";
    QTest::newRow("digits with blanks") << "\" 20 \"" << "20";
    // When nothing can be converted, the text comes back with its surrounding blanks and is not
    // trimmed.
    QTest::newRow("plain with blanks around digits") << " 2a " << "\" 2a \"";
    QTest::newRow("empty text") << "\"\"" << "\"\"";
    QTest::newRow("plain empty") << "" << "\"\"";
}

void TestSettings::coercion() {
    QFETCH(QString, stored);
    QFETCH(QString, expectedJson);
    OpenBook book;
    // The built-in value of isbn_13 is a text, yet numbers, lists and null come back from it. The
    // result follows from the stored text alone, not from the type the key has by default.
    book.storeRaw(QStringLiteral("isbn_13"), stored);
    const OrderedJson value = book.settings.get(QStringLiteral("isbn_13"));
    const OrderedJson expected = jsonLoads(expectedJson);
    QCOMPARE(dumped(value), dumped(expected));
    // Also compares the kind of number, so that 5.0 read as a whole 5 would not pass.
    QCOMPARE(value.is_number_float(), expected.is_number_float());
}

// A value written through setManuscript passes through the coercion when it is read, so it does
// not always return with the type it had. Callers that need digits as text, such as an ISBN, have
// to convert them back.
void TestSettings::setManuscriptRoundTrip_data() {
    QTest::addColumn<QString>("valueJson");
    QTest::addColumn<QString>("expectedJson");
    // This row and the next give the same result: after reading, the text "20" and the number 20
    // can no longer be told apart.
    QTest::newRow("text 20") << "\"20\"" << "20";
    QTest::newRow("integer 20") << "20" << "20";
    QTest::newRow("isbn digits") << "\"9780306406157\"" << "9780306406157";
    QTest::newRow("isbn hyphen") << "\"978-0-306-40615-7\"" << "\"978-0-306-40615-7\"";
    QTest::newRow("text True") << "\"True\"" << "true";
    QTest::newRow("list") << "[1, \"two\"]" << "[1, \"two\"]";
    QTest::newRow("decimal") << "0.25" << "0.25";
}

void TestSettings::setManuscriptRoundTrip() {
    QFETCH(QString, valueJson);
    QFETCH(QString, expectedJson);
    OpenBook book;
    book.settings.setManuscript(QStringLiteral("isbn_13"), jsonLoads(valueJson));
    QCOMPARE(dumped(book.settings.get(QStringLiteral("isbn_13"))), dumped(jsonLoads(expectedJson)));
}

void TestSettings::setManuscriptWritesOneLineAsciiJson() {
    OpenBook book;
    OrderedJson value = OrderedJson::object();
    value["z"] = "caf\u00e9 \U0001F600";
    value["a"] = OrderedJson::array({1, true, nullptr});
    book.settings.setManuscript(QStringLiteral("motd_state"), value);
    QCOMPARE(book.rawRow(QStringLiteral("motd_state")),
             QStringLiteral("{\"z\": \"caf\\u00e9 \\ud83d\\ude00\", \"a\": [1, true, null]}"));
    QCOMPARE(book.settings.get(QStringLiteral("motd_state")), value);

    // A value JSON cannot carry is stored as plain text and read back as text.
    book.settings.setManuscript(QStringLiteral("corkboard_zoom"), std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(book.rawRow(QStringLiteral("corkboard_zoom")), QStringLiteral("nan"));
    QCOMPARE(book.settings.get(QStringLiteral("corkboard_zoom")), OrderedJson("nan"));
}

// Reading has to work before any manuscript is open, since the two lower layers do not need one.
// Changing the manuscript layer does need one and must fail with a clear error, not fall back to
// the global layer.
void TestSettings::noManuscriptOpen() {
    test::TestHome home;
    DBHandler db(home.path());
    SettingsService settings(db);
    settings.setGlobal(QStringLiteral("genre"), "Essay");
    QCOMPARE(settings.get(QStringLiteral("genre")), OrderedJson("Essay"));
    QCOMPARE(settings.get(QStringLiteral("latex_font_size")), OrderedJson(12));
    // With no manuscript there can be no override, so this answers false and does not throw.
    QVERIFY(!settings.hasManuscriptOverride(QStringLiteral("genre")));
    for (int op = 0; op < 2; ++op) {
        try {
            if (op == 0)
                settings.setManuscript(QStringLiteral("genre"), "x");
            else
                settings.clearManuscriptOverride(QStringLiteral("genre"));
            QFAIL("no error");
        } catch (const InvalidState &error) {
            QCOMPARE(error.message(), QStringLiteral("No active database connection"));
        }
    }
}

void TestSettings::resetKeepsOtherMembers() {
    OpenBook book;
    book.settings.setGlobal(QStringLiteral("genre"), "Fantasy");
    const OrderedJson before = book.db.loadConfig();
    // Makes sure there is another member to lose; without it the comparison below would prove
    // little.
    QVERIFY(before.contains("manuscripts"));
    book.settings.resetAllGlobalToDefaults();
    OrderedJson after = book.db.loadConfig();
    // The member is emptied but stays in the file as an object.
    QCOMPARE(after["defaults"], OrderedJson::object());
    // The expected configuration is the earlier one with only "defaults" changed, so a lost,
    // altered or reordered member shows up in the text comparison.
    OrderedJson expected = before;
    expected["defaults"] = OrderedJson::object();
    QCOMPARE(dumped(after), dumped(expected));
    // Manuscript rows stay.
    QCOMPARE(book.rawRow(QStringLiteral("author")), QStringLiteral("Ann"));
}

// The global layer is stricter than the manuscript layer: setManuscript stores a NaN as the text
// "nan", but here it is refused, because it cannot be written into the JSON configuration file.
void TestSettings::setGlobalRefusesValueWithoutJsonForm() {
    OpenBook book;
    QFile f(book.db.configFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // Closed here and opened again after the call, so the second read starts at the beginning of
    // whatever the path then holds.
    f.close();
    QVERIFY_THROWS_EXCEPTION(InvalidValue,
                             book.settings.setGlobal(QStringLiteral("corkboard_zoom"), std::nan("")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The refusal must come before any writing; a file left empty or cut short would lose the
    // other settings as well.
    QCOMPARE(f.readAll(), before);
}

void TestSettings::returnedValuesAreCopies() {
    OpenBook book;
    book.settings.resetAllGlobalToDefaults();
    OrderedJson order = book.settings.get(QStringLiteral("entity_panel_order"));
    // Adds a fifth entry to the caller's copy only. The next get still returns four, so the shared
    // built-in table cannot be changed through a returned value.
    order.push_back("concept");
    QCOMPARE(book.settings.get(QStringLiteral("entity_panel_order")).size(), size_t(4));
    // Author written as plain text at creation reads back through the coercion.
    QCOMPARE(book.settings.get(QStringLiteral("author")), OrderedJson("Ann"));
}


// The stored value when it is of the fallback's kind, else the fallback.
void TestSettings::valueOrTakesTheValueOfItsKind_data() {
    // Each row lists what the four typed calls return for one stored value. The fallbacks are
    // "fallback", false, -1 and -1.0, so a cell holding one of these stands for a value of another
    // kind.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<double>("real");
    QTest::newRow("text") << R"("Georgia")" << "Georgia" << false << qint64(-1) << -1.0;
    QTest::newRow("true") << "true" << "fallback" << true << qint64(-1) << -1.0;
    // A whole number also serves where a decimal is asked for, hence 42 and 42.0.
    QTest::newRow("whole number") << "42" << "fallback" << false << qint64(42) << 42.0;
    // The other direction does not work: 2.5 is not cut down to 2, and the whole-number call gives
    // its fallback.
    QTest::newRow("fraction") << "2.5" << "fallback" << false << qint64(-1) << 2.5;
    // This is 2 to the power of 64 less 1, above the qint64 limit of 9223372036854775807. It gives
    // the fallback and does not wrap to a negative number, while as a double it is still usable,
    // though rounded.
    QTest::newRow("beyond a whole number") << "18446744073709551615" << "fallback" << false << qint64(-1)
                                           << 18446744073709551615.0;
    QTest::newRow("object") << R"({"a": 1})" << "fallback" << false << qint64(-1) << -1.0;
    QTest::newRow("null") << "null" << "fallback" << false << qint64(-1) << -1.0;
}

void TestSettings::valueOrTakesTheValueOfItsKind() {
    QFETCH(QString, stored);
    OpenBook book;
    book.storeRaw(QStringLiteral("author"), stored);
    const QString key = QStringLiteral("author");
    QTEST(book.settings.valueOr(key, QStringLiteral("fallback")), "text");
    QTEST(book.settings.valueOr(key, false), "flag");
    QTEST(book.settings.valueOr(key, qint64(-1)), "number");
    QTEST(book.settings.valueOr(key, -1.0), "real");
    // An OrderedJson fallback sets no kind, so whatever is stored is returned. For the null row
    // that means null, where the typed calls above give their fallbacks.
    QCOMPARE(book.settings.valueOr(key, OrderedJson("fallback")), book.settings.get(key));
}

// A read that fails gives the fallback and one log line per key, however
// often it is asked; an unknown key is such a failure too.
void TestSettings::valueOrLogsAFailingReadOncePerKey() {
    QStringList logged;
    // Set before the book is opened, so the count of one below also shows that creating a
    // manuscript logs nothing.
    setStderrSink([&logged](const QString &line) { logged << line; });
    OpenBook book;
    QCOMPARE(book.settings.valueOr(QStringLiteral("no_such_setting"), 7), 7);
    QCOMPARE(logged.size(), 1);
    QVERIFY2(logged.constFirst().startsWith(QLatin1String("Larkspan: Reading the setting \"no_such_setting\"")),
             qPrintable(logged.constFirst()));

    // The table is there, but every read of it fails, as a damaged or locked one does.
    book.db.execute(QStringLiteral("ALTER TABLE manuscript_settings RENAME TO manuscript_settings_kept"));
    // json('{') raises an error for malformed JSON when a row is evaluated. The view has rows for
    // author and genre, so looking up either key finds the table name and then fails in the middle
    // of the read.
    book.db.execute(QStringLiteral("CREATE VIEW manuscript_settings AS SELECT 'author' AS key, json('{') AS value "
                                  "UNION ALL SELECT 'genre', json('{')"));
    // get itself passes the error on and adds no log line; replacing and logging are done by
    // valueOr.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, book.settings.get(QStringLiteral("author")));
    // The copy must share the record of keys already reported, or author would be logged a second
    // time through it.
    const SettingsService copy = book.settings;
    // Nine reads fail here, six for author through two objects and three for genre. With the line
    // for the unknown key that makes three lines, not ten.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(book.settings.valueOr(QStringLiteral("author"), QStringLiteral("Ann")), QStringLiteral("Ann"));
        QCOMPARE(copy.valueOr(QStringLiteral("author"), true), true);
        QCOMPARE(book.settings.valueOr(QStringLiteral("genre"), OrderedJson(3)), OrderedJson(3));
    }
    // The sink refers to the local list, so it is taken out before that list ends.
    setStderrSink({});
    QCOMPARE(logged.size(), 3);
    QVERIFY(logged.at(1).startsWith(QLatin1String("Larkspan: Reading the setting \"author\", its default is used: ")));
    QVERIFY(logged.at(2).startsWith(QLatin1String("Larkspan: Reading the setting \"genre\"")));
}

LARKSPAN_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
