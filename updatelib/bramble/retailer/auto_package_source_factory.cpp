/*
 * Chooses a concrete source type for a location and leaves the creation to that type's factory. An
 * alias found by the retailer takes precedence, and type_for_location decides just for a location
 * that is no alias. Nothing is remembered between calls, so each call looks up the alias and the
 * factory again.
 */
#include "updatelib/bramble/retailer/auto_package_source_factory.h"

#include <cwctype>

#include "updatelib/bramble/retailer/retailer.h"

namespace {

bool has_scheme(const std::wstring& location, const std::wstring& scheme) {
  if (location.size() < scheme.size()) return false;
  for (std::wstring::size_type i = 0; i < scheme.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(location[i])) != static_cast<wint_t>(scheme[i])) return false;
  }
  return true;
}

}  // namespace

auto_package_source_factory::auto_package_source_factory() : package_source_factory(L"auto") {}

const auto_package_source_factory& auto_package_source_factory::instance() {
  static const auto_package_source_factory factory;
  return factory;
}

std::wstring auto_package_source_factory::type_for_location(const std::wstring& location) {
  // Secure URLs are read by the HTTP source like plain ones; only a folder
  // path (or a URL of a scheme no source reads) is a warehouse on disk.
  return has_scheme(location, L"http://") || has_scheme(location, L"https://") ? L"http" : L"file";
}

bramble::package_source* auto_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t* extra, const bramble::source_specific_data* data,
    bramble::stream_open_hook* hook) const {
  // Constructing a std::wstring from a null pointer is undefined, so null is turned into an empty
  // text first.
  const std::wstring caller_location = location == nullptr ? std::wstring() : std::wstring(location);
  const std::wstring caller_extra = extra == nullptr ? std::wstring() : std::wstring(extra);

  bramble::package_source_name chosen = bramble::retailer::lookup_alias(caller_location);
  // An empty location in the result means that no alias was found.
  if (!chosen.location.empty()) {
    if (!caller_extra.empty()) chosen.extra = caller_extra;
  } else {
    chosen = bramble::package_source_name(type_for_location(caller_location), caller_location, caller_extra);
  }

  const package_source_factory* factory = package_source_factory::locate(chosen.type.c_str());
  if (factory == nullptr) return nullptr;
  return factory->create_package_source(chosen.location.c_str(), chosen.extra.c_str(), data, hook);
}
