/*
 * Tests a package source that reads its documents from a local folder, together with the stream
 * cache. The fixture writes real files into a temporary folder and reads them back through a
 * source whose hook counts opens, so the count tells a fetch from an answer out of memory.
 * Documents under catalogue/ whose name carries a digest are checked against it and kept once they
 * match. Mismatches throw and are marked bad, while missing, empty or broken-off documents read as
 * null. The cache is also tested on its own.
 */
#include "updatelib/bramble/retailer/local_package_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/crypto/MD5_generator.h"
#include "updatelib/crypto/hash_exception.h"

namespace {

namespace fs = std::filesystem;
using bramble::file_location;
using bramble::shared_ptr;

std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// The size is passed as a 32-bit signed count, so this helper suits only texts below 2 GiB.
std::wstring md5_of(const std::string& text) {
  const crypto::MD5_generator generator;
  generator.add_data(text.data(), static_cast<std::int32_t>(text.size()));
  return generator.digest_as_string();
}

// A warehouse folder read through a file stream source whose hook counts
// every open.
class LocalSourceTest : public ::testing::Test {
 protected:
  LocalSourceTest()
      : root_(utils::NarrowToWide(dir_.path().string())),
        streams_(new file_stream_source(root_, L"", open_read_stream, &hook_)),
        source_(streams_) {}

  // Writes the text under the name and answers the name.
  std::wstring put(const std::wstring& name, const std::string& text) {
    // The name may contain a folder, such as catalogue/, which must exist before the file can be
    // opened for writing.
    const fs::path file = dir_.path() / utils::WideToNarrow(name);
    fs::create_directories(file.parent_path());
    // Binary mode keeps the bytes equal to those the digest was taken from. The temporary stream
    // is closed at the end of the statement, so the text is on disk before a test reads it.
    std::ofstream(file, std::ios::binary) << text;
    return name;
  }
  // A metadata document named after the digest of its text.
  std::wstring put_document(const std::string& text) {
    return put(L"catalogue/" + md5_of(text) + L"x1.xml", text);
  }

  // EXPECT_TRUE records a failure but lets the test run on, so a null stream must still be caught
  // before it is dereferenced.
  std::string read(const std::wstring& name) const {
    shared_ptr<std::istream> in = source_.read_stream(file_location(name));
    EXPECT_TRUE(bramble::stream_ok(in));
    return in ? read_all(*in) : std::string();
  }

  // Declaration order matters: root_ is built from dir_, streams_ takes root_ and the address of
  // hook_, and source_ takes streams_. Destruction runs the other way, so the folder and the hook
  // outlast the source.
  testkit::TempDir dir_;
  std::wstring root_;
  brambletest::recording_hook hook_;
  shared_ptr<stream_source> streams_;
  brambletest::plain_local_source source_;
};

TEST_F(LocalSourceTest, TakesNameAndDigestFromTheStreamSource) {
  EXPECT_EQ(source_.name(), L"file|" + root_ + L"|");
  EXPECT_EQ(source_.log_name(), source_.name());
  EXPECT_EQ(source_.get_stream_source().get(), streams_.get());
  // The two owners are the fixture's streams_ and source_.
  EXPECT_EQ(streams_.use_count(), 2);  // shared, not copied

  put(L"a.dat", "abc");
  EXPECT_EQ(source_.MD5(file_location(L"a.dat")), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(source_.MD5(file_location(L"a.dat")), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hook_.opens(), 2u);  // not cached
  // This source does not delete on a bad mark: it answers false and the file is still there
  // afterwards.
  EXPECT_FALSE(source_.mark_bad_file(file_location(L"a.dat")));
  EXPECT_TRUE(fs::exists(dir_.path() / "a.dat"));
  EXPECT_EQ(source_.get_customer_specific_data(), "");
  EXPECT_FALSE(source_.is_customer_specific_data_signed());
}

TEST_F(LocalSourceTest, FilesWithoutADigestNameAreReadEveryTime) {
  const std::wstring plain = put(L"catalogue/abc.xml", "<catalogue/>");
  // A payload file named by content is the decoder's to check.
  const std::wstring payload = put(L"00000000000000000000000000000000x1.dat", "not matching");
  // Two rounds over two files give the four opens expected below, so neither text was served from
  // memory.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(read(plain), "<catalogue/>");
    EXPECT_EQ(read(payload), "not matching");
  }
  EXPECT_EQ(hook_.opens(), 4u);
}

TEST_F(LocalSourceTest, AVerifiedDocumentIsFetchedOnce) {
  const std::wstring name = put_document("<package name=\"p\"/>");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(name), "<package name=\"p\"/>");
  EXPECT_EQ(hook_.opens(), 1u);

  // Each read is an independent stream from the first byte.
  shared_ptr<std::istream> first = source_.read_stream(file_location(name));
  shared_ptr<std::istream> second = source_.read_stream(file_location(name));
  char c = 0;
  first->get(c);
  EXPECT_EQ(c, '<');
  EXPECT_EQ(read_all(*second), "<package name=\"p\"/>");

  // A new stream source behind the same object: the text stays served from memory.
  brambletest::recording_hook other_hook;
  testkit::TempDir elsewhere;
  // The new folder is empty, so the text can only come from memory, and the new hook sees no open.
  // The name does follow the new stream source.
  source_.rebind_stream_source(shared_ptr<stream_source>(new file_stream_source(
      utils::NarrowToWide(elsewhere.path().string()), L"", open_read_stream, &other_hook)));
  EXPECT_EQ(read(name), "<package name=\"p\"/>");
  EXPECT_EQ(other_hook.opens(), 0u);
  EXPECT_EQ(source_.name(), L"file|" + utils::NarrowToWide(elsewhere.path().string()) + L"|");
}

