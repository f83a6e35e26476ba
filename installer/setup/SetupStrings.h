#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Localization.h"

// The wizard's texts in one language: the key (the English text) looked up
// in "<resources>/<language>.lproj/Localizable.strings" of the working
// bundle, then in the "en" table, else shown as written.
namespace setup {

class SetupStrings {
 public:
  // Every text as written.
  SetupStrings() = default;
  SetupStrings(const std::filesystem::path& resources, const std::optional<std::string>& language);

  std::string operator()(std::string_view key) const;

 private:
  platform::text::StringTable chosen_;
  platform::text::StringTable english_;
};

}  // namespace setup
