/*
 * Exercises the writable folder source against real directories: a builder writes an upstream
 * warehouse, a catalogue is read from it, and files are copied, stored, purged or erased in a
 * second, local folder. Most cases follow that path and then compare the bytes and names on disk
 * with what the catalogue lists, and the advisor's recorded events with the expected sequence. Two
 * subclasses inject faults, one on the reading side and one on the writing side, so that retry and
 * rollback can be observed. The fixture gives each case its own temporary tree, so no case depends
 * on the files of another. The factory case at the end needs the source types unregistered at
 * first, and registers them itself after that check.
 */
#include "updatelib/bramble/retailer/file_package_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/copy_file.h"
#include "updatelib/bramble/retailer/deaf_advisor.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"
#include "updatelib/crypto/hash_exception.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::shared_ptr;
using brambletest::files_below;
using brambletest::read_file;
using brambletest::W;
using utils::NarrowToWide;
using utils::WideToNarrow;

// A warehouse carries the package source operations through both its bases;
// copies read it through its local one.
const bramble::package_source& source(const local_package_source& warehouse) { return warehouse; }

// A set drops duplicates and order, so callers that care about repeated entries compare the list
// sizes as well.
std::set<std::string> names_of(const std::list<bramble::file_to_sync>& files) {
  std::set<std::string> names;
  for (const auto& file : files) names.insert(WideToNarrow(file.base_name()));
  return names;
}

// A product of two payloads and an attributes document, and a second product.
wb::Catalogue two_products() {
  // The sizes here are the figures the copy cases count on: "read me" is 7 bytes and the second
  // file 5000, giving a total of 5007. Their order matters too, since payloadNames[1] is used as
  // the large payload.
  wb::Version av;
  av.label = "9.5";
  av.package.contents = {{{{"readme.txt", "read me"}, {"av", std::string(5000, 'a')}}}};
  av.attributes = wb::simpleAttribute("Platform", {"mac"});
  wb::Version engine;
  engine.label = "4.2";
  engine.package.contents = {{{{"engine.bin", "engine"}}}};
  wb::Catalogue model;
  model.products = {{"QAV", {av}}, {"Engine", {engine}}};
  model.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  return model;
}

// Fails to open a chosen file a number of times before it serves it.
class flaky_source : public file_package_source {
 public:
  using file_package_source::file_package_source;
  // An empty pointer stands for a file that cannot be opened, which the copy reports as "Cannot
  // create stream" with the file's name. Other locations pass straight through, so a catalogue can
  // still be read from this source. The method is const, which is why the counter is mutable.
  shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override {
    if (location.location() == failing && served_failures < failures) {
      ++served_failures;
      return shared_ptr<std::istream>();
    }
    return file_package_source::read_stream(location);
  }
  std::wstring failing;
  int failures = 0;
  mutable int served_failures = 0;
};

// A warehouse whose every write goes to a full disk.
class full_disk_warehouse : public file_package_source {
 public:
  using file_package_source::file_package_source;
  // Opening /dev/full succeeds and the error comes when bytes are flushed to it, so this tests a
  // failed write and not a failed open. The requested name is ignored, so no temporary file
  // appears in the folder.
  shared_ptr<std::ostream> write_stream(const std::wstring&) const override {
    return shared_ptr<std::ostream>(new std::ofstream("/dev/full", std::ios::binary));
  }
};

// An upstream warehouse written by the builder and a local warehouse to
// copy into; the catalogue is read from the upstream.
class WarehouseTest : public ::testing::Test {
 protected:
  WarehouseTest() : builder_(upstream()) { fs::create_directories(warehouse()); }

  fs::path upstream() const { return dir_.path() / "upstream"; }
  fs::path warehouse() const { return dir_.path() / "warehouse"; }
  std::wstring upstream_name() const { return W(upstream().string()); }
  std::wstring warehouse_name() const { return W(warehouse().string()); }

  // The files of a product version as the catalogue lists them.
  std::list<bramble::file_to_sync> listed(const bramble::catalogue& cat, const wchar_t* rigid_name) const {
    // Version 1 is the one asked for because each product in these models has a single version.
    // The empty filter lists leave nothing out.
    std::list<bramble::file_to_sync> files;
    cat.package_file_list(rigid_name, 1, files, {}, {});
    return files;
  }

