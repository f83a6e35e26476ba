#pragma once

#include <list>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"

// The writable source over a folder on local disk: the engine's local
// warehouse. Payload (".dat") and metadata (".xml") files lie at the top of
// the folder under their CDN names, a product's version list in a folder
// named after the product, each catalogue's top-level document at
// "catalogue/<name>.xml" with its previous copy beside it as ".old". A file
// counts as present under the root, under "catalogue/" or under the product's
// folder. Names from catalogues reach the disk only through the stream
// source, which keeps them inside the folder.
//
// Both bases carry every package source operation and answer alike.
// copy_package_from, copy_package_metadata_from and purge hold the object's
// lock for their whole run, so they never overlap on one object; every other
// operation takes no lock and belongs to the thread that drives the warehouse.
class file_package_source : public local_package_source, public bramble::mutable_package_source {
 public:
  // A file stream source over the location (the extra is not used).
  file_package_source(const wchar_t* location, const wchar_t* extra, bramble::stream_open_hook* hook);
  // Over another stream source (the mapped source gives its own).
  explicit file_package_source(const bramble::shared_ptr<stream_source>& source);

  // The package source operations: those of local_package_source, except:
  // mark_bad_file erases the file and answers true (false when erasing throws).
  std::wstring name() const override;
  std::wstring log_name() const override;
  bramble::package_version latest_version(const std::wstring& catalogue_name,
                                          const std::wstring& package_name) const override;
  bramble::package_version latest_version(const std::wstring& catalogue_name,
                                          const std::wstring& package_name, int version) const override;
  void synchronise_upstream(const std::wstring& text, unsigned int value,
                            bramble::upstream_sync_advisor* progress) const override;
  void decode_package(const bramble::catalogue& cat, const std::wstring& package_name, int version,
                      const std::wstring& target_path, const bramble::decoder& entry_decoder,
                      const bramble::filter_list& exclusions,
                      const bramble::filter_list& inclusions) const override;
  void decode_package(const std::wstring& catalogue_name, const std::wstring& package_name, int version,
                      const std::wstring& target_path, bramble::advisor* progress,
                      const bramble::filter_list& exclusions,
                      const bramble::filter_list& inclusions) const override;
  void decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                      const std::wstring& version, const std::wstring& base_version,
                      const std::wstring& target_path, const bramble::decoder& entry_decoder,
                      bramble::advisor* progress, const bramble::filter_list& exclusions,
                      const bramble::filter_list& inclusions) const override;
  void decode_package(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                      const std::wstring& version, const std::wstring& base_version,
                      const std::wstring& target_path, bramble::advisor* progress,
                      const bramble::filter_list& exclusions,
                      const bramble::filter_list& inclusions) const override;
  void decode_single_file(const std::wstring& file_name, const std::wstring& catalogue_name,
                          const std::wstring& package_name, int version, const std::wstring& target_path,
                          bramble::advisor* progress, const bramble::filter_list& exclusions,
                          const bramble::filter_list& inclusions) const override;
  void decode_single_file_to_stream(const std::wstring& file_name, std::ostream& out,
                                    const std::wstring& catalogue_name, const std::wstring& package_name,
                                    int version, const std::wstring& target_path, bramble::advisor* progress,
                                    const bramble::filter_list& exclusions,
                                    const bramble::filter_list& inclusions) const override;
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring catalogue_name) const override;
  void catalogues(std::wstring catalogue_name,
                  std::vector<bramble::shared_ptr<bramble::catalogue>>& out) const override;
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  std::wstring MD5(const bramble::file_location& location) const override;
  bool mark_bad_file(const bramble::file_location& location) const override;
  void refresh() override;
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  void provide_source_specific_data(const bramble::source_specific_data* data) override;
  std::string get_customer_specific_data() const override;
  bool is_customer_specific_data_signed() const override;
  void setAdvisor(bramble::advisor* progress) override;

  // The writable operations.
  void remove_existing(std::list<bramble::file_to_sync>& files,
                       const bramble::folder_list& folders) const override;
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override;
  // Copies every file of the product version that the warehouse lacks, each
  // under retry (5 attempts), verified against its CDN name. The output
  // list, when given, receives the version's whole file list; the filter
  // advisor, when given, is asked about each file (first with the largest
  // size, for the total, then with its size) and may skip it.
  void copy_package_from(const bramble::catalogue& cat, const std::wstring& package_name, int version,
                         const bramble::package_source& from, bramble::advisor* progress,
                         const bramble::filter_list& exclusions, const bramble::filter_list& inclusions,
                         std::list<bramble::file_to_sync>* files, bramble::advisor* filter) const override
      QX_EXCLUDES(lock_);
  // The same for the metadata documents alone: no retry, no advisor.
  void copy_package_metadata_from(const bramble::catalogue& cat, const std::wstring& package_name,
                                  int version, const bramble::package_source& from,
                                  const bramble::filter_list& exclusions,
                                  const bramble::filter_list& inclusions) const override QX_EXCLUDES(lock_);
  // The size of what copy_package_from would copy.
  std::uint64_t download_size(const bramble::catalogue& cat, const std::wstring& package_name, int version,
                              const bramble::filter_list& exclusions,
                              const bramble::filter_list& inclusions) const override;
  // Stores the catalogue's top-level document, keeping the previous one as
  // ".old". A document that cannot be written whole throws
  // bramble::stream_exception naming the temporary file and leaves both
  // stored copies as they were.
  void copy_catalogue(const bramble::catalogue& cat) const override;
  std::wstring file_name(const std::wstring& name) const override;
  bool exists(const std::wstring& name, const bramble::folder_list& folders) const override;
  // Erases every file the catalogue does not list for one of its product
  // versions, then stores its top-level document again. When a query of the
  // catalogue fails nothing is erased: the advisor hears finished with the
  // error, which is thrown on.
  void purge(bramble::shared_ptr<bramble::catalogue>& cat, bramble::advisor* progress) const override
      QX_EXCLUDES(lock_);
  void file_list(const std::wstring& folder, std::list<std::wstring>& files) const override;
  void erase(const std::list<std::wstring>& file_names) const override;
  void erase(const std::wstring& name) const override;
  void rename(const std::wstring& old_name, const std::wstring& new_name) const override;

 private:
  // The version's file list less the files already present.
  std::list<bramble::file_to_sync> missing_files(const bramble::catalogue& cat,
                                                 const std::wstring& package_name, int version,
                                                 const bramble::filter_list& exclusions,
                                                 const bramble::filter_list& inclusions,
                                                 std::list<bramble::file_to_sync>* whole_list) const;

  // Guards no data: it keeps the copies and the purge of one warehouse apart.
  mutable platform::Mutex lock_;
};

// "file": the warehouse folder named by the location.
class file_package_source_factory : public mutable_package_source_factory {
 public:
  static const file_package_source_factory& instance();
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  file_package_source_factory();
};
