#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace bramble {

// A (major, minor) version number with an optional label. The label never
// takes part in comparisons.
struct package_version {
  package_version() = default;
  package_version(std::uint32_t major, std::uint32_t minor) : major(major), minor(minor) {}
  // Stored as their 32-bit patterns: (-1, -1) is the latest version.
  package_version(std::int32_t major, std::int32_t minor)
      : major(static_cast<std::uint32_t>(major)), minor(static_cast<std::uint32_t>(minor)) {}
  package_version(std::uint32_t major, std::uint32_t minor, const std::wstring& label)
      : major(major), minor(minor), label(label) {}
  // Reads one word with read_me.
  explicit package_version(std::istream& in);

  // (4294967295, 4294967295) and (0, 0), both with an empty label.
  static const package_version& latest();
  static const package_version& invalid();

  bool operator==(const package_version& other) const { return major == other.major && minor == other.minor; }
  bool operator!=(const package_version& other) const { return !(*this == other); }
  bool operator<(const package_version& other) const;
  bool operator>(const package_version& other) const { return other < *this; }
  // 3 major greater, 0 smaller; with equal majors 2 minor greater, 1 equal,
  // 0 smaller.
  int compare(const package_version& other) const;

  // "Latest" for the latest version, else major.minor.
  std::ostream& print_me(std::ostream& out) const;
  // One word: "Latest", or major.minor split at the first '.'; a word without
  // '.' gives the invalid version. A number part that is not an unsigned
  // decimal gives 0 for that part, one too large for 32 bits 4294967295.
  std::istream& read_me(std::istream& in);

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::wstring label;
};

}  // namespace bramble
