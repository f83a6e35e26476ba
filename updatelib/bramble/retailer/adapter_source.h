#pragma once

#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"
#include "updatelib/bramble/retailer/stream_source.h"

// Any package source as the byte layer of a local package source: reads and
// digests go to the wrapped source, which this shares; it has no folder, so
// it writes, lists and erases nothing.
class adapter_stream_source : public stream_source {
 public:
  explicit adapter_stream_source(const bramble::shared_ptr<bramble::package_source>& source)
      : source_(source) {}

  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  // A pointer that holds no stream.
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override;
  std::wstring file_name(const std::wstring& name) const override;                            // empty
  bool exists(const std::wstring& name, const bramble::folder_list& folders) const override;  // false
  std::wstring MD5(const bramble::file_location& location) const override;
  std::wstring root() const override;  // empty
  // "adapter|{<the wrapped source's name>}|", and the same of its log name.
  std::wstring name() const override;
  std::wstring log_name() const override;
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  void provide_source_specific_data(const bramble::source_specific_data* data) override;

 private:
  bramble::shared_ptr<bramble::package_source> source_;
};

// "adapter": a local package source over the source an encoded source name
// locates, so that source's documents are checked and kept like a local
// source's.
class adapter_package_source : public local_package_source {
 public:
  // Throws bramble::detailed_exception with the detail "Location" when no
  // source of the encoded name can be located.
  explicit adapter_package_source(const std::wstring& encoded_name);
};

class adapter_package_source_factory : public package_source_factory {
 public:
  static const adapter_package_source_factory& instance();
  // The extra, the data and the hook are not used.
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  adapter_package_source_factory();
};
