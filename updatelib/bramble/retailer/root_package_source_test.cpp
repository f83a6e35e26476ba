/*
 * Runs the root source against a loopback HTTP server that plays both the vendor's upstream and
 * the customer's sites. A typical test stores customer files under their candidate names, opens
 * the source, and then checks the text it fetches, the exception it gets or the list of requests
 * the server saw. Redirects, aliases and the certificate path are shared by the whole process, so
 * the fixture resets them before and after each test. The last part replaces the network with a
 * counting source to observe how the redirection source repeats a read.
 */
#include "updatelib/bramble/retailer/root_package_source.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/bramble/retailer/customer_file.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/package_source_factory.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/redirection_package_source.h"
#include "updatelib/bramble/retailer/retailer.h"

namespace {

namespace wb = warehousebuilder;
using brambletest::fetch;
using brambletest::stream_path;
using httpserver::ReceivedRequest;

// The colon inside the password makes the joined credentials "customer:pa:ss" hold two colons, so
// the file name has to come out right for such a password too.
constexpr const char* kUser = "customer";
constexpr const char* kPassword = "pa:ss";

// Vendor upstream and customer sites on one loopback server, the root
// certificate installed, the process-wide tables empty.
class RootSourceTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the certificate folder already exists when its
  // path is set. Each site holds a "file" whose text is the site's own name, which lets a test
  // tell from the fetched text who served it.
  RootSourceTest() : http_(stream_path::plain) {
    package_source_init();
    GlobalRedirects().clear();
    bramble::retailer::clear_package_source_aliases();
    bramble::retailer::certs_path(utils::NarrowToWide(certificates_.path().string()));
    wb::writeCertificates(certificates_.path());
    for (const char* site : {"site1", "site2", "site3", "moved"})
      http_.put(std::string(site) + "/file", site);
    http_.serve();  // files are read as they are when asked for
  }
  // Runs before the members are destroyed, so the process no longer refers to the certificate
  // folder when its owner goes.
  ~RootSourceTest() override {
    GlobalRedirects().clear();
    bramble::retailer::clear_package_source_aliases();
    bramble::retailer::certs_path(L".");
  }

  std::string site(int n) { return http_.url("/site" + std::to_string(n) + "/"); }
  // The customer file stored under one of its names on the upstream.
  void put_customer_file(const std::string& text, std::size_t candidate = 0, const std::string& user = kUser,
                         const std::string& password = kPassword) {
    // candidate indexes the names in the order the source tries them: 0 is asked for first, 2
    // last. Storing under the same name again replaces the text.
    http_.put("vendor/" + wb::customerFileCandidates(user, password)[candidate], text);
  }
  std::wstring upstream() { return http_.wurl("/vendor/"); }
  // Goes through locate() by name, as a caller would, so the factory and its handling of the
  // arguments are exercised too.
  bramble::shared_ptr<bramble::package_source> root(const std::wstring& location,
                                                    const std::wstring& extra = L"customer:pa:ss") {
    return bramble::package_source::locate(L"root", location, extra, nullptr, nullptr);
  }
  // What the server saw before a marker request.
  std::vector<std::string> targets() {
    // The marker request comes after the requests under test and marks where the list ends, so the
    // marker itself is not in the result.
    EXPECT_EQ(fetch(*bramble::package_source::locate(L"http", http_.wurl("/base/"), L"", nullptr, nullptr),
                    L"marker")
                  .kind,
              "ok");
    std::vector<std::string> seen;
    for (const auto& request : http_.server().requestsBefore("/base/marker")) seen.push_back(request.target);
    return seen;
  }
  // The path as the server records it, for comparison with targets().
  std::string candidate(std::size_t n) {
    return "/vendor/" + wb::customerFileCandidates(kUser, kPassword)[n];
  }

  brambletest::http_fixture http_;
  testkit::TempDir certificates_{"quarix-root-certs"};
};

// Returns the message of an E. If nothing is thrown, the fixed text makes the caller's comparison
// fail; an exception of another type passes out and fails the test.
template <class E>
std::string thrown_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.message();
  }
  return "nothing thrown";
}

// A missing file makes the read throw a stream failure. The first name is asked for three times,
// the attempts then drop to 1, and the other two names get one request each: 3 + 1 + 1 = 5.
TEST_F(RootSourceTest, NoCustomerFileIsThreeAttemptsAtTheFirstNameAndOneAtEachOther) {
  EXPECT_EQ(thrown_text<bramble::customer_file_authentication_error>([&] { root(upstream()); }),
            "Couldn't find KCX for user. URL was: " + http_.url("/vendor/"));
  EXPECT_EQ(targets(),
            (std::vector<std::string>{candidate(0), candidate(0), candidate(0), candidate(1), candidate(2)}));
}

