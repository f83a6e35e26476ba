// Synchronise through the flat interface against the HTTP stand-in: into an
// empty repository, again with nothing changed, and how failures end.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "testing/standin/StandInProcess.h"
#include "updatelib/QU/FileCache.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/session_test_support.h"
#include "updatelib/QU/sync_test_support.h"

namespace {

using namespace qutest;

// A file that cannot be opened gives no lines rather than an error, so a caller that needs the
// file has to check for that.
std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// The last "Total size to download: " value a row's callback heard.
int gTotal = -1;

// Both the customer file and the warehouse ask for basic credentials, which is why the request
// lists below show a 401 before the 200 for a target.
const std::vector<std::string> kAuth = {"--auth", "/vendor1/*", "basic", kUser, kPassword,
                                        "--auth", "/shop1/*",   "basic", kUser, kPassword};

// A vendor service with the warehouse "main" at /shop1/ and a session over
// an empty local repository, made through the interface.
class SyncTest : public ::testing::Test {
 public:
  // The order matters: the service has to run before its URLs can go into the customer file, and
  // the session is made last, over that address. Call it once per fixture, since a second call
  // would overwrite session_ without ending the first session.
  void serve(const wb::Catalogue& model, std::vector<std::string> options = {}) {
    std::vector<std::string> all = kAuth;
    all.insert(all.end(), options.begin(), options.end());
    service_.serve(all);
    service_.customerFile(1, {service_.url("/shop1/")});
    built_ = wb::WarehouseBuilder(service_.http().folder() / "shop1").build(model);
    session_ = beginInterfaceSession(service_);
  }
  // The destructor body runs before the members are destroyed, so the session ends while the
  // service it was made over still exists. The pointer is null if serve was not reached.
  ~SyncTest() override {
    if (session_ != nullptr) QU_endSession(session_);
  }

  // Reads the metadata and keeps the releases of that line (all: empty).
  void choose(const std::string& line) {
    // A failed ASSERT leaves only this helper, not the test that called it. The loop then asks for
    // releases until it gets null, removing unwanted ones on the way; an empty line keeps them
    // all.
    ASSERT_EQ(QU_readRemoteMetadata(session_), 0);
    while (void* product = QU_getProductRelease(session_))
      if (!line.empty() && static_cast<QU::PHandle*>(product)->rigidName() != line) QU_removeProduct(product);
  }
  QU::Handle& internal() { return *static_cast<QU::Handle*>(session_); }
  // The index is the position in the session's product list and must be below its size, as nothing
  // here checks it.
  int status(std::size_t index) {
    auto it = internal().products().begin();
    std::advance(it, index);
    return QU_getSynchroniseStatus(it->get());
  }
  // Reading drains the log, so a second call returns only what was logged in between. Tests use
  // this to drop the entries of their setup. Each entry is copied before its string is given back
  // to the session.
  std::vector<std::string> log() {
    std::vector<std::string> entries;
    while (const char* entry = QU_getLogEntry(session_)) {
      entries.emplace_back(entry);
      QU_freeString(session_, entry);
    }
    return entries;
  }
  fs::path repository() const { return service_.repository(); }

