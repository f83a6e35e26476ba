// The session's metadata reads against the HTTP stand-in: the outcome of
// each kind of failure, the retry on the session's clock, and the aliases.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "updatelib/QU/Metadata.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace qutest;

// The clock jumps past the retry's time limit at every look.
class jumping_clock : public brambletest::fake_clock {
 public:
  // Returns the time first and moves it afterwards, so two looks in a row are 121 seconds apart.
  // Starting at 0, the first look gives 0 and the second 121, already past the limit of 120.
  std::time_t now() override {
    const std::time_t at = current;
    current += 121;
    return at;
  }
};

// What a row changes in the session it reads with.
struct SessionSetup {
  std::shared_ptr<QU::UpdateSource> source = vendor_service::vendorSource();  // null: none
  std::string vendorLocation;                                                  // empty: "/vendor1/"
  std::vector<std::shared_ptr<void>> keep;                                     // alive until the read
};

// The log entry is compared by its beginning only, since the rest can hold addresses with a port
// that changes from run to run. The pauses count how often the read waited on the clock before it
// gave up.
struct OutcomeRow {
  const char* name;
  std::function<void(vendor_service&, SessionSetup&)> setup;
  int result;
  std::string details;
  std::string entry;  // the start of the one log entry, or empty for none
  std::size_t pauses;
  bool jumping = false;
};

// The working arrangement that rows start from and then damage in one place: the customer file
// names /shop1/, where the warehouse lies, and both locations ask for the user and password of the
// vendor source.
void standard(vendor_service& service, const std::vector<std::string>& options = {}) {
  std::vector<std::string> all = {"--auth", "/vendor1/*", "basic", kUser, kPassword,
                                  "--auth", "/shop1/*",   "basic", kUser, kPassword};
  all.insert(all.end(), options.begin(), options.end());
  service.serve(all);
  service.customerFile(1, {service.url("/shop1/")});
  service.warehouse("shop1");
}

