/*
 * Looks up and stores application settings in three layers: the open manuscript's own row, then
 * the "defaults" object in config.json, then a built-in table. The table also decides which keys
 * exist, and a key outside it is refused. Manuscript values are stored as text, so a read decodes
 * them in stages, from JSON through an older literal notation to plain text, while writes go to
 * either the manuscript or config.json. The typed readers sit on top of the throwing lookup and
 * turn a failed read or a value of the wrong type into the caller's fallback.
 */
#include "services/store/settingsservice.h"

#include "database/dbhandler.h"
#include "utils/errorlog.h"
#include "utils/errors.h"

#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <limits>
#include <optional>

namespace larkspan {

namespace {

// Compared with the message of a caught InvalidState to tell "no manuscript open" from other
// failures. It has to match the handler's text exactly, or a missing connection would be rethrown
// instead of leading on to the next layer.
const QString kNoConnection = QStringLiteral("No active database connection");

// A new setting has to be entered here first: key validation looks in this table and getAll()
// walks it. The value given here is also the last one tried, when neither the manuscript nor
// config.json has one.
OrderedJson makeDefaults() {
    OrderedJson d = OrderedJson::object();
    // Derived prose, contents and index
    d["show_chapter_titles_in_derived"] = true;
    d["show_scene_titles_in_derived"] = false;
    d["show_section_titles_in_derived"] = false;
    d["include_author_notes_in_derived"] = false;
    d["keep_chapter_titles_on_rollup"] = true;
    d["keep_scene_titles_on_rollup"] = false;
    d["keep_section_titles_on_rollup"] = false;
    d["include_special_in_contents"] = true;
    d["contents_use_node_title"] = true;
    d["index_column_count"] = 2;
    d["index_page_size"] = "A4";
    d["index_custom_words_per_page"] = 300;
    // Manuscript metadata
    d["author"] = "";
    d["genre"] = "";
    d["target_word_count"] = 0;
    d["premise"] = "";
    d["author_notes"] = "";
    d["dedication"] = "";
    d["acknowledgements"] = "";
    d["about_the_author"] = "";
    d["epigraph"] = "";
    d["copyright_region"] = "UK";
    d["copyright_work_type"] = "fiction";
    d["copyright_year"] = 0;
    d["first_published_year"] = 0;
    d["printing_date"] = "";
    d["co_author_name"] = "";
    d["isbn_13"] = "";
    d["publishing_imprint"] = "";
    d["publishing_city"] = "";
    d["cover_designer"] = "";
    d["interior_formatter"] = "";
    d["editor_name"] = "";
    d["website_url"] = "";
    d["contact_email"] = "";
    d["lccn"] = "";
    // Text defaults
    d["default_font_family"] = "Arial";
    d["default_font_size"] = 11;
    d["default_text_color"] = "#000000";
    d["default_background_color"] = "#ffffff";
    d["default_paragraph_style"] = "normal";
    // Images
    d["lock_image_aspect_ratio"] = false;
    d["image_cap_hard_mb"] = 25;
    d["image_cap_warn_image_mb"] = 10;
    d["image_cap_warn_total_mb"] = 250;
    d["image_cap_warning_acknowledged_at"] = "";
    // Window, panels and editor views
    d["window_geometry"] = "";
    d["window_maximized"] = false;
    d["entity_panel_order"] = OrderedJson::array({"location", "organisation", "character", "item"});
    d["entity_panel_focused"] = "";
    {
        // The map is one setting value. A stored override replaces it whole and is not merged kind
        // by kind, so a writer has to store all the kinds it wants to keep.
        OrderedJson highlight = OrderedJson::object();
        for (const char *kind : {"location", "organisation", "character", "item", "concept"})
            highlight[kind] = false;
        d["entity_highlight_enabled"] = highlight;
    }
    d["span_annotation_highlight_enabled"] = true;
    d["corkboard_zoom"] = 1.0;
    d["right_panel_last_index"] = 0;
    d["main_view_index"] = 0;
    d["research_tree_panel_visible"] = false;
    d["research_last_selected_item_id"] = "";
    d["focus_mode_active"] = false;
    d["smart_collections_panel_visible"] = true;
    d["smart_collections"] = OrderedJson::array();
    d["timeline_panel_visible"] = false;
    d["show_merge_tokens"] = true;
    d["typewriter_scroll_editor"] = false;
    d["typewriter_scroll_focus"] = false;
    d["typewriter_scroll_top_padding"] = false;
    d["active_theme"] = "light";
    // Export formats
    d["page_margin_mm"] = 5;
    d["pdf_page_size"] = "";
    d["text_heading_separator"] = "---";
    d["markdown_include_front_matter"] = true;
    d["markdown_chapter_heading_level"] = 1;
    d["html_include_toc"] = true;
    d["html_css_style"] = "minimal";
    d["epub_language"] = "en";
    d["epub_include_toc"] = true;
    d["latex_paper_size"] = "a4paper";
    d["latex_font_size"] = 12;
    d["latex_include_toc"] = true;
    // Set by compile presets; empty leaves the document's own styles.
    d["docx_font_family"] = "";
    d["docx_font_size_pt"] = "";
    d["docx_line_spacing"] = "";
    d["docx_margin_inches"] = "";
    // Citations
    d["citation_style"] = "chicago";
    d["include_bibliography_in_export"] = true;
    d["bibliography_label"] = "";
    // Restore points and change gates
    d["restore_points_enabled"] = true;
    d["restore_points_interval_minutes"] = 10;
    d["restore_points_before_major_changes"] = true;
    d["confirm_major_changes"] = true;
    d["confirm_minor_changes"] = true;
    d["restore_points_max_total_size_mb"] = 512;
    d["restore_points_max_count"] = 200;
    d["restore_points_min_keep_count"] = 20;
    // Writing aids and checks
    d["daily_word_goal"] = 0;
    d["auto_status_enabled"] = true;
    d["spell_check_language"] = "en_GB";
    d["spell_check_enabled"] = true;
    d["grammar_suppressed_rules"] = OrderedJson::array();
    d["grammar_check_enabled"] = true;
    d["grammar_languagetool_server_url"] = "";
    d["grammar_languagetool_path"] = "";
    d["continuity_suppressed_rules"] = OrderedJson::array();
    // Application services
    d["last_opened_by_version"] = "";
    d["dismissed_update_version"] = "";
    d["dismissed_line_version"] = "";
    d["dismissed_upgrade_version"] = "";
    d["check_for_messages"] = true;
    d["motd_state"] = "";
    d["telemetry_consent_major_version"] = 0;
    d["telemetry_enabled"] = false;
    d["telemetry_install_id"] = "";
    d["install_ping_version"] = "";
    d["profiling_enabled"] = false;
    d["profiling_max_log_mb"] = 10;
    d["single_instance_force_quit_on_launch"] = false;
    return d;
}

// --- token rule -----------------------------------------------------------

std::optional<OrderedJson> integerFromDigits(QString digits, bool negative) {
    // Qt's number parsing does not accept digit separators, so "1_000" becomes "1000" first.
    digits.remove(QLatin1Char('_'));
    bool ok = false;
    if (negative) {
        // The sign goes back on before parsing, so that -9223372036854775808 is accepted; its
        // digits alone are one more than the signed maximum.
        const qlonglong v = digits.prepend(QLatin1Char('-')).toLongLong(&ok);
        if (ok)
            return OrderedJson(static_cast<std::int64_t>(v));
        return std::nullopt;
    }
    const qulonglong v = digits.toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Signed storage is preferred, and the unsigned form is left for 9223372036854775808 up to
    // 18446744073709551615. Anything larger has already failed to parse and gives no value.
    if (v <= static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
        return OrderedJson(static_cast<std::int64_t>(v));
    return OrderedJson(static_cast<std::uint64_t>(v));
}

// Text stored by writers that put the text form of a boolean or number in a
// JSON string ("True", "20") turns back into that value here.
OrderedJson applyTokenRule(const QString &text) {
    // The two words are compared without trimming, unlike integers below: " true " stays text
    // while " 20 " becomes 20. Fractions are not converted either, so the text "1.5" stays text.
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // An underscore is accepted only between digits: "1_000" matches, "_1" and "1__0" do not.
    static const QRegularExpression integerPattern(QStringLiteral("^([+-]?)([0-9]+(?:_[0-9]+)*)$"));
    const auto match = integerPattern.match(text.trimmed());
    if (match.hasMatch()) {
        // Integers wider than 64 bits stay text: the JSON value type has no
        // wider integer, and keeping the digits loses nothing.
        if (auto value = integerFromDigits(match.captured(2), match.captured(1) == QLatin1String("-")))
            return *value;
    }
    return toStd(text);
}

// --- older literal notation -------------------------------------------------
// Single-quoted or double-quoted text, True/False/None, numbers (leading
// plus, trailing point, underscores), [..] and (..) lists and {..} maps.

class LiteralReader {
public:
    // A recursive descent reader. Each read method starts with m_i on the first character of its
    // element and, on success, leaves it just behind the last one. For example, {'a': (1, 2,)}
    // becomes an object whose "a" is the list [1, 2]. After a failure the position means nothing,
    // so an instance serves for one reading.
    explicit LiteralReader(const QString &text) : m_s(text) {}

    // Succeeds only if the value uses up the whole text. For "12 pages" the number 12 is read, but
    // the position then stands on "p", so nothing is returned and the caller can keep the text as
    // it is.
    std::optional<OrderedJson> readWhole() {
        skipSpace();
        auto value = readValue();
        if (!value)
            return std::nullopt;
        skipSpace();
        if (m_i != m_s.size())
            return std::nullopt;
        return value;
    }

private:
    void skipSpace() {
        while (m_i < m_s.size() && m_s.at(m_i).isSpace())
            ++m_i;
    }
    bool atEnd() const { return m_i >= m_s.size(); }
    // The null character returned at the end equals no quote, bracket or comma, so callers can
    // compare without a bounds check of their own.
    QChar peek() const { return atEnd() ? QChar() : m_s.at(m_i); }

    std::optional<OrderedJson> readValue() {
        // Limits nesting to 200 levels, so that deeply bracketed text cannot exhaust the stack.
        // This early return leaves m_depth raised, which does no harm because the failure is
        // passed up through every level and ends the reading.
        if (atEnd() || ++m_depth > 200)
            return std::nullopt;
        std::optional<OrderedJson> result;
        const QChar c = peek();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"'))
            result = readStrings();
        else if (c == QLatin1Char('['))
            result = readSequence(QLatin1Char(']'));
        else if (c == QLatin1Char('('))
            result = readSequence(QLatin1Char(')'));
        else if (c == QLatin1Char('{'))
            result = readMap();
        else if (c.isLetter())
            result = readWord();
        else
            result = readNumber();
        --m_depth;
        return result;
    }

    // Takes the longest run of letters, digits and underscores before comparing, so "Trueish" is
    // refused and not read as True with a rest. Case counts here; any other word makes the whole
    // reading fail.
    std::optional<OrderedJson> readWord() {
        const qsizetype start = m_i;
        while (!atEnd() && (peek().isLetterOrNumber() || peek() == QLatin1Char('_')))
            ++m_i;
        const QStringView word = QStringView(m_s).mid(start, m_i - start);
        if (word == QLatin1String("True"))
            return OrderedJson(true);
        if (word == QLatin1String("False"))
            return OrderedJson(false);
        if (word == QLatin1String("None"))
            return OrderedJson(nullptr);
        return std::nullopt;
    }

    std::optional<OrderedJson> readNumber() {
        // The groups are: 1 the sign, 2 the whole digits, 3 a point with an optional fraction, 4 a
        // number that starts with its point, 5 the exponent. Both "5." and ".5" are therefore
        // accepted.
        static const QRegularExpression pattern(QStringLiteral(
            "\\G([+-]?)(?:([0-9](?:_?[0-9])*)(\\.(?:[0-9](?:_?[0-9])*)?)?|(\\.[0-9](?:_?[0-9])*))"
            "([eE][+-]?[0-9](?:_?[0-9])*)?"));
        const auto match = pattern.match(m_s, m_i, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
        if (!match.hasMatch() || match.capturedLength() == 0 || match.capturedLength(1) == match.capturedLength())
            return std::nullopt;
        m_i += match.capturedLength();
        const bool negative = match.captured(1) == QLatin1String("-");
        // Without point or exponent the text is an integer, so "+5" gives the integer 5. If it
        // does not fit 64 bits, control falls through and it becomes a double, whereas the token
        // rule keeps such digits as text.
        if (match.capturedLength(3) == 0 && match.capturedLength(4) == 0 && match.capturedLength(5) == 0) {
            if (auto value = integerFromDigits(match.captured(2), negative))
                return value;
        }
        // Separators have to go before the conversion here as well: "1_0.5" is read as 10.5.
        QString text = match.captured(0);
        text.remove(QLatin1Char('_'));
        if (text.startsWith(QLatin1Char('+')))
            text.remove(0, 1);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok)
            return std::nullopt;
        return OrderedJson(value);
    }

    // Adjacent quoted texts join, as in the notation this reads.
    std::optional<OrderedJson> readStrings() {
        QString joined;
        while (true) {
            auto part = readString();
            if (!part)
                return std::nullopt;
            joined += *part;
            // Looks past white space for another quoted text, so 'a' 'b' gives "ab". If none
            // follows, the position returns to just behind the closing quote, where the other read
            // methods would leave it too.
            const qsizetype save = m_i;
            skipSpace();
            if (peek() != QLatin1Char('\'') && peek() != QLatin1Char('"')) {
                m_i = save;
                break;
            }
        }
        return OrderedJson(toStd(joined));
    }

    // Only the quote character that opened the text closes it, so "it's" needs no escape. A bare
    // line break or a missing closing quote makes the reading fail.
    std::optional<QString> readString() {
        const QChar quote = peek();
        ++m_i;
        QString out;
        while (!atEnd()) {
            const QChar c = m_s.at(m_i++);
            if (c == quote)
                return out;
            if (c == QLatin1Char('\n'))
                return std::nullopt;
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (atEnd())
                return std::nullopt;
            const QChar e = m_s.at(m_i++);
            switch (e.unicode()) {
            case '\\': out += QLatin1Char('\\'); break;
            case '\'': out += QLatin1Char('\''); break;
            case '"': out += QLatin1Char('"'); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 'a': out += QChar(0x07); break;
            case 'b': out += QChar(0x08); break;
            case 'f': out += QChar(0x0c); break;
            case 'v': out += QChar(0x0b); break;
            case '0': out += QChar(0); break;
            // A backslash at the end of a line adds nothing, so the text simply continues on the
            // next line.
            case '\n': break;
            case 'x':
            case 'u':
            case 'U': {
                const int width = e == QLatin1Char('x') ? 2 : e == QLatin1Char('u') ? 4 : 8;
                if (m_i + width > m_s.size())
                    return std::nullopt;
                bool ok = false;
                const uint code = m_s.mid(m_i, width).toUInt(&ok, 16);
                if (!ok || code > 0x10FFFF)
                    return std::nullopt;
                m_i += width;
                out += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                break;
            }
            default:
                // Unknown escapes keep their backslash.
                out += QLatin1Char('\\');
                out += e;
            }
        }
        return std::nullopt;
    }

    // Round and square brackets both give a JSON array, so the kind of bracket is not kept. The
    // check before the loop admits an empty list, and the one after each comma admits a trailing
    // comma, as in "(1,)".
    std::optional<OrderedJson> readSequence(QChar close) {
        ++m_i;
        OrderedJson list = OrderedJson::array();
        skipSpace();
        if (peek() == close) {
            ++m_i;
            return list;
        }
        while (true) {
            skipSpace();
            auto item = readValue();
            if (!item)
                return std::nullopt;
            list.push_back(std::move(*item));
            skipSpace();
            if (peek() == close) {
                ++m_i;
                return list;
            }
            if (peek() != QLatin1Char(','))
                return std::nullopt;
            ++m_i;
            skipSpace();
            if (peek() == close) {
                ++m_i;
                return list;
            }
        }
    }

    std::optional<OrderedJson> readMap() {
        ++m_i;
        OrderedJson map = OrderedJson::object();
        skipSpace();
        if (peek() == QLatin1Char('}')) {
            ++m_i;
            return map;
        }
        while (true) {
            skipSpace();
            auto key = readValue();
            if (!key)
                return std::nullopt;
            skipSpace();
            if (peek() != QLatin1Char(':'))
                return std::nullopt;
            ++m_i;
            skipSpace();
            auto value = readValue();
            if (!value)
                return std::nullopt;
            // JSON object keys must be text, so another kind of key takes its JSON form: {1: 'a'}
            // gets the key "1". If a key comes twice, including 1 beside '1', the later value
            // replaces the earlier.
            const std::string name = key->is_string() ? key->get<std::string>() : key->dump();
            map[name] = std::move(*value);
            skipSpace();
            if (peek() == QLatin1Char('}')) {
                ++m_i;
                return map;
            }
            if (peek() != QLatin1Char(','))
                return std::nullopt;
            ++m_i;
            skipSpace();
            if (peek() == QLatin1Char('}')) {
                ++m_i;
                return map;
            }
        }
    }

    // Only a reference is kept, so the text has to outlive the reader. The callers here create the
    // reader and call readWhole() in one expression on a string they still hold.
    const QString &m_s;
    qsizetype m_i = 0;
    // Number of readValue() calls currently nested inside each other.
    int m_depth = 0;
};

// The order of the stages decides the result. "[1, 2]" is JSON; "[1, 2,]" fails there because of
// the last comma and is read as a literal; an unquoted sentence fails both and stays text. The
// token rule is applied only when the outcome itself is text, so the strings inside a list or map
// keep their type.
OrderedJson coerceStored(const QString &stored) {
    // Stage 1: JSON.
    try {
        OrderedJson value = OrderedJson::parse(stored.toStdString());
        if (value.is_string())
            return applyTokenRule(QString::fromStdString(value.get<std::string>()));
        return value;
    } catch (const nlohmann::json::exception &error) {
        ignoreError(error, "a stored value that is not JSON is read in the literal notation next");
    }
    // Stage 2: the literal notation.
    if (auto value = LiteralReader(stored).readWhole()) {
        if (value->is_string())
            return applyTokenRule(QString::fromStdString(value->get<std::string>()));
        return *value;
    }
    // Stage 3: the text itself.
    return applyTokenRule(stored);
}

// Looks into lists and maps at every depth, and a single NaN inside is enough to refuse the whole
// value. Without this test the JSON library would write non-finite numbers as null and the value
// would be lost without an error.
bool hasJsonForm(const OrderedJson &value) {
    if (value.is_number_float())
        return std::isfinite(value.get<double>());
    if (value.is_binary() || value.is_discarded())
        return false;
    if (value.is_array() || value.is_object()) {
        for (const auto &item : value)
            if (!hasJsonForm(item))
                return false;
    }
    return true;
}

// The literal rendering of a value that JSON cannot carry (non-finite
// numbers, binary data); the reader above and the token rule read it back
// as well as they can.
QString literalRendering(const OrderedJson &value) {
    if (value.is_number_float()) {
        // Neither notation has a word for these numbers. A stored "nan" therefore comes back as
        // the text "nan", and a list such as [1, nan] comes back whole as text.
        const double v = value.get<double>();
        if (std::isnan(v))
            return QStringLiteral("nan");
        if (std::isinf(v))
            return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
        // The library's own output keeps the value a float: 2.0 is written as "2.0" and not as
        // "2".
        return QString::fromStdString(value.dump());
    }
    if (value.is_binary()) {
        // Two hexadecimal digits per byte, so the bytes 10 and 255 become "0aff".
        const auto &bytes = value.get_binary();
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())).toHex());
    }
    // The literal reader turns this word back into null.
    if (value.is_discarded())
        return QStringLiteral("None");
    if (value.is_array()) {
        QStringList parts;
        for (const auto &item : value)
            parts << literalRendering(item);
        return QLatin1Char('[') + parts.join(QLatin1String(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList parts;
        for (const auto &[key, item] : value.items())
            parts << jsonDumps(OrderedJson(key)) + QLatin1String(": ") + literalRendering(item);
        return QLatin1Char('{') + parts.join(QLatin1String(", ")) + QLatin1Char('}');
    }
    return jsonDumps(value);
}

} // namespace

// Built on the first call and kept until the program ends, so the reference may be held. C++
// guarantees that the first call is safe even when several threads make it at once.
const OrderedJson &SettingsService::builtinDefaults() {
    static const OrderedJson table = makeDefaults();
    return table;
}

namespace {

// The built-in table with this platform's body font, made once: services
// are made per action, and each would copy the whole table.
const OrderedJson &platformDefaults() {
    static const OrderedJson table = [] {
        // This is a copy, so builtinDefaults() goes on returning the table with its own font name
        // and only services see the platform's.
        OrderedJson defaults = SettingsService::builtinDefaults();
        defaults["default_font_family"] = toStd(defaultBodyFontFamily());
        return defaults;
    }();
    return table;
}

} // namespace

// Remembers the keys whose read failure was already logged. Every constructed service starts with
// an empty set, so a failure is logged once per key and service. Keys are not removed, so a
// setting that recovers and fails again is not logged a second time.
struct SettingsService::ReadFailures {
    QMutex mutex;
    QSet<QString> logged;
};

// m_defaults points at the shared table, which lives as long as the program, so constructing a
// service does not copy the settings.
SettingsService::SettingsService(DBHandler &dbHandler)
    : m_dbHandler(dbHandler), m_defaults(&platformDefaults()), m_readFailures(std::make_shared<ReadFailures>()) {}

// The one place where the valueOr() overloads meet exceptions: get() may throw, and this turns the
// failure into an empty result. An unknown key takes the same path, so a misspelt key shows up as
// a log entry and a fallback.
std::optional<OrderedJson> SettingsService::readOrNote(const QString &key) const {
    try {
        return get(key);
    } catch (const std::exception &error) {
        // Whether to log is decided under the lock, but the logging happens after its release. Of
        // two threads failing on the same key only one gets first set, and neither waits for the
        // other's log output.
        bool first = false;
        {
            const QMutexLocker lock(&m_readFailures->mutex);
            if (!m_readFailures->logged.contains(key)) {
                m_readFailures->logged.insert(key);
                first = true;
            }
        }
        if (first)
            logError(QStringLiteral("Reading the setting \"%1\", its default is used").arg(key), error);
        else
            ignoreError(error, "the same setting's read failure was logged once already; its default is used");
        return std::nullopt;
    }
}

// The fallback is used when the read fails or the value has another type; nothing is converted, so
// the number 300 does not become "300". When a setting is merely not stored anywhere, the result
// is the built-in default and not this fallback.
QString SettingsService::valueOr(const QString &key, const QString &fallback) const {
    const std::optional<OrderedJson> value = readOrNote(key);
    if (!value || !value->is_string())
        return fallback;
    return QString::fromStdString(value->get<std::string>());
}

// Numbers are not taken for booleans: a stored 1 gives the fallback, not true.
bool SettingsService::valueOr(const QString &key, bool fallback) const {
    const std::optional<OrderedJson> value = readOrNote(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

qint64 SettingsService::valueOr(const QString &key, qint64 fallback) const {
    const std::optional<OrderedJson> value = readOrNote(key);
    // A float is refused even when it is whole, so 11.0 gives the fallback.
    if (!value || !value->is_number_integer())
        return fallback;
    // Converting a larger unsigned value would wrap to a negative one: 9223372036854775808 would
    // come out as -9223372036854775808.
    if (value->is_number_unsigned() && value->get<quint64>() > quint64(std::numeric_limits<qint64>::max()))
        return fallback;
    return value->get<qint64>();
}

// Reads through the 64-bit overload and checks the range before narrowing, so 3000000000 gives the
// fallback and not a wrapped number. The fallback itself started as an int and passes the check.
int SettingsService::valueOr(const QString &key, int fallback) const {
    const qint64 value = valueOr(key, qint64(fallback));
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return int(value);
}

// Integers are accepted too, so a zoom stored as 1 is returned as 1.0.
double SettingsService::valueOr(const QString &key, double fallback) const {
    const std::optional<OrderedJson> value = readOrNote(key);
    return value && value->is_number() ? value->get<double>() : fallback;
}

// Accepts a value of any kind, null included, so the fallback stands in only for a failed read.
OrderedJson SettingsService::valueOr(const QString &key, const OrderedJson &fallback) const {
    return readOrNote(key).value_or(fallback);
}

bool SettingsService::isKnownKey(const QString &key) const {
    return m_defaults->contains(toStd(key));
}

// Has to run before resolve(), whose last step takes the key from the table on the assumption that
// it is there.
void SettingsService::validateKey(const QString &key) const {
    if (!isKnownKey(key))
        throw UnknownKey(QStringLiteral("Unknown setting key: '%1'").arg(key));
}

// Starts without a config, so resolve() fetches it only if the manuscript has no row for the key.
OrderedJson SettingsService::get(const QString &key) const {
    validateKey(key);
    std::shared_ptr<const OrderedJson> config;
    return resolve(key, config);
}

// For these keys a manuscript row is ignored when reading and refused when writing, so their value
// comes from config.json or the built-in table alone. Another setting of this kind only needs
// adding here, as the methods that care all ask this function.
bool SettingsService::isProfileOnlyKey(const QString &key) {
    return key == QLatin1String("grammar_languagetool_server_url") || key == QLatin1String("grammar_languagetool_path");
}

// Expects a validated key. The first layer that has the key supplies the whole value: for
// index_column_count a manuscript row "3" wins over a 4 in config.json, and with neither the
// table's 2 is returned. The config pointer is filled on first need and left with the caller for
// use with the next key.
OrderedJson SettingsService::resolve(const QString &key, std::shared_ptr<const OrderedJson> &config) const {
    // Without an open manuscript there is nothing to ask it (and no error
    // raised and caught per key).
    if (m_dbHandler.hasConnection() && !isProfileOnlyKey(key)) {
        try {
            const ResultSet rows = m_dbHandler.execute(
                QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key});
            // The row's existence counts, not its content, so a stored null is returned as null
            // and does not lead on to config.json.
            if (!rows.empty())
                return coerceStored(rows.rows().front().value(0).toString());
        } catch (const InvalidState &error) {
            // The check above does not rule out a "no connection" error from the query. That one
            // continues with config.json; any other invalid state goes to the caller.
            if (error.message() != kNoConnection)
                throw;
        }
    }
    // config.json only when the manuscript has no value of its own.
    if (!config)
        config = m_dbHandler.readConfig();
    const std::string name = toStd(key);
    // A config or "defaults" member that is not an object is passed over. Values found here are
    // returned as they are, without the token rule, since config.json already keeps their types.
    if (config->is_object()) {
        const auto defaults = config->find("defaults");
        if (defaults != config->end() && defaults->is_object()) {
            const auto member = defaults->find(name);
            if (member != defaults->end())
                return *member;
        }
    }
    return m_defaults->at(name);
}

// Follows the layers of get() but leaves out the token rule. A row holding the JSON string "20"
// comes back as text here and as the number 20 from get(), while a bare True is still read as a
// boolean.
OrderedJson SettingsService::getAsWritten(const QString &key) const {
    validateKey(key);
    if (isProfileOnlyKey(key))
        return get(key);
    try {
        const ResultSet rows = m_dbHandler.execute(
            QStringLiteral("SELECT value FROM manuscript_settings WHERE key = ?"), {key});
        if (!rows.empty()) {
            const QString stored = rows.rows().front().value(0).toString();
            try {
                return OrderedJson::parse(stored.toStdString());
            } catch (const nlohmann::json::exception &error) {
                ignoreError(error, "a stored value that is not JSON is read in the literal notation next");
            }
            if (auto value = LiteralReader(stored).readWhole())
                return *value;
            return toStd(stored);
        }
    } catch (const InvalidState &error) {
        if (error.message() != kNoConnection)
            throw;
    }
    // Reached when there is no row or no connection. The remaining layers do not apply the token
    // rule, so get() gives the same answer as a separate lookup would.
    return get(key);
}

// Loads the whole config, changes one member and saves it all, so the other contents are carried
// over. A value without a JSON form is refused here, whereas setManuscript() can store it as
// literal text.
void SettingsService::setGlobal(const QString &key, const OrderedJson &value) {
    validateKey(key);
    if (!hasJsonForm(value))
        throw InvalidValue(QStringLiteral("The value of the setting '%1' cannot be stored as JSON.").arg(key));
    OrderedJson config = m_dbHandler.loadConfig();
    // Creates the object when it is missing and replaces it when it has another type, because the
    // JSON library throws when a list, number or text is indexed by name.
    if (!config.contains("defaults") || !config["defaults"].is_object())
        config["defaults"] = OrderedJson::object();
    config["defaults"][toStd(key)] = value;
    m_dbHandler.saveConfig(config);
}

void SettingsService::setManuscript(const QString &key, const OrderedJson &value) {
    validateKey(key);
    if (isProfileOnlyKey(key))
        throw InvalidValue(QStringLiteral("The setting '%1' belongs to your profile and cannot be set for one manuscript.")
                               .arg(key));
    // JSON is the normal form, and it is what coerceStored() tries first. The literal form serves
    // only values that JSON would lose, such as NaN.
    const QString stored = hasJsonForm(value) ? jsonDumps(value) : literalRendering(value);
    m_dbHandler.transaction([&] {
        // Replacing the old row depends on the key column being unique; otherwise SQLite would add
        // a second row for the same key.
        m_dbHandler.execute(QStringLiteral("INSERT OR REPLACE INTO manuscript_settings (key, value) VALUES (?, ?)"),
                            {key, stored});
    });
}

// Tells whether a row exists, not whether its value differs from the default: an override equal to
// the default still counts.
bool SettingsService::hasManuscriptOverride(const QString &key) const {
    validateKey(key);
    if (!m_dbHandler.hasConnection() || isProfileOnlyKey(key))
        return false;
    try {
        return !m_dbHandler.execute(QStringLiteral("SELECT 1 FROM manuscript_settings WHERE key = ?"), {key}).empty();
    } catch (const InvalidState &error) {
        if (error.message() != kNoConnection)
            throw;
        return false;
    }
}

// Afterwards reads fall through to config.json and the table. Deleting a row that does not exist
// changes nothing. Profile-only keys are not refused here, so a row left under such a key can
// still be removed.
void SettingsService::clearManuscriptOverride(const QString &key) {
    validateKey(key);
    m_dbHandler.transaction([&] {
        m_dbHandler.execute(QStringLiteral("DELETE FROM manuscript_settings WHERE key = ?"), {key});
    });
}

// Empties only the "defaults" member, profile-only settings included, and keeps the rest of the
// config. Manuscript rows stay, so a key overridden there still reads its manuscript value.
void SettingsService::resetAllGlobalToDefaults() {
    OrderedJson config = m_dbHandler.loadConfig();
    config["defaults"] = OrderedJson::object();
    m_dbHandler.saveConfig(config);
}

// The names come from the table itself and need no validation. A failing read is not caught, so
// one database error ends the call without a partial result.
OrderedJson SettingsService::getAll() const {
    // config.json at most once for every key, not once per key.
    std::shared_ptr<const OrderedJson> config;
    OrderedJson all = OrderedJson::object();
    for (const auto &[name, value] : m_defaults->items())
        all[name] = resolve(QString::fromStdString(name), config);
    return all;
}

} // namespace larkspan