  vendor_service service_;
  wb::BuiltCatalogue built_;
  void* session_ = nullptr;
};

// The package has two small files and therefore two payloads, which the cache, size and filter
// cases rely on.
wb::Catalogue oneProduct() {
  wb::Version version;
  version.major = 2;
  version.minor = 1;
  version.label = "2.1";
  version.package.contents = {{{{"readme.txt", "read me"}, {"bin.dat", "binary"}}}};
  wb::Catalogue model;
  model.products = {{"QAV", {version}}};
  model.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  return model;
}

// The first run checks what a commit leaves in the repository; the second uses the same session
// and shows that an unchanged warehouse costs no payload download.
TEST_F(SyncTest, IntoAnEmptyRepositoryThenAgainUnchanged) {
  serve(oneProduct());
  choose("QAV");
  ASSERT_EQ(QU_synchronise(session_), 0);
  EXPECT_EQ(status(0), 0);

  // Every payload and document of the package, the catalogue, the customer
  // file, the state file and the file list.
  for (const auto& payload : built_.products[0].versions[0].payloadNames)
    EXPECT_TRUE(fs::exists(repository() / (payload + ".dat"))) << payload;
  EXPECT_EQ(brambletest::read_file(repository() / "catalogue" / "main.xml"),
            brambletest::read_file(service_.http().folder() / "shop1" / "catalogue" / "main.xml"));
  // The service hands out the signed form of this file, but the repository keeps the bare body.
  EXPECT_EQ(brambletest::read_file(repository() / "catalogue" / "cf.qdds.local.xml"),
            wb::customerFileBody({.warehouseName = "main", .urls = {service_.url("/shop1/")}}));
  // The package's warehouse is recorded as the local name with ".xml" added, not as "main", the
  // name of the catalogue it came from.
  EXPECT_EQ(
      brambletest::read_file(repository() / "catalogue" / "qulstate.qdds.local.xml"),
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>\n"
      "<package warehouse=\"qdds.local.xml\" name=\"QAV\" version=\"2.1\" base_version=\"\" major=\"2\" "
      "minor=\"1\" label=\"2.1\">\n</package>\n</packages>");
  const auto listed = lines(repository() / "catalogue" / "qdds.local.xml.file.txt");
  ASSERT_FALSE(listed.empty());
  for (const auto& payload : built_.products[0].versions[0].payloadNames)
    EXPECT_NE(std::find(listed.begin(), listed.end(), payload + ".dat"), listed.end()) << payload;
  // The documents are written under temporary names and then renamed, so a finished commit must
  // leave none of these behind.
  for (const char* leftover :
       {"catalogue/main.xml.tmp", "catalogue/cf.qdds.local.xml.tmp", "catalogue/qulstate.qdds.local.xml.tmp"})
    EXPECT_FALSE(fs::exists(repository() / leftover)) << leftover;
  const auto firstLog = log();
  EXPECT_NE(std::find(firstLog.begin(), firstLog.end(), "[I19463] Syncing product QAV 2"), firstLog.end());

  // Again: only the customer file and the top-level catalogue are asked for.
  service_.requests();
  // The call to requests() just above threw away the targets of the first run, so the next call
  // reports this run alone.
  ASSERT_EQ(QU_synchronise(session_), 0);
  EXPECT_EQ(status(0), 0);
  std::vector<std::string> asked;
  for (const auto& request : service_.requests()) asked.push_back(request);
  // Each document is refused once and then fetched with credentials. The comparison is exact, so a
  // request for a payload or for any other catalogue document would fail it.
  const std::vector<std::string> expected = {
      service_.customerFileTarget(1) + " 401", service_.customerFileTarget(1) + " 200",
      "/shop1/catalogue/main.xml 401", "/shop1/catalogue/main.xml 200"};
  EXPECT_EQ(asked, expected);
}

// The copies carry other names, lack the ".dat" ending and lie in a subfolder, so the engine
// cannot find them by the payload's path; they have to be matched by what they hold.
TEST_F(SyncTest, AFileACacheHoldsIsNotFetched) {
  serve(oneProduct());
  // The cache lies beside the repository, in the same temporary folder, and so goes away with the
  // service.
  const fs::path cache = service_.repository().parent_path() / "cache";
  fs::create_directories(cache / "deep");
  const auto& payloads = built_.products[0].versions[0].payloadNames;
  for (const auto& payload : payloads)
    fs::copy_file(service_.http().folder() / "shop1" / (payload + ".dat"),
                  cache / "deep" / ("copy-" + payload));
  ASSERT_EQ(QU_addCache(session_, cache.c_str()), 0);
  std::vector<std::string> messages;
  // The lambda has to be without captures to serve as a plain function pointer, so the list to
  // fill travels through the user argument. Messages end in a newline, and the value is appended
  // after it. Returning 1 lets the run go on.
  QU_setProgressCallback(
      session_,
      [](void*, void* user, const char* message, int value) -> QU_Result {
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(message) + std::to_string(value));
        return 1;
      },
      &messages);
  choose("QAV");
  // Drops the metadata requests that choose made, so that only those of the synchronise are looked
  // at.
  service_.requests();
  ASSERT_EQ(QU_synchronise(session_), 0);
  // An entry is the target, a blank and the status, so ".dat " with its blank finds targets that
  // end in ".dat".
  for (const auto& request : service_.requests())
    EXPECT_FALSE(request.starts_with("/shop1/") && request.find(".dat ") != std::string::npos) << request;
  for (const auto& payload : payloads) {
    EXPECT_EQ(brambletest::read_file(repository() / (payload + ".dat")),
              brambletest::read_file(cache / "deep" / ("copy-" + payload)));
    const std::string size = std::to_string(fs::file_size(cache / "deep" / ("copy-" + payload)));
    // A cached file still reports the full sequence: its size at the file's start, 0 and then the
    // size around its single block, and 1 at the end.
    const std::vector<std::string> expected = {
        "File sync start: " + payload + ".dat\n" + size, "Block sync start: " + payload + ".dat\n0",
        "Block sync end: " + payload + ".dat\n" + size, "File sync end: " + payload + ".dat\n1"};
    // The search wants the four messages next to each other, so those of two files may not mix,
    // while the order of the files stays open.
    const auto at = std::search(messages.begin(), messages.end(), expected.begin(), expected.end());
    EXPECT_NE(at, messages.end()) << payload;
  }
  // The index is kept for the next synchronise.
  EXPECT_EQ(internal().caches().size(), 1u);
  EXPECT_FALSE(internal().caches().begin()->second->changed());
}

// What a failure leaves: the product's status and message, the result, the
// log entries of the mapping and the proxy line.
struct FailureRow {
  const char* name;
  // Changes the catalogue before it is first published; null leaves the single product of
  // oneProduct as it is.
  std::function<void(wb::Catalogue&)> model;
  std::vector<std::string> options;  // the stand-in's
  // Runs after the metadata was read and QAV chosen, and before the log is emptied, so what it
  // logs is not taken for the failure's entries.
  std::function<void(SyncTest&)> before = nullptr;
  // Status of the first product only; a row with more products checks the others in its after
  // step.
  int status;
  // An empty string matches whatever the message is, because only as many characters as given here
  // are compared.
  std::string message;  // its start
  int result;
  std::vector<std::string> entries;  // starts of log entries that must be there
  // Runs on a thread of its own while the synchronise does.
  std::function<void(SyncTest&)> during = nullptr;
  // Runs last, with the service and session still alive, for checks that only one row needs.
  std::function<void(SyncTest&)> after = nullptr;
};

// A retry clock that only counts its pauses.
class CountingClock : public retry_clock {
 public:
  std::time_t now() override { return 0; }
  // Returns at once, so a run that retries 10 times takes no waiting time and the number of
  // retries can be read afterwards.
  void pause(unsigned int) override { ++pauses; }
  int pauses = 0;
};

