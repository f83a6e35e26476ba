// The vendor's road as the engine drives it: the alias "quarix:1" of type
// "root" for the vendor's URL, "auto" for "quarix:1:1" with the customer's
// credentials, a cached source over the local warehouse, its catalogues and
// releases, the package copied and the catalogue stored, and the package
// decoded into an install tree; all against the loopback server stand-in,
// the customer file signed and the warehouse behind Basic authentication.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/cached_package_source.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/decoder.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/product_release.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"
#include "updatelib/crypto/MD5_generator.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::shared_ptr;
using brambletest::tree_of;
using brambletest::W;

constexpr const char* kUser = "customer";
constexpr const char* kPassword = "s3cret:x";
constexpr const char* kDate = "2016-05-04T03:02:01";

wb::Version version(int major, const std::string& changed) {
  wb::Version v;
  v.major = major;
  v.label = std::to_string(major) + ".0";
  wb::Contents contents;
  contents.files = {{"readme.txt", "read me", kDate}, {"engine.bin", std::string(300 * 1024, 'e'), kDate}};
  contents.directories = {
      {"lib", {{"lib.so", changed, kDate}, {"data.bin", std::string(5000, 'd'), kDate}}, {}}};
  v.package.contents = {contents};
  return v;
}

std::map<std::string, std::string> tree_of_version(const std::string& changed) {
  return {{"readme.txt", "read me"},
          {"engine.bin", std::string(300 * 1024, 'e')},
          {"lib/lib.so", changed},
          {"lib/data.bin", std::string(5000, 'd')}};
}

class VendorRoadTest : public ::testing::Test {
 protected:
  VendorRoadTest() : http_(brambletest::stream_path::plain), certificates_(certificates_dir_.path()) {
    GlobalRedirects().clear();
    auto& server = http_.serve(
        {"--auth", "/vendor/*", "basic", kUser, kPassword, "--auth", "/shop/*", "basic", kUser, kPassword});
    (void)server;
    // The customer file names a location the file's own Redirect moves to the shop.
    const std::string body = wb::customerFileBody({.warehouseName = "main",
                                                   .urls = {http_.url("/original/")},
                                                   .redirects = {{"/original/", "/shop/"}}});
    http_.put("vendor/" + wb::customerFileCandidates(kUser, kPassword)[0], wb::signedCustomerFile(body));
    publish({version(1, "first")});
  }
  ~VendorRoadTest() override {
    GlobalRedirects().clear();
    bramble::retailer::clear_package_source_aliases();
  }

  void publish(const std::vector<wb::Version>& versions) {
    wb::Catalogue model;
    model.products = {{"QAV", versions}};
    wb::WarehouseBuilder(http_.folder() / "shop").build(model);
  }
  std::set<std::string> shop_files() const {
    std::set<std::string> names;
    for (const auto& [name, content] : tree_of(http_.folder() / "shop")) names.insert("/shop/" + name);
    return names;
  }

  // One run of the engine's road with new source objects.
  void run(int major) {
    package_source_init();
    bramble::retailer::clear_package_source_aliases();
    bramble::retailer::create_package_source_alias(L"quarix:1", L"root", http_.wurl("/vendor/"), L"");
    bramble::http_source_specific_data data(":", ":", "QuarixPokeLibrary/1.0", true, nullptr);
    const auto upstream = bramble::package_source::locate(
        L"auto", L"quarix:1:1", W(std::string(kUser) + ":" + kPassword), &data, nullptr);
    ASSERT_TRUE(upstream);
    fs::create_directories(warehouse());
    const auto local = bramble::mutable_package_source::locate(L"file", W(warehouse().string()), L"");
    const auto cached = bramble::create_cached_package_source(upstream, local, nullptr);
    std::vector<shared_ptr<bramble::catalogue>> catalogues;
    cached->catalogues(L"local", catalogues);
    ASSERT_EQ(catalogues.size(), 1u);
    const auto& cat = catalogues.front();
    bramble::product_release_list releases;
    cat->get_all_product_releases(releases);
    EXPECT_FALSE(releases.empty());
    brambletest::recording_advisor progress;
    local->copy_package_from(*cat, L"QAV", major, *cached, &progress, {}, {}, nullptr, nullptr);
    EXPECT_EQ(progress.events.back(), "finished ok");
    local->copy_catalogue(*cat);
    const auto decoder =
        bramble::create_file_decoder_source(local.get(), nullptr, W(warehouse().string()), 0, nullptr);
    fs::create_directories(tree());
    local->decode_package(L"main", L"QAV", W(std::to_string(major) + ".0"), L"", W(tree().string()), *decoder,
                          nullptr, {}, {});
  }
  // The targets the server saw since the last call.
  std::vector<std::string> requests() {
    EXPECT_EQ(
        brambletest::fetch(
            *bramble::package_source::locate(L"http", http_.wurl("/base/"), L"", nullptr, nullptr), L"marker")
            .kind,
        "ok");
    std::vector<std::string> seen;
    for (const auto& request : http_.server().requestsBefore("/base/marker"))
      seen.push_back(request.target + " " + std::to_string(request.status));
    return seen;
  }
  void expect_tree(const std::string& changed) {
    EXPECT_EQ(tree_of(tree()), tree_of_version(changed));
    for (const auto& [name, content] : tree_of_version(changed)) {
      struct stat info {};
      ASSERT_EQ(::stat((tree() / name).c_str(), &info), 0) << name;
      EXPECT_EQ(info.st_mtime, bramble_system::epoch_time_from_iso_extended(W(kDate))) << name;
    }
  }
  // Every payload stored under its final name holds what its name says.
  void expect_sound_warehouse() {
    for (const auto& [name, content] : tree_of(warehouse())) {
      EXPECT_FALSE(std::all_of(name.begin(), name.end(), ::isdigit)) << "temporary file left: " << name;
      if (name.size() > 36 && name.substr(name.size() - 4) == ".dat") {
        EXPECT_EQ(wb::md5Hex(content), name.substr(0, 32)) << name;
      }
    }
  }
  fs::path warehouse() const { return root_dir_.path() / "warehouse"; }
  fs::path tree() const { return root_dir_.path() / "tree"; }
  std::string customer_file() const { return "/vendor/" + wb::customerFileCandidates(kUser, kPassword)[0]; }

