/*
 * Turns the locale variables into an ordered list of languages and picks the first one whose table
 * can be read. A missing or unusable table is no error: chooseLocalization() moves on to the next
 * language, in the default list down to "en".
 */
#include "platform/ui/Localizations.h"

#include <algorithm>
#include <cstdlib>

#include "platform/plist/Plist.h"

namespace platform::ui {

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  auto add = [&](std::string language) {
    // "C" and "POSIX" name no language. A repeated one keeps its first place, so "en_US" yields
    // "en_US", "en" and not a second "en".
    if (language.empty() || language == "C" || language == "POSIX") return;
    if (std::find(languages.begin(), languages.end(), language) == languages.end())
      languages.push_back(std::move(language));
  };
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string locale(value);
    locale = locale.substr(0, locale.find_first_of(".@"));
    // A name is letters and one underscore: nothing that leaves the folder.
    if (locale.empty() ||
        locale.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos)
      continue;
    add(locale);
    add(locale.substr(0, locale.find('_')));
    // The first variable with a well-formed name decides alone. LC_ALL=C thus leaves just "en",
    // whatever LANG says, while a malformed value passes the turn on.
    break;
  }
  add("en");
  return languages;
}

std::optional<text::StringTable> readStringTable(const std::filesystem::path& file) {
  auto value = plist::read(file);
  if (!value || !value->isDictionary()) return std::nullopt;
  text::StringTable table;
  for (const auto& [key, entry] : value->dictionaryValue())
    if (const std::string* s = entry.asString()) table.emplace(key, *s);
  return table;
}

ChosenLocalization chooseLocalization(const std::filesystem::path& resources,
                                      const std::vector<std::string>& languages) {
  for (const auto& language : languages) {
    if (auto table = readStringTable(resources / (language + ".lproj") / "Localizable.strings"))
      return {language, std::move(*table)};
  }
  return {};
}

}  // namespace platform::ui
