#pragma once

#include <set>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/local_package_source.h"
#include "updatelib/bramble/retailer/package_source_factory.h"

// "root": the vendor's update service for one customer. The location names
// the upstream ("quarix:<n>:<location>", n choosing the customer file's URL,
// or a location alone for the first); the extra is the credentials. The
// customer file named after them is fetched from the upstream, verified and
// read once, at construction; from then on every file comes through a
// "redirect" source for the customer's own update location. Construction
// completes or throws.
class root_package_source : public local_package_source {
 public:
  root_package_source(const std::wstring& location, const std::wstring& extra,
                      const bramble::source_specific_data* data, bramble::stream_open_hook* hook);

  // A local catalogue over this source named after the first catalogue name.
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring catalogue_name) const override;
  // One local catalogue per catalogue name, in ascending order; the name
  // given is not used.
  void catalogues(std::wstring catalogue_name,
                  std::vector<bramble::shared_ptr<bramble::catalogue>>& out) const override;
  // The same over another local source (the cached source builds them over itself).
  void catalogues(std::wstring catalogue_name, std::vector<bramble::shared_ptr<bramble::catalogue>>& out,
                  const local_package_source& over) const;
  void refresh() override {}
  std::string get_customer_specific_data() const override { return customer_specific_data_; }
  bool is_customer_specific_data_signed() const override { return signed_; }
  // The first catalogue name.
  std::wstring read_catalogue_from() const;

  const std::set<std::wstring>& catalogue_names() const { return catalogue_names_; }

 private:
  std::set<std::wstring> catalogue_names_;
  std::string customer_specific_data_;
  bool signed_ = false;
};

class root_package_source_factory : public package_source_factory {
 public:
  static const root_package_source_factory& instance();
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  root_package_source_factory();
};
