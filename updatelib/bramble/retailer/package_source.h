#pragma once

#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/file_location.h"
#include "updatelib/bramble/retailer/file_to_sync.h"
#include "updatelib/bramble/retailer/package_source_name.h"
#include "updatelib/bramble/retailer/package_version.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

class advisor;
class catalogue;
class decoder;
class upstream_sync_advisor;

// Matched against the "exclude" and "include" attributes of package documents.
using filter_list = std::list<std::wstring>;
using folder_list = std::list<std::wstring>;

// Extra settings a caller hands to a source; sources that do not understand
// a kind ignore it. Never owned by a source.
class source_specific_data {
 public:
  virtual ~source_specific_data() = default;
};

// Called around every stream open of a stream source: type "file" with the
// full path, or "http" with the URL. Never owned by a source.
class stream_open_hook {
 public:
  virtual ~stream_open_hook() = default;
  virtual void before(const std::wstring& type, const std::wstring& url) = 0;
  virtual void after(const std::wstring& type, const std::wstring& url) = 0;
};

// The library's one view of an update location. Reads that find nothing
// answer with a null or failed stream; checks and writes throw.
class package_source {
 public:
  virtual ~package_source() = default;

  virtual std::wstring name() const = 0;
  virtual std::wstring log_name() const = 0;
  virtual package_version latest_version(const std::wstring& catalogue_name,
                                         const std::wstring& package_name) const = 0;
  virtual package_version latest_version(const std::wstring& catalogue_name, const std::wstring& package_name,
                                         int version) const = 0;
  virtual void synchronise_upstream(const std::wstring& text, unsigned int value,
                                    upstream_sync_advisor* progress) const = 0;
  virtual void decode_package(const bramble::catalogue& cat, const std::wstring& package_name, int version,
                              const std::wstring& target_path, const decoder& entry_decoder,
                              const filter_list& exclusions, const filter_list& inclusions) const = 0;
  virtual void decode_package(const std::wstring& catalogue_name, const std::wstring& package_name,
                              int version, const std::wstring& target_path, advisor* progress,
                              const filter_list& exclusions, const filter_list& inclusions) const = 0;
  virtual void decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                              const std::wstring& version, const std::wstring& base_version,
                              const std::wstring& target_path, const decoder& entry_decoder,
                              advisor* progress, const filter_list& exclusions,
                              const filter_list& inclusions) const = 0;
  virtual void decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                              const std::wstring& version, const std::wstring& base_version,
                              const std::wstring& target_path, advisor* progress,
                              const filter_list& exclusions, const filter_list& inclusions) const = 0;
  virtual void decode_single_file(const std::wstring& file_name, const std::wstring& catalogue_name,
                                  const std::wstring& package_name, int version,
                                  const std::wstring& target_path, advisor* progress,
                                  const filter_list& exclusions, const filter_list& inclusions) const = 0;
  virtual void decode_single_file_to_stream(const std::wstring& file_name, std::ostream& out,
                                            const std::wstring& catalogue_name,
                                            const std::wstring& package_name, int version,
                                            const std::wstring& target_path, advisor* progress,
                                            const filter_list& exclusions,
                                            const filter_list& inclusions) const = 0;
  virtual shared_ptr<bramble::catalogue> catalogue(std::wstring catalogue_name) const = 0;
  // Appends the catalogues the name stands for; by default the one catalogue.
  virtual void catalogues(std::wstring catalogue_name,
                          std::vector<shared_ptr<bramble::catalogue>>& out) const;
  virtual shared_ptr<std::istream> read_stream(const file_location& location) const = 0;
  // Empty when the file cannot be read or the source cannot compute it.
  virtual std::wstring MD5(const file_location& location) const = 0;
  // A writable source deletes the file and answers true.
  virtual bool mark_bad_file(const file_location& location) const = 0;
  virtual void refresh() = 0;
  virtual void set_stream_open_hook(stream_open_hook* hook) = 0;
  virtual void provide_source_specific_data(const source_specific_data* data) = 0;
  virtual std::string get_customer_specific_data() const;
  virtual bool is_customer_specific_data_signed() const;
  virtual void setAdvisor(advisor* progress);

  // A new source of the type through the factory registry; an empty pointer
  // when the type has no factory. Errors of the source's construction pass
  // out unchanged.
  static shared_ptr<package_source> locate(const std::wstring& type, const std::wstring& location,
                                           const std::wstring& extra, const source_specific_data* data,
                                           stream_open_hook* hook);
  static shared_ptr<package_source> locate(const std::wstring& encoded_name);
};

// A package source that can also be written: the engine's local warehouse.
class mutable_package_source : public package_source {
 public:
  // Removes every file already present in one of the folders.
  virtual void remove_existing(std::list<file_to_sync>& files, const folder_list& folders) const = 0;
  virtual shared_ptr<std::ostream> write_stream(const std::wstring& name) const = 0;
  virtual void copy_package_from(const bramble::catalogue& cat, const std::wstring& package_name, int version,
                                 const package_source& from, advisor* progress, const filter_list& exclusions,
                                 const filter_list& inclusions, std::list<file_to_sync>* files,
                                 advisor* filter) const = 0;
  virtual void copy_package_metadata_from(const bramble::catalogue& cat, const std::wstring& package_name,
                                          int version, const package_source& from,
                                          const filter_list& exclusions,
                                          const filter_list& inclusions) const = 0;
  virtual std::uint64_t download_size(const bramble::catalogue& cat, const std::wstring& package_name,
                                      int version, const filter_list& exclusions,
                                      const filter_list& inclusions) const = 0;
  virtual void copy_catalogue(const bramble::catalogue& cat) const = 0;
  virtual std::wstring file_name(const std::wstring& name) const = 0;
  virtual bool exists(const std::wstring& name, const folder_list& folders) const = 0;
  virtual void purge(shared_ptr<bramble::catalogue>& cat, advisor* progress) const = 0;
  virtual void file_list(const std::wstring& folder, std::list<std::wstring>& files) const = 0;
  virtual void erase(const std::list<std::wstring>& file_names) const = 0;
  virtual void erase(const std::wstring& name) const = 0;
  virtual void rename(const std::wstring& old_name, const std::wstring& new_name) const = 0;

  // Only writable types are accepted (bramble::exception "No factory for
  // type" otherwise); no source-specific data and no hook reach the source.
  static shared_ptr<mutable_package_source> locate(const std::wstring& type, const std::wstring& location,
                                                   const std::wstring& extra);
  static shared_ptr<mutable_package_source> locate(const std::wstring& encoded_name);
};

}  // namespace bramble
