#pragma once

// Helpers shared by the tests of the catalogue, the warehouse and decoding.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/retailer.h"

namespace brambletest {

inline std::wstring W(const std::string& text) { return utils::NarrowToWide(text); }

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below the folder, relative to it, with its bytes.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  std::map<std::string, std::string> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      found[std::filesystem::relative(entry.path(), folder).string()] = read_file(entry.path());
  }
  return found;
}

// The names of tree_of.
inline std::set<std::string> files_below(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& file : tree_of(folder)) names.insert(file.first);
  return names;
}

// The root certificate and both revocation lists installed in the folder,
// and the retailer pointed at it for the scope.
class installed_certificates {
 public:
  explicit installed_certificates(const std::filesystem::path& folder) {
    warehousebuilder::writeCertificates(folder);
    bramble::retailer::certs_path(W(folder.string()));
  }
  ~installed_certificates() { bramble::retailer::certs_path(L"."); }
  installed_certificates(const installed_certificates&) = delete;
  installed_certificates& operator=(const installed_certificates&) = delete;
};

// A test name made from a row's description.
inline std::string row_name(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return text;
}

}  // namespace brambletest
