/*
 * Decides by wildcard patterns which files of a product are let through. The filter function
 * builds the path as the patterns expect it, then tries the product's filters in their stored
 * order. The matcher walks a pattern left to right as literal pieces between stars and never
 * backtracks.
 */
#include "updatelib/QU/PathFilter.h"

#include "updatelib/QU/PHandle.h"
#include "updatelib/QUL/TextConversion.h"

namespace QU {

bool matchesPattern(std::string_view pattern, std::string_view path) {
  std::size_t position = 0;
  bool star = false;
  std::size_t at = 0;
  while (at < pattern.size()) {
    if (pattern[at] == '*') {
      star = true;
      while (at < pattern.size() && pattern[at] == '*') ++at;
      continue;
    }
    const std::size_t end = std::min(pattern.find('*', at), pattern.size());
    const std::string_view piece = pattern.substr(at, end - at);
    at = end;
    const std::size_t found = path.find(piece, position);
    if (found == std::string_view::npos || (!star && found != position)) return false;
    position = found + piece.size();
    star = false;
  }
  // Without a closing star the last piece must end the path: "*.dat" on "x.dat.dat" stops at 5 of
  // 9 characters and fails.
  return star || position == path.size();
}

bool filterContentEntry(const PHandle& product, const bramble::contents_entry& entry,
                        const std::wstring& prefix, const std::wstring& homeFolder) {
  if (product.filters().empty()) return true;
  std::wstring path = entry.path_to_decode_to();
  if (!homeFolder.empty() && homeFolder != L".") path = homeFolder + L"/" + path;
  if (path.starts_with(prefix)) path.erase(0, prefix.size());
  const std::string narrow = utils::WideToNarrow(path);
  for (const auto& filter : product.filters())
    if (matchesPattern(filter.pattern, narrow)) return filter.mode != 0;
  return true;
}

}  // namespace QU