  // Must be declared before the two members below: members are initialised in declaration order,
  // and both take paths inside this folder.
  testkit::TempDir dir_;
  brambletest::installed_certificates installed_{dir_.path() / "certs"};
  wb::WarehouseBuilder builder_;
};

TEST_F(WarehouseTest, CopiesAPackageIntoAnEmptyWarehouseAndThenNothing) {
  builder_.build(two_products());
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  const local_catalogue cat(&from, L"main", L"main");
  const std::list<bramble::file_to_sync> all = listed(cat, L"QAV");

  brambletest::recording_advisor progress;
  // The list starts with a stale entry to prove that the copy replaces the contents of the output
  // list; appending would leave "replaced" in it and fail both checks below.
  std::list<bramble::file_to_sync> out{bramble::file_to_sync(L"replaced", 0)};
  into.copy_package_from(cat, L"QAV", 1, source(from), &progress, {}, {}, &out, nullptr);
  EXPECT_EQ(names_of(out), names_of(all));
  EXPECT_EQ(out.size(), all.size());
  for (const auto& file : all) {
    const std::string name = WideToNarrow(file.base_name());
    EXPECT_EQ(read_file(warehouse() / name), read_file(upstream() / name)) << name;
  }
  EXPECT_EQ(progress.events.front(), "started 5007");  // the two payloads; documents count 0
  EXPECT_EQ(progress.events.back(), "finished ok");
  // Each copied file must contribute exactly one event containing " ok", and the closing "finished
  // ok" contributes the extra one. A file copied twice or missed would change the count.
  EXPECT_EQ(std::count_if(progress.events.begin(), progress.events.end(),
                          [](const std::string& e) { return e.find(" ok") != std::string::npos; }),
            static_cast<long>(all.size()) + 1);

  // Everything is there now: nothing is copied, the list is still filled.
  brambletest::recording_advisor again;
  std::list<bramble::file_to_sync> second;
  into.copy_package_from(cat, L"QAV", 1, source(from), &again, {}, {}, &second, nullptr);
  EXPECT_EQ(again.events, (std::vector<std::string>{"started 0", "finished ok"}));
  // The output list describes the whole version, not the files copied in this run, so it is full
  // even though the total above is 0.
  EXPECT_EQ(second.size(), all.size());
  EXPECT_EQ(into.download_size(cat, L"QAV", 1, {}, {}), 0u);
}

TEST_F(WarehouseTest, AFilterAdvisorChoosesTheFiles) {
  const wb::BuiltCatalogue built = builder_.build(two_products());
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  const local_catalogue cat(&from, L"main", L"main");
  // The second payload is the 5000-byte one, so refusing it changes the total visibly.
  const std::string big = built.product("QAV").versions[0].payloadNames[1] + ".dat";

  // Refuses the large payload, whether asked for the total or for the copy.
  class refuse_one : public bramble::deaf_advisor {
   public:
    explicit refuse_one(std::wstring name) : name_(std::move(name)) {}
    // Compares the full name with its ".dat" ending, and records the question before answering, so
    // refused files are counted too. The other questions keep the base class's answers, which let
    // the copy go on.
    bool start_file(const std::wstring& name, unsigned long size) override {
      asked.emplace_back(WideToNarrow(name), size);
      return name != name_;
    }
    std::vector<std::pair<std::string, unsigned long>> asked;

   private:
    std::wstring name_;
  } filter(W(big));
  brambletest::recording_advisor progress;
  into.copy_package_from(cat, L"QAV", 1, source(from), &progress, {}, {}, nullptr, &filter);

  // The refused file is left out of the total as well as the copy: 5007 - 5000 = 7.
  EXPECT_EQ(progress.events.front(), "started 7");
  EXPECT_FALSE(fs::exists(warehouse() / big));
  EXPECT_TRUE(fs::exists(warehouse() / built.product("QAV").versionList));
  // Asked twice per file: with all one bits for the total, then with its size.
  EXPECT_EQ(filter.asked.front().second, static_cast<unsigned long>(-1));
  // The refused payload is also asked about twice: a refusal during the total does not remove the
  // file from the later copying pass. The warehouse began empty, so every listed file was a
  // candidate.
  EXPECT_EQ(filter.asked.size(), 2 * listed(cat, L"QAV").size());
}

