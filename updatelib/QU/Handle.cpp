/*
 * Carries one update session: it reads metadata from remote or local sources, keeps the products
 * chosen from it, and turns exceptions into result numbers with error details and log entries.
 * Both reads set up the retailer's certificate path and source aliases first, then install a new
 * Metadata object that later queries and product lookups depend on. Products point into warehouses
 * of that metadata, so replacing or destroying it has to detach or drop them first. Log entries
 * queue up until the caller pops them, and strings handed out stay owned by the session until
 * freed.
 */
#include "updatelib/QU/Handle.h"

#include <exception>

#include "updatelib/QU/Impersonator.h"
#include "updatelib/QU/Metadata.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/customer_file.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/retry.h"
#include "updatelib/crypto/hash_exception.h"

namespace QU {

namespace {

// Message numbers of one read's failure mapping.
struct OutcomeNumbers {
  int checksum;
  int proxy;
  int authentication;
  int other;
  // True gives a stale warehouse its own result, 10; false logs it under `other` and returns 4.
  bool staleRow;
};

constexpr OutcomeNumbers kRemote{43690, 82825, 54187, 41450, true};
constexpr OutcomeNumbers kLocal{53423, 34295, 85841, 61324, false};

// Inside a catch block: the result of the failure in flight, its details
// and outcome entry set on the session.
int mapFailure(Handle& session, const OutcomeNumbers& numbers) {
  try {
    // Rethrows the exception being handled so its type can be matched below; with none in flight
    // this would terminate the process. Handlers are tried in order, so std::exception has to stay
    // after the specific types.
    throw;
  } catch (const NoMoreWarehouseSourcesException&) {
    session.setErrorDetails("Out of sources");
    return 4;
  } catch (const WarehouseStaleException&) {
    if (!numbers.staleRow) {
      session.internalLogError(numbers.other, WarehouseStaleException().what());
      return 4;
    }
    session.setErrorDetails("Source out of date");
    return 10;
  } catch (const crypto::hash_exception& error) {
    session.setErrorDetails("Corrupt data on server");
    session.internalLogError(numbers.checksum, error.what());
    return 7;
  } catch (const bramble::proxy_authentication_error& error) {
    session.setErrorDetails("Failed to authenticate with proxy");
    session.internalLogError(numbers.proxy, error.what());
    return 8;
  } catch (const bramble::authentication_error& error) {
    session.setErrorDetails("Failed to authenticate");
    session.internalLogError(numbers.authentication, error.what());
    return 5;
  } catch (const std::exception& error) {
    session.internalLogError(numbers.other, error.what());
    return 4;
  } catch (...) {
    session.internalLogError(numbers.other, "Unknown exception");
    return 4;
  }
}

}  // namespace

Handle::Handle() : clock_(&system_retry_clock()) {}

Handle::~Handle() {
  issued_.clear();
  products_.clear();  // before the warehouses they point into
}

void Handle::initialiseRetailer() {
  package_source_init();  // once per process; the reads locate sources by type
  bramble::retailer::certs_path(utils::NarrowToWide(certificatePath_));
  // Old aliases go first because numbering restarts at 1: two locations give "quarix:1" and
  // "quarix:2", and a third left from a longer earlier list would otherwise remain.
  bramble::retailer::clear_package_source_aliases();
  int n = 1;
  for (const auto& location : quarixLocations_)
    bramble::retailer::create_package_source_alias(L"quarix:" + std::to_wstring(n++), L"root",
                                                   utils::NarrowToWide(location), L"");
}

int Handle::readRemoteMetadata() {
  // Without sources the result is 2, and the metadata already held is left as it was.
  if (updateSources_.empty()) return 2;
  try {
    initialiseRetailer();
    class attempt final : public IRetryObject {
     public:
      explicit attempt(Handle& session) : session_(session) {}
      void operator()() override {
        // Each attempt starts with an empty Metadata, so nothing half-read by a failed attempt is
        // carried into the next.
        session_.replaceMetadata(std::make_shared<Metadata>());
        session_.metadata_->readRemoteMetadata(session_);
      }

     private:
      Handle& session_;
    } read(*this);
    retry(read, 5, *clock_);
    return 0;
  } catch (...) {
    return mapFailure(*this, kRemote);
  }
}

int Handle::readLocalMetadata() {
  try {
    initialiseRetailer();
    replaceMetadata(std::make_shared<Metadata>());
    metadata_->readLocalMetadata(*this);
    return 0;
  } catch (...) {
    return mapFailure(*this, kLocal);
  }
}

void Handle::replaceMetadata(std::shared_ptr<Metadata> metadata) {
  // Products outlive the swap, so their warehouse pointers are cleared before the old metadata is
  // released. They are not matched to the new metadata here.
  for (const auto& product : products_) product->withWarehouse(nullptr);
  metadata_ = std::move(metadata);
}

void Handle::freeMetadata() { replaceMetadata(nullptr); }

std::optional<std::string> Handle::queryWarehouseMetadata(const std::string& key, int index) {
  if (!metadata_) {
    lastError_ = 2;
    return std::nullopt;
  }
  return metadata_->queryWarehouseMetadata(key, index);
}

std::optional<std::string> Handle::queryProductMetadata(const PHandle& product, const std::string& key, int index) {
  if (!metadata_) {
    lastError_ = 2;
    return std::nullopt;
  }
  return metadata_->queryProductMetadata(product, language_, key, index);
}

PHandle* Handle::getProductRelease() {
  if (!metadata_) {
    lastError_ = 2;
    return nullptr;
  }
  auto product = metadata_->getProductRelease(*this);
  return product ? addProduct(std::move(product)) : nullptr;
}

PHandle* Handle::addProduct(std::shared_ptr<PHandle> product) {
  // The warehouse lookup happens only at this point, so a specification added before metadata is
  // loaded is stored without one.
  if (product->isSpecification() && metadata_) metadata_->findWarehouse(*product);
  products_.push_back(std::move(product));
  // The session keeps ownership; growth of the list moves the shared pointers, not the product
  // itself.
  return products_.back().get();
}

bool Handle::removeProduct(const PHandle* product) {
  // Matches by address without dereferencing the argument, so an unknown pointer just gives false.
  for (auto it = products_.begin(); it != products_.end(); ++it) {
    if (it->get() == product) {
      products_.erase(it);
      return true;
    }
  }
  return false;
}

char* Handle::createString(const std::string& text) {
  // The array starts zeroed and has one extra byte: "abc" takes 4 bytes, copy fills 3, and the
  // last remains the terminator.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  text.copy(copy.get(), text.size());
  char* issued = copy.get();
  issued_.emplace(issued, std::move(copy));
  return issued;
}

int Handle::freeString(const char* text) {
  // Null counts as success; a pointer that issued_ does not hold gives 2 and nothing is released.
  if (text == nullptr) return 0;
  const auto it = issued_.find(text);
  if (it == issued_.end()) return 2;
  issued_.erase(it);
  return 0;
}

std::optional<std::string> Handle::popLogEntry() {
  if (logQueue_.empty()) return std::nullopt;
  std::string entry = std::move(logQueue_.front());
  logQueue_.pop_front();
  return entry;
}

int Handle::setImpersonationAccount(const std::string& userName, const std::string& password) {
  // The former account is dropped first, so an empty name or a failed Create leaves no
  // impersonator in place. An empty name is thus the way to switch it off, with result 0.
  impersonator_.reset();
  impersonationUserName_ = userName;
  impersonationPassword_ = password;
  if (userName.empty()) return 0;
  impersonator_ = Impersonator::Create(userName, password);
  return impersonator_ ? 0 : 5;
}

std::wstring Handle::localCFName() const { return L"catalogue/cf." + utils::NarrowToWide(localName_); }

std::string Handle::customerData() const {
  // Throws when no metadata is loaded, unlike the queries, which set lastError_ to 2 and return
  // nothing.
  if (!metadata_) throw NoCustomerFileAvailableException();
  return metadata_->customerData();
}

void Handle::addRedirect(const std::string& pattern, const std::string& substitution) {
  // A pattern added again has its substitution replaced. The table is not a member of this handle,
  // so resetRedirect also clears what other sessions added.
  GlobalRedirects()[pattern] = substitution;
}

void Handle::resetRedirect() { GlobalRedirects().clear(); }

void Handle::internalLogError(int number, const std::string& text) {
  // Entries leave in the order they came; number 41450 with text "x" is queued as "[E41450] x".
  logQueue_.push_back("[E" + std::to_string(number) + "] " + text);
}

void Handle::internalLogAction(int number, const std::string& text) {
  logQueue_.push_back("[I" + std::to_string(number) + "] " + text);
}

}  // namespace QU
