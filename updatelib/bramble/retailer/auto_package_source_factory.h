#pragma once

#include "updatelib/bramble/retailer/package_source_factory.h"

// "auto": makes no source of its own. An alias of the retailer's table gives
// the type, location and extra (a non-empty extra of the caller wins);
// otherwise a location whose scheme is http or https (in any letter case)
// goes to "http" and anything else to "file". The chosen type's factory
// makes the source; null when that type has none.
class auto_package_source_factory : public package_source_factory {
 public:
  static const auto_package_source_factory& instance();

  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

  // The type chosen for a location that is no alias.
  static std::wstring type_for_location(const std::wstring& location);

 private:
  auto_package_source_factory();
};