// The callback that cancels at the first file of the second package copied.
QU_Result cancelAtTheSecondPackage(void* session, void*, const char* message, int) {
  // The count outlives a run, so the total-size message, which comes before the copying, sets it
  // back to 0. The first "Sync start" makes it 1 and that package's files pass; the second makes
  // it 2, and the next file start cancels. The return value stays 1, so the cancel comes from
  // QU_cancel alone.
  static int copies = 0;
  const std::string text(message);
  if (text == "Total size to download: \n") copies = 0;
  if (text == "Sync start: \n") ++copies;
  if (copies == 2 && text.rfind("File sync start: ", 0) == 0) QU_cancel(session);
  return 1;
}

}  // namespace

// A fixture whose row runs inside one test.
class SyncFailureTest : public SyncTest {
 public:
  // Takes one row through a fixed course: publish, read and choose, prepare, synchronise, compare.
  // It needs a fresh fixture each time, as it publishes and opens the session itself.
  void runRow(const FailureRow& row) {
    wb::Catalogue model = oneProduct();
    if (row.model) row.model(model);
    serve(model, row.options);
    choose("QAV");
    if (row.before) row.before(*this);
    // Empties the log, so the entries compared below come from the synchronise and not from the
    // metadata read or the row's preparation.
    log();
    std::thread during;
    // The thread starts before the synchronise, because that call blocks this one until the run is
    // over. It refers to the row and the fixture, both of which outlive it.
    if (row.during) during = std::thread([&] { row.during(*this); });
    const QU_Result result = QU_synchronise(session_);
    // Joined before the log and the products are read, so the two threads do not use the session
    // at the same time from here on.
    if (during.joinable()) during.join();
    const auto entries = log();
    std::string all;
    for (const auto& entry : entries) all += entry + "\n";
    // The log tells how a run that ended otherwise went.
    EXPECT_EQ(result, row.result) << all;
    EXPECT_EQ(status(0), row.status);
    const std::string message = internal().products().front()->synchroniseMessage();
    EXPECT_EQ(message.substr(0, row.message.size()), row.message) << message;
    // A wanted entry need only be the start of some logged line; the order of the entries and
    // further lines do not matter.
    for (const auto& wanted : row.entries) {
      bool found = false;
      for (const auto& entry : entries) found = found || entry.rfind(wanted, 0) == 0;
      EXPECT_TRUE(found) << wanted << " among\n" << all;
    }
    // Only a commit writes the state file.
    EXPECT_EQ(fs::exists(repository() / "catalogue" / "qulstate.qdds.local.xml"), row.result == 0);
    if (row.after) row.after(*this);
  }
  CountingClock clock_;
  // The base class leaves this pure virtual. Defining it lets tests create the fixture as a local
  // object, one for each row or step, with its own service and repository; the framework's SetUp
  // and TearDown are not run for such an object.
  void TestBody() override {}
  // Version 2.1 synchronised, then version 3.0 and a newer customer file
  // published; the repository's metadata in between.
  std::pair<std::string, std::string> synchronisedThenRepublished();
};

