#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/package_source_name.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

// Process-wide settings of the update library that belong to no single
// source. The engine sets them on its one thread before it reads metadata.
namespace bramble::retailer {

// Both directories start as ".".
void metadata_path(const std::wstring& path);
void certs_path(const std::wstring& path);
std::wstring certs_path();

// Starts at 16384.
std::uint32_t bandwidth_throttle();
void bandwidth_throttle(std::uint32_t value);

// Files below the two directories, the fixed name appended as it stands. A
// missing file gives a stream that is not good, never an exception.
shared_ptr<std::istream> load_balance_XML_stream();   // metadata /load_balance.xml
shared_ptr<std::istream> load_balance_read_stream();  // metadata /load_balance_persist.txt
shared_ptr<std::ostream> load_balance_save_stream();  // metadata /load_balance_persist.txt
shared_ptr<std::istream> redirect_stream();           // metadata /channels.xml
shared_ptr<std::istream> root_cert_stream();          // certificates /qx_rootca.crt
shared_ptr<std::istream> crl_stream();                // certificates /qx.crl

// The alias table: names such as quarix:1 for the configured update locations.
void clear_package_source_aliases();
// Enters the alias, replacing an existing entry.
void create_package_source_alias(const std::wstring& alias, const std::wstring& type,
                                 const std::wstring& location, const std::wstring& extra);
// The entry of a name in the table. A name quarix:N:rest whose alias quarix:N
// is entered resolves to that entry's type and extra with the location
// "quarix:rest:" followed by the entry's location; when quarix:N is not
// entered, bramble::quarix_alias_not_found_exception. Any other name gives
// the empty name: it is no alias.
package_source_name lookup_alias(const std::wstring& name);

}  // namespace bramble::retailer
