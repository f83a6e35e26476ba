#pragma once

#include <vector>

#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/local_package_source.h"

// A local warehouse (the cache) in front of an upstream: metadata documents
// (MD5-metadata names) come from the cache when it has them, else from the
// upstream and are copied into the cache for the next run; everything else
// (payloads, top-level documents) comes from the upstream. Used on one
// thread.
class cached_package_source : public local_package_source {
 public:
  cached_package_source(const bramble::shared_ptr<bramble::package_source>& upstream,
                        const bramble::shared_ptr<bramble::mutable_package_source>& cache,
                        bramble::advisor* progress);

  // Over this source; named after the root's first catalogue name when the
  // upstream is a root source, else after the name asked for.
  bramble::shared_ptr<bramble::catalogue> catalogue(std::wstring catalogue_name) const override;
  // The root's catalogues over this source, or the one catalogue.
  void catalogues(std::wstring catalogue_name,
                  std::vector<bramble::shared_ptr<bramble::catalogue>>& out) const override;
  // Metadata reads never throw: a failed cache read is a miss, a failed
  // upstream read no stream, a failed copy leaves the cache as it was.
  // Other reads pass the upstream's exceptions on. Each read is announced to
  // the advisor (start_file with size 0).
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  std::string get_customer_specific_data() const override;
  bool is_customer_specific_data_signed() const override;
  void setAdvisor(bramble::advisor* progress) override { advisor_ = progress; }

 private:
  bramble::shared_ptr<bramble::package_source> upstream_;
  bramble::shared_ptr<bramble::mutable_package_source> cache_;
  std::wstring catalogue_name_;
  bramble::advisor* advisor_;
};

namespace bramble {

// A cached source of the upstream over the cache, announcing reads to the
// advisor (borrowed, may be null).
shared_ptr<package_source> create_cached_package_source(const shared_ptr<package_source>& upstream,
                                                        const shared_ptr<mutable_package_source>& cache,
                                                        advisor* progress);

}  // namespace bramble
