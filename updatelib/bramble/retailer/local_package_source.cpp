#include "updatelib/bramble/retailer/local_package_source.h"

#include <stdexcept>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/stream_digest.h"
#include "updatelib/crypto/hash_exception.h"

local_package_source::local_package_source(const bramble::shared_ptr<stream_source>& source)
    : stream_source_(source) {}

void local_package_source::rebind_stream_source(const bramble::shared_ptr<stream_source>& source) const {
  stream_source_ = source;
}

std::wstring local_package_source::name() const { return stream_source_->name(); }

std::wstring local_package_source::log_name() const { return stream_source_->log_name(); }

void local_package_source::synchronise_upstream(const std::wstring&, unsigned int,
                                                bramble::upstream_sync_advisor*) const {}

bramble::shared_ptr<std::istream> local_package_source::read_stream(
    const bramble::file_location& location) const {
  if (!location.is_MD5_metadata()) return stream_source_->read_stream(location);

  const std::string key = utils::WideToNarrow(location.location());
  if (!cache_.has(key)) {
    const bramble::shared_ptr<std::istream> fetched = stream_source_->read_stream(location);
    if (fetched) cache_.add_stream(key, *fetched);
    if (cache_.has(key) && bramble::MD5_of_stream(cache_.find_stream(key)) != location.MD5_part()) {
      cache_.remove_stream(key);
      mark_bad_file(location);
      throw crypto::hash_exception(location.location());
    }
  }
  return cache_.find_stream(key);
}

std::wstring local_package_source::MD5(const bramble::file_location& location) const {
  return stream_source_->MD5(location);
}

bool local_package_source::mark_bad_file(const bramble::file_location&) const { return false; }

void local_package_source::refresh() {}

void local_package_source::set_stream_open_hook(bramble::stream_open_hook* hook) {
  stream_source_->set_stream_open_hook(hook);
}

void local_package_source::provide_source_specific_data(const bramble::source_specific_data* data) {
  stream_source_->provide_source_specific_data(data);
}

namespace {
[[noreturn]] void not_yet() {
  throw std::logic_error("catalogues and decoding come with the decoding layer");
}
}  // namespace

bramble::package_version local_package_source::latest_version(const std::wstring&,
                                                              const std::wstring&) const {
  not_yet();
}
bramble::package_version local_package_source::latest_version(const std::wstring&, const std::wstring&,
                                                              int) const {
  not_yet();
}
void local_package_source::decode_package(const bramble::catalogue&, const std::wstring&, int,
                                          const std::wstring&, const bramble::decoder&,
                                          const bramble::filter_list&, const bramble::filter_list&) const {
  not_yet();
}
void local_package_source::decode_package(const std::wstring&, const std::wstring&, int, const std::wstring&,
                                          bramble::advisor*, const bramble::filter_list&,
                                          const bramble::filter_list&) const {
  not_yet();
}
void local_package_source::decode_package(const std::wstring&, const std::wstring&, const std::wstring&,
                                          const std::wstring&, const std::wstring&, const bramble::decoder&,
                                          bramble::advisor*, const bramble::filter_list&,
                                          const bramble::filter_list&) const {
  not_yet();
}
void local_package_source::decode_package(const std::wstring&, const std::wstring&, const std::wstring&,
                                          const std::wstring&, const std::wstring&, bramble::advisor*,
                                          const bramble::filter_list&, const bramble::filter_list&) const {
  not_yet();
}
void local_package_source::decode_single_file(const std::wstring&, const std::wstring&, const std::wstring&,
                                              int, const std::wstring&, bramble::advisor*,
                                              const bramble::filter_list&,
                                              const bramble::filter_list&) const {
  not_yet();
}
void local_package_source::decode_single_file_to_stream(const std::wstring&, std::ostream&,
                                                        const std::wstring&, const std::wstring&, int,
                                                        const std::wstring&, bramble::advisor*,
                                                        const bramble::filter_list&,
                                                        const bramble::filter_list&) const {
  not_yet();
}
bramble::shared_ptr<bramble::catalogue> local_package_source::catalogue(std::wstring) const { not_yet(); }
