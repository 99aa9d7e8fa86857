/*
 * Writes JSON in a one-line and an indented layout, parses it, and reads loosely typed settings.
 * Both writers walk arrays and objects themselves and leave scalars and keys to the library's dump
 * with ASCII escaping, because its compact form puts no blank after commas and colons. The setting
 * readers take a value of any JSON type and fall back where it does not fit.
 */
#include "utils/jsontext.h"

#include "utils/errors.h"

namespace larkspan {

// Appends to one shared string through the whole recursion: {"a":[1,2]} comes out as {"a": [1,
// 2]}.
static void dumpInto(std::string &out, const OrderedJson &value) {
    if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto &item : value) {
            if (!first)
                out += ", ";
            first = false;
            dumpInto(out, item);
        }
        out += ']';
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto &[key, item] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            // Wrapping the key in a JSON value gives it the same quoting and escaping as a string
            // value.
            out += OrderedJson(key).dump(-1, ' ', true);
            out += ": ";
            dumpInto(out, item);
        }
        out += '}';
    } else {
        out += value.dump(-1, ' ', true);
    }
}

QString jsonDumps(const OrderedJson &value) {
    std::string out;
    dumpInto(out, value);
    return QString::fromStdString(out);
}

// `depth` is the number of levels already open. Members stand at indent * (depth + 1) blanks and
// the closing bracket at indent * depth: with indent 2, a member of the outermost object gets 2
// blanks and its closing brace none.
static void dumpIndentedInto(std::string &out, const OrderedJson &value, int indent, int depth) {
    const bool isArray = value.is_array();
    if ((!isArray && !value.is_object()) || value.empty()) {
        out += value.dump(-1, ' ', true);
        return;
    }
    const std::string inner(std::size_t(indent * (depth + 1)), ' ');
    out += isArray ? '[' : '{';
    bool first = true;
    // For an array, items() gives the index as key, which is why the key is written for objects
    // only.
    for (const auto &[key, item] : value.items()) {
        out += first ? "\n" : ",\n";
        first = false;
        out += inner;
        if (!isArray) {
            out += OrderedJson(key).dump(-1, ' ', true);
            out += ": ";
        }
        dumpIndentedInto(out, item, indent, depth + 1);
    }
    out += '\n';
    out += std::string(std::size_t(indent * depth), ' ');
    out += isArray ? ']' : '}';
}

QString jsonDumpsIndented(const OrderedJson &value, int indent) {
    std::string out;
    dumpIndentedInto(out, value, indent, 0);
    return QString::fromStdString(out);
}

OrderedJson jsonLoads(const QString &text) {
    try {
        return OrderedJson::parse(text.toStdString());
    } catch (const nlohmann::json::exception &error) {
        // Not only parse_error: a number beyond a double ("1e400") is an
        // out_of_range, and is as unreadable.
        throw JsonParseError(QString::fromUtf8(error.what()));
    }
}

QString jsonString(const OrderedJson &value) {
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

bool jsonIsTruthy(const OrderedJson &value) {
    if (value.is_null())
        return false;
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return value.get<std::int64_t>() != 0;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() != 0;
    if (value.is_number_float())
        return value.get<double>() != 0.0;
    if (value.is_string())
        return !value.get<std::string>().empty();
    return !value.empty();
}

// A stored false, 0 or "" is a definite "off" here and overrides the caller's default, unlike
// null.
std::optional<bool> jsonSwitchAt(const OrderedJson &settings, const std::string &key) {
    if (!settings.is_object() || !settings.contains(key) || settings.at(key).is_null())
        return std::nullopt;
    return jsonIsTruthy(settings.at(key));
}

int jsonWholeNumberAt(const OrderedJson &settings, const std::string &key) {
    if (!settings.is_object() || !settings.contains(key))
        return 0;
    const OrderedJson &value = settings.at(key);
    // 3.9 gives 3 and -3.9 gives -3, but the text "3.9" gives 0, since toInt accepts whole numbers
    // only. Blanks around the digits do not matter.
    if (value.is_number())
        return int(value.get<double>());
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>()).trimmed().toInt();
    return 0;
}

} // namespace larkspan
