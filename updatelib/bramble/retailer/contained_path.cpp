#include "updatelib/bramble/retailer/contained_path.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {
namespace {

// Walks the name as the file system will resolve the joined text and gives
// the levels below base where it ends, or nothing when it climbs above base
// on the way. An empty segment is no level there, so ".." after "a//" climbs
// above "a" (the append rules would cancel it against the empty node instead).
std::optional<std::size_t> resolved_depth(const std::wstring& text) {
  std::size_t depth = 0;
  std::wstring::size_type start = 0;
  while (start <= text.size()) {
    auto slash = text.find(L'/', start);
    if (slash == std::wstring::npos) slash = text.size();
    const std::wstring_view segment(text.data() + start, slash - start);
    if (segment == L"..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (!segment.empty() && segment != L".") {
      ++depth;
    }
    start = slash + 1;
  }
  return depth;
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

// Why the name may not be joined to a base, or null when it may. An entry
// must also lie below the base, not resolve to the base itself.
const char* containment_fault(const std::wstring& name, bool entry) {
  if (narrows_unsafely(name)) return "Name has characters a path cannot hold";
  const std::wstring posix = bramble_system::path_name_to_posix(name);
  if (!bramble_system::split_path(posix).first.empty()) return "Name is not relative";
  const auto depth = resolved_depth(name), posix_depth = resolved_depth(posix);
  if (!depth || !posix_depth) return "Name leaves its directory";
  if (entry && (*depth == 0 || *posix_depth == 0)) return "Name is its directory itself";
  return nullptr;
}

}  // namespace

void check_contained(const path& base, const std::wstring& name) {
  if (const char* fault = containment_fault(name, false)) refuse(fault, base, name);
}

void check_contained_entry(const path& base, const std::wstring& name) {
  if (const char* fault = containment_fault(name, true)) refuse(fault, base, name);
}

bool is_contained(const path&, const std::wstring& name) { return containment_fault(name, false) == nullptr; }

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

std::wstring contained_entry_file_path(const path& base, const std::wstring& name) {
  check_contained_entry(base, name);
  return base.file_path(name);
}

}  // namespace bramble
