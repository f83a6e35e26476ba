/*
 * Loads customer data and warehouses, from the update sources or from the local repository, and
 * answers queries from them. Both reads fill the warehouse list, rewind the release cursor and
 * only then match the product handles, because matching searches that list. A matched handle keeps
 * a bare pointer to its warehouse, so it must be detached before this object goes away. Product
 * queries go through that pointer, while warehouse queries parse the stored customer data again
 * each time.
 */
#include "updatelib/QU/Metadata.h"

#include <set>
#include <sstream>

#include "updatelib/QU/CustomerFile.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QU/small_document.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/catalogue_exceptions.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/deaf_advisor.h"
#include "updatelib/bramble/retailer/stream_text.h"

namespace QU {

Metadata::Metadata() = default;
Metadata::~Metadata() = default;

void Metadata::readRemoteMetadata(Handle& session) {
  const auto local =
      bramble::mutable_package_source::locate(L"file", utils::NarrowToWide(session.localRepository()), L"");
  customerFile_ = std::make_shared<internal::CustomerFile>(session, local, std::make_shared<bramble::deaf_advisor>());
  customerFile_->setUpdateSources(session.updateSources());
  // Appends without clearing, so a read expects a freshly made object.
  for (auto& warehouse : customerFile_->getWarehouses()) warehouses_.push_back(std::move(warehouse));
  customerData_ = customerFile_->customerData();
  cursor_ = 0;
  findWarehouses(session.products());
}

void Metadata::readLocalMetadata(Handle& session) {
  const auto local = bramble::package_source::locate(L"file", utils::NarrowToWide(session.localRepository()), L"",
                                                     nullptr, nullptr);
  // Thrown outside the try below, so a repository that cannot be located fails the whole read,
  // unlike a single bad catalogue.
  if (!local) throw bramble::catalogue_exception(utils::NarrowToWide(session.localRepository()));
  if (const auto stream = local->read_stream(bramble::file_location(session.localCFName())))
    customerData_ = bramble::read_stream_text(*stream).value_or(std::string());
  // The set opens each name once and in sorted order, which is also the order in which warehouses
  // are later searched.
  std::set<std::wstring> names;
  if (!customerData_.empty()) {
    std::istringstream in(customerData_);
    bramble::read_customer_file(in, names);
  } else {
    // Without customer data, a missing file included, the session's local name is the one
    // catalogue tried.
    names.insert(utils::NarrowToWide(session.localName()));
  }
  for (const auto& name : names) {
    try {
      warehouses_.push_back(std::make_shared<internal::Warehouse>(local->catalogue(name), local, &session, nullptr));
    } catch (const bramble::catalogue_exception&) {
      // Costs only this warehouse; the others still load, and the read succeeds even if none is
      // left.
      if (session.loggingLevel() >= 2) session.internalLogError(64262, "Unable to read catalogue");
    }
  }
  cursor_ = 0;
  findWarehouses(session.products());
}

std::shared_ptr<PHandle> Metadata::getProductRelease(Handle& session) {
  session.setLastError(0);
  session.setErrorDetails(std::string());
  try {
    // The cursor moves on only when a warehouse has nothing more, relying on each to keep its own
    // place. With two releases in the first and one in the second, the fourth call gives null.
    for (; cursor_ < warehouses_.size(); ++cursor_)
      if (auto product = warehouses_[cursor_]->getProductRelease()) return product;
  } catch (...) {
    session.setLastError(15);
  }
  return nullptr;
}

void Metadata::findWarehouses(const std::list<std::shared_ptr<PHandle>>& products) {
  for (const auto& product : products) findWarehouse(*product);
}

void Metadata::findWarehouse(PHandle& product) {
  for (const auto& warehouse : warehouses_) {
    try {
      // The first warehouse that matches wins. matchProduct reports no match by throwing, before
      // the handle is changed.
      product.withProductRelease(warehouse->matchProduct(product)).withWarehouse(warehouse.get());
      return;
    } catch (const NoProductFoundException&) {
    }
  }
  // Clears both, so an unmatched handle keeps no pointer to an earlier warehouse.
  product.withProductRelease({}).withWarehouse(nullptr);
}

std::string Metadata::queryWarehouseMetadata(const std::string& key, int /*index*/) const {
  std::string description;
  std::string lastAssigned;
  std::string lastModified;
  std::string fileName;
  std::istringstream in(customerData_);
  bramble::read_customer_file(in, description, lastAssigned, lastModified, fileName);
  if (key == "LastModified") return lastModified;
  if (key == "LastAssigned") return lastAssigned;
  if (key == "LicenseDescription") return description;
  if (key == "CustomerFilename") return fileName;
  if (key == "RawCustomerData") return customerData_;
  return {};  // "WarehouseModified" among them
}

std::optional<std::string> Metadata::queryProductMetadata(const PHandle& product, const std::string& language,
                                                          const std::string& key, int index) const {
  // An unmatched handle gives no value, which the interface turns into a null text.
  if (product.warehouse() == nullptr) return std::nullopt;
  return product.warehouse()->queryProductMetadata(product, language, key, index);
}

}  // namespace QU
