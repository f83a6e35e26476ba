// The customer-file walks over two vendor aliases with two warehouse URLs
// each, against the HTTP stand-in: the order of what is tried, older
// catalogues and customer files, the cursor walk, the customer data of a
// warehouse and the signed marker.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/CustomerFile.h"
#include "updatelib/QU/Metadata.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/WarehouseData.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QU/session_test_support.h"
#include "updatelib/bramble/retailer/deaf_advisor.h"

namespace {

using namespace qutest;

// Published time of the local copy. The tables below depend on kOld counting as older than this
// and kNew as fresh.
constexpr const char* kLocal = "2018-01-01T00:00:00Z";

// Reads the whole file as bytes. A file that can't be opened yields an empty string, the same as
// an empty file, so callers can compare contents without testing for existence first.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two aliases, each with its customer file naming "/shop<alias><a|b>/".
class WalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.serve();
    // The a URL is listed before the b URL, and the walks are expected to try them in that order.
    // Tests needing another list call customerFile again for the alias.
    for (int alias = 1; alias <= 2; ++alias)
      service_.customerFile(alias, {service_.url(shop(alias, 'a')), service_.url(shop(alias, 'b'))});
  }
  static std::string shop(int alias, char which) { return "/shop" + std::to_string(alias) + which + "/"; }
  // The path loses its leading slash here: shop(1, 'a') is "/shop1a/", which suits url(), while
  // the warehouse is placed under "shop1a/".
  void publish(int alias, char which, const std::string& published, std::vector<std::string> dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"}) {
    service_.warehouse(shop(alias, which).substr(1), published, std::move(dictionaries));
  }
  // shop1a, shop1b, shop2a, shop2b at these times, the local copy at kLocal.
  void publishAll(const std::vector<std::string>& published) {
    // Indexes 0 to 3 map to 1a, 1b, 2a, 2b: i / 2 picks the alias and i % 2 the letter. The vector
    // must hold at least four times, since a shorter one would be read past its end.
    for (std::size_t i = 0; i < 4; ++i) publish(1 + static_cast<int>(i / 2), i % 2 ? 'b' : 'a', published[i]);
    service_.localWarehouse(kLocal);
  }
  // The customer files and top-level catalogue documents asked for.
  std::vector<std::string> tried() {
    std::vector<std::string> seen;
    for (const auto& request : service_.requests()) {
      // Matches only at the start of the entry, and the added space makes the target match in
      // full, so a longer path with the same beginning isn't counted.
      for (int alias = 1; alias <= 2; ++alias)
        if (request.rfind(service_.customerFileTarget(alias) + " ", 0) == 0) seen.push_back("cf" + std::to_string(alias));
      // The searched text is 20 characters long and ends in a space. Skipping 19 keeps that space,
      // so "/shop1a/catalogue/main.xml 200" becomes "shop1a 200".
      const auto at = request.find("/catalogue/main.xml ");
      if (at != std::string::npos) seen.push_back(request.substr(1, at - 1) + request.substr(at + 19));
    }
    return seen;
  }
  std::unique_ptr<QU::Handle> session(int level = 0) {
    auto handle = service_.session(2);
    handle->setLoggingLevel(level);
    return handle;
  }
  bramble::shared_ptr<bramble::mutable_package_source> local() const {
    return bramble::mutable_package_source::locate(L"file", brambletest::W(service_.repository().string()), L"");
  }

  vendor_service service_;
};

