#include "updatelib/bramble/retailer/contained_path.h"

#include <algorithm>
#include <string_view>

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {
namespace {

// Walks the name as the file system will resolve the joined text: an empty
// segment is no level there, so ".." after "a//" climbs above "a" (the append
// rules would cancel it against the empty node instead).
bool climbs_out(const std::wstring& text) {
  std::size_t depth = 0;
  std::wstring::size_type start = 0;
  while (start <= text.size()) {
    auto slash = text.find(L'/', start);
    if (slash == std::wstring::npos) slash = text.size();
    const std::wstring_view segment(text.data() + start, slash - start);
    if (segment == L"..") {
      if (depth == 0) return true;
      --depth;
    } else if (!segment.empty() && segment != L".") {
      ++depth;
    }
    start = slash + 1;
  }
  return false;
}

[[noreturn]] void refuse(const char* why, const path& base, const std::wstring& name) {
  throw detailed_exception(why,
                           detailed_exception::wdetails_type{{"base", base.full_path()}, {"name", name}});
}

// Names reach the file system narrowed one byte per character and as C
// strings: a character outside the byte range would lose its high bits
// (L'\x12F' becomes '/') and a NUL would cut the name short, so either could
// turn a name that looks contained into one that is not. Widened bytes
// 0x80..0xFF arrive as -128..-1 (or as themselves) and narrow back unchanged.
bool narrows_unsafely(const std::wstring& text) {
  return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c == L'\0' || c < -128 || c > 0xFF; });
}

}  // namespace

void check_contained(const path& base, const std::wstring& name) {
  if (narrows_unsafely(name)) refuse("Name has characters a path cannot hold", base, name);
  const std::wstring posix = bramble_system::path_name_to_posix(name);
  if (!bramble_system::split_path(posix).first.empty()) refuse("Name is not relative", base, name);
  if (climbs_out(name) || climbs_out(posix)) refuse("Name leaves its directory", base, name);
}

path contained_path(const path& base, const std::wstring& name) {
  check_contained(base, name);
  path joined = base;
  joined.append(name);
  return joined;
}

std::wstring contained_file_path(const path& base, const std::wstring& name) {
  check_contained(base, name);
  return base.file_path(name);
}

}  // namespace bramble
