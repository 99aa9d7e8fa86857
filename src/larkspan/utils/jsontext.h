#pragma once

#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

namespace larkspan {

using OrderedJson = nlohmann::ordered_json;

// JSON in the one-line form the manuscript file stores in its columns:
// ASCII only (\uXXXX escapes, surrogate pairs beyond the BMP), ", " between
// items, ": " after keys, members in insertion order.
QString jsonDumps(const OrderedJson &value);

// The same ASCII text laid out for reading: one member or item per line,
// `indent` blanks per level, "," at line ends, ": " after keys; empty
// arrays and objects stay "[]" and "{}". No newline at the end.
QString jsonDumpsIndented(const OrderedJson &value, int indent = 2);

// Parses JSON text; raises JsonParseError with the parser's message.
OrderedJson jsonLoads(const QString &text);

inline std::string toStd(const QString &text) { return text.toStdString(); }
// The text of a JSON string value; empty for anything else.
QString jsonString(const OrderedJson &value);
// How a setting reads as a switch: null, false, zero, "" and empty
// containers are off, anything else on.
bool jsonIsTruthy(const OrderedJson &value);
// A stored option of an object read as a switch; nothing when it is missing
// or null, so the caller's default stands.
std::optional<bool> jsonSwitchAt(const OrderedJson &settings, const std::string &key);
// A stored option read as a whole number: a number (cut towards zero) or
// digits written as text; 0 for anything else or when missing.
int jsonWholeNumberAt(const OrderedJson &settings, const std::string &key);

} // namespace larkspan
