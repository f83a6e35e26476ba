#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/path.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

class package_source;

// One file a synchronisation has to fetch: its name in the package source
// and the size the catalogue announces.
class file_to_sync {
 public:
  file_to_sync(const std::wstring& name, std::uint64_t size);

  const std::wstring& base_name() const { return name_; }
  std::uint64_t size() const { return size_; }
  // The first 32 characters of the name (the whole name when shorter).
  std::wstring MD5() const;
  std::wstring XML_file_name() const;
  // Opens the XML companion through the source; defined beside the package
  // source interface.
  shared_ptr<std::istream> XML_stream(const package_source& source) const;

  // True when the name ends with ext; an empty ext always matches.
  bool has_extention(const std::wstring& ext) const;
  std::uint64_t add_size_to(std::uint64_t total) const { return total + size_; }

  // Where the file goes below root. The name comes from a catalogue, so it
  // must name an entry below root (check_contained_entry).
  std::wstring path_name(const path& root) const;

  // The name narrowed, then the size in decimal unless it is zero.
  void print(std::ostream& out) const;

 private:
  std::wstring name_;
  std::uint64_t size_;
};

std::uint64_t operator+(std::uint64_t total, const file_to_sync& file);
std::ostream& operator<<(std::ostream& out, const file_to_sync& file);

}  // namespace bramble