namespace {

// Rows differ in where the run breaks off. A problem with one payload shows in the product's
// status and message, whereas one met before or after the copying leaves the status at 11 and
// shows only in the result and the log.
TEST(SyncFailures, Table) {
  const std::vector<FailureRow> rows = {
      // The transport reports a payload it cannot open as a stream failure.
      {"a payload gone from the server",
       nullptr,
       {"--route", "/shop1/*.dat", "404"},
       nullptr,
       4,
       "Cannot create stream ",
       4,
       {"[E83521] Cannot create stream ", "[I56729] No proxy was used."}},
      {"payloads behind other credentials",
       nullptr,
       {"--auth", "/shop1/*.dat", "basic", "other", "secret"},
       nullptr,
       4,
       "",
       4,
       {"[E21569] ", "[I23158] No proxy was used."}},
      {"payloads behind a proxy's challenge",
       nullptr,
       {"--route", "/shop1/*.dat", "407"},
       nullptr,
       8,
       "",
       4,
       {"[E99645] ", "[I34125] No proxy was used."}},
      {"payloads cut short",
       nullptr,
       {"--cut", "/shop1/*.dat", "2"},
       nullptr,
       4,
       "",
       4,
       {"[E83521] ", "[I56729] No proxy was used."}},
      // Met when the synchronise reads the metadata again, before any plan.
      {"the repository's copy of the product's warehouse newer than the served one",
       nullptr,
       {},
       [](SyncTest& t) {
         // Builds a catalogue of the same name straight into the repository, dated kNew, after
         // choose has already read the served one. The conflict is therefore met only by the
         // synchronise.
         wb::Catalogue newer = oneProduct();
         newer.lastModified = kNew;
         wb::WarehouseBuilder(t.repository()).build(newer);
       },
       11,
       "",
       10,
       {"[E53591] Warehouse out of date", "[E43077] Failed to read remote metadata in synchronise"}},
      {"a cancel during the second product",
       [](wb::Catalogue& model) {
         wb::Version second;
         second.label = "1.0";
         second.package.contents = {{{{"second.bin", "second bytes"}}}};
         model.products.push_back({"Second", {second}});
       },
       {},
       [](SyncTest& t) {
         // choose kept only QAV, so the second product has to be added back by name. It then
         // stands at index 1, which the after step asks about.
         ASSERT_NE(QU_addProduct(t.session_, "Second", "1.0", nullptr), nullptr);
         QU_setProgressCallback(t.session_, cancelAtTheSecondPackage, nullptr);
       },
       11,
       "",
       6,
       {},
       nullptr,
       [](SyncTest& t) {
         // Only the product being copied takes the cancelled status 6. The first one stays at 11
         // although its turn was over, because nothing was committed, as the absent catalogue
         // shows.
         EXPECT_EQ(t.status(1), 6);
         EXPECT_FALSE(fs::exists(t.repository() / "catalogue" / "main.xml"));
       }},
      {"a cancel without a callback, during the first download",
       nullptr,
       {"--stall", "/shop1/*.dat", "60"},
       nullptr,
       6,
       "",
       6,
       {},
       [](SyncTest& t) {
         // The stall holds the first payload, so the cancel is sure to arrive during a download.
         // The order counts: lifting the stall before QU_cancel could let the download finish
         // first, and leaving it in place would keep the transfer waiting.
         auto& server = t.service_.http().server();
         while (auto request = server.nextRequest())
           if (request->target.ends_with(".dat")) break;
         QU_cancel(t.session_);
         server.command("stall /shop1/*.dat 0");
       }},
      {"a catalogue that cannot be moved aside, 10 times in a row",
       nullptr,
       {},
       [](SyncTest& t) {
         // A synchronised repository, whose state file only a commit brings back.
         ASSERT_EQ(QU_synchronise(t.session_), 0);
         // runRow expects a state file exactly when the result is 0, so the one from this first,
         // successful run has to go. That run is still needed, since only an existing catalogue
         // can be moved aside.
         fs::remove(t.repository() / "catalogue" / "qulstate.qdds.local.xml");
         auto operations = std::make_shared<CommitOperations>();
         // This rename fails on every attempt, not just once, so the engine uses up its retries
         // instead of recovering.
         operations->failAll = "rename catalogue/main.xml catalogue/main.xml.old";
         t.internal().setRepositoryFilesMaker(FailingFiles::maker(operations));
         // The counting clock replaces the service's own, so the after step can compare the
         // pauses. The cast holds because the table creates its fixtures as SyncFailureTest.
         t.internal().setRetryClock(static_cast<SyncFailureTest&>(t).clock_);
       },
       11,
       "",
       4,
       {"[E12894] Sync failed to create backup of: catalogue/main.xml"},
       nullptr,
       [](SyncTest& t) {
         // After 10 pauses the run gives up, and the catalogue of the first run is still in its
         // place.
         EXPECT_EQ(static_cast<SyncFailureTest&>(t).clock_.pauses, 10);
         EXPECT_EQ(brambletest::read_file(t.repository() / "catalogue" / "main.xml"),
                   brambletest::read_file(t.service_.http().folder() / "shop1" / "catalogue" / "main.xml"));
       }},
      {"a payload whose digest does not match",
       nullptr,
       {},
       [](SyncTest& t) {
         // Same length, other bytes: only the digest tells.
         for (const auto& payload : t.built_.products[0].versions[0].payloadNames) {
           // The files change on the server after the metadata was read, and the catalogue still
           // carries the digests of the real bytes.
           const fs::path file = t.service_.http().folder() / "shop1" / (payload + ".dat");
           const std::string tampered(fs::file_size(file), 'x');
           std::ofstream(file, std::ios::binary) << tampered;
         }
       },
       7,
       "Checksum error: ",
       4,
       {"[E73342] Checksum error: ", "[I43568] No proxy was used."}},
      {"cancelled by the callback at the first file",
       nullptr,
       {},
       [](SyncTest& t) {
         QU_setProgressCallback(
             t.session_,
             [](void*, void*, const char* message, int) -> QU_Result {
               // Here the callback's own return value cancels: 6 stops the run and 1 lets it
               // continue. The next row gets the same outcome through QU_cancel while returning 1.
               return std::string(message).rfind("File sync start: ", 0) == 0 ? 6 : 1;
             },
             nullptr);
       },
       6,
       "",
       6,
       {}},
      {"cancelled by QU_cancel at a block",
       nullptr,
       {},
       [](SyncTest& t) {
         QU_setProgressCallback(
             t.session_,
             [](void* session, void*, const char* message, int) -> QU_Result {
               if (std::string(message).rfind("Block sync start: ", 0) == 0) QU_cancel(session);
               return 1;
             },
             nullptr);
       },
       6,
       "",
       6,
       {}},
      {"a wanted version the catalogue does not publish",
       nullptr,
       {},
       [](SyncTest& t) {
         // Replaces the chosen release by one that is not published. Status 12 marks the product,
         // but the run itself ends with 0 and commits, so the state file must exist.
         QU_removeProduct(t.internal().products().front().get());
         QU_addProduct(t.session_, "QAV", "9.7.2", nullptr);
       },
       12,
       "",
       0,
       {"[E64711] Full product instance missing: QAV 9.7.2 ", "[E42466] Product missing QAV 9.7.2 "}},
      {"a line no warehouse holds",
       nullptr,
       {},
       [](SyncTest& t) {
         // Unlike the row above, the name itself is unknown to the catalogue; the outcome is the
         // same.
         QU_removeProduct(t.internal().products().front().get());
         QU_addProduct(t.session_, "Nothing", "1.0", nullptr);
       },
       12,
       "",
       0,
       {"[E64711] Full product instance missing: Nothing 1.0 "}},
      {"declared sizes above 4 GiB reach the callback as the largest int",
       [](wb::Catalogue& model) {
         // The two declared sizes add up to 6000000000, which is more than 32 bits hold. Cut to 32
         // bits the total would be 1705032704; the callback must see 2147483647 instead.
         model.products[0].versions[0].package.contents[0].files[0].size = "3000000000";
         model.products[0].versions[0].package.contents[0].files[1].size = "3000000000";
       },
       {},
       [](SyncTest& t) {
         QU_setProgressCallback(
             t.session_,
             [](void*, void*, const char* message, int value) -> QU_Result {
               // Kept in a global because the lambda cannot capture. The run is cancelled at the
               // first file, so the false sizes are not put to the test by a download.
               if (std::string(message) == "Total size to download: \n") gTotal = value;
               return std::string(message).rfind("File sync start: ", 0) == 0 ? 6 : 1;
             },
             nullptr);
       },
       6,
       "",
       6,
       {}},
      {"a cancel before the first file stops at it",
       nullptr,
       {},
       [](SyncTest& t) {
         QU_setProgressCallback(
             t.session_,
             [](void* session, void*, const char* message, int) -> QU_Result {
               // The total is reported before any file starts, so this cancel is already pending
               // when the first file comes up. The product ends at 6, not at the untouched 11.
               if (std::string(message) == "Total size to download: \n") QU_cancel(session);
               return 1;
             },
             nullptr);
       },
       6,
       "",
       6,
       {}},
      {"a cancel after the last file is too late",
       nullptr,
       {},
       [](SyncTest& t) {
         QU_setProgressCallback(
             t.session_,
             [](void* session, void*, const char* message, int) -> QU_Result {
               // This message follows the last file, when no further file is left to stop at, so
               // the run commits and returns 0.
               if (std::string(message) == "Sync end: \n") QU_cancel(session);
               return 1;
             },
             nullptr);
       },
       0,
       "",
       0,
       {}},
      {"a supplement's warehouse older than the repository's copy",
       nullptr,
       {},
       [](SyncTest& t) {
         // The product's own warehouse is in order here; only that of its supplement conflicts.
         // The served "extra" is dated kOld and the repository's copy kNew, and the refusal
         // reaches the product's status as well as the result.
         wb::Version extra;
         extra.label = "1.0";
         extra.package.contents = {{{{"extra.bin", "extra"}}}};
         wb::Catalogue older;
         older.name = "extra";
         older.products = {{"Extra", {extra}}};
         older.lastModified = kOld;
         wb::WarehouseBuilder(t.service_.http().folder() / "shop2").build(older);
         wb::Catalogue newer = older;
         newer.lastModified = kNew;
         wb::WarehouseBuilder(t.repository()).build(newer);
         wb::Catalogue model = oneProduct();
         // shop1 is published again with the supplement after choose has read it, so the
         // supplement becomes known only when the synchronise reads the metadata anew. shop2 is
         // outside the paths that ask for credentials.
         model.products[0].versions[0].attributes =
             wb::supplementsAttribute({{"Extra", "1.0", "extra", "extra", "", {t.service_.url("/shop2/")}}});
         wb::WarehouseBuilder(t.service_.http().folder() / "shop1").build(model);
       },
       10,
       "",
       10,
       {"[E53596] Warehouse out of date", "[I19675] No proxy was used."}},
  };
  // A new fixture for each row gives it an empty repository and its own server options, so no row
  // sees what another left.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SyncFailureTest test;
    test.runRow(row);
  }
  // The value starts at -1, so this also fails if the message was not heard at all.
  EXPECT_EQ(gTotal, 2147483647);  // only the sizes row reports it
}

}  // namespace