// An empty body is a successful read, so the first name takes one request and leaves the attempts
// at 3. The second name is missing and uses all three, and the third gets one: 1 + 3 + 1 = 5.
TEST_F(RootSourceTest, AnEmptyFirstFileKeepsThreeAttemptsForTheNext) {
  put_customer_file("", 0);
  EXPECT_THROW(root(upstream()), bramble::customer_file_authentication_error);
  EXPECT_EQ(targets(),
            (std::vector<std::string>{candidate(0), candidate(1), candidate(1), candidate(1), candidate(2)}));
}

// With three URLs in the file, the indexes 1 to 3 each lead to their own site. The customer data
// must be the body alone, equal to the text before signing.
TEST_F(RootSourceTest, TheUrlIndexChoosesTheCustomersLocation) {
  put_customer_file(wb::signedCustomerFile(wb::customerFileBody({.urls = {site(1), site(2), site(3)}})));
  for (int n : {1, 2, 3}) {
    auto source = root(L"quarix:" + std::to_wstring(n) + L":" + upstream());
    EXPECT_EQ(fetch(*source, L"file").text, "site" + std::to_string(n));
    EXPECT_TRUE(source->is_customer_specific_data_signed());
    EXPECT_EQ(source->get_customer_specific_data(),
              wb::customerFileBody({.urls = {site(1), site(2), site(3)}}));
  }
  EXPECT_EQ(fetch(*root(upstream()), L"file").text, "site1");  // no prefix: the first

  const std::string h = wb::customerFileName(kUser, kPassword);
  // Both are single digits, so they parse and the file is fetched, but 4 lies past the three URLs
  // and 0 before the first. The exception then names the customer file and the upstream without
  // its prefix.
  for (const wchar_t* index : {L"4", L"0"}) {
    try {
      root(L"quarix:" + std::wstring(index) + L":" + upstream());
      ADD_FAILURE() << "accepted";
    } catch (const bramble::quarix_customer_redirect_not_found_exception& e) {
      EXPECT_EQ(e.message(), "No customer redirect found.");
      EXPECT_EQ(utils::WideToNarrow(e.wdetails().at("file")), h);
      EXPECT_EQ(e.wdetails().at("url"), upstream());
    }
  }
}

// "10" is too large and "x" has no digit, so parsing throws before the upstream is opened. No file
// name has been worked out by then, hence the empty "file", and "url" carries the whole location
// as given.
TEST_F(RootSourceTest, BadIndexesFailBeforeAnyRequest) {
  for (const std::wstring& location : {L"quarix:10:" + upstream(), L"quarix:x:" + upstream()}) {
    try {
      root(location);
      ADD_FAILURE() << "accepted";
    } catch (const bramble::quarix_customer_redirect_not_found_exception& e) {
      EXPECT_EQ(e.wdetails().at("file"), L"");
      EXPECT_EQ(e.wdetails().at("url"), location);
    }
  }
  EXPECT_TRUE(targets().empty());
}

// The file's own redirect applies to its own URL: "/site1/" becomes "/moved/", so the fetched text
// is "moved" although the file lists site1. The entry also stays in the global table after
// construction.
TEST_F(RootSourceTest, RedirectsOfTheAcceptedFileRewriteTheChosenUrl) {
  put_customer_file(wb::customerFileBody({.urls = {site(1)}, .redirects = {{"/site1/", "/moved/"}}}));
  auto source = root(upstream());
  EXPECT_FALSE(source->is_customer_specific_data_signed());  // unsigned, and accepted
  EXPECT_EQ(fetch(*source, L"file").text, "moved");
  EXPECT_EQ(targets().back(), "/moved/file");
  EXPECT_EQ(GlobalRedirects().at("/site1/"), "/moved/");
}

TEST_F(RootSourceTest, ARefusedFileLeavesNoRedirect) {
  // The first name holds an unfinished body, the second a file without the
  // URL asked for: neither may rewrite later URLs of the process.
  put_customer_file(
      wb::customerFileBody({.urls = {site(1)}, .redirects = {{"/site", "/evil"}}, .complete = false}), 0);
  put_customer_file(wb::customerFileBody({.urls = {site(1)}, .redirects = {{"/site", "/evil"}}}), 1);
  // Index 2 asks for a URL the second file lacks. That is not a stream failure, so it ends the
  // search: two requests, with the third name left alone and no redirect entered.
  EXPECT_THROW(root(L"quarix:2:" + upstream()), bramble::quarix_customer_redirect_not_found_exception);
  EXPECT_TRUE(GlobalRedirects().empty());
  EXPECT_EQ(targets(), (std::vector<std::string>{candidate(0), candidate(1)}));

  // The unfinished one is passed over for the good one behind it.
  put_customer_file(wb::customerFileBody({.urls = {site(2)}}), 1);
  EXPECT_EQ(fetch(*root(upstream()), L"file").text, "site2");
  EXPECT_TRUE(GlobalRedirects().empty());
}