// The cut answer still counts as a 200, so the failure shows only while the body is being read.
// The walk then fetches the customer file again before it goes on to the second URL, hence "cf1"
// twice.
TEST_F(WalksTest, AStreamFailureOnTheFirstUrlMovesToTheSecondOfTheSameAlias) {
  publish(1, 'a', kOld);
  publish(1, 'b', kOld);
  ASSERT_TRUE(service_.http().server().command("cut /shop1a/catalogue/main.xml 10"));
  auto handle = session(4);
  ASSERT_EQ(handle->readRemoteMetadata(), 0);
  const auto seen = tried();
  // Must stop the test when there are fewer than four entries, because begin() + 4 below would
  // otherwise run past the end.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"cf1", "shop1a 200", "cf1", "shop1b 200"}));
  std::vector<std::string> numbers;
  // Keeps only the bracketed number, such as "[I40394]". An entry without a bracket gives an empty
  // string, since npos + 1 wraps to 0, and so fails the comparison.
  for (const auto& entry : handle->logQueue()) numbers.push_back(entry.substr(0, entry.find(']') + 1));
  // In order: first customer file read, the failed catalogue, the proxy line that goes with that
  // failure, and the customer file read again for the second URL.
  EXPECT_EQ(numbers, (std::vector<std::string>{"[I40394]", "[E79514]", "[I57520]", "[I40394]"}));
  EXPECT_EQ(handle->logQueue().back(), "[I40394] Successfully downloaded customer file");
  EXPECT_EQ(*std::next(handle->logQueue().begin(), 2), "[I57520] No proxy was used.");
}

TEST_F(WalksTest, OlderCatalogues) {
  struct Row {
    const char* name;
    std::vector<std::string> published;  // shop1a, shop1b, shop2a, shop2b
    int result;
    std::vector<std::string> tried;
  };
  // After each stale catalogue the alias's customer file is fetched again. In the second row the
  // third "cf1" finds no URL left in alias 1, so "cf2" follows directly; the last "cf2" ends the
  // walk in the same way and the result is 10.
  const std::vector<Row> rows = {
      {"older on the first URL, fresh on the second", {kOld, kNew, kOld, kOld}, 0,
       {"cf1", "shop1a 200", "cf1", "shop1b 200"}},
      {"older on all", {kOld, kOld, kOld, kOld}, 10,
       {"cf1", "shop1a 200", "cf1", "shop1b 200", "cf1", "cf2", "shop2a 200", "cf2", "shop2b 200", "cf2"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    publishAll(row.published);
    // The result is dropped on purpose: the comparison below starts at the first entry, so
    // requests left from the previous row must be taken out first.
    tried();
    // Reading remote metadata must leave the local catalogue byte for byte as it was, whether the
    // walk succeeds or not.
    const std::string before = contents(service_.repository() / "catalogue" / "main.xml");
    auto handle = session();
    service_.clock.pauses.clear();
    EXPECT_EQ(handle->readRemoteMetadata(), row.result);
    // The first attempt's walk (a failing read is tried five times).
    const auto seen = tried();
    ASSERT_GE(seen.size(), row.tried.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(row.tried.size())), row.tried);
    EXPECT_EQ(contents(service_.repository() / "catalogue" / "main.xml"), before);
    if (row.result == 0) {
      ASSERT_EQ(handle->metadata()->warehouses().size(), 1u);
      // Only shop1b publishes kNew in the successful row, so this also proves which URL the
      // catalogue came from.
      EXPECT_EQ(handle->metadata()->warehouses().front()->catalogue()->last_published(), kNew);
    }
  }
}

// The local customer file is from 2017. Alias 1 offers one from 2016, which is passed over without
// asking its warehouse, so "shop1a" never appears; alias 2 offers one from 2018 and is used.
TEST_F(WalksTest, AnOlderCustomerFileMovesToTheNextAlias) {
  service_.customerFile(1, {service_.url(shop(1, 'a'))}, true, "2016-01-02T03:04:05");
  service_.customerFile(2, {service_.url(shop(2, 'a'))}, true, "2018-01-02T03:04:05");
  publish(1, 'a', kOld);
  publish(2, 'a', kOld);
  // An ofstream doesn't create directories. Without this the write would fail silently and there
  // would be no local file for alias 1 to be older than.
  fs::create_directories(service_.repository() / "catalogue");
  std::ofstream(service_.repository() / "catalogue" / "cf.qdds.local.xml")
      << wb::customerFileBody({.warehouseName = "main", .lastModified = "2017-01-02T03:04:05"});
  auto handle = session();
  ASSERT_EQ(handle->readRemoteMetadata(), 0);
  const auto seen = tried();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 3),
            (std::vector<std::string>{"cf1", "cf2", "shop2a 200"}));
  EXPECT_NE(handle->customerData().find("2018-01-02T03:04:05"), std::string::npos);
}

