#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// Display names of threat subtypes (potentially unwanted applications), read
// from the threat data's type file in five languages.
namespace foundation {

// The threat data's type file, a system path.
inline constexpr std::string_view kVVFPath = "/Library/Quarix Anti-Virus/VDL/vvf.xml";

class QuarixVVF {
 public:
  using Names = std::map<std::string, std::string, std::less<>>;  // language -> name
  using AppNames = std::map<std::string, Names, std::less<>>;     // subtype id -> names

  // The process-wide table, read once on first use.
  static const QuarixVVF& vvfScanner();

  // Reads the type file at its system path.
  QuarixVVF();
  // Adds the subtypes of one file; an unreadable or malformed file adds nothing.
  void initWithPath(const std::filesystem::path& path);

  // The name in the language, else in "en", else "ID:<id>". Never empty.
  std::string findTranslationForSubtype(std::string_view subtypeId, std::string_view language) const;

  const AppNames& appNames() const { return appNames_; }

  // The namespace of the type file's name elements (a build setting).
  static std::string_view typeNamespace();

 private:
  AppNames appNames_;
};

}  // namespace foundation
