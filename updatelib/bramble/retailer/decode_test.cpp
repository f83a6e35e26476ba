/*
 * Tests the decoding of releases from a warehouse into a folder. The fixture builds a modelled
 * catalogue into a warehouse, opens one file_package_source on it and decodes through a recording
 * decoder; the tests then compare trees, dates, inodes and check values with the model. Others
 * feed in damaged names and payloads and expect a refusal that leaves installed files as they
 * were. A test builds the warehouse first and asks for the source afterwards. The last two tests
 * need no warehouse and call the signature function and the contents handler directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/Checksums/qpmaa.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/decode_document_handlers.h"
#include "updatelib/bramble/retailer/file_decoder.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"
#include "updatelib/crypto/hash_exception.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::shared_ptr;
using brambletest::read_file;
using brambletest::tree_of;
using brambletest::W;
using utils::NarrowToWide;
using utils::WideToNarrow;

struct stat status_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info;
}

// Works out the expected check value independently: the 32-bit digest of the content under the
// library key, written in decimal as the decoder writes it.
std::string check_value(const std::string& content) {
  qpmaa_state state;
  qpmaa_init(state, qpmaa_library_key);
  qpmaa_buffer(state, content.data(), content.size());
  return std::to_string(qpmaa_finalise32(state));
}

// Like the engine's decoder: clears the check value before each entry and
// records it, by target, after.
class recording_decoder : public bramble::decoder {
 public:
  // Both references are kept, so the inner decoder and the string must outlive this object, and
  // the string must be the one the inner decoder writes its check value to.
  recording_decoder(const bramble::decoder& inner, std::string& checksum)
      : inner_(inner), checksum_(checksum) {}
  void operator()(const bramble::contents_entry& entry) const override {
    // Without this, an entry for which the decoder writes no value would be recorded with the
    // value of the entry before it.
    checksum_.clear();
    inner_(entry);
    values[WideToNarrow(entry.path_to_decode_to())] = checksum_;
  }
  mutable std::map<std::string, std::string> values;

 private:
  const bramble::decoder& inner_;
  std::string& checksum_;
};

// Counts the payload reads of a source.
class payload_reads : public bramble::stream_open_hook {
 public:
  void before(const std::wstring&, const std::wstring& url) override {
    // The length test keeps size() - 4 from wrapping below zero on a short name.
    if (url.size() > 4 && url.substr(url.size() - 4) == L".dat") ++count;
  }
  void after(const std::wstring&, const std::wstring&) override {}
  int count = 0;
};

const char* const kDate = "2014-06-01T12:30:00";

// An anti-virus whose package holds nested directories, a contents decode
// path, a sub-package of its own and the engine as an included product.
wb::Catalogue product_line() {
  wb::Version engine;
  engine.label = "4.2";
  engine.package.contents = {{{{"engine.bin", "engine bytes", kDate}}}};

  wb::Version av;
  av.label = "9.5";
  wb::Contents app;
  app.path = "app";
  // The tests index payloads in this order: payloadNames[0] is readme.txt and payloadNames[1] is
  // bin/av, so a file added ahead of them would shift those indices.
  app.files = {{"readme.txt", "read me", kDate}};
  app.directories = {
      {"bin", {{"av", std::string(10000, 'v'), kDate}}, {{"lib", {{"libav.so", "library", kDate}}}}}};
  av.package.contents = {app};
  wb::SubPackage extras;
  extras.path = "extras";
  extras.package.contents = {{{{"extra.txt", "extra", kDate}}}};
  wb::SubPackage included;
  included.product = wb::VersionRef{"Engine", 1};
  included.path = "engine";
  av.package.subpackages = {extras, included};

  wb::Catalogue catalogue;
  catalogue.products = {{"Engine", {engine}}, {"QAV", {av}}};
  return catalogue;
}

// A key joins the levels of the model: contents path app, directory bin, nested directory lib and
// the file name give app/bin/lib/libav.so.
const std::map<std::string, std::string> kProductTree = {
    {"app/readme.txt", "read me"},         {"app/bin/av", std::string(10000, 'v')},
    {"app/bin/lib/libav.so", "library"},   {"extras/extra.txt", "extra"},
    {"engine/engine.bin", "engine bytes"},
};

// A warehouse and an install target, both deep inside the test's folder so
// that names climbing out still land inside it, where the test can look.
class DecodeTest : public ::testing::Test {
 protected:
  DecodeTest() : builder_(warehouse(), dir_.path()) { fs::create_directories(target()); }

  fs::path warehouse() const { return dir_.path() / "w" / "a" / "warehouse"; }
  // Two levels down, so the target joined with ../../x resolves to t/x, which
  // outside_the_warehouse still sees.
  fs::path target() const { return dir_.path() / "t" / "a" / "target"; }
  std::wstring wide_target() const { return W(target().string()); }
  const file_package_source& source() {
    // One source serves the whole test, so later decodes reuse it and reads_ keeps counting across
    // them; a test that wants a separate count resets it.
    if (!source_)
      source_ = std::make_unique<file_package_source>(W(warehouse().string()).c_str(), L"", &reads_);
    return *source_;
  }
  const bramble::package_source& as_source() { return static_cast<const local_package_source&>(source()); }

  // Decodes a release with a decoder of the given flags, recording check values.
  std::map<std::string, std::string> decode(const char* rigid_name, const char* version, unsigned flags,
                                            const fs::path& into) {
    // Shared by the two decoders: the inner one writes each check value here and the recorder
    // picks it up. It is declared first so that it outlives both.
    std::string checksum;
    const shared_ptr<bramble::decoder> inner =
        bramble::create_file_decoder_source(&as_source(), nullptr, W(warehouse().string()), flags, &checksum);
    const recording_decoder recorder(*inner, checksum);
    source().decode_package(L"main", W(rigid_name), W(version), L"", W(into.string()), recorder, nullptr, {},
                            {});
    return recorder.values;
  }

  // Every file of the test's folder outside the warehouse, with its bytes.
  std::map<std::string, std::string> outside_the_warehouse() const {
    std::map<std::string, std::string> files = tree_of(dir_.path());
    for (auto file = files.begin(); file != files.end();) {
      // rfind from position 0 is a prefix test: w/a/warehouse/x.dat goes, t/x stays. erase returns
      // the following iterator, so the loop has no step of its own.
      file = file->first.rfind("w/a/warehouse/", 0) == 0 ? files.erase(file) : std::next(file);
    }
    return files;
  }

  // Members are built in this order and destroyed in reverse: dir_ comes first because installed_
  // and builder_ take paths inside it, and source_ last because it is given a pointer to reads_.
  testkit::TempDir dir_;
  brambletest::installed_certificates installed_{dir_.path() / "certs"};
  wb::WarehouseBuilder builder_;
  payload_reads reads_;
  std::unique_ptr<file_package_source> source_;
};

TEST_F(DecodeTest, APackageLandsInAnEmptyTreeWithDatesAndCheckValues) {
  builder_.build(product_line());
  const auto values = decode("QAV", "9.5", 0, target());
  EXPECT_EQ(tree_of(target()), kProductTree);
  for (const auto& [name, content] : kProductTree) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_of(target() / name).st_mtime, bramble_system::epoch_time_from_iso_extended(W(kDate)));
    // at() throws when no value was recorded for the file, so a skipped entry fails the test too.
    EXPECT_EQ(values.at((target() / name).string()), check_value(content));
  }
}

// How each flag value decodes: linked (the warehouse payload's own inode) or
// streamed, the payload read or not, the check value written or left.
TEST_F(DecodeTest, FlagsChooseLinkReadAndCheckValue) {
  const wb::BuiltCatalogue built = builder_.build(product_line());
  const std::string payload = built.product("QAV").versions[0].payloadNames[1] + ".dat";  // app/bin/av
  struct flags_case {
    unsigned flags;
    bool linked;
    bool read;
  };
  // Flag 2 asks for a link. Flag 1 changes the result only together with it: 2 links without
  // reading the payload, 3 links and also reads it to verify, while 0 and 1 both stream.
  const flags_case cases[] = {{0, false, true}, {1, false, true}, {2, true, false}, {3, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // A folder for each case, so that no file of an earlier case stands where the next one
    // decodes.
    const fs::path into = target() / std::to_string(c.flags);
    reads_.count = 0;
    const auto values = decode("QAV", "9.5", c.flags, into);
    EXPECT_EQ(tree_of(into), kProductTree);
    EXPECT_EQ(status_of(into / "app/bin/av").st_ino == status_of(warehouse() / payload).st_ino, c.linked);
    EXPECT_EQ(reads_.count > 0, c.read);
    // With no read there is nothing to compute a value from, so the string stays as the recorder
    // cleared it.
    EXPECT_EQ(values.at((into / "app/bin/av").string()), c.read ? check_value(std::string(10000, 'v')) : "");
  }
}

// A tree decoded by link and then streamed: the streamed bytes replace the
// links instead of writing through them into the warehouse.
TEST_F(DecodeTest, StreamingOverLinksLeavesTheWarehouseWhole) {
  const wb::BuiltCatalogue built = builder_.build(product_line());
  decode("QAV", "9.5", 2, target());
  decode("QAV", "9.5", 0, target());
  EXPECT_EQ(tree_of(target()), kProductTree);
  for (const auto& version : {built.product("QAV").versions[0], built.product("Engine").versions[0]}) {
    for (const auto& payload : version.payloadNames) {
      // The first 32 characters of a payload name are the MD5 of its bytes in hex, so hashing the
      // file again shows up bytes written through a link.
      EXPECT_EQ(wb::md5Hex(read_file(warehouse() / (payload + ".dat"))), payload.substr(0, 32)) << payload;
    }
  }
  const std::string av = built.product("QAV").versions[0].payloadNames[1] + ".dat";
  // Equal content alone would not show it; a different inode proves the link itself was replaced.
  EXPECT_NE(status_of(target() / "app/bin/av").st_ino, status_of(warehouse() / av).st_ino);
}

TEST_F(DecodeTest, ACorruptPayloadLeavesTheInstalledFileAndIsCondemned) {
  const wb::BuiltCatalogue built = builder_.build(product_line());
  decode("QAV", "9.5", 0, target());
  const std::string payload = built.product("QAV").versions[0].payloadNames[0];  // app/readme.txt
  // Seven bytes, the same length as "read me", so the size cannot give the damage away and the
  // hash has to.
  builder_.write(payload + ".dat", "corrupt");

  try {
    decode("QAV", "9.5", 0, target());
    FAIL() << "a corrupt payload was decoded";
  } catch (const crypto::hash_exception& e) {
    EXPECT_EQ(e.what(), "Checksum error: " + payload + " -> readme.txt");
  }
  EXPECT_EQ(read_file(target() / "app/readme.txt"), "read me");
  // A temporary left behind by the failed entry would carry this mark in its name.
  for (const auto& entry : fs::directory_iterator(target() / "app")) {
    EXPECT_EQ(entry.path().filename().string().find(".decoding-"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(fs::exists(warehouse() / (payload + ".dat")));  // marked bad: the warehouse deletes it

  // Linked and verified, a corrupt payload takes its link with it.
  builder_.write(payload + ".dat", "corrupt");
  // Flags 3 link first and verify after, so the link exists by the time the hash fails and has to
  // be taken away again. A folder of its own keeps the good readme.txt out of this check.
  const fs::path linked = target() / "linked";
  EXPECT_THROW(decode("QAV", "9.5", 3, linked), crypto::hash_exception);
  EXPECT_FALSE(fs::exists(linked / "app/readme.txt"));
  EXPECT_FALSE(fs::exists(warehouse() / (payload + ".dat")));
}

// A package damaged in one way per row: the decode is refused before any file
// is written, nothing appears outside the target and the target stays. The
// last row climbs inside the tree and decodes.
struct name_case {
  const char* name;
  std::function<void(wb::Version&)> damage;
  unsigned flags;
  const char* decoded;  // the one file expected, relative to the target; null: refused
};

wb::Contents one_file(const std::string& name) {
  wb::Contents contents;
  contents.files = {{name, "content", kDate}};
  return contents;
}

const name_case name_cases[] = {
    {"file ../x", [](wb::Version& v) { v.package.contents = {one_file("../x")}; }, 3, nullptr},
    {"directory ../../x",
     [](wb::Version& v) {
       wb::Contents contents;
       contents.directories = {{"../../x", {{"f", "content", kDate}}, {}}};
       v.package.contents = {contents};
     },
     3, nullptr},
    {"absolute file name",
     [](wb::Version& v) {
       wb::Contents contents;
       contents.directories = {{"d", {{"/x", "content", kDate}}, {}}};
       v.package.contents = {contents};
     },
     3, nullptr},
    {"absolute contents path",
     [](wb::Version& v) {
       v.package.contents = {one_file("f")};
       v.package.contents[0].path = "/x";
     },
     3, nullptr},
    {"supplement path ..\\..\\x",
     [](wb::Version& v) {
       v.package.contents = {one_file("f")};
       // The path uses backslashes, which count as separators here, so it climbs just as ../../x
       // does.
       v.attributes = wb::supplementsAttribute({{"Other", "1.0", "..\\..\\x"}});
     },
     3, nullptr},
    {"sub-package path ../../x",
     [](wb::Version& v) {
       wb::SubPackage sub;
       sub.path = "../../x";
       sub.package.contents = {one_file("f")};
       v.package.subpackages = {sub};
     },
     3, nullptr},
    {"link extent that climbs out",
     [](wb::Version& v) {
       wb::Contents contents;
       // The climb sits in the link extent, not in the name, so this row uses flags 2, where the
       // file is linked and not read.
       contents.files = {{"f", "content", kDate, std::nullopt, "x001/../../../outside"}};
       v.package.contents = {contents};
     },
     2, nullptr},
    {"file .", [](wb::Version& v) { v.package.contents = {one_file(".")}; }, 3, nullptr},
    {"file a/..", [](wb::Version& v) { v.package.contents = {one_file("a/..")}; }, 3, nullptr},
    {"a climb that stays inside",
     [](wb::Version& v) {
       wb::Contents contents;
       // a joined with ../b is a/../b, which resolves to b, so the file lands at b/f and stays
       // inside the target.
       contents.directories = {{"a", {}, {{"../b", {{"f", "content", kDate}}, {}}}}};
       v.package.contents = {contents};
     },
     3, "b/f"},
};

// googletest finds this by overload and prints a failing row by its name instead of its raw bytes.
void PrintTo(const name_case& c, std::ostream* out) { *out << c.name; }

class DecodeNameTest : public DecodeTest, public ::testing::WithParamInterface<name_case> {};

TEST_P(DecodeNameTest, NamesStayBelowTheTarget) {
  const name_case& c = GetParam();
  wb::Version bad;
  bad.label = "1.0";
  c.damage(bad);
  // Gives the supplement row a real product to refer to; the other rows do not use it.
  wb::Version other;
  other.label = "1.0";
  other.package.contents = {one_file("other")};
  wb::Catalogue model;
  model.products = {{"Bad", {bad}}, {"Other", {other}}};
  builder_.build(model);
  // Taken after the build, so the files the fixture itself put there are on both sides of the
  // comparison.
  const auto before = outside_the_warehouse();

  if (c.decoded == nullptr) {
    EXPECT_THROW(decode("Bad", "1.0", c.flags, target()), bramble::detailed_exception);
    // Checked apart because the tree comparison lists files and would not notice a missing empty
    // folder.
    EXPECT_TRUE(fs::is_directory(target()));
    EXPECT_EQ(outside_the_warehouse(), before);  // nothing in the target, nothing elsewhere
  } else {
    decode("Bad", "1.0", c.flags, target());
    EXPECT_EQ(tree_of(target()), (std::map<std::string, std::string>{{c.decoded, "content"}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodeNameTest, ::testing::ValuesIn(name_cases),
                         [](const ::testing::TestParamInfo<name_case>& info) {
                           // Test names take only letters, digits and underscores, while the row
                           // names hold spaces, dots and slashes.
                           return brambletest::row_name(info.param.name);
                         });

// Supplements land in their decode paths, those of an included product in
// its sub-package's folder; products that name each other end the walk.
TEST_F(DecodeTest, SupplementsAndProductsThatIncludeEachOther) {
  const auto version = [](const std::string& file, std::optional<std::string> attributes) {
    wb::Version v;
    v.label = "1.0";
    v.package.contents = {one_file(file)};
    v.attributes = std::move(attributes);
    return v;
  };
  wb::Version a = version("a.txt", wb::supplementsAttribute({{"B", "1.0", "for\\b"}}));
  wb::SubPackage engine;
  engine.product = wb::VersionRef{"E", 1};
  engine.path = "engine";
  a.package.subpackages = {engine};
  wb::Catalogue model;
  // A is supplemented by B and B by A, under back. The expected tree has no back folder: the walk
  // ends when it meets A again. X hangs off E, so its plugins path is joined to engine, giving
  // engine/plugins/x.txt.
  model.products = {{"A", {a}},
                    {"B", {version("b.txt", wb::supplementsAttribute({{"A", "1.0", "back"}}))}},
                    {"E", {version("e.txt", wb::supplementsAttribute({{"X", "1.0", "plugins"}}))}},
                    {"X", {version("x.txt", std::nullopt)}}};
  builder_.build(model);

  decode("A", "1.0", 0, target());
  EXPECT_EQ(tree_of(target()), (std::map<std::string, std::string>{{"a.txt", "content"},
                                                                   {"engine/e.txt", "content"},
                                                                   {"engine/plugins/x.txt", "content"},
                                                                   {"for/b/b.txt", "content"}}));

  // The advisor form walks the same way.
  const fs::path again = target() / "again";
  source().decode_package(L"main", L"A", L"1.0", L"", W(again.string()), nullptr, {}, {});
  EXPECT_EQ(tree_of(again).size(), 4u);
}

TEST_F(DecodeTest, VersionsCataloguesAndAnUnknownRelease) {
  builder_.build(product_line());
  EXPECT_EQ(source().latest_version(L"main", L"QAV"), source().latest_version(L"main", L"QAV", -1));
  EXPECT_EQ(source().latest_version(L"main", L"QAV").label, L"9.5");
  const shared_ptr<bramble::catalogue> one = source().catalogue(L"main");
  const shared_ptr<bramble::catalogue> two = source().catalogue(L"main");
  // Both pointers are still held, so different addresses mean two objects and not one address used
  // twice: each of these calls made its own catalogue.
  EXPECT_NE(one.get(), two.get());

  try {
    decode("QAV", "8.0", 0, target());
    FAIL() << "no release has that version";
  } catch (const bramble::detailed_exception& e) {
    EXPECT_EQ(e.message(), "Decode fail getting QDDS1 key from QDDS2 key.");
    EXPECT_EQ(e.wdetails().at("Product"), L"QAV");
    EXPECT_EQ(e.wdetails().at("Version"), L"8.0");
  }
  EXPECT_TRUE(tree_of(target()).empty());
}

TEST_F(DecodeTest, OneFileIntoAStream) {
  const wb::BuiltCatalogue built = builder_.build(product_line());
  const std::wstring readme = W((target() / "app/readme.txt").string());

  // Built without flags the decoder links first: the linked file is read and
  // verified, and nothing goes to the stream.
  std::ostringstream linked;
  source().decode_single_file_to_stream(readme, linked, L"main", L"QAV", 1, wide_target(), nullptr, {}, {});
  EXPECT_EQ(linked.str(), "");
  EXPECT_EQ(tree_of(target()), (std::map<std::string, std::string>{{"app/readme.txt", "read me"}}));

  // Where no link can be made the bytes of that one file go to the stream.
  std::ostringstream streamed;
  stream_decode_sink_source sink(streamed);
  // The link folder does not exist, so linking fails and the bytes go to the sink instead.
  const filtering_file_decoder only(readme, &as_source(), nullptr, sink, L"/nonexistent");
  const shared_ptr<bramble::catalogue> cat = source().catalogue(L"main");
  source().decode_package(*cat, L"QAV", 1, wide_target(), only, {}, {});
  EXPECT_EQ(streamed.str(), "read me");
  (void)built;
}

TEST(DecodeSignature, DigestsTheListWhateverItsOrder) {
  EXPECT_EQ(bramble::decode_signature({}, {}), L"d41d8cd98f00b204e9800998ecf8427e");
  bramble::contents_entry a;
  a.decode_directory = bramble::path(L"/T/App");
  a.cdn_name = L"0123456789abcdef0123456789abcdefx001";
  a.file_name = L"A.txt";
  // A copy, so the two entries share a directory and differ only in CDN name and file name.
  bramble::contents_entry b = a;
  b.cdn_name = L"fedcba9876543210fedcba9876543210x001";
  b.file_name = L"Skip.me";
  const std::wstring both = bramble::decode_signature({a, b}, {});
  EXPECT_EQ(both, bramble::decode_signature({b, a}, {}));
  EXPECT_NE(both, bramble::decode_signature({a}, {}));
  // The exclusion matches Skip.me despite the difference in case, and an excluded entry leaves no
  // trace: the result equals that of a alone.
  EXPECT_EQ(bramble::decode_signature({a, b}, {L"/skip.me"}), bramble::decode_signature({a}, {}));
}

TEST(DecodeContentsHandler, NamesMustBeUtf8) {
  std::list<bramble::contents_entry> entries;
  decode_contents_handler handler(bramble::path(L"/t"), entries);
  // c3 a9 is a complete two-byte UTF-8 character. Below, e9 alone opens a three-byte sequence with
  // nothing after it.
  handler.start_element(L"file", {{L"name", W("caf\xc3\xa9")}});
  handler.end_element(L"file");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(WideToNarrow(entries.front().file_name), "caf\xc3\xa9");
  try {
    handler.start_element(L"file", {{L"name", W("caf\xe9")}});
    FAIL() << "a name that is no UTF-8 was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "UTF8 conversion failure");
  }
}

}  // namespace
