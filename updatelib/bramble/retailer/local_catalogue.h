#pragma once

#include <functional>
#include <map>
#include <string>

#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/version_entry_map.h"
#include "updatelib/bramble/retailer/version_handler.h"

// "catalogue/" followed by the name, with ".xml" appended unless the name
// already holds ".xml" anywhere ("main.xml.old" stays as it is).
std::wstring top_level_document_name(const std::wstring& file_name);

// The catalogue of a warehouse, read through one local package source.
//
// Construction reads the top-level document; the signed catalogue document
// is read, with its signature and chain checks, by the first operation that
// needs it, and kept once it lists a product. Version lists (one per product)
// and the version entry map are kept once read; package, contents,
// attributes and description documents and dictionaries are read at every
// call. A failed read keeps nothing, so the next call reads again.
//
// Used from one thread at a time, together with its source; the const
// operations fill the caches without locks.
class local_catalogue : public bramble::catalogue {
 public:
  // The source is borrowed and must outlive the catalogue (or be replaced by
  // rebind first). Throws bramble::catalogue_exception when the top-level
  // document cannot be read or is empty, XML_exception when it is not well
  // formed.
  local_catalogue(const local_package_source* source, const std::wstring& file_name,
                  const std::wstring& catalogue_name);

  // Reads go to the new source from now on; every cache stays.
  void rebind(const local_package_source* source) { source_ = source; }

  std::wstring product_entry(const std::wstring& rigid_name) const override;
  std::wstring version_entry(const std::wstring& entry, bramble::package_version& version,
                             std::wstring& attributes_name, int major) const override;
  bramble::qddsv2_product_key key_from_version_entry(const std::wstring& package_name) const override;
  void available_versions(const std::wstring& entry, bramble::major_list& out) const override;
  std::string description(const std::wstring& entry, int major) const override;
  void package_file_list(const std::wstring& package_name, bramble::file_to_sync_list& metadata,
                         bramble::file_to_sync_list& payload, const bramble::filter_list& exclusions,
                         const bramble::filter_list& inclusions) const override;
  void package_file_list(const std::wstring& package_name, bramble::file_to_sync_list& metadata,
                         const bramble::filter_list& exclusions,
                         const bramble::filter_list& inclusions) const override;
  void package_file_list(const std::wstring& rigid_name, int major, bramble::file_to_sync_list& files,
                         const bramble::filter_list& exclusions,
                         const bramble::filter_list& inclusions) const override;
  void decode_file_list(const std::wstring& package_name, const std::wstring& decode_directory,
                        bramble::contents_list& out, const bramble::filter_list& exclusions,
                        const bramble::filter_list& inclusions) const override;
  void sub_packages(const std::wstring& package_name, const std::wstring& decode_directory,
                    bramble::sub_package_list& out, const bramble::filter_list& exclusions,
                    const bramble::filter_list& inclusions) const override;
  bool write_to(std::ostream& out) const override;
  std::wstring name() const override { return catalogue_name_; }
  void rigid_names(bramble::name_list& out) const override;
  bramble::shared_ptr<bramble::attribute_set> get_all_attributes() const override;
  void get_all_product_releases(bramble::product_release_list& out) const override;
  void get_all_dictionaries(bramble::dictionary_list& out) const override;
  std::wstring contents_state() const override;
  std::wstring dictionary_state() const override;
  std::string last_published() const override;

 private:
  // Reads and checks the catalogue document unless its products are known.
  void read_catalogue_document() const;
  // The rigid name the catalogue document gives the entry, else the entry.
  std::wstring product_name(const std::wstring& entry) const;

  const version_info_list& read_versions_for(const std::wstring& entry) const;
  // The first version with that major, or for a negative one the last whose
  // major is not 0; null when none.
  static const version_info* get_version(const version_info_list& versions, int major);
  void add_product_version_to_attribute_set(bramble::local_attribute_set& set, const std::wstring& rigid_name,
                                            int major) const;
  const bramble::version_entry_map& entry_map() const;
  // Every version of every product, in rigid-name order; a product whose
  // version list fails is left out.
  void for_each_product_version(
      const std::function<void(const std::wstring& rigid_name, int major)>& visit) const;

  void parse_sub_packages(bramble::file_to_sync_list& work_list, bramble::file_to_sync_list& contents,
                          const bramble::filter_list& exclusions,
                          const bramble::filter_list& inclusions) const;
  void parse_contents(const bramble::file_to_sync_list& contents, bramble::file_to_sync_list& payload) const;
  // The two package forms of package_file_list; contents documents are read
  // only when a payload list is given.
  void list_package(const std::wstring& package_name, bramble::file_to_sync_list& metadata,
                    bramble::file_to_sync_list* payload, const bramble::filter_list& exclusions,
                    const bramble::filter_list& inclusions) const;

  // The dictionary document names listed by the dictionary catalogue document.
  std::list<std::wstring> dictionary_document_names() const;
  void load_dictionaries(bramble::dictionary_list& out) const;

  const local_package_source* source_;
  std::wstring file_name_;
  std::wstring catalogue_name_;
  mutable std::map<std::wstring, std::wstring> rigid_names_;  // entry to rigid name
  mutable std::map<std::wstring, version_info_list> version_lists_;
  mutable bramble::shared_ptr<bramble::version_entry_map> version_entry_map_;
  std::string top_level_text_;
  std::wstring catalogue_document_;
  std::wstring signature_document_;
  mutable std::wstring dictionary_document_;
  mutable std::string last_modified_;
};