TEST_F(WarehouseTest, AFileThatFailsIsTriedAgainAndAtLastReported) {
  const wb::BuiltCatalogue built = builder_.build(two_products());
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  const std::vector<std::string>& payloads = built.product("QAV").versions[0].payloadNames;

  // Fails twice, then serves: copied on the third attempt.
  flaky_source twice(upstream_name().c_str(), L"", nullptr);
  twice.failing = W(payloads[1] + ".dat");
  twice.failures = 2;
  // The catalogue can read through the flaky source because the failures are tied to one payload
  // name, not to the documents.
  const local_catalogue cat(&twice, L"main", L"main");
  brambletest::recording_advisor progress;
  into.copy_package_from(cat, L"QAV", 1, source(twice), &progress, {}, {}, nullptr, nullptr);
  // Each failed attempt ends with its own event, so two failures leave two, and the third attempt
  // succeeds within the limit of five.
  EXPECT_EQ(
      std::count(progress.events.begin(), progress.events.end(), "end_file " + payloads[1] + ".dat failed"),
      2);
  EXPECT_EQ(progress.events.back(), "finished ok");
  EXPECT_TRUE(fs::exists(warehouse() / (payloads[1] + ".dat")));

  // Always fails: the download ends with the error, the files before it stay.
  fs::remove_all(warehouse());
  flaky_source never(upstream_name().c_str(), L"", nullptr);
  never.failing = W(payloads[1] + ".dat");
  // Far above the attempt limit, so the source cannot recover before the copy gives up.
  never.failures = 1000;
  brambletest::recording_advisor failed;
  EXPECT_THROW(into.copy_package_from(cat, L"QAV", 1, source(never), &failed, {}, {}, nullptr, nullptr),
               bramble::stream_exception);
  // Five attempts and no sixth: the copy stops at the first file that uses them up.
  EXPECT_EQ(never.served_failures, 5);
  EXPECT_EQ(failed.events.back(), "finished Cannot create stream " + payloads[1] + ".dat");
  // Payloads are copied in list order and a later failure does not undo finished ones, so the
  // first is kept. A repeated copy then has less to fetch.
  EXPECT_TRUE(fs::exists(warehouse() / (payloads[0] + ".dat")));
  EXPECT_FALSE(fs::exists(warehouse() / (payloads[1] + ".dat")));
}

TEST_F(WarehouseTest, SizesComeFromTheContentsDocument) {
  wb::Version huge;
  // The last value of each entry is the recorded size, while the real texts are 5 bytes each, so a
  // total taken from the files would be 10. The numbers are chosen for overflow: 5000000000 does
  // not fit in 32 bits and would wrap to 705032704, and 3000000000 does not fit in a signed 32-bit
  // value.
  huge.package.contents = {{{{"disk.img", "small", "2015-03-07T09:05:01", std::string("5000000000")},
                             {"swap.img", "bytes", "2015-03-07T09:05:01", std::string("3000000000")}}}};
  wb::Catalogue model;
  model.products = {{"Huge", {huge}}};
  builder_.build(model);
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  const local_catalogue cat(&from, L"main", L"main");
  EXPECT_EQ(into.download_size(cat, L"Huge", 1, {}, {}), 8000000000u);
}

TEST_F(WarehouseTest, MetadataCopiesLeaveThePayloadOut) {
  builder_.build(two_products());
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  const local_catalogue cat(&from, L"main", L"main");
  into.copy_package_metadata_from(cat, L"QAV", 1, source(from), {}, {});

  std::set<std::string> expected;
  for (const auto& name : names_of(listed(cat, L"QAV"))) {
    // The length test must come first: for a name shorter than four characters the subtraction
    // would wrap around and substr would throw.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".dat") expected.insert(name);
  }
  EXPECT_EQ(files_below(warehouse()), expected);
}

