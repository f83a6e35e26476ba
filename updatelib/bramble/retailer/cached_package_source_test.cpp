/*
 * Exercises two package sources that put several stores behind one interface: one that answers
 * from a cache warehouse and falls back to an upstream, and one that walks a chain of locations
 * given as a composite name. The fixtures write warehouses and folders into a temporary directory,
 * and the tests then compare what a source returns with the files on disk. A recording hook notes
 * file opens, so a test can tell which store was consulted as well as what came back.
 */
#include "updatelib/bramble/retailer/cached_package_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/bramble/retailer/cdn_package_source.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/root_package_source.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::file_location;
using bramble::shared_ptr;
using brambletest::read_file;
using brambletest::recording_hook;
using brambletest::W;

std::string read_all(const shared_ptr<std::istream>& stream) {
  if (!bramble::stream_ok(stream)) return "<none>";
  return {std::istreambuf_iterator<char>(*stream), {}};
}

// A generated warehouse as the upstream (a local source, whose file reads the
// hook counts), and an empty file warehouse as the cache.
class CachedSourceTest : public ::testing::Test {
 protected:
  CachedSourceTest() : builder_(dir_.path() / "upstream") {
    package_source_init();
    wb::Catalogue model;
    wb::Version version;
    // One product with one version is enough: it yields a catalogue document, a version list and a
    // payload name for the tests to ask for.
    version.package.contents = {{{{"a.txt", "alpha"}, {"b.txt", "beta"}}}};
    model.products = {{"QAV", {version}}};
    built_ = builder_.build(model);
    // The shared_ptr made in the next statement takes ownership, so streams_ must not be deleted.
    streams_ = new file_stream_source(W((dir_.path() / "upstream").string()), L"", open_read_stream, &hook_);
    upstream_ =
        shared_ptr<bramble::package_source>(new local_package_source(shared_ptr<stream_source>(streams_)));
    // The cache starts as an empty folder, so the first read of a document is a miss.
    fs::create_directories(cache_folder());
    cache_ = bramble::mutable_package_source::locate(L"file", W(cache_folder().string()), L"");
    cached_ = bramble::create_cached_package_source(upstream_, cache_, &advisor_);
  }
  fs::path cache_folder() const { return dir_.path() / "cache"; }
  // The count is cumulative over the test, so a test takes it before and after a read and compares
  // the two.
  std::size_t upstream_reads() const { return hook_.opens(); }

  // Declared before builder_, which is initialised from its path, and so destroyed after the
  // members that work inside the folder.
  testkit::TempDir dir_{"quarix-cached"};
  wb::WarehouseBuilder builder_;
  wb::BuiltCatalogue built_;
  // The upstream's stream source and the cached source hold plain pointers to hook_ and advisor_;
  // both are declared ahead of the source that uses them and therefore outlive it.
  recording_hook hook_;
  file_stream_source* streams_ = nullptr;
  shared_ptr<bramble::package_source> upstream_;
  shared_ptr<bramble::mutable_package_source> cache_;
  brambletest::recording_advisor advisor_;
  shared_ptr<bramble::package_source> cached_;
};

// Follows one document through a miss, a hit and a damaged copy, then reads a version list.
TEST_F(CachedSourceTest, MetadataComesFromTheCacheOnceItHasIt) {
  const std::wstring document = W(built_.catalogueDocument);
  const std::string content = read_file(dir_.path() / "upstream" / built_.catalogueDocument);

  EXPECT_EQ(read_all(cached_->read_stream(file_location(document))), content);  // a miss
  // The exact number of upstream opens for a miss is left free; what counts is that the hit below
  // adds none.
  const std::size_t after_miss = upstream_reads();
  EXPECT_GE(after_miss, 1u);
  EXPECT_EQ(read_file(cache_folder() / built_.catalogueDocument), content);     // copied
  EXPECT_EQ(read_all(cached_->read_stream(file_location(document))), content);  // a hit
  EXPECT_EQ(upstream_reads(), after_miss);

  // A copy that no longer matches its name (found by the next run's objects)
  // is replaced from the upstream.
  std::ofstream(cache_folder() / built_.catalogueDocument) << "damaged";
  // The cache and the source over it are new, while upstream_ and advisor_ are kept, so the event
  // count at the end runs across both cached sources.
  cache_ = bramble::mutable_package_source::locate(L"file", W(cache_folder().string()), L"");
  cached_ = bramble::create_cached_package_source(upstream_, cache_, &advisor_);
  EXPECT_EQ(read_all(cached_->read_stream(file_location(document))), content);
  EXPECT_EQ(read_file(cache_folder() / built_.catalogueDocument), content);

  // Version lists live in a folder of their own, made in the cache.
  const std::wstring list = W(built_.product("QAV").versionList);
  // The upstream file is not compared here; the point is that the read works although the cache
  // has no folder for version lists yet.
  EXPECT_NE(read_all(cached_->read_stream(file_location(list))), "<none>");
  EXPECT_TRUE(fs::exists(cache_folder() / built_.product("QAV").versionList));
  // The four events are the miss, the hit, the read after the damage and the version list, so a
  // hit is announced just as a miss is.
  EXPECT_EQ(advisor_.events.size(), 4u);  // each read announced, nothing else
  EXPECT_EQ(advisor_.events.front(), "start_file " + built_.catalogueDocument + " 0");
}