TEST_F(WalksTest, AWarehouseWithoutDictionariesIsRead) {
  // The empty list replaces the default single English dictionary.
  publish(1, 'a', kOld, {});
  auto handle = session();
  ASSERT_EQ(handle->readRemoteMetadata(), 0);
  const auto& warehouse = *handle->metadata()->warehouses().front();
  EXPECT_TRUE(warehouse.dictionaries().empty());
  EXPECT_EQ(warehouse.catalogue()->dictionary_state(), L"");
  EXPECT_FALSE(warehouse.productReleases()->empty());
}

// The warehouse serves customer files under both names, each naming "other". The session must
// still return the vendor's text exactly, unlike a direct source, whose warehouse supplies the
// customer data itself.
TEST_F(WalksTest, CustomerFilesAWarehouseServesNeverBecomeTheSessionsCustomerData) {
  publish(1, 'a', kOld);
  service_.http().put("shop1a/catalogue/cf.qdds.local.xml", wb::customerFileBody({.warehouseName = "other"}));
  service_.http().put("shop1a/catalogue/qumcf.xml", wb::customerFileBody({.warehouseName = "other"}));
  auto handle = session();
  handle->setUserAgent("Agent/9 (test)");
  ASSERT_EQ(handle->readRemoteMetadata(), 0);
  EXPECT_EQ(handle->customerData(), wb::customerFileBody({.warehouseName = "main",
                                                          .urls = {service_.url(shop(1, 'a')), service_.url(shop(1, 'b'))}}));
  // The session's user agent is the whole agent text of every request.
  const auto marker = bramble::package_source::locate(L"http", service_.http().wurl("/base/"), L"", nullptr, nullptr);
  // Fetched outside the session once its work is done, so this request closes off the list of
  // session requests checked below.
  ASSERT_EQ(brambletest::fetch(*marker, L"marker").kind, "ok");
  const auto requests = service_.http().server().requestsBefore("/base/marker");
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    ASSERT_NE(request.header("user-agent"), nullptr) << request.target;
    EXPECT_EQ(*request.header("user-agent"), "Agent/9 (test)") << request.target;
  }
}

// Error entries from level 2, action entries and proxy lines from level 4.
TEST_F(WalksTest, LoggingLevels) {
  publish(1, 'a', kOld);
  publish(1, 'b', kOld);
  ASSERT_TRUE(service_.http().server().command("cut /shop1a/catalogue/main.xml 10"));
  // Each level gets a new session that meets the same cut stream. Level 3 keeps just the error;
  // level 4 adds the two customer file downloads and the proxy line, giving four.
  for (const auto& [level, entries] : std::vector<std::pair<int, std::size_t>>{{0, 0}, {1, 0}, {3, 1}, {4, 4}}) {
    auto handle = session(level);
    ASSERT_EQ(handle->readRemoteMetadata(), 0);
    EXPECT_EQ(handle->logQueue().size(), entries) << level;
  }
}