namespace {

// The catalogue and customer file of the repository, together.
std::pair<std::string, std::string> metadataOf(const fs::path& repository) {
  // Returned as a pair so that one comparison covers both files; a new catalogue beside an old
  // customer file equals neither the old state nor the new.
  return {brambletest::read_file(repository / "catalogue" / "main.xml"),
          brambletest::read_file(repository / "catalogue" / "cf.qdds.local.xml")};
}

// Carries the later date kNew, since a served catalogue older than the repository's copy is
// refused. Its one file differs from the earlier readme, so there is something to fetch.
wb::Catalogue newerProduct() {
  wb::Version version;
  version.major = 3;
  version.label = "3.0";
  version.package.contents = {{{{"readme.txt", "read me, version three"}}}};
  wb::Catalogue model;
  model.products = {{"QAV", {version}}};
  model.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  model.lastModified = kNew;
  return model;
}

}  // namespace

// An empty pair means that the first run failed, so callers must check for it. The session still
// holds what it read before the republishing; to plan version 3.0 in it, the metadata has to be
// read and chosen again.
std::pair<std::string, std::string> SyncFailureTest::synchronisedThenRepublished() {
  serve(oneProduct());
  choose("QAV");
  if (QU_synchronise(session_) != 0) return {};
  const auto before = metadataOf(repository());
  // The date is later than the default of 2016 used for the first customer file, so the two
  // versions differ in their bytes.
  service_.customerFile(1, {service_.url("/shop1/")}, true, "2017-01-01T00:00:00");
  wb::WarehouseBuilder(service_.http().folder() / "shop1").build(newerProduct());
  return before;
}

