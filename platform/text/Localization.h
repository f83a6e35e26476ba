#pragma once

#include <map>
#include <string>
#include <string_view>

// The running program's table of localized texts: a text is looked up with
// itself (or a key) and is its own fallback, so a program without
// translations prints the texts as written. A program installs its table once
// at start-up; until then every look-up gives the key back.
namespace platform::text {

using StringTable = std::map<std::string, std::string, std::less<>>;

// The localized text of the key in the default table, or the key itself.
std::string localizedString(std::string_view key);
// Installs (replaces) the program's default table.
void setLocalizedStrings(StringTable table);

}  // namespace platform::text