// Three failures at different stages: the signature, the XML text and the missing catalogue name.
// Each must reach the caller instead of sending the search on to the next name.
TEST_F(RootSourceTest, FailuresOfTheFileItselfPassOut) {
  std::string changed = wb::signedCustomerFile(wb::customerFileBody({.urls = {site(1)}}));
  // The replacement has the same eight letters in capitals, so the length stays and only the
  // signed content differs.
  changed.replace(changed.find("licensed"), 8, "LICENSED");
  put_customer_file(changed);
  // A good file waits under the second name; if the bad signature were merely passed over, the
  // source would open with site2 and the expected message would be missing.
  put_customer_file(wb::customerFileBody({.urls = {site(2)}}), 1);
  EXPECT_EQ(thrown_text<bramble::detailed_exception>([&] { root(upstream()); }), "Bad KCX signature.");
  put_customer_file("<not xml");
  EXPECT_THROW(root(upstream()), std::exception);
  // This file is accepted and its URL is opened before the empty name is noticed. The comparison
  // with rfind() at position 0 checks only how the message starts, so details may follow it.
  put_customer_file(wb::customerFileBody({.warehouseName = "", .urls = {site(1)}}));
  EXPECT_EQ(thrown_text<bramble::detailed_exception>([&] {
              root(upstream());
            }).rfind("Could not find catalogue name.", 0),
            0u);
}

// The names are written as zeta, alpha and must come back sorted. A second customer, with a single
// name and no list, shows the other way of filling the set.
TEST_F(RootSourceTest, CataloguesInAscendingOrder) {
  put_customer_file(wb::customerFileBody(
      {.warehouseName = "ignored", .urls = {http_.url("/shop/")}, .warehouses = {"zeta", "alpha"}}));
  put_customer_file(wb::customerFileBody({.warehouseName = "solo", .urls = {http_.url("/shop/")}}), 0,
                    "single", "user");
  // All three catalogues are built into one folder, which serves both customers.
  for (const char* name : {"alpha", "zeta", "solo"}) {
    wb::WarehouseBuilder shop(http_.folder() / "shop");
    shop.build({.name = name});
  }
  // Built directly, not through locate(), because catalogue_names() and read_catalogue_from() are
  // reached through the concrete type.
  auto source = bramble::shared_ptr<root_package_source>(
      new root_package_source(upstream(), L"customer:pa:ss", nullptr, nullptr));
  EXPECT_EQ(source->catalogue_names(), (std::set<std::wstring>{L"alpha", L"zeta"}));
  EXPECT_EQ(source->read_catalogue_from(), L"alpha");
  std::vector<bramble::shared_ptr<bramble::catalogue>> all;
  // The name passed in has no effect; the result follows the set.
  source->catalogues(L"any", all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->name(), L"alpha");
  EXPECT_EQ(all[1]->name(), L"zeta");
  // No catalogue called "asked" was built: the content comes from alpha and just the name is the
  // caller's.
  EXPECT_EQ(source->catalogue(L"asked")->name(), L"asked");

  const root_package_source single(upstream(), L"single:user", nullptr, nullptr);
  EXPECT_EQ(single.catalogue_names(), (std::set<std::wstring>{L"solo"}));
}

