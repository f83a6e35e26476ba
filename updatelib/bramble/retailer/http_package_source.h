#pragma once

#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"

// A web location read as a warehouse: the local package source over an HTTP
// stream source, so catalogues, packages and files are read exactly as from
// a folder. Read-only.
class http_package_source : public local_package_source {
 public:
  // The extra text is the server credentials.
  http_package_source(const std::wstring& location, const std::wstring& extra,
                      const bramble::source_specific_data* data);
  ~http_package_source() override;
};

// Type "http". The hook given to create_package_source is not passed on; a
// hook reaches an HTTP source through its set_stream_open_hook.
class http_package_source_factory : public package_source_factory {
 public:
  static const http_package_source_factory& instance();
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  http_package_source_factory();
};
