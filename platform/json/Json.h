#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/value/Value.h"

namespace platform::json {

// Value to JSON:
//   null, booleans, integers, reals and strings map to their JSON kinds
//   (a non-finite real becomes null); data becomes its base64 text (standard
//   alphabet, padded, one line); a date becomes ISO 8601 text in UTC,
//   "2024-05-01T12:30:00Z", with milliseconds ("...00.250Z") only when the
//   date has a fraction; arrays and dictionaries keep their order; a UID
//   becomes {"CF$UID": n}.
// JSON to Value: the inverse for the JSON kinds; texts stay strings (a date or
// data written as text does not come back as a date or data), a number
// without a fraction becomes Integer, or Unsigned above INT64_MAX. JSON
// nested deeper than 512 levels is refused (fromJson answers null).
nlohmann::ordered_json toJson(const Value& value);
Value fromJson(const nlohmann::ordered_json& json);
Value fromJson(const nlohmann::json& json);

// JSON text; indent < 0 gives one line. Invalid UTF-8 in strings is replaced
// by U+FFFD rather than failing.
std::string toJsonText(const Value& value, int indent = -1);
// Parsed JSON text, or nothing when it is not valid JSON.
std::optional<Value> fromJsonText(std::string_view text);

// The ISO 8601 text used for dates, and its reading (also accepts a
// numeric offset such as "+02:00"); nothing for text that is not one.
std::string isoDateText(Date date);
std::optional<Date> parseIsoDate(std::string_view text);

}  // namespace platform::json
