#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "updatelib/bramble/retailer/MD5_handler.h"
#include "updatelib/bramble/retailer/package_version.h"

// One version of a product as its version list gives it. Document names are
// CDN names without ".xml"; the attributes and description names are empty
// when the version has none.
struct version_info {
  bramble::package_version version;  // majorRollOut, minorRollOut, version-id
  std::wstring attributes_name;
  std::wstring package_name;
  std::wstring description_name;
  std::wstring updated;
};

using version_info_list = std::list<version_info>;

// Reads a product's version list: one "version" element per version, whose
// "rollOut" element carries the numbers and names the package document and
// whose "description" and "attributes" elements name the other two. A version
// without usable numbers (no "rollOut", or a negative one) is not listed.
class version_handler : public MD5_handler {
 public:
  explicit version_handler(version_info_list& versions) : MD5_handler(false), versions_(versions) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  version_info_list& versions_;
  std::wstring description_name_;
  std::wstring attributes_name_;
  std::wstring updated_;
  std::wstring version_id_;
  std::int32_t major_ = -1;
  std::int32_t minor_ = -1;
};
