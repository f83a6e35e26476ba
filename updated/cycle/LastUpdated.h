#pragma once

#include <string>

namespace refresh::cycle {

// Sets "LastUpdated" of the update preferences file to the value: under the
// exclusive lock the configuration daemon takes for that file, read whole,
// the key set and written back atomically. False when the file is unreadable.
bool writeLastUpdated(const std::string& value);

}  // namespace refresh::cycle
