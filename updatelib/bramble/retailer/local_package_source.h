#pragma once

#include <array>
#include <vector>

#include "updatelib/bramble/retailer/catalogue_signature.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/stream_cache.h"
#include "updatelib/bramble/retailer/stream_source.h"

// The working base of every concrete package source: all byte access goes
// through one stream source, and every metadata document named after its own
// MD5 is verified before it is handed out and then kept in memory, so it is
// fetched and checked once per source object.
class local_package_source : public bramble::package_source {
 public:
  explicit local_package_source(const bramble::shared_ptr<stream_source>& source);
  ~local_package_source() override = default;

  bramble::shared_ptr<stream_source> get_stream_source() const { return stream_source_; }
  // Reads go to the new stream source from now on; documents already read
  // stay served from memory.
  void rebind_stream_source(const bramble::shared_ptr<stream_source>& source) const;

  std::wstring name() const override;
  std::wstring log_name() const override;
  // The catalogue, version and decode operations, through a local_catalogue
  // over this source (a new one for every catalogue name asked). The rigid
  // name forms also decode the release's supplements and those of its
  // included products, each into its own folder; a product that is already
  // being decoded further up the same walk is skipped (and logged), so a
  // catalogue whose products name each other still ends.
  bramble::package_version latest_version(const std::wstring& catalogue_name,
                                          const std::wstring& package_name) const override;
  bramble::package_version latest_version(const std::wstring& catalogue_name,
                                          const std::wstring& package_name, int version) const override;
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
  void synchronise_upstream(const std::wstring& text, unsigned int value,
                            bramble::upstream_sync_advisor* progress) const override;
  // An MD5-metadata document is verified on its first read: on a mismatch it
  // is dropped, mark_bad_file is told and crypto::hash_exception ("Checksum
  // error: <name>") is thrown. A missing or empty one gives a null pointer.
  // Every other file comes straight from the stream source.
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  // Not cached.
  std::wstring MD5(const bramble::file_location& location) const override;
  bool mark_bad_file(const bramble::file_location& location) const override;
  void refresh() override;
  // The catalogue signature checks that passed through this source: its
  // documents are kept in memory, so every catalogue made over it reads the
  // same bytes.
  catalogue_signature_memo& signature_memo() const { return signature_memo_; }
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  void provide_source_specific_data(const bramble::source_specific_data* data) override;

 private:
  // The rigid name forms: the release's package with the entry decoder, then
  // its supplements and those of its included products, with the supplement
  // decoder or, without one, through the advisor forms.
  void decode_release(const std::wstring& catalogue_name, const std::wstring& rigid_name,
                      const std::wstring& version, const std::wstring& base_version,
                      const std::wstring& target_path, const bramble::decoder& entry_decoder,
                      const bramble::decoder* supplement_decoder, bramble::advisor* progress,
                      const bramble::filter_list& exclusions, const bramble::filter_list& inclusions) const;

  // Both change under const reads: a source is used from one thread only.
  mutable bramble::shared_ptr<stream_source> stream_source_;
  mutable stream_cache cache_;
  mutable catalogue_signature_memo signature_memo_;
  // The releases being decoded by the rigid name forms, outermost first:
  // catalogue name, rigid name, version and base version.
  mutable std::vector<std::array<std::wstring, 4>> decoding_;
};
