#pragma once

#include "platform/value/Value.h"

namespace platform::json {

// Whether the value can be written as a JSON document the platform's way: an
// array or a dictionary at the top, holding only texts, numbers (finite),
// booleans, null, arrays and dictionaries. Data, dates and UIDs, which
// toJson() would turn into texts, are not JSON objects.
bool isValidJsonObject(const Value& value);

}  // namespace platform::json
