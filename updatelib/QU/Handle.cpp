#include "updatelib/QU/Handle.h"

#include <exception>

#include "updatelib/QU/Metadata.h"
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
  bool staleRow;
};

constexpr OutcomeNumbers kRemote{43690, 82825, 54187, 41450, true};
constexpr OutcomeNumbers kLocal{53423, 34295, 85841, 61324, false};

// Inside a catch block: the result of the failure in flight, its details
// and outcome entry set on the session.
int mapFailure(Handle& session, const OutcomeNumbers& numbers) {
  try {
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
Handle::~Handle() = default;

void Handle::initialiseRetailer() {
  package_source_init();  // once per process; the reads locate sources by type
  bramble::retailer::certs_path(utils::NarrowToWide(certificatePath_));
  bramble::retailer::clear_package_source_aliases();
  int n = 1;
  for (const auto& location : quarixLocations_)
    bramble::retailer::create_package_source_alias(L"quarix:" + std::to_wstring(n++), L"root",
                                                   utils::NarrowToWide(location), L"");
}

int Handle::readRemoteMetadata() {
  if (updateSources_.empty()) return 2;
  try {
    initialiseRetailer();
    class attempt final : public IRetryObject {
     public:
      explicit attempt(Handle& session) : session_(session) {}
      void operator()() override {
        session_.metadata_ = std::make_shared<Metadata>();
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
    metadata_ = std::make_shared<Metadata>();
    metadata_->readLocalMetadata(*this);
    return 0;
  } catch (...) {
    return mapFailure(*this, kLocal);
  }
}

std::wstring Handle::localCFName() const { return L"catalogue/cf." + utils::NarrowToWide(localName_); }

std::string Handle::customerData() const {
  if (!metadata_) throw NoCustomerFileAvailableException();
  return metadata_->customerData();
}

void Handle::addRedirect(const std::string& pattern, const std::string& substitution) {
  GlobalRedirects()[pattern] = substitution;
}

void Handle::resetRedirect() { GlobalRedirects().clear(); }

void Handle::internalLogError(int number, const std::string& text) {
  logQueue_.push_back("[E" + std::to_string(number) + "] " + text);
}

void Handle::internalLogAction(int number, const std::string& text) {
  logQueue_.push_back("[I" + std::to_string(number) + "] " + text);
}

}  // namespace QU