TEST_F(RootSourceTest, ACatalogueNameThatClimbsReachesNoFileOutside) {
  put_customer_file(wb::customerFileBody({.warehouseName = "../../x", .urls = {http_.url("/shop/inner/")}}));
  http_.put("x.xml", "<catalogue/>");  // where the climb would lead
  // Construction accepts such a name, as it does not open the catalogue; the refusal comes when
  // the catalogue is asked for.
  const root_package_source source(upstream(), L"customer:pa:ss", nullptr, nullptr);
  EXPECT_THROW(source.catalogue(L"x"), bramble::catalogue_exception);  // absent: the name leaves the location
  for (const auto& target : targets()) EXPECT_EQ(target.find("x.xml"), std::string::npos) << target;

  // A catalogue of that name read from a source that does not look: storing
  // it in a warehouse is refused, and nothing lands outside.
  auto* permissive = new brambletest::memory_stream_source;
  testkit::TempDir built("quarix-root-built");
  wb::WarehouseBuilder builder(built.path());
  builder.build({.name = "x"});
  // A genuine catalogue stored under the climbing path, so reading it succeeds and the copy into
  // the warehouse is what gets tested.
  permissive->files[L"catalogue/../../x.xml"] = builder.read("catalogue/x.xml");
  const local_package_source lax((bramble::shared_ptr<stream_source>(permissive)));
  const local_catalogue climbing(&lax, L"../../x", L"../../x");  // as the root source names them
  testkit::TempDir outer("quarix-root-outer");
  // The warehouse sits three levels below outer, so a file that climbed two levels up from it
  // would still land inside outer, where the scan below finds it.
  const auto warehouse_folder = outer.path() / "a" / "b" / "warehouse";
  std::filesystem::create_directories(warehouse_folder);
  auto warehouse =
      bramble::mutable_package_source::locate(L"file", utils::NarrowToWide(warehouse_folder.string()), L"");
  EXPECT_ANY_THROW(warehouse->copy_catalogue(climbing));
  std::vector<std::string> outside;
  // rfind() at position 0 tests for a prefix, so this collects the regular files whose path does
  // not begin with the warehouse folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(outer.path()))
    if (entry.is_regular_file() && entry.path().string().rfind(warehouse_folder.string(), 0) != 0)
      outside.push_back(entry.path().string());
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(outside.empty()) << outside.front();
}

// The alias has an empty extra. Two customer files, one for the usual credentials and one for an
// empty user and password, point to different sites, so the fetched text shows whose credentials
// chose the file.
TEST_F(RootSourceTest, AutoWithARootAliasTakesTheCallersExtra) {
  put_customer_file(wb::customerFileBody({.urls = {site(1)}}));
  put_customer_file(wb::customerFileBody({.urls = {site(2)}}), 0, "", "");
  bramble::retailer::create_package_source_alias(L"quarix:1", L"root", upstream(), L"");
  auto with_extra =
      bramble::package_source::locate(L"auto", L"quarix:1:1", L"customer:pa:ss", nullptr, nullptr);
  EXPECT_EQ(fetch(*with_extra, L"file").text, "site1");
  auto without = bramble::package_source::locate(L"auto", L"quarix:1:1", L"", nullptr, nullptr);
  EXPECT_EQ(fetch(*without, L"file").text, "site2");  // the table's empty extra: the file of ":"
}

// A located source that counts reads, serves one name and keeps the data it
// was given.
struct counting_state {
  int reads = 0;
  const bramble::source_specific_data* data = nullptr;
};
// Global because the factory creates the stream source out of the test's reach; the test resets it
// before use.
counting_state counting;

class counting_stream_source : public brambletest::memory_stream_source {
 public:
  // Counts before delegating, so reads of missing names are counted as well.
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override {
    ++counting.reads;
    return memory_stream_source::read_stream(location);
  }
  void provide_source_specific_data(const bramble::source_specific_data* data) override {
    counting.data = data;
  }
};

// Ignores location and extra: whatever the alias passes, the result is a local source over a fresh
// counting stream source.
class counting_factory : public package_source_factory {
 public:
  counting_factory() : package_source_factory(L"test_counting") {}
  bramble::package_source* create_package_source(const wchar_t*, const wchar_t*,
                                                 const bramble::source_specific_data*,
                                                 bramble::stream_open_hook*) const override {
    auto* streams = new counting_stream_source;
    streams->files[L"present"] = "here";
    return new local_package_source(bramble::shared_ptr<stream_source>(streams));
  }
};

// The alias leads the redirection source to the counting one. One read finds "present", two go to
// the first "missing" and one to the second, so the total runs 1, 3, 4.
TEST_F(RootSourceTest, TheRedirectionSourceGivesAMissingFileOneSecondChance) {
  static const counting_factory factory;
  bramble::retailer::create_package_source_alias(L"quarix:7", L"test_counting", L"somewhere", L"");
  counting = {};
  redirection_package_source source(L"quarix:7", L"user:pw", nullptr, nullptr);
  EXPECT_EQ(source.name(), L"redirect|quarix:7|user:pw");
  EXPECT_EQ(fetch(source, L"present").text, "here");
  EXPECT_EQ(counting.reads, 1);
  const bramble::http_source_specific_data data(":", ":", "", true, nullptr);
  // The data must arrive at the located source as the same pointer.
  source.provide_source_specific_data(&data);
  EXPECT_EQ(counting.data, &data);
  EXPECT_EQ(fetch(source, L"missing").kind, "null");
  EXPECT_EQ(counting.reads, 3);  // asked twice
  EXPECT_EQ(fetch(source, L"missing").kind, "null");
  EXPECT_EQ(counting.reads, 4);  // the chance is used up
}

}  // namespace