TEST_F(WalksTest, TheCursorWalkPassesOverOlderCatalogues) {
  struct Row {
    const char* name;
    std::vector<std::string> published;
    std::string outcome;  // the last-published text used, or the failure
  };
  const std::vector<Row> rows = {
      {"older then fresh", {kOld, kNew, kOld, kOld}, kNew},
      {"older on all", {kOld, kOld, kOld, kOld}, "QU::WarehouseStaleException"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    publishAll(row.published);
    auto handle = session();
    // This test drives WarehouseData directly instead of calling readRemoteMetadata, so the
    // retailer is set up by hand before the walk.
    handle->initialiseRetailer();
    QU::WarehouseData warehouse(*handle, "main", local(), std::make_shared<bramble::deaf_advisor>(), true);
    EXPECT_EQ(warehouse.name(), "main.xml");
    // Checked before any update source is set: the timestamp comes from the local copy, not from
    // the walk.
    EXPECT_EQ(warehouse.localTimestamp(), kLocal);
    warehouse.setUpdateSources(handle->updateSources());
    std::string outcome;
    try {
      outcome = warehouse.getCatalogueData()->catalogue()->last_published();
    } catch (const std::exception& e) {
      // A failure's text goes into the same string as a published time, so one column of the table
      // can describe either ending.
      outcome = e.what();
    }
    EXPECT_EQ(outcome, row.outcome);
  }
}

TEST(WarehouseDataTest, NamesAndUrls) {
  vendor_service service;
  QU::Handle session;
  const auto local =
      bramble::mutable_package_source::locate(L"file", brambletest::W(service.repository().string()), L"");
  // The ending is added only where needed: "main" gains ".xml", while "main.xml" and
  // "main.xml.old" stay unchanged.
  for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
           {"main", "main.xml"}, {"main.xml", "main.xml"}, {"main.xml.old", "main.xml.old"}})
    EXPECT_EQ(QU::WarehouseData(session, given, local, nullptr, false).name(), expected);
  QU::Handle::addRedirect("a", "b");
  QU::Handle::addRedirect("ab", "c");
  QU::WarehouseData warehouse(session, "main", local, nullptr, false);
  // The redirect for "a" is applied before the one for "ab": "xab" becomes "xbb", which no longer
  // contains "ab", so "c" never appears. The result equals the second entry, and duplicates are
  // dropped after redirection, leaving "xbb" and "y".
  warehouse.addUrlSources({"xab", "xbb", "y", "y"});
  EXPECT_EQ(warehouse.urls(), (std::vector<std::string>{"xbb", "y"}));
  // Redirects are static and shared by all sessions in the process, so they would leak into later
  // tests if left in place.
  QU::Handle::resetRedirect();
}

TEST(WarehouseDataTest, FailOver) {
  vendor_service service;
  QU::Handle session;
  const auto local =
      bramble::mutable_package_source::locate(L"file", brambletest::W(service.repository().string()), L"");
  QU::WarehouseData warehouse(session, "main", local, nullptr, false);
  auto direct = std::make_shared<QU::UpdateSource>();
  direct->location = "http://direct/";
  warehouse.setUpdateSources({vendor_service::vendorSource(), direct});
  // Taken by reference, so the moves made by failCatalogue below can be seen through it.
  auto& cursor = warehouse.customerFile().cursor();
  cursor.aliasNumber = 0;  // the vendor's aliases used up: straight to the next source
  // Moving to the direct source also sets the alias number back to 1, ready for the new source.
  EXPECT_TRUE(warehouse.failCatalogue());
  EXPECT_EQ(cursor.sourceIndex, 1);
  EXPECT_EQ(cursor.aliasNumber, 1u);
  // The direct source is the last one. Failing again reports that nothing is left, and a repeated
  // call gives the same answer.
  EXPECT_FALSE(warehouse.failCatalogue());
  EXPECT_FALSE(warehouse.failCatalogue());
  EXPECT_FALSE(warehouse.moreSources());
}