TEST_F(WarehouseTest, StoresTheCatalogueKeepingThePreviousOne) {
  wb::Catalogue first = two_products();
  builder_.build(first);
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const local_catalogue older(&from, L"main", L"main");
  // Changing the date makes the two top-level documents differ, so the stored copy and the ".old"
  // copy can be told apart.
  first.lastModified = "2016-01-01T00:00:00Z";
  builder_.build(first);
  const local_catalogue newer(&from, L"main", L"main");
  const std::string newer_text = read_file(upstream() / "catalogue/main.xml");

  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  // older read its top-level document before the rebuild, newer after it.
  into.copy_catalogue(older);
  into.copy_catalogue(newer);
  const fs::path stored = warehouse() / "catalogue/main.xml";
  // The rebuild has overwritten the older document upstream, so its text is taken from the
  // catalogue object that still holds it.
  std::ostringstream first_text;
  older.write_to(first_text);
  EXPECT_EQ(read_file(stored), newer_text);
  EXPECT_EQ(read_file(warehouse() / "catalogue/main.xml.old"), first_text.str());
  // Guards the case itself: with equal texts, the two comparisons above could not show which
  // document went where.
  EXPECT_NE(first_text.str(), newer_text);

  // A write the disk refuses changes neither copy.
  const full_disk_warehouse full(warehouse_name().c_str(), L"", nullptr);
  // Caught by hand, not with EXPECT_THROW, because the message is checked as well.
  try {
    full.copy_catalogue(older);
    FAIL() << "stored on a full disk";
  } catch (const bramble::stream_exception& e) {
    // Searching backwards from position 0 makes this a prefix test. It shows that the temporary
    // file lies in the warehouse without fixing the rest of its name.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create stream " + warehouse().string() + "/", 0), 0u)
        << e.what();
  }
  // Both copies survive only if the new document is fully written before the current one is moved
  // to ".old"; moving first would lose the previous copy here.
  EXPECT_EQ(read_file(stored), newer_text);
  EXPECT_EQ(read_file(warehouse() / "catalogue/main.xml.old"), first_text.str());

  // A catalogue named with ".xml" keeps its name.
  const local_catalogue named(&from, L"main", L"other.xml");
  into.copy_catalogue(named);
  EXPECT_TRUE(fs::exists(warehouse() / "catalogue/other.xml"));
  EXPECT_FALSE(fs::exists(warehouse() / "catalogue/other.xml.xml"));
}

TEST_F(WarehouseTest, PurgeKeepsExactlyTheCataloguesFiles) {
  builder_.build(two_products());
  const file_package_source from(upstream_name().c_str(), L"", nullptr);
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  shared_ptr<bramble::catalogue> cat(new local_catalogue(&from, L"main", L"main"));
  into.copy_package_from(*cat, L"QAV", 1, source(from), nullptr, {}, {}, nullptr, nullptr);
  into.copy_catalogue(*cat);
  // Taken before the junk is added, this is the exact state the purge must restore. It holds no
  // files of the Engine product, as that was never copied, so the final comparison also shows that
  // purging fetches nothing.
  const std::set<std::string> copied = files_below(warehouse());
  for (const char* junk : {"junk.dat", "catalogue/old.xml", "QAV/stale.xml", "deep/er/file"}) {
    // The four files cover the top level, the catalogue folder, a product's folder and a nested
    // folder unknown to the catalogue, so the purge has to search below the root.
    fs::create_directories((warehouse() / junk).parent_path());
    std::ofstream(warehouse() / junk) << "junk";
  }

  // An empty pointer: started, nothing else.
  brambletest::recording_advisor nothing;
  shared_ptr<bramble::catalogue> none;
  into.purge(none, &nothing);
  EXPECT_EQ(nothing.events, std::vector<std::string>{"started 0"});
  EXPECT_EQ(files_below(warehouse()).size(), copied.size() + 4);

  // A catalogue whose queries fail decides nothing.
  wb::WarehouseBuilder broken_builder(dir_.path() / "broken");
  const wb::BuiltCatalogue broken = broken_builder.build(two_products());
  // Altering the version list after the build makes its content disagree with its checksum. The
  // top-level document is untouched, so the catalogue can still be constructed and fails only when
  // it is queried.
  broken_builder.edit(broken.product("QAV").versionList);
  const file_package_source broken_source(W((dir_.path() / "broken").string()).c_str(), L"", nullptr);
  shared_ptr<bramble::catalogue> failing(new local_catalogue(&broken_source, L"main", L"main"));
  brambletest::recording_advisor refused;
  EXPECT_THROW(into.purge(failing, &refused), crypto::hash_exception);
  EXPECT_EQ(refused.events, (std::vector<std::string>{"started 0", "finished Checksum error: " +
                                                                       broken.product("QAV").versionList}));
  // The junk is still there as well, which shows that the list of files to keep must be complete
  // before the first erase. Erasing while querying could delete wanted files on a partial answer.
  EXPECT_EQ(files_below(warehouse()).size(), copied.size() + 4);

  brambletest::recording_advisor progress;
  into.purge(cat, &progress);
  EXPECT_EQ(progress.events, (std::vector<std::string>{"started 0", "finished ok"}));
  EXPECT_EQ(files_below(warehouse()), copied);
}

