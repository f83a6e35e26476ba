#include "updatelib/bramble/retailer/contained_path.h"

#include <algorithm>
#include <list>

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {
namespace {

// make_nodes cancels ".." against the node before it, so a ".." left in a
// fresh list always climbs above the start.
bool climbs_out(const std::wstring& text) {
  std::list<std::wstring> nodes;
  bramble_system::make_nodes(text, nodes);
  return std::find(nodes.begin(), nodes.end(), L"..") != nodes.end();
}

[[noreturn]] void refuse(const char* why, const path& base, const std::wstring& name) {
  throw detailed_exception(why, detailed_exception::wdetails_type{{"base", base.full_path()}, {"name", name}});
}

// Names reach the file system narrowed one byte per character and as C
// strings: a character above 0xFF would lose its high bits (L'\x12F' becomes
// '/') and a NUL would cut the name short, so either could turn a name that
// looks contained into one that is not.
bool narrows_unsafely(const std::wstring& text) {
  return std::any_of(text.begin(), text.end(),
                     [](wchar_t c) { return c == L'\0' || static_cast<unsigned long>(c) > 0xFF; });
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
