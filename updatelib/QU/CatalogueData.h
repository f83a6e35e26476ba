#pragma once

#include <memory>
#include <string>

#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

class WarehouseData;

// A package source, the catalogue read from it and the catalogue's releases.
class CatalogueData {
 public:
  // The first catalogue the source lists for the name; its releases read.
  CatalogueData(const bramble::shared_ptr<bramble::package_source>& source, const std::string& name,
                WarehouseData* warehouseData);
  // The three given objects, nothing read.
  CatalogueData(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                const bramble::shared_ptr<bramble::package_source>& source,
                std::shared_ptr<bramble::product_release_list> releases);
  // The catalogue's releases read.
  CatalogueData(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                const bramble::shared_ptr<bramble::package_source>& source);
  virtual ~CatalogueData() = default;

  std::string name() const;
  const bramble::shared_ptr<bramble::package_source>& packageSource() const { return source_; }
  const bramble::shared_ptr<bramble::catalogue>& catalogue() const { return catalogue_; }
  const std::shared_ptr<bramble::product_release_list>& productReleases() const { return releases_; }
  WarehouseData* warehouseData() const { return warehouseData_; }
  bool presetSource() const { return presetSource_; }
  void setPresetSource(bool preset) { presetSource_ = preset; }

 private:
  bramble::shared_ptr<bramble::package_source> source_;
  WarehouseData* warehouseData_ = nullptr;
  bool presetSource_ = false;
  std::shared_ptr<bramble::product_release_list> releases_;
  bramble::shared_ptr<bramble::catalogue> catalogue_;
};

}  // namespace QU