// Covers the top-level document and a .dat payload. The cache is given other text under both
// names, so an answer taken from it would show at once.
TEST_F(CachedSourceTest, WhatIsNotMetadataAlwaysComesFromTheUpstream) {
  const std::string upstream_top = read_file(dir_.path() / "upstream" / built_.topLevel);
  // std::ofstream creates no directories; without this folder the write of the top-level document
  // would fail silently and the check on the cache's own copy would fail later.
  fs::create_directories(cache_folder() / "catalogue");
  std::ofstream(cache_folder() / built_.topLevel) << "the cache's own";
  // payloadNames holds names without extension, so the suffix is added to get the file name.
  const std::string payload = built_.product("QAV").versions[0].payloadNames[0] + ".dat";
  std::ofstream(cache_folder() / payload) << "the cache's own";
  for (const std::string& name : {built_.topLevel, payload}) {
    EXPECT_EQ(read_all(cached_->read_stream(file_location(W(name)))),
              read_file(dir_.path() / "upstream" / name))
        << name;
    EXPECT_EQ(read_file(cache_folder() / name), "the cache's own");  // nothing copied
  }

  // A metadata name the upstream does not have: no stream, no exception, no file.
  const std::wstring absent = L"0123456789abcdef0123456789abcdefx001.xml";
  // The name has the form of a metadata document, 32 hex digits, x001 and .xml, so the lookup
  // concerns the cache as well. A miss on both sides must not leave an empty file behind, as a
  // later read could find it.
  EXPECT_FALSE(cached_->read_stream(file_location(absent)));
  EXPECT_FALSE(fs::exists(cache_folder() / "0123456789abcdef0123456789abcdefx001.xml"));
}

TEST_F(CachedSourceTest, ANameThatClimbsIsServedButNotCached) {
  // An upstream that hands out a sound document under a name that climbs.
  const std::string document = "<x/>";
  // The digits are the true MD5 of the document, so a digest mismatch cannot be the reason it
  // stays uncached. Joined to the cache folder, a/../../ goes down one level and up two, which
  // lands in the parent, dir_ itself.
  const std::wstring name = L"a/../../" + W(wb::md5Hex(document)) + L"x001.xml";
  // Filled through the plain pointer, then owned by the shared_ptr given to the upstream.
  auto* memory = new brambletest::memory_stream_source;
  memory->files[name] = document;
  const shared_ptr<bramble::package_source> lax(new local_package_source(shared_ptr<stream_source>(memory)));
  // A null advisor is accepted: reads then go unannounced.
  const auto cached = bramble::create_cached_package_source(lax, cache_, nullptr);
  EXPECT_EQ(read_all(cached->read_stream(file_location(name))), document);
  // The walk covers the whole temporary directory, not just the cache, since a climbing name would
  // write beside it. rfind with position 0 matches only at the start of the path.
  for (const auto& [file, content] : brambletest::tree_of(dir_.path()))
    EXPECT_TRUE(file.rfind("upstream/", 0) == 0) << file;  // nothing written anywhere else
}

TEST_F(CachedSourceTest, CataloguesOfAPlainUpstreamAreNamedAsAsked) {
  // The signature check of a catalogue reads the installed root certificate and revocation lists,
  // so they are in place before a catalogue is asked for and stay until the test ends.
  brambletest::installed_certificates certificates(dir_.path() / "certificates");
  std::vector<shared_ptr<bramble::catalogue>> all;
  cached_->catalogues(L"main", all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->name(), L"main");
  bramble::name_list rigid;
  all[0]->rigid_names(rigid);
  EXPECT_EQ(rigid, bramble::name_list{L"QAV"});
  // A plain upstream carries no customer file; the cached source then reports empty text and false
  // instead of failing.
  EXPECT_EQ(cached_->get_customer_specific_data(), "");
  EXPECT_FALSE(cached_->is_customer_specific_data_signed());
}

