#pragma once

#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/path.h"

namespace bramble {

// One file of a package's install tree: where it goes, its name there, its
// payload's CDN name (without ".dat"), its modification time and its size.
struct contents_entry {
  path decode_directory;
  std::wstring cdn_name;
  std::wstring file_name;  // UTF-8 bytes, one per character
  std::wstring date;       // ISO extended date-time
  std::wstring size;       // decimal

  // The decode directory joined with the file name.
  std::wstring path_to_decode_to() const;
  // The size is not compared.
  bool operator==(const contents_entry& other) const;
};

// "<cdn name>.dat decodes to:\n\t<target>\n\tlast modified: <date>" and two
// line ends.
std::ostream& operator<<(std::ostream& out, const contents_entry& entry);

}  // namespace bramble
