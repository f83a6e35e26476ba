/*
 * Forwards names, digests and ordinary reads to a replaceable stream source, with a verifying
 * memory cache in front of documents whose location carries their own MD5. Upstream
 * synchronisation, refresh and bad-file marking have empty or constant bodies here, so a derived
 * class has to override them to get any effect.
 */
#include "updatelib/bramble/retailer/local_package_source.h"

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
  // A hit skips both the fetch and the digest check, since a document that failed the check was
  // removed before the exception left.
  if (!cache_.has(key)) {
    const bramble::shared_ptr<std::istream> fetched = stream_source_->read_stream(location);
    // A null stream adds nothing to the cache, so the check below is skipped and the final lookup
    // finds no entry.
    if (fetched) cache_.add_stream(key, *fetched);
    if (cache_.has(key) && bramble::MD5_of_stream(cache_.find_stream(key)) != location.MD5_part()) {
      // Removal comes before the throw; otherwise the next read would find the bad bytes cached
      // and serve them unchecked.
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