TEST_F(LocalSourceTest, ADocumentThatDoesNotMatchItsNameIsRefused) {
  // The name carries the digest of one text while the file holds another, which forces the
  // mismatch.
  const std::wstring name = L"catalogue/" + md5_of("original") + L"x1.xml";
  put(name, "tampered");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      source_.read_stream(file_location(name));
      FAIL() << "accepted a document whose digest does not match";
    } catch (const crypto::hash_exception& error) {
      EXPECT_EQ(std::string(error.what()), "Checksum error: " + utils::WideToNarrow(name));
    }
  }
  // Not kept: the second read fetched it again, and the source was told each time.
  EXPECT_EQ(hook_.opens(), 2u);
  // One entry for each refused attempt, holding the name with its catalogue/ folder.
  EXPECT_EQ(source_.marked_bad, (std::vector<std::wstring>{name, name}));

  // Once the right text is there it is accepted.
  put(name, "original");
  EXPECT_EQ(read(name), "original");
}

TEST_F(LocalSourceTest, AMissingOrEmptyDocumentReadsAsNull) {
  // The digest in this name does match the empty text, so the null answer comes from the emptiness
  // and not from a failed check.
  const std::wstring empty = put(L"catalogue/" + md5_of("") + L"x1.xml", "");
  const std::wstring missing = L"catalogue/" + md5_of("gone") + L"x1.xml";
  for (const std::wstring& name : {empty, missing}) {
    shared_ptr<std::istream> in;
    EXPECT_NO_THROW(in = source_.read_stream(file_location(name)));
    EXPECT_EQ(in.get(), nullptr);
  }
  EXPECT_TRUE(source_.marked_bad.empty());
}

TEST_F(LocalSourceTest, ADocumentWhoseReadBreaksOffIsNeitherKeptNorCondemned) {
  // The file is sound; only reading it fails part-way.
  const std::wstring name = put_document("partial and the rest");
  // A second source over the same folder, with its own marked_bad list and no hook. A null answer
  // without a mark sets a broken-off read apart from a digest mismatch, which throws and marks.
  brambletest::plain_local_source breaking(shared_ptr<stream_source>(
      new file_stream_source(root_, L"", brambletest::open_breaking_stream, nullptr)));
  shared_ptr<std::istream> in;
  EXPECT_NO_THROW(in = breaking.read_stream(file_location(name)));
  EXPECT_EQ(in.get(), nullptr);
  EXPECT_TRUE(breaking.marked_bad.empty());

  // The same document read soundly afterwards is verified as usual.
  EXPECT_EQ(read(name), "partial and the rest");
}

TEST_F(LocalSourceTest, HookAndDataReachTheStreamSource) {
  brambletest::recording_hook replacement;
  // The new hook takes the place of the fixture's and is not added to it, hence no opens on hook_
  // and one on the replacement.
  source_.set_stream_open_hook(&replacement);
  put(L"a.dat", "x");
  read(L"a.dat");
  EXPECT_EQ(hook_.opens(), 0u);
  EXPECT_EQ(replacement.opens(), 1u);
}

TEST(StreamCacheTest, StoresWholeNonEmptyTexts) {
  stream_cache cache;
  EXPECT_TRUE(cache.empty());

  std::istringstream empty("");
  // Three inputs that must leave no entry: a stream without text, one that has already failed
  // before the copy, and one that breaks while being read.
  cache.add_stream("empty", empty);
  std::istringstream failed("text");
  failed.setstate(std::ios::failbit);
  cache.add_stream("failed", failed);
  brambletest::breaking_stream broken("partial");
  cache.add_stream("broken", broken);
  EXPECT_FALSE(cache.has("empty"));
  EXPECT_FALSE(cache.has("failed"));
  EXPECT_FALSE(cache.has("broken"));
  EXPECT_EQ(cache.find_stream("empty").get(), nullptr);
  EXPECT_TRUE(cache.empty());

  // Long enough to expose a copy that stops after one small buffer.
  const std::string big(100000, 'z');
  std::istringstream text(big);
  cache.add_stream("doc", text);
  std::istringstream replacement("second");
  cache.add_stream("other", replacement);
  EXPECT_EQ(cache.size(), 2u);

  // Both streams are taken before either is read, so a shared read position would leave the second
  // one short.
  shared_ptr<std::istream> one = cache.find_stream("doc");
  shared_ptr<std::istream> two = cache.find_stream("doc");
  EXPECT_EQ(read_all(*one), big);
  EXPECT_EQ(read_all(*two), big);

  // Adding under an existing key replaces the text, so the size stays at 2.
  std::istringstream newer("newer");
  cache.add_stream("doc", newer);
  EXPECT_EQ(read_all(*cache.find_stream("doc")), "newer");
  EXPECT_EQ(cache.size(), 2u);

  // Removing an unknown key does nothing, which leaves just the "other" entry.
  cache.remove_stream("doc");
  cache.remove_stream("never there");
  EXPECT_FALSE(cache.has("doc"));
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(LocalSourceTest, CompanionDocumentOfAFileToSync) {
  // The companion's name is the full file name plus .xml, so abc.dat leads to abc.dat.xml.
  put(L"abc.dat.xml", "<file/>");
  EXPECT_EQ(read_all(*bramble::file_to_sync(L"abc.dat", 3).XML_stream(source_)), "<file/>");
  try {
    bramble::file_to_sync(L"missing.dat", 0).XML_stream(source_);
    FAIL() << "no exception";
  } catch (const bramble::stream_exception& error) {
    EXPECT_STREQ(error.what(), "Cannot create stream missing.dat.xml");
  }
}

}  // namespace
