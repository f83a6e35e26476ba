#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/value/Value.h"
#include "support/codesign/SigningLog.h"

namespace support {

// The 10.8 check of a bundle against its resource table
// (Contents/_CodeSignature/CodeResources, "files2"): every file is listed with
// its SHA-1, nested code passes its own check, optional entries may be
// missing, and nothing is added or removed. One check per object, on the
// calling thread.
class ResourceTableCheck {
 public:
  using NestedCodeCheck = std::function<bool(const std::string& path)>;
  ResourceTableCheck(std::string bundlePath, SigningLog& log, NestedCodeCheck nestedCodeIsValid);

  bool run();

 private:
  enum class Verdict { pass, fail };

  // The table's "files2" entries, or the verdict when there are none to check.
  std::optional<Verdict> readTable();
  // The bundle's own files the table never lists.
  void collectExemptions();
  // Every file below Contents against its entry; consumes `remaining_`.
  bool walkBundle();
  bool checkEntry(std::filesystem::recursive_directory_iterator& at, const std::string& relative,
                  const platform::Value& entry, bool folder);
  // Entries left once the walk is over are files removed from the bundle.
  bool nothingMissing();

  bool hashMatches(const std::filesystem::path& file, const std::string& relative,
                   const platform::Data& expected);
  bool unexpected(const std::string& full);
  bool attributesFailed(const std::string& path, const std::error_code& error);

  std::string bundlePath_;
  std::filesystem::path contents_;
  SigningLog& log_;
  NestedCodeCheck nestedCodeIsValid_;
  std::set<std::string> exempt_;
  platform::Dictionary remaining_;
};

}  // namespace support
