#pragma once

#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QU {

class Handle;
class PHandle;
namespace internal {
class CustomerFile;
class Warehouse;
}  // namespace internal

// What one metadata read found: the customer file it walked, its warehouses
// in order and the raw customer data; it hands out their releases as
// product handles and matches handles to them.
class Metadata {
 public:
  Metadata();
  ~Metadata();

  // One attempt of the remote read: the customer-file walk over the
  // session's update sources, the local repository as the cache. Every
  // product handle of the session is matched afterwards.
  void readRemoteMetadata(Handle& session);
  // The warehouses of the local repository: those its customer file names,
  // or the session's local name; then the handles matched.
  void readLocalMetadata(Handle& session);

  // The next release of the warehouses as a new product handle; null when
  // none is left. Sets the session's last error (0, or 15 on a failure,
  // which leaves the cursors so the next call meets the same release).
  std::shared_ptr<PHandle> getProductRelease(Handle& session);
  void findWarehouses(const std::list<std::shared_ptr<PHandle>>& products);
  // Links the handle to the first warehouse with a release for its texts,
  // or to none.
  void findWarehouse(PHandle& product);

  // The texts of the raw customer data by key; throws when it cannot be
  // parsed.
  std::string queryWarehouseMetadata(const std::string& key, int index) const;
  // Nothing for a handle without warehouse or release.
  std::optional<std::string> queryProductMetadata(const PHandle& product, const std::string& language,
                                                  const std::string& key, int index) const;

  const std::vector<std::shared_ptr<internal::Warehouse>>& warehouses() const { return warehouses_; }
  const std::string& customerData() const { return customerData_; }
  const std::shared_ptr<internal::CustomerFile>& customerFile() const { return customerFile_; }

 private:
  std::shared_ptr<internal::CustomerFile> customerFile_;
  std::vector<std::shared_ptr<internal::Warehouse>> warehouses_;
  std::size_t cursor_ = 0;
  std::string customerData_;
};

}  // namespace QU
