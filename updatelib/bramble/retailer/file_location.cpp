/*
 * Classifies package locations by their last path component and resolves them against a root. The
 * constructor turns back-slashes into '/', so later searches need only that separator. The digest
 * and metadata queries rest on one name test, and the two path functions differ only for relative
 * locations.
 */
#include "updatelib/bramble/retailer/file_location.h"

#include <algorithm>

#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {

namespace {
constexpr std::size_t kDigestLength = 32;
}

bool is_CDN_base_name(const std::wstring& base_name) {
  // This length test also keeps the range and the index below inside the string.
  if (base_name.size() < kDigestLength + 4) return false;
  const bool hex = std::all_of(base_name.begin(), base_name.begin() + kDigestLength, [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
  });
  return hex && base_name[kDigestLength] == L'x';
}

file_location::file_location(const std::wstring& location, bool absolute)
    : location_(bramble_system::path_name_to_posix(location)), absolute_(absolute) {}

std::wstring file_location::base_name() const {
  const auto slash = location_.rfind(L'/');
  return slash == std::wstring::npos ? location_ : location_.substr(slash + 1);
}

bool file_location::is_CDN_name() const { return is_CDN_base_name(base_name()); }

std::wstring file_location::MD5_part() const {
  const std::wstring name = base_name();
  return is_CDN_base_name(name) ? name.substr(0, kDigestLength) : std::wstring();
}

bool file_location::is_MD5_metadata() const {
  if (!is_CDN_name()) return false;
  // The last dot decides, so "x.xml.gz" compares as ".gz" and is not metadata.
  const auto dot = location_.rfind(L'.');
  return dot != std::wstring::npos && location_.compare(dot, std::wstring::npos, L".xml") == 0;
}

std::wstring file_location::path_name(const path& root) const {
  return absolute_ ? location_ : root.file_path(location_);
}

std::wstring file_location::contained_path_name(const path& root) const {
  return absolute_ ? location_ : contained_file_path(root, location_);
}

}  // namespace bramble
