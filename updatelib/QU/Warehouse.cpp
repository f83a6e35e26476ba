#include "updatelib/QU/Warehouse.h"

#include "updatelib/QU/UpdateSource.h"

namespace QU::internal {

Warehouse::Warehouse(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                     const bramble::shared_ptr<bramble::package_source>& source, Handle* session,
                     std::shared_ptr<UpdateSource> updateSource)
    : CatalogueData(catalogue, source),
      session_(session),
      updateSource_(std::move(updateSource)),
      cursor_(productReleases()->begin()) {
  catalogue->get_all_dictionaries(dictionaries_);
}

}  // namespace QU::internal
