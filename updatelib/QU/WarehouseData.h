#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/package_source.h"

namespace bramble {
class advisor;
}

namespace QU {

class CatalogueData;
class Handle;
struct UpdateSource;
namespace internal {
class CustomerFile;
}

// The synchronise-side state of one warehouse: its name, its customer file,
// the URLs it may come from with a cursor, and its catalogue data once
// fetched; failCatalogue() moves it from one URL or update source to the next.
class WarehouseData {
 public:
  WarehouseData(Handle& session, const std::string& name,
                const bramble::shared_ptr<bramble::mutable_package_source>& local,
                const std::shared_ptr<bramble::advisor>& advisor, bool customerData);
  virtual ~WarehouseData();
  WarehouseData(const WarehouseData&) = delete;
  WarehouseData& operator=(const WarehouseData&) = delete;

  void updateLocalTimestamp();
  std::shared_ptr<UpdateSource> getUpdateSource() const;
  const std::string& getUrlSource() const { return urls_.at(static_cast<std::size_t>(urlCursor_)); }
  // Fetched under retry with the session's clock.
  std::shared_ptr<CatalogueData> getCatalogueData();
  bool failCatalogue();
  void setUpdateSources(const std::vector<std::shared_ptr<UpdateSource>>& sources);
  // Each URL rewritten by the redirect table, kept once.
  void addUrlSources(const std::vector<std::string>& urls);
  std::string getPath() const;
  std::string customerData() const;
  void clearUrlSources() { urls_.clear(); }

  const std::string& name() const { return name_; }
  bool hasCustomerData() const { return customerDataFlag_; }
  const std::string& localTimestamp() const { return localTimestamp_; }
  const std::string& lastAssigned() const { return lastAssigned_; }
  const std::string& lastModified() const { return lastModified_; }
  const std::string& customerFileName() const { return customerFileName_; }
  bool moreSources() const { return moreSources_; }
  const std::vector<std::string>& urls() const { return urls_; }
  std::int64_t urlCursor() const { return urlCursor_; }
  const bramble::shared_ptr<bramble::package_source>& presetSource() const { return presetSource_; }
  void setPresetSource(const bramble::shared_ptr<bramble::package_source>& source) { presetSource_ = source; }
  const std::shared_ptr<CatalogueData>& catalogueData() const { return catalogueData_; }
  internal::CustomerFile& customerFile() const { return *customerFile_; }

 private:
  bramble::shared_ptr<bramble::package_source> presetSource_;
  std::shared_ptr<CatalogueData> catalogueData_;
  std::string name_;
  bool customerDataFlag_;
  std::string localTimestamp_;
  std::string lastAssigned_;
  std::string lastModified_;
  std::string customerFileName_;
  bool moreSources_ = true;
  std::vector<std::string> urls_;
  std::int64_t urlCursor_ = 0;
  std::shared_ptr<internal::CustomerFile> customerFile_;
};

// The warehouse of a supplement, reached through one update source.
class SupplementWarehouseData : public WarehouseData {
 public:
  SupplementWarehouseData(Handle& session, const std::string& name,
                          const bramble::shared_ptr<bramble::mutable_package_source>& local,
                          const std::shared_ptr<bramble::advisor>& advisor, std::shared_ptr<UpdateSource> source);
};

}  // namespace QU
