#pragma once

#include <memory>
#include <string>
#include <vector>

namespace QU {

class Handle;
namespace internal {
class CustomerFile;
class Warehouse;
}  // namespace internal

// What one metadata read found: the customer file it walked, its warehouses
// in order and the raw customer data.
class Metadata {
 public:
  Metadata();
  ~Metadata();

  // One attempt of the remote read: the customer-file walk over the
  // session's update sources, the local repository as the cache.
  void readRemoteMetadata(Handle& session);
  // The warehouses of the local repository: those its customer file names,
  // or the session's local name.
  void readLocalMetadata(Handle& session);

  const std::vector<std::shared_ptr<internal::Warehouse>>& warehouses() const { return warehouses_; }
  const std::string& customerData() const { return customerData_; }
  const std::shared_ptr<internal::CustomerFile>& customerFile() const { return customerFile_; }

 private:
  std::shared_ptr<internal::CustomerFile> customerFile_;
  std::vector<std::shared_ptr<internal::Warehouse>> warehouses_;
  std::string customerData_;
};

}  // namespace QU
