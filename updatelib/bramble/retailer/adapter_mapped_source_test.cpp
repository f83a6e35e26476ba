/*
 * Checks two local package sources against real files in a temporary folder: the adapter, which
 * reads through another source, and the mapped source, which asks a registered translator where a
 * missing content-named file is. The adapter tests go through both the factory lookup and the
 * constructor. The mapped tests share one translator registration that lives outside the fixture,
 * so it has to be taken back after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/adapter_source.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/mapped_source.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"

namespace {

namespace fs = std::filesystem;
using bramble::file_location;
using bramble::shared_ptr;
using utils::NarrowToWide;

using brambletest::W;

// A null pointer gives a marker text, so a missing stream can't pass for an empty file, which
// gives an empty string.
std::string text_of(const shared_ptr<std::istream>& in) {
  return in ? std::string(std::istreambuf_iterator<char>(*in), {}) : std::string("<no stream>");
}

// The stream is a temporary, so the file is flushed and closed before the next statement reads it.
// Binary mode keeps the bytes exact, which the digest comparison relies on.
void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Runs before each test, ahead of the lookups by type name that the tests make, so it has to
  // tolerate repeated calls in one process.
  void SetUp() override { package_source_init(); }
  testkit::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  std::wstring folder_ = W(dir_.path().string());
};

TEST_F(AdapterTest, ReadsThroughTheWrappedSourceAndWritesNothing) {
  write_file(dir_.path() / "a.txt", "through");
  // The location is itself an encoded source name, with its own type and separators. The extra
  // text is dropped by the factory, so it appears nowhere in the name expected below.
  const shared_ptr<bramble::package_source> adapter =
      bramble::package_source::locate(L"adapter", L"file|" + folder_ + L"|", L"ignored", nullptr, nullptr);
  ASSERT_TRUE(adapter);
  EXPECT_EQ(adapter->name(), L"adapter|{file|" + folder_ + L"|}|");
  EXPECT_EQ(adapter->log_name(), adapter->name());
  EXPECT_EQ(text_of(adapter->read_stream(file_location(L"a.txt"))), "through");
  EXPECT_EQ(adapter->MD5(file_location(L"a.txt")), W(warehousebuilder::md5Hex("through")));

  const auto& streams = *dynamic_cast<const local_package_source&>(*adapter).get_stream_source();
  EXPECT_FALSE(streams.write_stream(L"b.txt"));
  // This file was just read through the adapter, yet exists says no: the byte layer answers for a
  // folder, and the adapter has none.
  EXPECT_FALSE(streams.exists(L"a.txt", {L""}));
  EXPECT_EQ(streams.file_name(L"a.txt"), L"");
  EXPECT_EQ(streams.root(), L"");
  EXPECT_FALSE(fs::exists(dir_.path() / "b.txt"));
}

TEST_F(AdapterTest, AnUnknownTypeFailsAtConstructionNamingTheLocation) {
  // A try block rather than EXPECT_THROW, because the exception's details have to be looked at as
  // well as its type.
  try {
    adapter_package_source adapter(L"nosuch|/w|");
    FAIL() << "an adapter over nothing was made";
  } catch (const bramble::detailed_exception& e) {
    EXPECT_EQ(e.wdetails().at("Location"), L"nosuch|/w|");
  }
}

// Wrapped, any source gains the local source's catalogue reading.
TEST_F(AdapterTest, ACatalogueIsReadThroughTheAdapter) {
  warehousebuilder::WarehouseBuilder builder(dir_.path() / "warehouse");
  warehousebuilder::Version version;
  version.package.contents = {{{{"a", "a"}}}};
  warehousebuilder::Catalogue model;
  model.products = {{"QAV", {version}}};
  const warehousebuilder::BuiltCatalogue built = builder.build(model);
  const brambletest::installed_certificates installed(dir_.path() / "certs");

  // Built directly, so only the inner file source is looked up by its type name. The catalogue
  // gets a pointer to the adapter, which is declared first and therefore outlives it.
  const adapter_package_source adapter(L"file|" + W((dir_.path() / "warehouse").string()) + L"|");
  const local_catalogue cat(&adapter, L"main", L"main");
  EXPECT_EQ(cat.product_entry(L"QAV"), W(built.product("QAV").entry));
}

// Translates every digest to one file, recording what it was asked.
class one_file_translator : public bramble::md5_to_path_translator {
 public:
  explicit one_file_translator(std::wstring path) : path_(std::move(path)) {}
  std::wstring translate(const std::wstring& md5) const override {
    asked.push_back(md5);
    return path_;
  }
  // Mutable because translate is const but still has to record its calls.
  mutable std::vector<std::wstring> asked;

 private:
  std::wstring path_;
};

class MappedTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so dir_ is ready. The file lies outside the warehouse
  // folder, so reading it proves that the translated path was used.
  MappedTest() { write_file(dir_.path() / "store" / "elsewhere", "translated"); }
  // The registration holds the address of translator_. This body runs before the members are
  // destroyed, so no pointer to a dead translator is left for the next test.
  ~MappedTest() override { bramble::unregister_translator(); }

  const std::wstring present_ = L"900150983cd24fb0d6963f7d28e17f72x001.dat";
  const std::wstring missing_ = L"0cc175b9c0f1b6a831c399e269772661x001.dat";
  testkit::TempDir dir_;
  std::wstring folder_ = W((dir_.path() / "warehouse").string());
  one_file_translator translator_{W((dir_.path() / "store" / "elsewhere").string())};
};

TEST_F(MappedTest, WithoutATranslatorItReadsLikeAFileSource) {
  write_file(dir_.path() / "warehouse" / "900150983cd24fb0d6963f7d28e17f72x001.dat", "abc");
  const mapped_package_source mapped(folder_);
  const file_package_source plain(folder_.c_str(), L"", nullptr);
  EXPECT_EQ(mapped.local_package_source::name(), L"file|" + folder_ + L"|");
  // Three cases: a content-named file that is there, one that is not, and a missing file with an
  // ordinary name.
  for (const std::wstring& name : {present_, missing_, std::wstring(L"plain.txt")}) {
    const shared_ptr<std::istream> a = mapped.local_package_source::read_stream(file_location(name));
    const shared_ptr<std::istream> b = plain.local_package_source::read_stream(file_location(name));
    // A pointer can be set and still hold a stream that failed to open, so usability and presence
    // are compared separately.
    EXPECT_EQ(bramble::stream_ok(a), bramble::stream_ok(b));
    EXPECT_EQ(static_cast<bool>(a), static_cast<bool>(b));
    if (bramble::stream_ok(a)) {
      EXPECT_EQ(text_of(a), text_of(b));
    }
  }
  EXPECT_FALSE(mapped.exists(missing_, {L""}));
}

TEST_F(MappedTest, MissingContentNamedFilesAreReadWhereTheTranslatorSays) {
  write_file(dir_.path() / "warehouse" / "900150983cd24fb0d6963f7d28e17f72x001.dat", "abc");
  bramble::register_translator(&translator_);
  EXPECT_EQ(bramble::recover_translator(), &translator_);
  const mapped_package_source mapped(folder_);
  const local_package_source& reader = mapped;

  EXPECT_EQ(text_of(reader.read_stream(file_location(present_))), "abc");
  EXPECT_TRUE(translator_.asked.empty());  // a file that is there is not translated
  EXPECT_EQ(text_of(reader.read_stream(file_location(missing_))), "translated");
  // One read asks once, and only for the 32 digits: the extent x001.dat is cut off first. This is
  // checked before the exists call below, so a question asked there can't disturb the count.
  EXPECT_EQ(translator_.asked, std::vector<std::wstring>{L"0cc175b9c0f1b6a831c399e269772661"});
  EXPECT_TRUE(mapped.exists(missing_, {L""}));
  EXPECT_FALSE(reader.read_stream(file_location(L"plain.txt")));  // no CDN name: no stream at all

  // The same source object is used again after this, which shows that it looks the translator up
  // at each read instead of keeping the one present at construction.
  bramble::unregister_translator();
  EXPECT_EQ(bramble::recover_translator(), nullptr);
  EXPECT_FALSE(bramble::stream_ok(reader.read_stream(file_location(missing_))));
}

TEST_F(MappedTest, TheMappedTypeIsAWritableWarehouse) {
  // This fixture has no SetUp of its own, and the next statement looks a source up by type name.
  package_source_init();
  const shared_ptr<bramble::mutable_package_source> mapped =
      bramble::mutable_package_source::locate(L"mapped", folder_, L"");
  ASSERT_TRUE(mapped);
  // The fixture creates only the store folder, so the warehouse folder has to be made before
  // anything is written into it.
  fs::create_directories(dir_.path() / "warehouse");
  *mapped->write_stream(L"written.txt") << "bytes";
  EXPECT_TRUE(fs::exists(dir_.path() / "warehouse" / "written.txt"));
  EXPECT_NE(dynamic_cast<const mapped_package_source*>(mapped.get()), nullptr);
}

}  // namespace