namespace {

// Every erase, rename and temporary write of a commit failing in turn: the
// repository then holds the old metadata or the new, never a mix, and the
// next synchronise completes.
TEST(SyncCommitFailures, EachOperationInTurn) {
  // The loop has no bound of its own. It lets operation 1 fail, then 2, and so on, and ends with
  // the first run that has fewer operations than failAt and so meets no failure.
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt));
    SyncFailureTest test;
    const auto before = test.synchronisedThenRepublished();
    ASSERT_FALSE(before.first.empty());
    test.choose("");
    // Walks over a copy of the list, because QU_removeProduct changes the session's own list. The
    // shared pointers keep the products alive meanwhile.
    for (const auto& product : std::vector<std::shared_ptr<QU::PHandle>>(test.internal().products().begin(),
                                                                         test.internal().products().end()))
      if (product->version() != "3.0") QU_removeProduct(product.get());
    ASSERT_EQ(test.internal().products().size(), 1u);

    // Set only now, so the counting starts with the second synchronise and not with the one that
    // filled the repository.
    auto operations = std::make_shared<CommitOperations>();
    operations->failAt = failAt;
    test.internal().setRepositoryFilesMaker(FailingFiles::maker(operations));
    const int result = QU_synchronise(test.session_);
    // The failure took place if at least failAt operations were tried. With 12 operations, for
    // example, failAt 12 still strikes and 13 does not.
    const bool failed = static_cast<int>(operations->seen.size()) >= failAt;
    const std::string operation = failed ? operations->seen[static_cast<std::size_t>(failAt - 1)] : "none";
    SCOPED_TRACE(operation);
    const auto now = metadataOf(test.repository());
    const std::pair<std::string, std::string> after = {
        brambletest::read_file(test.service_.http().folder() / "shop1" / "catalogue" / "main.xml"),
        test.internal().customerData()};
    // A half-finished commit would show as one old and one new file, which equals neither pair.
    EXPECT_TRUE(now == before || now == after);
    // A result of 0 is allowed even when an operation failed, since not every step is needed for
    // the commit to succeed.
    EXPECT_TRUE(result == 0 || result == 4) << result;
    // The state file comes after the catalogue and customer file are in place. If it fails, the
    // new metadata stays although the result is not 0; in the other cases new metadata and result
    // 0 go together.
    EXPECT_EQ(now == after, result == 0 || operation.find("qulstate") != std::string::npos);

    // The local read sees one whole version; the next synchronise completes.
    void* local = QU_beginSession();
    // A second session without vendor location or update source reads the repository alone, as a
    // client of the local copy would. It must find the release that matches the files: 3.0 after a
    // completed exchange, 2.1 after one undone.
    QU_setCertificatePath(local, test.service_.certificatesPath().c_str());
    QU_setLocalRepository(local, test.repository().c_str());
    QU_setLocalName(local, "qdds.local");
    ASSERT_EQ(QU_readLocalMetadata(local), 0);
    void* release = QU_getProductRelease(local);
    ASSERT_NE(release, nullptr);
    EXPECT_EQ(static_cast<QU::PHandle*>(release)->version(), now == after ? "3.0" : "2.1");
    QU_endSession(local);

    // Null takes the failing operations away again, so the same session can be seen to recover
    // from its failed run.
    test.internal().setRepositoryFilesMaker(nullptr);
    EXPECT_EQ(QU_synchronise(test.session_), 0);
    EXPECT_EQ(metadataOf(test.repository()), after);
    // In this last round nothing failed, so the recorded operations are those of a complete
    // commit. The check guards against a loop that ended early because steps bypassed the
    // recording.
    if (!failed) {
      // Every kind of step was met on the way.
      std::string all;
      for (const auto& seen : operations->seen) all += seen + "\n";
      for (const char* kind : {"write catalogue/main.xml.tmp", "write catalogue/cf.qdds.local.xml.tmp",
                               "rename catalogue/main.xml catalogue/main.xml.old",
                               "rename catalogue/main.xml.tmp catalogue/main.xml",
                               "rename catalogue/cf.qdds.local.xml catalogue/cf.qdds.local.xml.old",
                               "rename catalogue/cf.qdds.local.xml.tmp catalogue/cf.qdds.local.xml",
                               "write catalogue/qulstate.qdds.local.xml.tmp"})
        EXPECT_NE(all.find(kind), std::string::npos) << kind;
      break;
    }
  }
}

}  // namespace

namespace {

// QAV 2.1 is supplemented by the engine, which names QAV again as its own
// supplement, and includes the data product as a sub-package.
wb::Catalogue supplementedProduct(const std::string& shop) {
  // The shop's address is written into the supplement attributes, so the catalogue is only usable
  // once the server's address is known.
  wb::Version data;
  data.label = "1.0";
  data.package.contents = {{{{"data.bin", "data bytes"}}}};
  wb::Version engine;
  engine.label = "1.0";
  engine.package.contents = {{{{"engine.bin", "engine bytes"}}}};
  // This closes the circle QAV, Engine, QAV, which the planning has to break off.
  engine.attributes = wb::supplementsAttribute({{"QAV", "2.1", "back", "main", "", {shop}}});
  wb::Version av;
  av.major = 2;
  av.minor = 1;
  av.label = "2.1";
  av.package.contents = {{{{"av.bin", "anti-virus bytes"}}}};
  wb::SubPackage included;
  included.product = wb::VersionRef{"Data", 1};
  av.package.subpackages = {included};
  // Engine hangs on QAV as a supplement, while Data is part of its package. The state file shows
  // the difference: it lists the supplement only.
  av.attributes = wb::supplementsAttribute({{"Engine", "1.0", "engine", "main", "", {shop}}});
  wb::Catalogue model;
  model.products = {{"QAV", {av}}, {"Engine", {engine}}, {"Data", {data}}};
  model.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  return model;
}

TEST(SyncPlan, SupplementsAndIncludedProductsAndAProductPlannedAboveItself) {
  SyncFailureTest fresh;
  // The address exists only after serve, hence the placeholder. The payload names in built_ stay
  // usable after the second build, as the files are the same and only the attributes differ.
  fresh.serve(supplementedProduct("placeholder"));
  // Built again now that the shop's address is known.
  wb::WarehouseBuilder(fresh.service_.http().folder() / "shop1")
      .build(supplementedProduct(fresh.service_.url("/shop1/")));
  // Must follow the second build, so that the session reads the catalogue with the real address.
  fresh.choose("QAV");
  const int result = QU_synchronise(fresh.session_);
  const auto entries = fresh.log();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(fresh.status(0), 0);
  // The repeated QAV is logged as an error, yet the run returns 0: the circle is cut at that point
  // and the rest is still copied. The entries end in a blank and are compared whole.
  for (const char* wanted :
       {"[I49502] Found supplement Engine 1.0 ", "[I45378] Found included product Data 1.0 ",
        "[E42655] Product planned above itself: QAV 2.1 "})
    EXPECT_NE(std::find(entries.begin(), entries.end(), wanted), entries.end()) << wanted;
  for (const auto& product : fresh.built_.products)
    for (const auto& payload : product.versions[0].payloadNames)
      EXPECT_TRUE(fs::exists(fresh.repository() / (payload + ".dat"))) << product.rigidName;
  // Data is missing here although its payload was copied. The supplement keeps the warehouse name
  // "main", while the package has the local name.
  EXPECT_EQ(
      brambletest::read_file(fresh.repository() / "catalogue" / "qulstate.qdds.local.xml"),
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>\n"
      "<package warehouse=\"qdds.local.xml\" name=\"QAV\" version=\"2.1\" base_version=\"\" major=\"2\" "
      "minor=\"1\" label=\"2.1\">\n"
      "<supplement warehouse=\"main\" name=\"Engine\" major=\"1\" minor=\"0\" />\n"
      "</package>\n</packages>");
}

}  // namespace

