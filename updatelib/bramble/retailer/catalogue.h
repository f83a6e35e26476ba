#pragma once

#include <list>
#include <ostream>
#include <string>
#include <utility>

#include "updatelib/bramble/retailer/catalogue_exceptions.h"
#include "updatelib/bramble/retailer/contents_entry.h"
#include "updatelib/bramble/retailer/dictionary.h"
#include "updatelib/bramble/retailer/file_to_sync.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/package_version.h"
#include "updatelib/bramble/retailer/product_attribute.h"
#include "updatelib/bramble/retailer/product_key.h"
#include "updatelib/bramble/retailer/product_release.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

using file_to_sync_list = std::list<file_to_sync>;
using contents_list = std::list<contents_entry>;
// A sub-package's decode directory and its package document name.
using sub_package_list = std::list<std::pair<path, std::wstring>>;
using dictionary_list = std::list<shared_ptr<dictionary>>;
using name_list = std::list<std::wstring>;
using major_list = std::list<int>;

// The read-only view of one warehouse catalogue: its products by rigid name,
// their versions, the files of a version and where they decode, and the
// attributes, releases and dictionaries the engine chooses by. Every
// operation is const; out-lists are appended to, never cleared.
//
// Terms: an entry is the CDN name (without ".xml") of a product's version
// list; a package document name is the CDN name (without ".xml") of a
// version's package document; a major roll-out number selects a version,
// a negative one the latest.
class catalogue {
 public:
  virtual ~catalogue() = default;

  // The entry of the first product (in entry order) with exactly this rigid
  // name; missing_product_exception when none has it.
  virtual std::wstring product_entry(const std::wstring& rigid_name) const = 0;
  // The package document name of the version, filling its package version and
  // attributes document name; version_exception when there is none.
  virtual std::wstring version_entry(const std::wstring& entry, package_version& version,
                                     std::wstring& attributes_name, int major) const = 0;
  // Four empty texts when the name is no product version of this catalogue.
  virtual qddsv2_product_key key_from_version_entry(const std::wstring& package_name) const = 0;
  virtual void available_versions(const std::wstring& entry, major_list& out) const = 0;
  virtual std::string description(const std::wstring& entry, int major) const = 0;
  // Metadata documents (contents, then sub-packages) and payload files of a
  // package, names without extension.
  virtual void package_file_list(const std::wstring& package_name, file_to_sync_list& metadata,
                                 file_to_sync_list& payload, const filter_list& exclusions,
                                 const filter_list& inclusions) const = 0;
  // The same without reading contents documents.
  virtual void package_file_list(const std::wstring& package_name, file_to_sync_list& metadata,
                                 const filter_list& exclusions, const filter_list& inclusions) const = 0;
  // Every file a warehouse needs to hold one product version, with extensions.
  virtual void package_file_list(const std::wstring& rigid_name, int major, file_to_sync_list& files,
                                 const filter_list& exclusions, const filter_list& inclusions) const = 0;
  virtual void decode_file_list(const std::wstring& package_name, const std::wstring& decode_directory,
                                contents_list& out, const filter_list& exclusions,
                                const filter_list& inclusions) const = 0;
  virtual void sub_packages(const std::wstring& package_name, const std::wstring& decode_directory,
                            sub_package_list& out, const filter_list& exclusions,
                            const filter_list& inclusions) const = 0;
  // Writes the top-level document as read; true when the stream is still good.
  virtual bool write_to(std::ostream& out) const = 0;
  virtual std::wstring name() const = 0;
  virtual void rigid_names(name_list& out) const = 0;
  virtual shared_ptr<attribute_set> get_all_attributes() const = 0;
  virtual void get_all_product_releases(product_release_list& out) const = 0;
  virtual void get_all_dictionaries(dictionary_list& out) const = 0;
  // The digest part of the catalogue document's name: changes with the catalogue.
  virtual std::wstring contents_state() const = 0;
  virtual std::wstring dictionary_state() const = 0;
  virtual std::string last_published() const = 0;
};

}  // namespace bramble