// A root source over folders: the vendor's with the customer file, the
// customer's with the warehouse.
TEST_F(CachedSourceTest, ARootUpstreamNamesTheCatalogues) {
  brambletest::installed_certificates certificates(dir_.path() / "certificates");
  const fs::path vendor = dir_.path() / "vendor";
  const std::string file =
      wb::signedCustomerFile(wb::customerFileBody({.warehouseName = "main",
                                                   .urls = {(dir_.path() / "upstream").string()},
                                                   .licenseDescription = "ours"}));
  // The customer file is stored under the first candidate name for user u and password p. The root
  // source below is given the same pair as "u:p"; with another pair it would look for other names.
  const std::string candidate = wb::customerFileCandidates("u", "p")[0];
  fs::create_directories((vendor / candidate).parent_path());
  std::ofstream(vendor / candidate) << file;
  const shared_ptr<bramble::package_source> root(
      new root_package_source(W(vendor.string()), L"u:p", nullptr, nullptr));
  const auto cached = bramble::create_cached_package_source(root, cache_, nullptr);
  // A single catalogue keeps the name it was asked for, whereas the list takes its names from the
  // customer file, so asking for "ignored" still gives "main".
  EXPECT_EQ(cached->catalogue(L"whatever")->name(), L"whatever");
  std::vector<shared_ptr<bramble::catalogue>> all;
  cached->catalogues(L"ignored", all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->name(), L"main");
  bramble::name_list rigid;
  cached->catalogue(L"whatever")->rigid_names(rigid);  // read from "main", the root's first name
  EXPECT_EQ(rigid, bramble::name_list{L"QAV"});
  EXPECT_TRUE(cached->is_customer_specific_data_signed());
  // "ours" is the licence description put into the customer file above, so finding it shows that
  // the root's data passes through the cached source.
  EXPECT_NE(cached->get_customer_specific_data().find("ours"), std::string::npos);
}

// Two or three folders (and a web location) named by one composite name.
class CdnSourceTest : public ::testing::Test {
 protected:
  CdnSourceTest() : http_(brambletest::stream_path::plain) { package_source_init(); }
  // Returns one link of a composite name, {file|<path>|}. Links are joined by plain concatenation,
  // furthest first: folder("a", ...) + folder("b", ...) makes b the closest.
  std::wstring folder(const std::string& name, const std::map<std::string, std::string>& files) {
    for (const auto& [file, content] : files) {
      fs::create_directories((dir_.path() / name / file).parent_path());
      std::ofstream(dir_.path() / name / file) << content;
    }
    // With no files the loop makes no directory, so an empty folder is created here.
    fs::create_directories(dir_.path() / name);
    return L"{file|" + W((dir_.path() / name).string()) + L"|}";
  }
  std::wstring path_of(const std::string& name, const std::string& file) {
    return W((dir_.path() / name / file).string());
  }
  // Counts attempts to open, not successes: the hook is told before the open, so a file that does
  // not exist is counted too.
  std::size_t reads_of(const std::wstring& path) const {
    return static_cast<std::size_t>(
        std::count(hook_.calls.begin(), hook_.calls.end(), L"before file " + path));
  }

  testkit::TempDir dir_{"quarix-cdn"};
  brambletest::http_fixture http_;
  recording_hook hook_;
};