namespace {

TEST(SyncEdges, WithoutProductsTheMetadataIsStillCommitted) {
  SyncFailureTest test;
  test.serve(oneProduct());
  // No product is called "none", so the comparison in choose removes every release.
  test.choose("none");  // every release removed
  ASSERT_TRUE(test.internal().products().empty());
  ASSERT_EQ(QU_synchronise(test.session_), 0);
  EXPECT_EQ(brambletest::read_file(test.repository() / "catalogue" / "qulstate.qdds.local.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>\n</packages>");
  EXPECT_EQ(brambletest::read_file(test.repository() / "catalogue" / "cf.qdds.local.xml"),
            test.internal().customerData());

  // A product without a name fails the whole run; no status moves from 11.
  QU_addProduct(test.session_, "QAV", "2.1", nullptr);
  // Added through the internal handle, with an empty name. It stands after a valid product, and
  // that one must not be copied or marked either.
  test.internal().addProduct(std::make_shared<QU::PHandle>(&test.internal(), "", "1.0", ""));
  test.log();
  EXPECT_EQ(QU_synchronise(test.session_), 4);
  for (const auto& product : test.internal().products()) EXPECT_EQ(product->synchroniseStatus(), 11);
  const auto entries = test.log();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "[E32425] Missing Package name in Payload."),
            entries.end());
}

}  // namespace

namespace {

// The driver killed before each file operation of a commit, then run again:
// the repository reads one whole version and the run completes.
TEST(SyncKilled, BeforeEachCommitOperation) {
  // Listed in the order of a commit: both new files are written, both old ones moved aside, both
  // new ones moved in, and the state file comes last. The final entry is only the start of an
  // operation, which is enough for the match below.
  const std::vector<std::string> pauses = {
      "write catalogue/main.xml.tmp",
      "write catalogue/cf.qdds.local.xml.tmp",
      "rename catalogue/main.xml catalogue/main.xml.old",
      "rename catalogue/cf.qdds.local.xml catalogue/cf.qdds.local.xml.old",
      "rename catalogue/main.xml.tmp catalogue/main.xml",
      "rename catalogue/cf.qdds.local.xml.tmp catalogue/cf.qdds.local.xml",
      "write catalogue/qulstate.qdds.local.xml.tmp",
      "rename catalogue/qulstate.qdds.local.xml.tmp",
  };
  for (const auto& pause : pauses) {
    SCOPED_TRACE(pause);
    SyncFailureTest test;
    const auto before = test.synchronisedThenRepublished();
    ASSERT_FALSE(before.first.empty());
    const std::vector<std::string> arguments = {
        test.service_.url("/vendor1/"), kUser,       kPassword, test.service_.certificatesPath().string(),
        test.repository().string(),     "qdds.local"};
    {
      std::vector<std::string> paused = arguments;
      paused.push_back(pause);
      // A separate process is needed so that the kill ends the run with no cleanup, leaving the
      // repository exactly as it stood before the operation.
      testkit::StandInProcess driver(QUARIX_SYNC_DRIVER_PATH, paused);
      // Skips the driver's other output up to the pause. If the driver ends without pausing,
      // nextLine gives nothing and the test stops instead of waiting on.
      for (bool seen = false; !seen;) {
        const auto line = driver.nextLine();
        ASSERT_TRUE(line) << "never paused";
        seen = line->rfind("paused " + pause, 0) == 0;
      }
      driver.kill();
      // The process must be gone before the next driver works on the same repository.
      driver.waitForExit();
    }
    // Started without the pause argument, so it runs to the end over what the killed one left.
    testkit::StandInProcess again(QUARIX_SYNC_DRIVER_PATH, arguments);
    ASSERT_TRUE(again.waitFor("done"));
    const auto& said = again.lines();
    EXPECT_NE(std::find(said.begin(), said.end(), "synchronise 0"), said.end());
    EXPECT_NE(std::find(said.begin(), said.end(), "status QAV 0"), said.end());
    // The customer file is built here, because the session in this process has not read the
    // republished one and still holds the older data.
    const std::pair<std::string, std::string> after = {
        brambletest::read_file(test.service_.http().folder() / "shop1" / "catalogue" / "main.xml"),
        wb::customerFileBody({.warehouseName = "main",
                              .urls = {test.service_.url("/shop1/")},
                              .lastModified = "2017-01-01T00:00:00"})};
    EXPECT_EQ(metadataOf(test.repository()), after);
    // Shows that the two versions really differ; otherwise the check above would also pass if
    // nothing had been committed.
    EXPECT_NE(metadataOf(test.repository()), before);
  }
}

}  // namespace