  brambletest::http_fixture http_;
  testkit::TempDir certificates_dir_{"quarix-road-certs"};
  brambletest::installed_certificates certificates_;
  testkit::TempDir root_dir_{"quarix-road"};
};

TEST_F(VendorRoadTest, AFirstRunFetchesEverythingAndTheNextOnlyTheCustomerFileAndTheCatalogue) {
  run(1);
  expect_tree("first");
  expect_sound_warehouse();
  const auto first = requests();
  EXPECT_NE(std::find(first.begin(), first.end(), customer_file() + " 200"), first.end());
  EXPECT_NE(std::find(first.begin(), first.end(), "/shop/catalogue/main.xml 200"), first.end());
  for (const auto& request : first) EXPECT_EQ(request.find("/original/"), std::string::npos) << request;

  // Nothing changed: the customer file and the top-level document, each
  // with its authentication round, and nothing else.
  const auto before = tree_of(tree());
  run(1);
  EXPECT_EQ(requests(),
            (std::vector<std::string>{customer_file() + " 401", customer_file() + " 200",
                                      "/shop/catalogue/main.xml 401", "/shop/catalogue/main.xml 200"}));
  EXPECT_EQ(tree_of(tree()), before);
  expect_tree("first");
}

TEST_F(VendorRoadTest, AVersionThatChangesOneFileFetchesItsNewDocumentsAndThatPayload) {
  run(1);
  requests();
  const auto before = shop_files();
  publish({version(1, "first"), version(2, "second")});
  std::set<std::string> published;
  for (const auto& name : shop_files())
    if (before.count(name) == 0) published.insert(name);
  run(2);
  expect_tree("second");
  std::set<std::string> payloads;
  for (const auto& request : requests()) {
    const std::string target = request.substr(0, request.find(' '));
    if (target == customer_file() || target == "/shop/catalogue/main.xml") continue;
    EXPECT_EQ(published.count(target), 1u) << "fetched again: " << target;
    if (target.size() > 4 && target.substr(target.size() - 4) == ".dat") payloads.insert(target);
  }
  EXPECT_EQ(payloads, (std::set<std::string>{"/shop/" + wb::md5Hex("second") + "x001.dat"}));
}

TEST_F(VendorRoadTest, ConnectionsThatCloseDuringThePayloadsFailTheRunWithoutPartialFiles) {
  ASSERT_TRUE(http_.server().command("cut /shop/*.dat 1000"));
  EXPECT_THROW(run(1), bramble::exception);
  expect_sound_warehouse();
  EXPECT_TRUE(tree_of(tree()).empty());
  requests();

  ASSERT_TRUE(http_.server().command("cut /shop/*.dat 0"));
  run(1);
  expect_tree("first");
  expect_sound_warehouse();
  for (const auto& request : requests()) {
    const std::string target = request.substr(0, request.find(' '));
    const bool fetched_before = target.size() > 4 && target.substr(target.size() - 4) == ".xml" &&
                                target.find("/catalogue/") == std::string::npos &&
                                target.rfind("/shop/", 0) == 0;
    EXPECT_FALSE(fetched_before) << "metadata fetched again: " << target;
  }
}

}  // namespace