TEST_F(CdnSourceTest, ContentNamesAreReadClosestFirst) {
  const std::string cdn = "0123456789abcdef0123456789abcdefx001.dat";
  const std::wstring a = folder("a", {{cdn, "from a"}, {"same.txt", "one"}, {"other.txt", "one"}});
  const std::wstring b = folder("b", {{cdn, "from b"}, {"same.txt", "two"}});
  const std::wstring c = folder("c", {{"same.txt", "one"}});
  cdn_package_source chain(a + b);
  EXPECT_EQ(chain.name(), L"");
  // Both folders hold the name with different text, so the answer shows that the last link is
  // tried first; once b's copy is gone the walk goes on to a.
  EXPECT_EQ(read_all(chain.read_stream(file_location(W(cdn)))), "from b");
  fs::remove(dir_.path() / "b" / cdn);
  EXPECT_EQ(read_all(chain.read_stream(file_location(W(cdn)))), "from a");

  // Attached only now, so the two reads above do not enter the count.
  chain.set_stream_open_hook(&hook_);
  fs::remove(dir_.path() / "a" / cdn);
  EXPECT_EQ(read_all(chain.read_stream(file_location(W(cdn)))), "<none>");
  EXPECT_EQ(reads_of(path_of("a", cdn)), 2u);  // in the walk, and once more at its end

  // Other names go only where the copy hashes as the furthest's does.
  cdn_package_source three(a + b + c);
  // a is the furthest and holds "one". b's "two" hashes differently and is passed over, while c's
  // "one" matches. The text cannot tell c from a; it proves only that b was not used.
  EXPECT_EQ(read_all(three.read_stream(file_location(L"same.txt"))), "one");  // c's, never b's
  fs::remove(dir_.path() / "c" / "same.txt");
  EXPECT_EQ(read_all(three.read_stream(file_location(L"same.txt"))), "one");  // then a's
  // The chain is for reading only: it gives no stream to write to, and exists answers false even
  // for same.txt, which a and b still hold.
  EXPECT_FALSE(three.get_stream_source()->write_stream(L"x"));
  EXPECT_FALSE(three.get_stream_source()->exists(L"same.txt", {L""}));
}

TEST_F(CdnSourceTest, AWebLocationFirstReadsInOrder) {
  http_.put("web/note.txt", "from the web");
  http_.serve();
  const std::wstring web = L"{http|" + http_.wurl("/web/") + L"|}";
  // The same name with other text in the closest folder makes the order visible: closest first
  // would give "from b".
  const std::wstring b = folder("b", {{"note.txt", "from b"}});
  cdn_package_source chain(web + b);
  // The web source knows no digest: every source in order, furthest first.
  EXPECT_EQ(read_all(chain.read_stream(file_location(L"note.txt"))), "from the web");
  // In a chain of folders a name that none has gives no stream, as the test above shows; with a
  // web location the same lookup throws, so a caller must be ready for both.
  EXPECT_THROW(chain.read_stream(file_location(L"gone.txt")),
               bramble::stream_exception);  // a 404 ends the walk
}

TEST_F(CdnSourceTest, TheCatalogueComesFromTheFurthestAndReadsThroughTheChain) {
  brambletest::installed_certificates certificates(dir_.path() / "certificates");
  wb::WarehouseBuilder builder(dir_.path() / "far");
  wb::Catalogue model;
  model.products = {{"QAV", {wb::Version{}}}};
  const auto built = builder.build(model);
  // Left empty so that each document has to come from far, while the attempts recorded for near
  // show that the walk began there.
  const std::wstring near = folder("near", {});
  cdn_package_source chain(L"{file|" + W((dir_.path() / "far").string()) + L"|}" + near);
  // Must precede the request for the catalogue, or the opens made while reading it would be
  // missed.
  chain.set_stream_open_hook(&hook_);
  const auto cat = chain.catalogue(L"main");
  bramble::name_list rigid;
  cat->rigid_names(rigid);
  EXPECT_EQ(rigid, bramble::name_list{L"QAV"});
  // The catalogue document went through the chain: the near folder first.
  EXPECT_EQ(reads_of(path_of("near", built.catalogueDocument)), 1u);
  // A lower bound, because the far copy may be opened more than once in a walk.
  EXPECT_GE(reads_of(W((dir_.path() / "far" / built.catalogueDocument).string())), 1u);
}

TEST_F(CdnSourceTest, AnUnusableCompositeFailsNamingTheLocation) {
  // The three cases are no link at all, one link of an unknown type, and a usable link followed by
  // an unknown one.
  for (const std::wstring& composite :
       {std::wstring(L""), std::wstring(L"{nosuchtype|x|}"), folder("a", {}) + L"{nosuchtype|x|}"}) {
    try {
      bramble::package_source::locate(L"content_derived_name", composite, L"", nullptr, nullptr);
      // Without this, a locate that returned normally would let the test pass.
      ADD_FAILURE() << "accepted";
    } catch (const bramble::detailed_exception& e) {
      // Location has to be the whole composite, even when only its second link is unusable. at()
      // throws if the detail is absent, which fails the test as well.
      EXPECT_EQ(e.wdetails().at("Location"), composite);
    }
  }
}

}  // namespace