// A direct source's warehouse serves its own customer files.
TEST(WarehouseDataTest, CustomerDataOfADirectSource) {
  struct Row {
    const char* name;
    std::optional<std::string> cf;
    std::optional<std::string> qumcf;
    std::string expected;
  };
  // One byte over 1 MiB, 1048577 in all. A file of this size is treated like an absent one, so the
  // next name is used instead of a shortened text.
  const std::string big(1024 * 1024 + 1, 'x');
  const std::vector<Row> rows = {
      {"local name", "cf text", "qumcf text", "cf text"},
      {"replicated", std::nullopt, "qumcf text", "qumcf text"},
      {"too long", big, "qumcf text", "qumcf text"},
      {"none", std::nullopt, std::nullopt, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new service for each row, so files put up for an earlier row can't be found by a later
    // one.
    vendor_service service;
    service.serve();
    service.warehouse("direct");
    if (row.cf) service.http().put("direct/catalogue/cf.qdds.local.xml", *row.cf);
    if (row.qumcf) service.http().put("direct/catalogue/qumcf.xml", *row.qumcf);
    auto handle = service.session();
    handle->initialiseRetailer();
    auto source = std::make_shared<QU::UpdateSource>();
    source->location = service.url("/direct/");
    QU::WarehouseData warehouse(*handle, "main", bramble::mutable_package_source::locate(
        L"file", brambletest::W(service.repository().string()), L""), nullptr, true);
    warehouse.setUpdateSources({source});
    ASSERT_TRUE(warehouse.getCatalogueData());
    EXPECT_EQ(warehouse.customerData(), row.expected);
    // The warehouse's customer data stays with the warehouse. The session has read no customer
    // file of its own and still throws.
    EXPECT_THROW(handle->customerData(), QU::NoCustomerFileAvailableException);
  }
}

// Works on CustomerFile directly, with the marker that records whether a vendor's customer file
// was signed. The helpers write and read that marker behind the object's back, to set up a state
// and to see what the object left.
class SignedMarkerTest : public WalksTest {
 protected:
  QU::internal::CustomerFile customerFile(QU::Handle& handle) {
    QU::internal::CustomerFile file(handle, local(), std::make_shared<bramble::deaf_advisor>());
    file.setUpdateSources(handle.updateSources());
    return file;
  }
  // Replaces any earlier marker. The directory is created first because the repository may not
  // have it yet.
  void mark(const QU::internal::CustomerFile& file, const std::string& text) {
    fs::create_directories(fs::path(file.signedMarkerPath(*vendor_service::vendorSource())).parent_path());
    std::ofstream(file.signedMarkerPath(*vendor_service::vendorSource()), std::ios::binary) << text;
  }
  std::string marker(const QU::internal::CustomerFile& file) {
    return contents(file.signedMarkerPath(*vendor_service::vendorSource()));
  }
};

TEST_F(SignedMarkerTest, AfterASignedFileUnsignedOnesAreRefusedOnEveryAlias) {
  // Replaces the files from SetUp with unsigned ones on both aliases, so moving to the next alias
  // can't rescue the read.
  for (int alias = 1; alias <= 2; ++alias) service_.customerFile(alias, {service_.url(shop(alias, 'a'))}, false);
  publish(1, 'a', kOld);
  auto handle = session();
  handle->initialiseRetailer();
  auto file = customerFile(*handle);
  mark(file, "true");
  try {
    file.getWarehouses();
    ADD_FAILURE() << "no failure";
  } catch (const bramble::customer_file_authentication_error& e) {
    EXPECT_STREQ(e.what(), "Signed customer file expected but unsigned file found");
  }
  // The refusal must not lower the marker. If it became "false", the next attempt would accept the
  // unsigned file.
  EXPECT_EQ(marker(file), "true");
}

TEST_F(SignedMarkerTest, TheMarkerFollowsTheFileRead) {
  publish(1, 'a', kOld);
  auto handle = session();
  handle->initialiseRetailer();
  auto file = customerFile(*handle);
  EXPECT_EQ(file.getWarehouses().size(), 1u);
  EXPECT_EQ(marker(file), "true");
  // No temporary file may remain beside the marker after a successful update.
  EXPECT_FALSE(fs::exists(file.signedMarkerPath(*vendor_service::vendorSource()) + ".tmp"));
}

TEST_F(SignedMarkerTest, WordRules) {
  auto handle = session();
  auto file = customerFile(*handle);
  // The first word must be exactly "true": surrounding white space is ignored, but case and extra
  // letters count, and an empty marker means no signature is expected.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
           {"true", true}, {"true\n", true}, {"  \ttrue", true}, {"TRUE", false}, {"trueish", false},
           {"false", false}, {"", false}}) {
    mark(file, text);
    EXPECT_EQ(file.expectSigned(*vendor_service::vendorSource()), expected) << text;
  }
}

TEST_F(SignedMarkerTest, AFailedWriteIsLoggedAndKeepsTheOldMarker) {
  auto handle = session(2);
  auto file = customerFile(*handle);
  mark(file, "false");
  // A directory occupying the temporary name makes opening that file for writing fail, which
  // forces the error without touching the marker itself.
  fs::create_directories(file.signedMarkerPath(*vendor_service::vendorSource()) + ".tmp");
  // The failure doesn't reach the caller as an exception. It shows only in the log, and level 2 is
  // enough for error entries.
  file.setSigned(*vendor_service::vendorSource(), true);
  EXPECT_EQ(marker(file), "false");
  EXPECT_EQ(handle->logQueue(),
            (std::list<std::string>{"[E78164] Failed to write signed KCX status to local repository"}));
}

}  // namespace