namespace {

TEST(SyncPlan, SupplementsOnlyCopiesNothingElse) {
  SyncFailureTest test;
  test.serve(supplementedProduct("placeholder"));
  wb::WarehouseBuilder(test.service_.http().folder() / "shop1")
      .build(supplementedProduct(test.service_.url("/shop1/")));
  test.choose("QAV");
  ASSERT_EQ(QU_synchroniseSupplements(test.session_), 0);
  // The whole run returns 0 all the same, and QAV's payload must be absent below. Data, being part
  // of that package, must be absent too; only Engine's payload is there.
  EXPECT_EQ(test.status(0), 12);  // its own package was not copied
  for (const auto& product : test.built_.products)
    for (const auto& payload : product.versions[0].payloadNames)
      EXPECT_EQ(fs::exists(test.repository() / (payload + ".dat")), product.rigidName == "Engine")
          << product.rigidName;
}

}  // namespace

namespace {

TEST(SyncEdges, AMissingProductBesideAGoodOne) {
  SyncFailureTest test;
  test.serve(oneProduct());
  test.choose("QAV");
  // Stands at index 1, after the good product, so the two statuses can be told apart.
  QU_addProduct(test.session_, "QAV", "9.7.2", nullptr);
  ASSERT_EQ(QU_synchronise(test.session_), 0);
  EXPECT_EQ(test.status(0), 0);
  EXPECT_EQ(test.status(1), 12);
  // The missing product still takes up a record, with empty texts and zeros, in its place after
  // the good one.
  EXPECT_EQ(
      brambletest::read_file(test.repository() / "catalogue" / "qulstate.qdds.local.xml"),
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>\n"
      "<package warehouse=\"qdds.local.xml\" name=\"QAV\" version=\"2.1\" base_version=\"\" major=\"2\" "
      "minor=\"1\" label=\"2.1\">\n</package>\n"
      "<package warehouse=\"\" name=\"\" version=\"\" base_version=\"\" major=\"0\" minor=\"0\" label=\"\">\n"
      "</package>\n</packages>");
}

// A backup left over from an earlier run must not be mistaken for one made by the failing run, or
// the undo would put stale bytes over the valid customer file.
TEST(SyncEdges, AnEarlierRunsCustomerFileBackupIsNeverRestored) {
  SyncFailureTest test;
  test.serve(oneProduct());
  test.choose("QAV");
  ASSERT_EQ(QU_synchronise(test.session_), 0);
  const std::string current = brambletest::read_file(test.repository() / "catalogue" / "cf.qdds.local.xml");
  std::ofstream(test.repository() / "catalogue" / "cf.qdds.local.xml.old", std::ios::binary) << "stale";
  auto operations = std::make_shared<CommitOperations>();
  // The failure comes before this run has moved the customer file aside, so there is no backup of
  // its own to go back to. The check on seen.at(1) fails if the order of operations changes.
  operations->failAt = 2;  // the temporary catalogue's write
  test.internal().setRepositoryFilesMaker(FailingFiles::maker(operations));
  test.log();
  EXPECT_EQ(QU_synchronise(test.session_), 4);
  EXPECT_EQ(operations->seen.at(1), "write catalogue/main.xml.tmp");
  EXPECT_EQ(brambletest::read_file(test.repository() / "catalogue" / "cf.qdds.local.xml"), current);
  // The product is back at 11 although the earlier run had completed: a new run resets the status,
  // and without a commit it does not reach 0.
  EXPECT_EQ(test.status(0), 11);
  const auto entries = test.log();
  EXPECT_NE(std::find_if(
                entries.begin(), entries.end(),
                [](const std::string& e) { return e.starts_with("[E35426] Could not write catalogue: "); }),
            entries.end());
}

TEST(SyncEdges, AFileAFilterExcludesIsNotFetchedButListed) {
  SyncFailureTest test;
  test.serve(oneProduct());
  test.choose("QAV");
  // The pattern matches the readme alone of the two files in the package.
  ASSERT_EQ(QU_addFilter(test.internal().products().front().get(), 1, 0, "*readme*"), 0);
  ASSERT_EQ(QU_synchronise(test.session_), 0);
  const auto& version = test.built_.products[0].versions[0];
  ASSERT_EQ(version.payloadNames.size(), 2u);
  const auto listed = lines(test.repository() / "catalogue" / "qdds.local.xml.file.txt");
  int present = 0;
  // Counts the payloads rather than naming them, as the test does not know which payload name
  // belongs to which file. Both must be listed, but only one may be present.
  for (const auto& payload : version.payloadNames) {
    present += fs::exists(test.repository() / (payload + ".dat")) ? 1 : 0;
    EXPECT_NE(std::find(listed.begin(), listed.end(), payload + ".dat"), listed.end()) << payload;
  }
  EXPECT_EQ(present, 1);  // the readme's payload stayed on the server
}

}  // namespace
