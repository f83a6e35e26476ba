/*
 * Puts an HTTP stream source beneath the local package source, so the package reading itself is
 * inherited. The factory hands out such sources, owned by the caller as plain pointers.
 */
#include "updatelib/bramble/retailer/http_package_source.h"

#include "updatelib/bramble/retailer/http_stream_buff_mac.h"
#include "updatelib/bramble/retailer/http_stream_source.h"

http_package_source::http_package_source(const std::wstring& location, const std::wstring& extra,
                                         const bramble::source_specific_data* data)
    : local_package_source(bramble::shared_ptr<stream_source>(
          new http_stream_source(location, extra, &open_http_stream, data))) {}

// This body runs before the base class releases its stream source, so the cleanup happens while
// this object still holds it.
http_package_source::~http_package_source() { http_stream_buff_mac<char>::cleanup(); }

http_package_source_factory::http_package_source_factory() : package_source_factory(L"http") {}

const http_package_source_factory& http_package_source_factory::instance() {
  // Built on the first call; the language makes that safe between threads.
  static const http_package_source_factory factory;
  return factory;
}

bramble::package_source* http_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t* extra, const bramble::source_specific_data* data,
    bramble::stream_open_hook*) const {
  // Null texts become empty ones, since a wstring cannot be built from a null pointer.
  return new http_package_source(location == nullptr ? L"" : location, extra == nullptr ? L"" : extra, data);
}
