/*
 * Maps package document names to version-2 product keys, then uses that map to tell which
 * sub-packages of a package are product versions themselves. The map is filled by walking the
 * catalogue product by product and major by major, and has to be filled before included products
 * are looked up in it.
 */
#include "updatelib/bramble/retailer/version_entry_map.h"

#include "updatelib/bramble/retailer/catalogue.h"

namespace bramble {

void version_entry_map::add_entry(const std::wstring& package_name, const std::wstring& rigid_name,
                                  const std::wstring& label) {
  entries_.insert_or_assign(package_name, qddsv2_product_key(rigid_name, label, L"", L""));
}

const qddsv2_product_key* version_entry_map::find(const std::wstring& package_name) const {
  const auto found = entries_.find(package_name);
  // The pointer leads into the map's own node: it stays valid while other entries are added, and a
  // later add_entry for the same name changes the key it points to.
  return found == entries_.end() ? nullptr : &found->second;
}

void initialise_from_catalogue(const catalogue& cat, version_entry_map& map) {
  name_list rigid_names;
  cat.rigid_names(rigid_names);
  for (const auto& rigid_name : rigid_names) {
    const std::wstring entry = cat.product_entry(rigid_name);
    major_list majors;
    // Only this call is guarded. A version_file_exception from product_entry or version_entry
    // still passes out, and the entries added so far stay in the map.
    try {
      cat.available_versions(entry, majors);
    } catch (const version_file_exception&) {
      continue;
    }
    for (const int major : majors) {
      package_version version;
      std::wstring attributes_name;
      const std::wstring package_name = cat.version_entry(entry, version, attributes_name, major);
      map.add_entry(package_name, rigid_name, version.label);
    }
  }
}

void get_included_products(const version_entry_map& map, const qddsv1_product_key& key, const catalogue& cat,
                           std::list<qddsv2_product_key>& out) {
  package_version version;
  std::wstring attributes_name;
  const std::wstring package_name =
      cat.version_entry(cat.product_entry(key.line), version, attributes_name, key.major);
  file_to_sync_list files;
  cat.package_file_list(package_name, files, filter_list(), filter_list());
  for (const auto& file : files) {
    // Found keys are appended to whatever out already holds.
    if (const qddsv2_product_key* included = map.find(file.base_name())) out.push_back(*included);
  }
}

}  // namespace bramble
