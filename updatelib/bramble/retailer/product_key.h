#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace bramble {

// A product named the second way: rigid name, version (a version text or the
// name of a release tag), version type and base version.
struct qddsv2_product_key {
  qddsv2_product_key() = default;
  // Argument order differs from the member order: rigid name, version, base
  // version, version type.
  qddsv2_product_key(const std::wstring& rigid_name, const std::wstring& version,
                     const std::wstring& base_version, const std::wstring& version_type);
  // The same, each text widened one byte per character.
  qddsv2_product_key(const std::string& rigid_name, const std::string& version,
                     const std::string& base_version, const std::string& version_type);

  // <product_key><rigid_name>..</rigid_name><version type="..">..</version>
  // <base_version>..</base_version></product_key>, texts unescaped.
  std::ostream& write_to_stream_as_XML(std::ostream& out) const;

  bool operator==(const qddsv2_product_key& other) const = default;

  std::wstring rigid_name;
  std::wstring version;
  std::wstring version_type;
  std::wstring base_version;
};

// A product named the first way: product line and major number.
struct qddsv1_product_key {
  static constexpr std::int32_t latest_major = -1;

  qddsv1_product_key() = default;
  qddsv1_product_key(const std::wstring& line, std::int32_t major) : line(line), major(major) {}
  // The line widened one byte per character; the major read as a decimal int
  // the way a stream reads one (leading blanks, optional sign, digits). A text
  // that does not begin with a number gives 0, one out of range the nearest
  // int.
  qddsv1_product_key(const std::string& line, const std::string& major);

  bool operator==(const qddsv1_product_key& other) const = default;

  std::wstring line;
  std::int32_t major = 0;  // latest_major means the highest
};

}  // namespace bramble
