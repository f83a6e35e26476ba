#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "updatelib/QU/PackageVersion.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

class CatalogueData;
class FileListAdvisor;
class Handle;
class PHandle;
class RepositoryFiles;
class WarehouseData;
struct UpdateSource;
namespace internal {
class CatalogueCache;
}

// One package of a synchronise's plan.
struct PackageToSync {
  std::string warehouseName;
  PHandle* product = nullptr;
  std::optional<bramble::qddsv2_product_key> key2;
  std::optional<bramble::qddsv1_product_key> key1;
  bramble::shared_ptr<bramble::product_release> release;
  bramble::shared_ptr<bramble::catalogue> catalogue;
  bramble::shared_ptr<bramble::package_source> source;
  std::shared_ptr<bramble::product_release_list> releases;
  std::shared_ptr<UpdateSource> updateSource;
  bramble::package_version synchronised;
  PackageVersion record;
  std::wstring decodePath;
  bool included = false;
  bool requested = false;
  bool missing = false;
  bool supplementsOnly = false;
  // The package that led to this one; none for a requested product.
  const PackageToSync* parent = nullptr;

  void setDefaults(const WarehouseData& warehouse, const CatalogueData& data);
};

// One synchronise of a session: plan, transfer, commit. Runs on the
// caller's thread; the session's cancel flag may be set from elsewhere.
int doSynchronise(Handle& session, bool supplementsOnly);

namespace internal {

class Synchroniser {
 public:
  Synchroniser(Handle& session, bool supplementsOnly);
  ~Synchroniser();
  Synchroniser(const Synchroniser&) = delete;
  Synchroniser& operator=(const Synchroniser&) = delete;

  int run();

 private:
  // Plan and transfer, failures passing out.
  void planAndCopy();
  void planRequested();
  void resolve();
  void addSupplements(PackageToSync& package);
  void addIncluded(PackageToSync& package);
  bool isMissing(const PackageToSync& package);
  // False, with an error entry, when the package already stands among its ancestors.
  bool append(PackageToSync package);
  std::shared_ptr<WarehouseData> warehouseData(const std::string& name);
  void reportTotal();
  void copy(PackageToSync& package);
  // The failure in flight mapped to the current package's status.
  void mapFailure();
  void commit();
  void setOutcomes();
  bool writeStateFile();
  bool copied(const PackageToSync& package) const;

  void logError(int number, const std::string& text) const;
  void logAction(int number, const std::string& text) const;
  void logProxyDetails(int number) const;
  void setStatus(int status, const std::string& message) const;

  Handle& session_;
  bool supplementsOnly_;
  std::list<PackageToSync> plan_;
  std::map<std::string, std::shared_ptr<WarehouseData>> warehouses_;
  std::unique_ptr<CatalogueCache> catalogues_;
  bramble::shared_ptr<bramble::mutable_package_source> local_;
  std::unique_ptr<RepositoryFiles> files_;
  std::shared_ptr<FileListAdvisor> fileList_;
  PackageToSync* current_ = nullptr;
  bool cancelled_ = false;
  bool committed_ = false;
  bool stale_ = false;
};

}  // namespace internal
}  // namespace QU
