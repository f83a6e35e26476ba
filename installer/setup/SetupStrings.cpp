/*
 * Reads the tables once, when the object is built, so a lookup touches no file. A table that
 * cannot be read becomes an empty one, and lookups then fall through to the next source instead of
 * failing.
 */
#include "installer/setup/SetupStrings.h"

#include "platform/ui/Localizations.h"

namespace setup {

namespace {

constexpr const char kFallbackLanguage[] = "en";

platform::text::StringTable tableOf(const std::filesystem::path& resources, const std::string& language) {
  // A language names one folder of the resources, nothing outside them.
  if (language.empty() || language == ".." || language.find('/') != std::string::npos) return {};
  auto table = platform::ui::readStringTable(resources / (language + ".lproj") / "Localizable.strings");
  return table ? std::move(*table) : platform::text::StringTable{};
}

}  // namespace

SetupStrings::SetupStrings(const std::filesystem::path& resources, const std::optional<std::string>& language)
    : english_(tableOf(resources, kFallbackLanguage)) {
  // English is already in english_, so asking for it by name leaves chosen_ empty.
  if (language && *language != kFallbackLanguage) chosen_ = tableOf(resources, *language);
}

std::string SetupStrings::operator()(std::string_view key) const {
  for (const auto* table : {&chosen_, &english_}) {
    auto it = table->find(key);
    // An entry with an empty text counts as missing.
    if (it != table->end() && !it->second.empty()) return it->second;
  }
  return std::string(key);
}

}  // namespace setup
