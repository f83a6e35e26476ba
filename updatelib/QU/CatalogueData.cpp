/*
 * Ties a package source to one catalogue and its release list, either by looking the catalogue up
 * by name or by taking it from the caller, and reads the releases during construction unless the
 * caller hands them over.
 */
#include "updatelib/QU/CatalogueData.h"

#include <vector>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/catalogue_exceptions.h"

namespace QU {

CatalogueData::CatalogueData(const bramble::shared_ptr<bramble::package_source>& source, const std::string& name,
                             WarehouseData* warehouseData)
    : source_(source),
      warehouseData_(warehouseData),
      releases_(std::make_shared<bramble::product_release_list>()) {
  std::vector<bramble::shared_ptr<bramble::catalogue>> found;
  source_->catalogues(utils::NarrowToWide(name), found);
  // An empty result and a null first entry both end here, so the lines below can use the catalogue
  // unchecked.
  if (found.empty() || !found.front()) throw bramble::catalogue_exception(utils::NarrowToWide(name));
  catalogue_ = found.front();
  catalogue_->get_all_product_releases(*releases_);
}

// The list is shared with the caller, not copied, and warehouseData_ keeps its null default.
CatalogueData::CatalogueData(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                             const bramble::shared_ptr<bramble::package_source>& source,
                             std::shared_ptr<bramble::product_release_list> releases)
    : source_(source), releases_(std::move(releases)), catalogue_(catalogue) {}

CatalogueData::CatalogueData(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                             const bramble::shared_ptr<bramble::package_source>& source)
    : source_(source), releases_(std::make_shared<bramble::product_release_list>()), catalogue_(catalogue) {
  // Fills the list made in the initialiser list above.
  catalogue_->get_all_product_releases(*releases_);
}

std::string CatalogueData::name() const { return utils::WideToNarrow(catalogue_->name()); }

}  // namespace QU
