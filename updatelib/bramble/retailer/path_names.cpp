/*
 * Provides the text steps a path is built from: unify the separators, cut off the root, then split
 * the rest into nodes. The splitting functions look only for '/', so text with back-slashes has to
 * be converted first.
 */
#include "updatelib/bramble/retailer/path_names.h"

#include <algorithm>

namespace bramble_system {

std::wstring path_name_to_posix(const std::wstring& text) {
  std::wstring posix = text;
  std::replace(posix.begin(), posix.end(), L'\\', L'/');
  return posix;
}

std::wstring extend_path(const std::wstring& a, const std::wstring& b) {
  if (a.empty() || a.back() == L'/') return a + b;
  return a + L'/' + b;
}

std::pair<std::wstring, std::wstring> split_path(const std::wstring& text) {
  const bool hasSecond = text.size() >= 2;
  if (text.empty() || !(text[0] == L'/' || (hasSecond && text[1] == L':'))) return {L"", text};

  std::wstring::size_type end = std::wstring::npos;
  if (hasSecond && text[0] == L'/' && text[1] == L'/') {
    // Network form: the root runs to the slash after the share name.
    const auto serverEnd = text.find(L'/', 2);
    // In "//srv/share/a" the slashes after the server and the share are at 5 and 11, so the root
    // is "//srv/share/". If either is missing, the whole text becomes the root and the rest is
    // empty.
    if (serverEnd != std::wstring::npos) end = text.find(L'/', serverEnd + 1);
  } else {
    end = text.find(L'/');
  }
  std::wstring root = end == std::wstring::npos ? text : text.substr(0, end + 1);
  std::wstring rest = end == std::wstring::npos ? std::wstring() : text.substr(end + 1);
  if (root.back() != L'/') root.push_back(L'/');
  return {root, rest};
}

void make_nodes(const std::wstring& text, std::list<std::wstring>& nodes) {
  std::wstring::size_type start = 0;
  while (true) {
    const auto slash = text.find(L'/', start);
    const std::wstring segment =
        text.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
    if (segment == L"..") {
      // "a/.." cancels out, but in "/a/../.." the second ".." finds an empty list and stays as a
      // node.
      if (!nodes.empty() && nodes.back() != L"..")
        nodes.pop_back();
      else
        nodes.push_back(segment);
    } else if (segment != L".") {
      nodes.push_back(segment);
    }
    // Tested after the segment is stored, so empty text gives one empty node and "b/" gives "b"
    // and an empty one.
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
}

}  // namespace bramble_system
