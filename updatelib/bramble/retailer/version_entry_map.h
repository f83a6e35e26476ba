#pragma once

#include <list>
#include <map>
#include <string>

#include "updatelib/bramble/retailer/product_key.h"

namespace bramble {

class catalogue;

// Every product version of a catalogue by its package document name.
class version_entry_map {
 public:
  // Stores (rigid name, label, empty, empty), replacing an earlier key.
  void add_entry(const std::wstring& package_name, const std::wstring& rigid_name, const std::wstring& label);
  // Null when the name is no product version.
  const qddsv2_product_key* find(const std::wstring& package_name) const;
  const std::map<std::wstring, qddsv2_product_key>& entries() const { return entries_; }

 private:
  std::map<std::wstring, qddsv2_product_key> entries_;
};

// Fills the map with every version of every product of the catalogue. A
// product whose version list cannot be opened has no versions; any other
// failure ends the filling and passes out.
void initialise_from_catalogue(const catalogue& cat, version_entry_map& map);

// The sub-packages of the key's package that are themselves product versions
// of the catalogue, as their version-2 keys, in package order.
void get_included_products(const version_entry_map& map, const qddsv1_product_key& key, const catalogue& cat,
                           std::list<qddsv2_product_key>& out);

}  // namespace bramble
