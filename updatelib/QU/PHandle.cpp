/*
 * Holds a requested product together with the release and warehouse later found for it. The
 * with-methods fill in that match after construction and return the handle, so calls can be
 * chained. The warehouse is a bare pointer this class doesn't delete, while the catalogue data
 * passed in is owned here. Name lookups go through whichever of the two is present and reach for
 * the session only when neither is.
 */
#include "updatelib/QU/PHandle.h"

#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/Warehouse.h"

namespace QU {

PHandle::PHandle(Handle* session, std::string rigidName, std::string version, std::string baseVersion)
    : session_(session),
      rigidName_(std::move(rigidName)),
      version_(std::move(version)),
      baseVersion_(std::move(baseVersion)) {}

PHandle::~PHandle() = default;

PHandle& PHandle::withProductRelease(const bramble::shared_ptr<bramble::product_release>& release) {
  release_ = release;
  return *this;
}

PHandle& PHandle::withWarehouse(internal::Warehouse* warehouse) {
  warehouse_ = warehouse;
  return *this;
}

PHandle& PHandle::withCatalogueStore(std::unique_ptr<CatalogueData> data) {
  catalogueData_ = std::move(data);
  return *this;
}

CatalogueData* PHandle::catalogueStore() const {
  if (warehouse_ != nullptr) return warehouse_;
  return catalogueData_.get();
}

std::string PHandle::getWarehouseName() const {
  if (const CatalogueData* store = catalogueStore()) return store->name();
  return session_->remoteName();
}

bool PHandle::isSpecification() const { return warehouse_ == nullptr || !release_; }

Distribution* PHandle::findDistribution(const std::string& path) const {
  for (const auto& distribution : distributions_)
    if (distribution->path == path) return distribution.get();
  return nullptr;
}

// Scans the whole list and inserts behind the last filter of strictly higher priority. With
// priorities 30, 20, 10, a new 20 lands right after the 30, ahead of the older 20. The order
// matters because filterContentEntry lets the first matching filter decide.
void PHandle::addFilter(int priority, int mode, const std::string& pattern) {
  auto at = filters_.begin();
  for (auto it = filters_.begin(); it != filters_.end(); ++it)
    if (it->priority > priority) at = std::next(it);
  filters_.insert(at, Filter{priority, mode, pattern});
}

bramble::package_version releaseVersion(const bramble::catalogue& catalogue, const bramble::product_release& release) {
  const bramble::qddsv1_product_key key = release.qdds1_product_key();
  bramble::package_version version;
  std::wstring attributes;
  catalogue.version_entry(catalogue.product_entry(key.line), version, attributes, key.major);
  return version;
}

}  // namespace QU
