#pragma once

// Test doubles shared by the tests of the package sources.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "updatelib/bramble/retailer/local_package_source.h"

namespace bramble_test {

// Records every call of a stream-open hook as "before <type> <url>" or
// "after <type> <url>".
class recording_hook : public bramble::stream_open_hook {
 public:
  void before(const std::wstring& type, const std::wstring& url) override { calls.push_back(L"before " + type + L" " + url); }
  void after(const std::wstring& type, const std::wstring& url) override { calls.push_back(L"after " + type + L" " + url); }
  std::size_t opens() const { return calls.size() / 2; }
  std::vector<std::wstring> calls;
};

// A local package source without the catalogue layer: its catalogue and
// decode operations refuse, and it remembers what mark_bad_file was told.
class plain_local_source : public local_package_source {
 public:
  using local_package_source::local_package_source;

  bramble::package_version latest_version(const std::wstring&, const std::wstring&) const override { refuse(); }
  bramble::package_version latest_version(const std::wstring&, const std::wstring&, int) const override { refuse(); }
  void decode_package(const bramble::catalogue&, const std::wstring&, int, const std::wstring&, const bramble::decoder&,
                      const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, int, const std::wstring&, bramble::advisor*,
                      const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::wstring&, const bramble::decoder&, bramble::advisor*, const bramble::filter_list&,
                      const bramble::filter_list&) const override {
    refuse();
  }
  void decode_package(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&,
                      const std::wstring&, bramble::advisor*, const bramble::filter_list&,
                      const bramble::filter_list&) const override {
    refuse();
  }
  void decode_single_file(const std::wstring&, const std::wstring&, const std::wstring&, int, const std::wstring&,
                          bramble::advisor*, const bramble::filter_list&, const bramble::filter_list&) const override {
    refuse();
  }
  void decode_single_file_to_stream(const std::wstring&, std::ostream&, const std::wstring&, const std::wstring&, int,
                                    const std::wstring&, bramble::advisor*, const bramble::filter_list&,
                                    const bramble::filter_list&) const override {
    refuse();
  }
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring) const override { refuse(); }

  bool mark_bad_file(const bramble::file_location& location) const override {
    marked_bad.push_back(location.location());
    return local_package_source::mark_bad_file(location);
  }

  mutable std::vector<std::wstring> marked_bad;

 private:
  [[noreturn]] static void refuse() { throw std::logic_error("no catalogue layer in this test"); }
};

}  // namespace bramble_test
