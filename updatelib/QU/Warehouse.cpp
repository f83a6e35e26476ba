/*
 * Walks the product releases of one catalogue and finds the release that belongs to a product
 * handle. getProductRelease() hands out one release a call through a cursor over
 * productReleases(), which the CatalogueData base provides before the cursor is set. The lookups
 * go the other way: keyOf() turns a handle's texts into a key that is searched for in the same
 * list.
 */
#include "updatelib/QU/Warehouse.h"

#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QUL/TextConversion.h"

namespace QU::internal {

namespace {

bramble::qddsv2_product_key keyOf(const PHandle& product) {
  return bramble::qddsv2_product_key(product.rigidName(), product.version(), product.baseVersion(), std::string());
}

}  // namespace

Warehouse::Warehouse(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                     const bramble::shared_ptr<bramble::package_source>& source, Handle* session,
                     std::shared_ptr<UpdateSource> updateSource)
    : CatalogueData(catalogue, source),
      session_(session),
      updateSource_(std::move(updateSource)),
      cursor_(productReleases()->begin()) {
  catalogue->get_all_dictionaries(dictionaries_);
}

std::shared_ptr<PHandle> Warehouse::getProductRelease() {
  if (cursor_ == productReleases()->end()) return nullptr;
  const auto& release = *cursor_;
  const bramble::package_version version = getVersion(*release);
  auto product = std::make_shared<PHandle>(session_, utils::WideToNarrow(release->qdds1_product_key().line),
                                           utils::WideToNarrow(version.label), std::string());
  product->withProductRelease(release).withWarehouse(this);
  ++cursor_;
  return product;
}

bramble::package_version Warehouse::getVersion(const bramble::product_release& release) const {
  return releaseVersion(*catalogue(), release);
}

// Works in two steps: the handle's key is converted to the older key form against the release
// list, then that key is looked up in the same list. An empty line in the converted key is the
// sign that nothing matched.
bramble::shared_ptr<bramble::product_release> Warehouse::matchProduct(const PHandle& product) const {
  const bramble::qddsv1_product_key key = bramble::qdds2_to_qdds1_version_conversion(*productReleases(), keyOf(product));
  if (key.line.empty()) throw NoProductFoundException(product.rigidName());
  return bramble::release_for_version(*productReleases(), key);
}

std::optional<std::string> Warehouse::queryProductMetadata(const PHandle& product, const std::string& language,
                                                           const std::string& key, int index) const {
  // A release already attached to the handle wins over a lookup by its texts. The lookup uses the
  // unconverted key, and a miss ends in nullopt where matchProduct() throws.
  bramble::shared_ptr<bramble::product_release> release = product.productRelease();
  if (!release) release = bramble::release_for_version(*productReleases(), keyOf(product));
  if (!release) return std::nullopt;
  return product.queryProductMetadata(dictionaries_, *catalogue(), language, *release, key, index);
}

}  // namespace QU::internal
