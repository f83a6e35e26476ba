/*
 * Keeps the library's settings in one function-local object and builds on them in two ways. The
 * stream functions append a fixed file name to a configured directory and open the result through
 * bramble_system, so a changed path affects the next call. The alias functions fill and query a
 * map, and lookup_alias also rewrites names that extend an entered alias.
 */
#include "updatelib/bramble/retailer/retailer.h"

#include <map>

#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/exception.h"

namespace bramble::retailer {

namespace {

// Module-level state of the namespace, set and read on the engine's thread.
struct retailer_state {
  std::wstring metadata_path = L".";
  std::wstring certs_path = L".";
  std::uint32_t bandwidth_throttle = 16384;
  std::map<std::wstring, package_source_name> aliases;
};

// Built on first use, so it is ready even for a call made during static initialisation elsewhere.
retailer_state& state() {
  static retailer_state settings;
  return settings;
}

// Plain concatenation: "." and "/channels.xml" give "./channels.xml". The names passed in
// therefore start with a slash.
std::wstring metadata_file(const wchar_t* name) { return state().metadata_path + name; }
std::wstring certs_file(const wchar_t* name) { return state().certs_path + name; }

}  // namespace

void metadata_path(const std::wstring& path) { state().metadata_path = path; }
void certs_path(const std::wstring& path) { state().certs_path = path; }
std::wstring certs_path() { return state().certs_path; }

std::uint32_t bandwidth_throttle() { return state().bandwidth_throttle; }
void bandwidth_throttle(std::uint32_t value) { state().bandwidth_throttle = value; }

shared_ptr<std::istream> load_balance_XML_stream() {
  return bramble_system::read_stream(metadata_file(L"/load_balance.xml"));
}
shared_ptr<std::istream> load_balance_read_stream() {
  return bramble_system::read_stream(metadata_file(L"/load_balance_persist.txt"));
}
shared_ptr<std::ostream> load_balance_save_stream() {
  return bramble_system::write_stream(metadata_file(L"/load_balance_persist.txt"));
}
shared_ptr<std::istream> redirect_stream() {
  return bramble_system::read_stream(metadata_file(L"/channels.xml"));
}
shared_ptr<std::istream> root_cert_stream() {
  return bramble_system::read_stream(certs_file(L"/qx_rootca.crt"));
}
shared_ptr<std::istream> crl_stream() { return bramble_system::read_stream(certs_file(L"/qx.crl")); }

void clear_package_source_aliases() { state().aliases.clear(); }

void create_package_source_alias(const std::wstring& alias, const std::wstring& type,
                                 const std::wstring& location, const std::wstring& extra) {
  state().aliases[alias] = package_source_name(type, location, extra);
}

package_source_name lookup_alias(const std::wstring& name) {
  const auto& aliases = state().aliases;
  // The whole name is tried first, so an entry made for "quarix:2:3" itself would win over the
  // split below.
  if (const auto entry = aliases.find(name); entry != aliases.end()) return entry->second;

  // Compares the complete text before the first colon, with case: "quarixx:1:2" and "Quarix:1:2"
  // both fail here and give the empty name.
  const auto first = name.find(L':');
  if (first == std::wstring::npos || name.compare(0, first, L"quarix") != 0) return {};
  const auto second = name.find(L':', first + 1);
  if (second == std::wstring::npos) return {};

  const std::wstring alias = name.substr(0, second);
  const auto entry = aliases.find(alias);
  if (entry == aliases.end()) throw quarix_alias_not_found_exception(alias);
  const package_source_name& target = entry->second;
  return package_source_name(target.type, L"quarix" + name.substr(second) + L":" + target.location,
                             target.extra);
}

}  // namespace bramble::retailer