TEST_F(WarehouseTest, PresenceAndBadFiles) {
  const file_package_source into(warehouse_name().c_str(), L"", nullptr);
  for (const char* file : {"catalogue/a.xml", "QAV/b.xml", "elsewhere/c.xml"}) {
    fs::create_directories((warehouse() / file).parent_path());
    std::ofstream(warehouse() / file) << "x";
  }
  std::list<bramble::file_to_sync> files{{L"a.xml", 0}, {L"b.xml", 0}, {L"c.xml", 0}};
  // The empty name stands for the root. "elsewhere" is not among the folders, so c.xml counts as
  // missing although it is on disk.
  into.remove_existing(files, {L"", L"catalogue", L"QAV"});
  EXPECT_EQ(names_of(files), std::set<std::string>{"c.xml"});

  EXPECT_TRUE(into.mark_bad_file(bramble::file_location(L"QAV/b.xml")));
  EXPECT_FALSE(fs::exists(warehouse() / "QAV/b.xml"));
  // Erasing a file that is not there does not throw, so it counts as success.
  EXPECT_TRUE(into.mark_bad_file(bramble::file_location(L"missing.xml")));
  // A folder that holds files cannot be erased: the answer is false.
  EXPECT_FALSE(into.mark_bad_file(bramble::file_location(L"elsewhere")));
}

// Names that leave the warehouse, or name its folder, never reach the disk:
// nothing is written outside, no temporary file is left, the folder stays.
TEST_F(WarehouseTest, NamesThatLeaveTheWarehouseAreRefused) {
  const fs::path outside = dir_.path() / "outside";
  // The warehouse sits two levels down so that "../../outside" resolves to a path in the temporary
  // folder, where an escape could be seen.
  const file_package_source into(W((dir_.path() / "deep" / "warehouse").string()).c_str(), L"", nullptr);
  const fs::path folder = dir_.path() / "deep" / "warehouse";
  fs::create_directories(folder);
  auto* serving = new brambletest::memory_stream_source;
  // Served for whatever name is asked for, and its 5 bytes match the size given to the copy below.
  // The name is then the one thing left to cause a refusal.
  serving->fallback = "bytes";
  // The shared pointer takes ownership of the source; the raw pointer was needed to set the
  // fallback text first.
  const brambletest::plain_local_source anything((shared_ptr<stream_source>(serving)));
  const copy_file copy(&anything, &into, nullptr, false);
  // The first two names climb to the outside path; in the second, "x" and the first ".." cancel
  // out, leaving two steps up. The last three resolve to the warehouse folder itself.
  for (const wchar_t* name : {L"../../outside", L"x/../../../outside", L"a/..", L".", L""}) {
    SCOPED_TRACE(WideToNarrow(name));
    EXPECT_THROW(copy(bramble::file_to_sync(name, 5)), bramble::detailed_exception);
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
  }

  // The same names coming from a catalogue: a payload extent and a rigid name
  // that climb out.
  wb::Version climbing;
  climbing.package.contents = {
      {{{"evil", "evil", "2015-03-07T09:05:01", std::nullopt, "x001/../../../outside"}}}};
  wb::Version plain;
  plain.package.contents = {{{{"a", "a"}}}};
  wb::Catalogue model;
  model.products = {{"Climbing", {climbing}}, {"../../escaped", {plain}}};
  // Deep enough that the upstream's own climbing files land inside the test's folder.
  const fs::path deep_upstream = dir_.path() / "u" / "p" / "stream";
  // This folder is three levels down, one more than the warehouse, so the same climbing names end
  // in "u" when written here. The checks below look one level higher, where only a copy escaping
  // from the warehouse could put a file.
  wb::WarehouseBuilder(deep_upstream, dir_.path()).build(model);
  const file_package_source from(W(deep_upstream.string()).c_str(), L"", nullptr);
  const local_catalogue cat(&from, L"main", L"main");
  EXPECT_THROW(into.copy_package_from(cat, L"Climbing", 1, source(from), nullptr, {}, {}, nullptr, nullptr),
               bramble::exception);
  EXPECT_THROW(
      into.copy_package_from(cat, L"../../escaped", 1, source(from), nullptr, {}, {}, nullptr, nullptr),
      bramble::exception);
  EXPECT_FALSE(fs::exists(dir_.path() / "outside.dat"));
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(files_below(folder), std::set<std::string>());
}