TEST(SessionTest, MetadataReadOutcomes) {
  const std::vector<OutcomeRow> rows = {
      {"good", [](vendor_service& s, SessionSetup&) { standard(s); }, 0, "", "", 0},
      {"401 on every candidate",
       [](vendor_service& s, SessionSetup&) {
         // The server expects another user than the one the session sends. Reading already fails
         // at the vendor location, so no warehouse is set up.
         s.serve({"--auth", "/vendor1/*", "basic", "someone", "else"});
         s.customerFile(1, {s.url("/shop1/")});
       },
       5, "Failed to authenticate", "[E54187] Couldn't authenticate user for resource with host server. URL was: ", 4},
      {"proxy 407",
       [](vendor_service& s, SessionSetup& setup) {
         standard(s);
         // The proxy has to be running before the source is filled in, because its port is known
         // only then. It expects the password "pw" and the source sends "wrong", which gives the
         // proxy's own result 8 instead of the 5 of a refusing server.
         auto proxy = std::make_shared<httpserver::HttpServerProcess>(
             std::vector<std::string>{"--proxy", "--proxy-auth", "basic", "pu", "pw"});
         auto settings = std::make_shared<platform::Dictionary>(
             platform::Dictionary{{"HTTPProxy", "127.0.0.1"}, {"HTTPPort", proxy->port()}});
         setup.source->proxy = "127.0.0.1:" + std::to_string(proxy->port());
         setup.source->proxyUserName = "pu";
         setup.source->proxyPassword = "wrong";
         setup.source->proxySettings = settings.get();
         // Keeps the proxy process running and the settings alive after this function returns; the
         // source has only a raw pointer to the settings.
         setup.keep = {proxy, settings};
       },
       8, "Failed to authenticate with proxy", "[E82825] ", 4},
      {"catalogue document failing its digest",
       [](vendor_service& s, SessionSetup&) {
         standard(s);
         const auto built = s.warehouse("shop1");
         // One added space leaves the document readable as XML but no longer matching its recorded
         // digest, so the failure comes from the checksum and not from the parser.
         std::ofstream(s.http().folder() / "shop1" / built.catalogueDocument, std::ios::app) << " ";
       },
       7, "Corrupt data on server", "[E43690] Checksum error: ", 4},
      {"older catalogue than the local one",
       [](vendor_service& s, SessionSetup&) {
         standard(s);
         // The repository already holds the newer catalogue, so the served one would be a step
         // back, and the read refuses it with 10.
         s.localWarehouse(kNew);
       },
       10, "Source out of date", "", 4},
      {"nothing reachable",
       [](vendor_service& s, SessionSetup& setup) {
         standard(s);
         // Nothing is expected to listen on port 1 of the local machine, so the connection is
         // refused at once. The result is 4 with no log entry.
         setup.vendorLocation = "http://127.0.0.1:1/vendor1/";
       },
       4, "Out of sources", "", 4},
      {"no update source", [](vendor_service& s, SessionSetup& setup) {
         standard(s);
         // A null source is not added to the session, so the read ends with 2 before it waits even
         // once.
         setup.source = nullptr;
       },
       2, "", "", 0},
      {"past 120 s the retry stops",
       [](vendor_service& s, SessionSetup&) {
         s.serve();
         s.customerFile(1, {s.url("/shop1/")});
         s.warehouse("shop1");
         // The same damage as in the digest row, but read with the jumping clock: the time limit
         // has passed before the first pause, so result and details are the same with 0 pauses
         // instead of 4.
         std::ofstream(s.http().folder() / "shop1" / s.warehouse("shop1").catalogueDocument, std::ios::app) << " ";
       },
       7, "Corrupt data on server", "[E43690] ", 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vendor_service service;
    SessionSetup setup;
    row.setup(service, setup);
    // Taken after the setup, because a row may itself write a local catalogue.
    const std::string before = brambletest::read_file(service.repository() / "catalogue" / "main.xml");
    QU::Handle session;
    session.setLocalRepository(service.repository().string());
    session.addQuarixLocation(setup.vendorLocation.empty() ? service.url("/vendor1/") : setup.vendorLocation);
    if (setup.source) session.addUpdateSource(setup.source);
    jumping_clock jumping;
    // A reference, so that the session and the check of the pauses below use the same clock
    // object.
    brambletest::fake_clock& clock = row.jumping ? jumping : service.clock;
    session.setRetryClock(clock);
    session.setCertificatePath(service.certificatesPath().string());

    EXPECT_EQ(session.readRemoteMetadata(), row.result);
    EXPECT_EQ(session.errorDetails(), row.details);
    if (row.entry.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is not called on an
      // empty queue.
      EXPECT_TRUE(session.logQueue().empty()) << session.logQueue().front();
    } else {
      // A single entry even in the rows with four pauses: repeated failures of one read are not
      // logged one by one. Being an ASSERT, it also keeps front() from running on an empty queue.
      ASSERT_EQ(session.logQueue().size(), 1u);
      EXPECT_EQ(session.logQueue().front().substr(0, row.entry.size()), row.entry) << session.logQueue().front();
    }
    EXPECT_EQ(clock.pauses.size(), row.pauses);
    // A remote read leaves the local catalogue as it was, in the successful row as well as in the
    // failing ones.
    EXPECT_EQ(brambletest::read_file(service.repository() / "catalogue" / "main.xml"), before);
    if (row.result == 0) {
      ASSERT_TRUE(session.metadata());
      ASSERT_EQ(session.metadata()->warehouses().size(), 1u);
      EXPECT_EQ(session.metadata()->warehouses().front()->name(), "main");
      EXPECT_EQ(session.customerData(),
                wb::customerFileBody({.warehouseName = "main", .urls = {service.url("/shop1/")}}));
    }
    if (row.result == 2) {
      EXPECT_FALSE(session.metadata());
    }
  }
}

TEST(SessionTest, LocalReadBuildsTheWarehousesTheLocalCustomerFileNames) {
  vendor_service service;
  service.serve();
  service.localWarehouse(kOld);
  // Names two warehouses of which the repository holds only "main". The absent one costs a log
  // entry, but the read still returns 0 with the one it could build.
  const std::string body = wb::customerFileBody({.warehouseName = "main", .warehouses = {"absent"}});
  std::ofstream(service.repository() / "catalogue" / "cf.qdds.local.xml", std::ios::binary) << body;
  auto session = service.session();
  session->setLoggingLevel(2);
  ASSERT_EQ(session->readLocalMetadata(), 0);
  ASSERT_EQ(session->metadata()->warehouses().size(), 1u);
  EXPECT_EQ(session->metadata()->warehouses().front()->name(), "main");
  EXPECT_EQ(session->customerData(), body);
  EXPECT_EQ(session->logQueue(), (std::list<std::string>{"[E64262] Unable to read catalogue"}));
}

TEST(SessionTest, CustomerDataBeforeAnyReadIsNotAvailable) {
  QU::Handle session;
  // At this level missing customer data is an exception, unlike the C interface, which returns
  // null and sets the last error.
  EXPECT_THROW(session.customerData(), QU::NoCustomerFileAvailableException);
  EXPECT_STREQ(QU::NoMoreWarehouseSourcesException().what(), "QU::NoMoreWarehouseSourcesException");
}

TEST(SessionTest, VendorLocationsBecomeAliasesOfTheRootSourceAndEarlierOnesGo) {
  QU::Handle session;
  // An alias left from earlier, under a number this session does not use. Without it the last
  // lookup could not show that initialising clears old aliases instead of only overwriting those
  // with the same number.
  bramble::retailer::create_package_source_alias(L"quarix:9", L"root", L"http://old/", L"");
  session.addQuarixLocation("http://a/");
  session.addQuarixLocation("http://b/");
  session.initialiseRetailer();
  const auto first = bramble::retailer::lookup_alias(L"quarix:1:1");
  EXPECT_EQ(first.type, L"root");
  EXPECT_EQ(first.location, L"quarix:1:http://a/");
  EXPECT_EQ(first.extra, L"");
  EXPECT_EQ(bramble::retailer::lookup_alias(L"quarix:2:1").location, L"quarix:1:http://b/");
  EXPECT_THROW(bramble::retailer::lookup_alias(L"quarix:9:1"), bramble::quarix_alias_not_found_exception);
  // The aliases are not held by the session object, so they are cleared here to keep them from
  // reaching later tests in the same process.
  bramble::retailer::clear_package_source_aliases();
}

TEST(SessionTest, OnlyTheWordQuarixInAnyCaseIsTheVendor) {
  // The whole location has to be the word: one letter more, or the word as the host of an address,
  // makes it an ordinary source.
  for (const auto& [location, vendor] : std::vector<std::pair<std::string, bool>>{
           {"QUARIX", true}, {"Quarix", true}, {"quarix", true}, {"quarixx", false}, {"http://quarix", false}}) {
    QU::UpdateSource source;
    source.location = location;
    EXPECT_EQ(source.isQuarix(), vendor) << location;
  }
}

}  // namespace
