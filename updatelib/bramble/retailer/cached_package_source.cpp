#include "updatelib/bramble/retailer/cached_package_source.h"

#include "updatelib/bramble/retailer/adapter_source.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/copy_file.h"
#include "updatelib/bramble/retailer/http_exceptions.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/root_package_source.h"
#include "updatelib/bramble/retailer/tree_walk.h"

using bramble::shared_ptr;

cached_package_source::cached_package_source(const shared_ptr<bramble::package_source>& upstream,
                                             const shared_ptr<bramble::mutable_package_source>& cache,
                                             bramble::advisor* progress)
    : local_package_source(shared_ptr<stream_source>(new adapter_stream_source(upstream))),
      upstream_(upstream),
      cache_(cache),
      advisor_(progress) {
  if (const auto* root = dynamic_cast<const root_package_source*>(upstream_.get()))
    catalogue_name_ = root->read_catalogue_from();
}

shared_ptr<bramble::catalogue> cached_package_source::catalogue(std::wstring catalogue_name) const {
  const std::wstring file_name = catalogue_name_.empty() ? catalogue_name : catalogue_name_;
  return shared_ptr<bramble::catalogue>(new local_catalogue(this, file_name, catalogue_name));
}

void cached_package_source::catalogues(std::wstring catalogue_name,
                                       std::vector<shared_ptr<bramble::catalogue>>& out) const {
  if (const auto* root = dynamic_cast<const root_package_source*>(upstream_.get())) {
    root->catalogues(catalogue_name, out, *this);
    return;
  }
  out.push_back(catalogue(catalogue_name));
}

shared_ptr<std::istream> cached_package_source::read_stream(const bramble::file_location& location) const {
  if (advisor_ != nullptr) (void)advisor_->start_file(location.location(), 0);
  if (!location.is_MD5_metadata()) return get_stream_source()->read_stream(location);

  try {
    shared_ptr<std::istream> cached = cache_->read_stream(location);
    if (cached) return cached;
  } catch (const std::exception&) {
    // A damaged copy was erased by the cache: fetched anew below.
  }
  shared_ptr<std::istream> fetched;
  try {
    fetched = get_stream_source()->read_stream(location);
  } catch (const std::exception&) {
    // What the upstream's transport, digest or bounds say reaches the
    // reader; only failures of other kinds stay quiet.
    bramble::rethrow_if_told_fault();
    return shared_ptr<std::istream>();
  }
  if (!fetched) return fetched;
  try {
    // The folder comes from the cache's own file_name, which refuses names
    // that leave the warehouse; the copy's write check does the rest.
    const std::wstring& name = location.location();
    const auto slash = name.rfind(L'/');
    if (slash != std::wstring::npos && slash >= 1)
      bramble::create_tree_folder(bramble::path(cache_->file_name(L".")), name.substr(0, slash));
    // The upstream, a local source, verified the document before handing it out.
    copy_file(upstream_.get(), cache_.get(), nullptr, false)(bramble::file_to_sync(name, 0));
  } catch (const std::exception&) {
    // Not cached this time.
  }
  return fetched;
}

std::string cached_package_source::get_customer_specific_data() const {
  return upstream_->get_customer_specific_data();
}

bool cached_package_source::is_customer_specific_data_signed() const {
  return upstream_->is_customer_specific_data_signed();
}

namespace bramble {

shared_ptr<package_source> create_cached_package_source(const shared_ptr<package_source>& upstream,
                                                        const shared_ptr<mutable_package_source>& cache,
                                                        advisor* progress) {
  return shared_ptr<package_source>(new cached_package_source(upstream, cache, progress));
}

}  // namespace bramble
