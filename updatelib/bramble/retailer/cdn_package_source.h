#pragma once

#include <vector>

#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"
#include "updatelib/bramble/retailer/stream_source.h"

// One warehouse read through a chain of sources named by a composite name:
// the first is the furthest (authoritative), the last the closest. Files
// with content-derived names are the same wherever they are, so reads try
// the closest first. Read-only, without a name of its own.
class cdn_stream_source : public stream_source {
 public:
  // Locates every part of the composite name (no data, no hook). A name
  // without parts, or a part no factory makes, throws
  // bramble::detailed_exception with the detail "Location".
  explicit cdn_stream_source(const std::wstring& composite);

  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override;    // none
  std::wstring file_name(const std::wstring& name) const override;                            // empty
  bool exists(const std::wstring& name, const bramble::folder_list& folders) const override;  // false
  // The furthest source's.
  std::wstring MD5(const bramble::file_location& location) const override;
  std::wstring root() const override;  // empty
  // To every source, first to last.
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  void provide_source_specific_data(const bramble::source_specific_data* data) override;

  const bramble::shared_ptr<bramble::package_source>& furthest() const { return sources_.front(); }

 private:
  bramble::shared_ptr<std::istream> find_closest(const bramble::file_location& location,
                                                 const std::wstring& wanted_md5) const;

  std::vector<bramble::shared_ptr<bramble::package_source>> sources_;
};

// "content_derived_name": a local package source over the chain; its
// catalogue comes from the furthest source and then reads through the chain.
class cdn_package_source : public local_package_source {
 public:
  explicit cdn_package_source(const std::wstring& composite);
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring catalogue_name) const override;
};

// The extra, the data and the hook are not used.
class cdn_package_source_factory : public package_source_factory {
 public:
  static const cdn_package_source_factory& instance();
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  cdn_package_source_factory();
};
