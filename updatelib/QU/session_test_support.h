#pragma once

// A vendor service on the HTTP stand-in for the engine's tests: vendor
// locations "/vendor<n>/" each serving the customer file of the credentials,
// warehouses at "/shop<n>/", and a session over a local repository.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/fake_clock.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"

namespace qutest {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;

inline constexpr const char* kUser = "customer";
inline constexpr const char* kPassword = "s3cret";
inline constexpr const char* kOld = "2015-03-07T09:05:01Z";
inline constexpr const char* kNew = "2020-06-01T00:00:00Z";

class vendor_service {
 public:
  vendor_service() : http_(brambletest::stream_path::plain), certificates_(certificates_dir_.path()) {
    GlobalRedirects().clear();
    package_source_init();
    fs::create_directories(repository());
  }
  ~vendor_service() {
    GlobalRedirects().clear();
    bramble::retailer::clear_package_source_aliases();
  }
  vendor_service(const vendor_service&) = delete;
  vendor_service& operator=(const vendor_service&) = delete;

  void serve(std::vector<std::string> options = {}) { http_.serve(std::move(options)); }

  // The customer file of alias n (from 1), naming the given warehouse URLs.
  void customerFile(int alias, const std::vector<std::string>& urls, bool isSigned = true,
                    const std::string& lastModified = "2016-01-02T03:04:05") {
    const std::string body =
        wb::customerFileBody({.warehouseName = "main", .urls = urls, .lastModified = lastModified});
    http_.put("vendor" + std::to_string(alias) + "/" + wb::customerFileCandidates(kUser, kPassword)[0],
              isSigned ? wb::signedCustomerFile(body) : body);
  }
  // A warehouse "main" below the served folder, published at that time.
  wb::BuiltCatalogue warehouse(const std::string& folder, const std::string& published = kOld,
                               std::vector<std::string> dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"}) {
    return build(http_.folder() / folder, published, std::move(dictionaries));
  }
  // The same warehouse as the local repository's copy.
  wb::BuiltCatalogue localWarehouse(const std::string& published) { return build(repository(), published, {}); }

  // A session with one vendor update source and `aliases` vendor locations.
  std::unique_ptr<QU::Handle> session(int aliases = 1) {
    auto handle = std::make_unique<QU::Handle>();
    handle->setCertificatePath(certificates_dir_.path().string());
    handle->setLocalRepository(repository().string());
    for (int n = 1; n <= aliases; ++n) handle->addQuarixLocation(url("/vendor" + std::to_string(n) + "/"));
    handle->addUpdateSource(vendorSource());
    handle->setRetryClock(clock);
    return handle;
  }
  static std::shared_ptr<QU::UpdateSource> vendorSource() {
    auto source = std::make_shared<QU::UpdateSource>();
    source->location = "quarix";
    source->userName = kUser;
    source->password = kPassword;
    return source;
  }

  // The targets asked for since the last call, with their statuses.
  std::vector<std::string> requests() {
    const auto marker =
        bramble::package_source::locate(L"http", http_.wurl("/base/"), L"", nullptr, nullptr);
    EXPECT_EQ(brambletest::fetch(*marker, L"marker").kind, "ok");
    std::vector<std::string> seen;
    for (const auto& request : http_.server().requestsBefore("/base/marker"))
      seen.push_back(request.target + " " + std::to_string(request.status));
    return seen;
  }
  std::string customerFileTarget(int alias) const {
    return "/vendor" + std::to_string(alias) + "/" + wb::customerFileCandidates(kUser, kPassword)[0];
  }

  std::string url(const std::string& path) const { return http_.url(path); }
  brambletest::http_fixture& http() { return http_; }
  fs::path certificatesPath() const { return certificates_dir_.path(); }
  fs::path repository() const { return repository_dir_.path() / "repository"; }

  brambletest::fake_clock clock;

 private:
  static wb::BuiltCatalogue build(const fs::path& folder, const std::string& published,
                                  std::vector<std::string> dictionaries) {
    wb::Version version;
    version.major = 1;
    version.label = "1.0";
    wb::Contents contents;
    contents.files = {{"readme.txt", "read me", "2016-05-04T03:02:01"}};
    version.package.contents = {contents};
    wb::Catalogue model;
    model.products = {{"QAV", {version}}};
    model.lastModified = published;
    model.dictionaries = std::move(dictionaries);
    return wb::WarehouseBuilder(folder).build(model);
  }

  brambletest::http_fixture http_;
  testkit::TempDir certificates_dir_{"quarix-qu-certs"};
  brambletest::installed_certificates certificates_;
  testkit::TempDir repository_dir_{"quarix-qu-repository"};
};

// A session made through the flat interface as the update daemon makes it,
// over the service's vendor location 1 and local repository.
inline void* beginInterfaceSession(vendor_service& service) {
  void* session = QU_beginSession();
  QU_addQuarixLocation(session, service.url("/vendor1/").c_str());
  QU_addUpdateSource(session, "QUARIX", kUser, kPassword, nullptr, nullptr, nullptr, nullptr);
  QU_setCertificatePath(session, service.certificatesPath().c_str());
  QU_setLocalRepository(session, service.repository().c_str());
  QU_setLocalName(session, "qdds.local");
  QU_setRemoteName(session, "qdds.local");
  QU_setLoggingLevel(session, 6);
  static_cast<QU::Handle*>(session)->setRetryClock(service.clock);
  return session;
}

}  // namespace qutest
