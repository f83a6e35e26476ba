#pragma once

#include <string>

#include "updatelib/bramble/retailer/path.h"

namespace bramble {

// True when a base name is content-addressed: 32 lower-case hexadecimal
// digits (the MD5 of the contents), 'x', and at least three more characters.
bool is_CDN_base_name(const std::wstring& base_name);

// One file inside a package source, relative to the source's root unless
// absolute. Back-slashes are stored as '/'.
class file_location {
 public:
  explicit file_location(const std::wstring& location, bool absolute = false);

  const std::wstring& location() const { return location_; }
  bool absolute() const { return absolute_; }

  bool is_CDN_name() const;
  // The 32 digits of a CDN name, else empty.
  std::wstring MD5_part() const;
  // A CDN name whose text after the last '.' is exactly "xml".
  bool is_MD5_metadata() const;

  // The location itself when absolute, else root.file_path(location).
  std::wstring path_name(const path& root) const;
  // As path_name, but a relative location from outside must stay below root
  // (check_contained); absolute locations are the library's own.
  std::wstring contained_path_name(const path& root) const;

 private:
  std::wstring base_name() const;

  std::wstring location_;
  bool absolute_;
};

}  // namespace bramble
