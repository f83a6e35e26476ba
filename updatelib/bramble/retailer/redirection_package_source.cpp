/*
 * Locates a source once, in the constructor, and serves reads through an adapter that the
 * local_package_source base uses as its stream source. The first read that gets a null stream
 * binds a new adapter, clears fallback_ and reads again. From then on a null stream goes straight
 * back to the caller.
 */
#include "updatelib/bramble/retailer/redirection_package_source.h"

#include <memory>

#include "updatelib/bramble/retailer/adapter_source.h"

namespace {

bramble::shared_ptr<stream_source> adapter_over(const bramble::shared_ptr<bramble::package_source>& source) {
  // Null in gives null out, so the constructor can pass on a failed locate without a check.
  if (!source) return bramble::shared_ptr<stream_source>();
  return bramble::shared_ptr<stream_source>(new adapter_stream_source(source));
}

}  // namespace

redirection_package_source::redirection_package_source(const std::wstring& location,
                                                       const std::wstring& extra,
                                                       const bramble::source_specific_data* data,
                                                       bramble::stream_open_hook* hook)
    : local_package_source(bramble::shared_ptr<stream_source>()), location_(location), extra_(extra) {
  fallback_ = bramble::package_source::locate(L"auto", location, extra, data, hook);
  // Kept apart from fallback_, which read_stream clears later although the source was found.
  located_ = static_cast<bool>(fallback_);
  rebind_stream_source(adapter_over(fallback_));
}

std::wstring redirection_package_source::name() const { return L"redirect|" + location_ + L"|" + extra_; }

bramble::shared_ptr<std::istream> redirection_package_source::read_stream(
    const bramble::file_location& location) const {
  if (!located_) return bramble::shared_ptr<std::istream>();
  bramble::shared_ptr<std::istream> stream = local_package_source::read_stream(location);
  // The test is for a null pointer: a stream that exists but is not good is returned and leaves
  // the second chance unspent.
  if (stream || !fallback_) return stream;
  // The adapter must be built before fallback_ is cleared; in the reverse order adapter_over would
  // get null and bind no source.
  rebind_stream_source(adapter_over(fallback_));
  fallback_ = bramble::shared_ptr<bramble::package_source>();
  return local_package_source::read_stream(location);
}

void redirection_package_source::provide_source_specific_data(const bramble::source_specific_data* data) {
  if (!located_) return;
  local_package_source::provide_source_specific_data(data);
  if (fallback_) fallback_->provide_source_specific_data(data);
}

redirection_package_source_factory::redirection_package_source_factory()
    : package_source_factory(L"redirect") {}

const redirection_package_source_factory& redirection_package_source_factory::instance() {
  static const redirection_package_source_factory factory;
  return factory;
}

bramble::package_source* redirection_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t* extra, const bramble::source_specific_data* data,
    bramble::stream_open_hook* hook) const {
  // Null strings become empty ones, since a std::wstring cannot be built from null. The unique_ptr
  // destroys the object when nothing was located; otherwise the caller takes ownership of the raw
  // pointer.
  auto source = std::make_unique<redirection_package_source>(location == nullptr ? L"" : location,
                                                             extra == nullptr ? L"" : extra, data, hook);
  return source->located() ? source.release() : nullptr;
}
