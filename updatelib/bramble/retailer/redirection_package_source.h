#pragma once

#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"

// "redirect": the customer's own update location, named by the customer
// file, read as a local package source through the source "auto" locates for
// it. The first read that yields no stream gets one second chance through a
// new adapter over the same located source.
class redirection_package_source : public local_package_source {
 public:
  // An exception of locating passes out; located() says whether a source
  // was found.
  redirection_package_source(const std::wstring& location, const std::wstring& extra,
                             const bramble::source_specific_data* data, bramble::stream_open_hook* hook);

  // "redirect|<location>|<extra>".
  std::wstring name() const override;
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  // To the reads, and to the located source while the second chance is held.
  void provide_source_specific_data(const bramble::source_specific_data* data) override;

  bool located() const { return located_; }

 private:
  std::wstring location_;
  std::wstring extra_;
  bool located_ = false;
  // The second chance: the located source, until a read first yields nothing.
  mutable bramble::shared_ptr<bramble::package_source> fallback_;
};

// Gives no source when "auto" finds none for the location.
class redirection_package_source_factory : public package_source_factory {
 public:
  static const redirection_package_source_factory& instance();
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  redirection_package_source_factory();
};
