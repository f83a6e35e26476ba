#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Localization.h"

// A program's translations: one table per language in
// "<resources>/<language>.lproj/Localizable.strings" (a property list
// dictionary of texts, key = the English text), chosen by the locale.
namespace platform::ui {

// The languages the locale asks for, most wanted first: LC_ALL, LC_MESSAGES,
// then LANG ("de_AT.UTF-8" gives "de_AT", "de"); "en" always comes last.
std::vector<std::string> preferredLanguages();

// One table, or nothing when the file is missing or not such a dictionary
// (entries that are not texts are left out).
std::optional<text::StringTable> readStringTable(const std::filesystem::path& file);

struct ChosenLocalization {
  std::string language;  // empty when no table was found
  text::StringTable table;
};

// The table of the first preferred language that has one.
ChosenLocalization chooseLocalization(const std::filesystem::path& resources,
                                      const std::vector<std::string>& languages = preferredLanguages());

}  // namespace platform::ui