TEST(WarehouseFactoryTest, FileAndMappedAreTheWritableTypes) {
  // Nothing is registered before the bootstrap, in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process exits with 0 when locate returns an empty pointer and with 1 when it finds a
  // source, so the exit code carries the answer back.
  EXPECT_EXIT(std::exit(bramble::package_source::locate(L"file", L"/w", L"", nullptr, nullptr) ? 1 : 0),
              ::testing::ExitedWithCode(0), "");

  package_source_init();
  for (const wchar_t* type : {L"file", L"mapped"})
    EXPECT_TRUE(mutable_package_source_factory::type_is_mutable(type));
  // "File" is refused because type names are matched with case. "auto" is refused as well, even
  // though it can resolve to a file source below.
  for (const wchar_t* type : {L"http", L"auto", L"File", L"adapter"})
    EXPECT_FALSE(mutable_package_source_factory::type_is_mutable(type));

  testkit::TempDir dir;
  const std::wstring folder = W(dir.path().string());
  const shared_ptr<bramble::mutable_package_source> file =
      bramble::mutable_package_source::locate(L"file", folder, L"");
  ASSERT_TRUE(file);
  // The name is type, location and extra joined by bars; the extra is empty here, hence the
  // closing bar. The same form is accepted as a single string by the other locate call.
  EXPECT_EQ(file->name(), L"file|" + folder + L"|");
  EXPECT_NE(dynamic_cast<const file_package_source*>(file.get()), nullptr);
  const shared_ptr<bramble::mutable_package_source> mapped =
      bramble::mutable_package_source::locate(L"mapped|" + folder + L"|");
  ASSERT_TRUE(mapped);
  // The mapped type also reports itself as "file", so the name cannot be used to tell the two
  // apart.
  EXPECT_EQ(mapped->name(), L"file|" + folder + L"|");
  // "auto" makes a folder path a file source, however short.
  const shared_ptr<bramble::package_source> short_path =
      bramble::package_source::locate(L"auto", L"/w", L"", nullptr, nullptr);
  ASSERT_TRUE(short_path);
  EXPECT_EQ(short_path->name(), L"file|/w|");
  const shared_ptr<bramble::package_source> automatic =
      bramble::package_source::locate(L"auto", folder, L"", nullptr, nullptr);
  ASSERT_TRUE(automatic);
  EXPECT_EQ(automatic->name(), L"file|" + folder + L"|");

  bramble::deaf_advisor deaf;
  // The base advisor has to agree to everything, since a false answer can make a copy skip a file.
  // Advisors that override a single question depend on this.
  EXPECT_TRUE(deaf.started(0) && deaf.start_file(L"a", 1) && deaf.start_block(0));
}

}  // namespace
