#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "updatelib/QU/CachedPackageSource.h"
#include "updatelib/bramble/retailer/customer_file.h"

namespace QU {

class CatalogueData;
class WarehouseData;

namespace internal {

class Warehouse;
using WarehouseList = std::vector<std::unique_ptr<Warehouse>>;

// Walks a session's update sources until one yields a customer file, turns
// its catalogues into warehouses, keeps the customer data and remembers per
// credentials whether the file was signed. Runs on the caller's thread.
class CustomerFile {
 public:
  // Where the next catalogue fetch goes: the update source, and for the
  // vendor's "quarix:<alias>:<url>" (alias 0: this source's aliases are used up).
  struct Cursor {
    std::int64_t sourceIndex = 0;
    std::uint32_t urlNumber = 1;
    std::uint32_t aliasNumber = 1;
  };

  CustomerFile(Handle& session, const bramble::shared_ptr<bramble::mutable_package_source>& local,
               const std::shared_ptr<bramble::advisor>& advisor);

  void setUpdateSources(const std::vector<std::shared_ptr<UpdateSource>>& sources) { sources_ = sources; }
  std::size_t updateSourceCount() const { return sources_.size(); }
  std::shared_ptr<UpdateSource> tryGetUpdateSource() const;
  std::shared_ptr<UpdateSource> getUpdateSource() const;
  std::string getPath() const;
  std::string customerData() const { return customerData_; }

  // The update-source walk. A source whose customer file or catalogues are
  // all older than the local repository's is passed over
  // (QU::WarehouseStaleException when no source had newer ones).
  WarehouseList getWarehouses();
  // The vendor's alias walk, or the direct read of another source.
  bool getWarehousesFromUpdateSource(const std::shared_ptr<UpdateSource>& source, WarehouseList& out);
  // The cursor walk for one warehouse.
  std::shared_ptr<CatalogueData> getCatalogueData(WarehouseData& warehouse);
  // Fills the customer data from the source, else from the customer files
  // it serves (at most 1 MiB each).
  void readCustomerData(const bramble::package_source& source, const WarehouseData& warehouse);
  bramble::shared_ptr<bramble::package_source> createCachedPackageSource(const UpdateSource& source,
                                                                        const std::string& location);

  // The signed marker of the source's credentials.
  bool expectSigned(const UpdateSource& source) const;
  // Written whole or not at all: a temporary file renamed over the marker.
  void setSigned(const UpdateSource& source, bool isSigned);
  std::string signedMarkerPath(const UpdateSource& source) const;

  Cursor& cursor() { return cursor_; }
  void releaseNetworkConnector() { connector_.reset(); }
  const bramble::shared_ptr<bramble::mutable_package_source>& localSource() const { return local_; }
  Handle& session() const { return session_; }

 private:
  bool getWarehousesFromQuarixUpdateSource(const std::shared_ptr<UpdateSource>& source, WarehouseList& out);
  // The alias walk ran out of aliases: false, or what it met on the way.
  bool endOfAliases(bool stale, const std::string& authentication) const;
  bool getWarehouseFromDirectUpdateSource(const std::shared_ptr<UpdateSource>& source, WarehouseList& out);
  // Builds one warehouse per catalogue; false when any is older than the
  // local repository's of that name.
  bool freshWarehouses(const bramble::shared_ptr<bramble::package_source>& source,
                       const std::shared_ptr<UpdateSource>& updateSource, WarehouseList& out);
  // The cursor walk ran out: stale when it met an older catalogue.
  [[noreturn]] void throwOutOfSources() const;
  bool isStaleCatalogue(const bramble::catalogue& catalogue) const;
  bool isStaleCustomerFile(const std::string& body) const;
  void logError(int number, const std::string& text) const;
  void logAction(int number, const std::string& text) const;
  void logProxyDetails(int number, const UpdateSource* source) const;

  std::vector<std::shared_ptr<UpdateSource>> sources_;
  Cursor cursor_;
  std::string customerData_;
  Handle& session_;
  bramble::shared_ptr<bramble::mutable_package_source> local_;
  std::shared_ptr<bramble::advisor> advisor_;
  std::shared_ptr<NetworkConnector> connector_;
  // The cursor walk met an older catalogue than the local one.
  bool staleSeen_ = false;
};

}  // namespace internal
}  // namespace QU

// A customer-file authentication failure whose message is exactly the text.
class customer_file_authentication_error_with_complete_message : public bramble::customer_file_authentication_error {
 public:
  explicit customer_file_authentication_error_with_complete_message(const std::string& message);
};
