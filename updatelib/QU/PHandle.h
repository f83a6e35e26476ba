#pragma once

#include <list>
#include <memory>
#include <set>
#include <string>

#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/product_release.h"

namespace QU {

class CatalogueData;
class Handle;
namespace internal {
class Warehouse;
}

// A folder a product is distributed into.
struct Distribution {
  std::string path;
  std::string first;
  std::string second;
  int status = 11;
  std::string message;
  std::set<std::string> protectedNames;
  int flags = 0;
};

// One path filter of a product: mode 0 excludes, any other includes.
struct Filter {
  int priority = 0;
  int mode = 0;
  std::string pattern;
};

// A product of a session: named by rigid name, version and base version,
// and, once matched, a release of a warehouse of the session's current
// metadata. Owned by its session.
class PHandle {
 public:
  PHandle(Handle* session, std::string rigidName, std::string version, std::string baseVersion);
  virtual ~PHandle();
  PHandle(const PHandle&) = delete;
  PHandle& operator=(const PHandle&) = delete;

  PHandle& withProductRelease(const bramble::shared_ptr<bramble::product_release>& release);
  PHandle& withWarehouse(internal::Warehouse* warehouse);
  // Synchronise gives a handle without warehouse its own catalogue data.
  PHandle& withCatalogueStore(std::unique_ptr<CatalogueData> data);
  const bramble::shared_ptr<bramble::product_release>& productRelease() const { return release_; }
  internal::Warehouse* warehouse() const { return warehouse_; }
  // The warehouse, else the own catalogue data, else null.
  CatalogueData* catalogueStore() const;
  // The warehouse's catalogue name, else the own catalogue data's, else the
  // session's remote name.
  std::string getWarehouseName() const;
  // No warehouse or no release yet.
  bool isSpecification() const;

  // The answer to a product query for the release. Throws where the answer
  // needs what the release or catalogue lacks.
  std::string queryProductMetadata(const bramble::dictionary_list& dictionaries, const bramble::catalogue& catalogue,
                                   const std::string& language, const bramble::product_release& release,
                                   const std::string& key, int index) const;

  Handle* session() const { return session_; }
  const std::string& rigidName() const { return rigidName_; }
  const std::string& version() const { return version_; }
  const std::string& baseVersion() const { return baseVersion_; }

  std::list<std::shared_ptr<Distribution>>& distributions() { return distributions_; }
  // The first distribution of exactly that path, or null.
  Distribution* findDistribution(const std::string& path) const;
  const std::list<Filter>& filters() const { return filters_; }
  // Kept in descending priority; among equal priorities the latest first.
  void addFilter(int priority, int mode, const std::string& pattern);

  int synchroniseStatus() const { return synchroniseStatus_; }
  const std::string& synchroniseMessage() const { return synchroniseMessage_; }
  void setSynchroniseOutcome(int status, const std::string& message) {
    synchroniseStatus_ = status;
    synchroniseMessage_ = message;
  }

 private:
  bramble::shared_ptr<bramble::product_release> release_;
  internal::Warehouse* warehouse_ = nullptr;
  std::unique_ptr<CatalogueData> catalogueData_;
  Handle* session_;
  std::string rigidName_;
  std::string version_;
  std::string baseVersion_;
  std::list<std::shared_ptr<Distribution>> distributions_;
  std::list<Filter> filters_;
  int synchroniseStatus_ = 11;
  std::string synchroniseMessage_;
};

// The version of a release as its catalogue lists it: the product entry of
// the release's line and the version entry of its major number. The
// catalogue's failure passes through.
bramble::package_version releaseVersion(const bramble::catalogue& catalogue, const bramble::product_release& release);

}  // namespace QU
