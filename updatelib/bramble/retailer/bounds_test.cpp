// Downloads a hostile mirror cannot stretch, install trees it cannot leave,
// and errors that say what happened.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/http/ReadStream.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/bramble/retailer/cached_package_source.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/copy_file.h"
#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/bramble/retailer/file_decoder.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/http_test_support.h"
#include "updatelib/bramble/retailer/package_source_init.h"
#include "updatelib/bramble/retailer/tree_walk.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::shared_ptr;
using brambletest::files_below;
using brambletest::read_file;
using brambletest::tree_of;
using brambletest::W;

// Replaces the whole settings file, so nothing from an earlier call survives, and an empty
// dictionary still writes a file. A failed ASSERT here ends only this function; the calling test
// goes on.
void set_bounds(const platform::Dictionary& bounds) {
  const fs::path file = platform::installSettingsPath(bramble::kDownloadBoundsGroup);
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(platform::plist::write(file, platform::Value(bounds), platform::plist::Format::Xml));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the
  // searched text is not replaced again. The searched text must not be empty, because an empty
  // text is found at every position and the loop would not end.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A warehouse of one product, "QAV" 1.0, whose package holds `contents`.
wb::BuiltCatalogue build_product(const fs::path& warehouse, const wb::Contents& contents) {
  // The returned catalogue gives the names of the files as built, which HostileMirrorTest needs to
  // aim its faults at the signature document and at one payload.
  wb::Version version;
  version.package.contents = {contents};
  wb::Catalogue model;
  model.products = {{"QAV", {version}}};
  return wb::WarehouseBuilder(warehouse).build(model);
}

// Decodes "QAV" 1.0 from the warehouse into the target.
void decode_product(const file_package_source& source, const fs::path& warehouse, const fs::path& target);

// The warehouse as a package source (it is a writable one too).
const bramble::package_source& as_local(const file_package_source& source) {
  // The conversion to package_source goes through local_package_source, so every caller gets the
  // same base of the object.
  return static_cast<const local_package_source&>(source);
}

// What a read or copy threw, as the engine would log it.
template <class Action>
std::string failure_of(Action action) {
  // Only exceptions derived from std::exception become text; anything else leaves this function
  // and fails the test. A fixed text for success lets callers check both outcomes with one string
  // comparison.
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

void decode_product(const file_package_source& source, const fs::path& warehouse, const fs::path& target) {
  // The decoder reads from the same warehouse that the package is decoded from. The target need
  // not exist beforehand: DeclaredSizeTest passes a folder that it has not created.
  const auto decoder =
      bramble::create_file_decoder_source(&as_local(source), nullptr, W(warehouse.string()), 0, nullptr);
  source.decode_package(L"main", L"QAV", L"1.0", L"", W(target.string()), *decoder, nullptr, {}, {});
}

TEST(DownloadBoundsTest, SettingsOrTheirDefaults) {
  testkit::SandboxRoot root;
  // The expected bounds are document bytes, bytes per second, the window in seconds and the total
  // seconds; 16u << 20 is 16 * 1048576 = 16777216 bytes. The malformed row spoils each setting
  // differently, with a negative number, a trailing letter, a zero and an empty text, and each
  // falls back on its own default.
  const struct {
    const char* name;
    platform::Dictionary settings;
    bramble::download_bounds expected;
  } cases[] = {
      {"no file", {}, {16u << 20, 1024, 60, 3600}},
      {"every bound set", {{"MaxDocumentBytes", "100"}, {"MinTransferRate", "10"},
                           {"MinTransferRateWindow", "5"}, {"MaxTransferSeconds", "7"}},
       {100, 10, 5, 7}},
      {"malformed values keep the defaults", {{"MaxDocumentBytes", "-1"}, {"MinTransferRate", "1k"},
                                              {"MinTransferRateWindow", "0"}, {"MaxTransferSeconds", ""}},
       {16u << 20, 1024, 60, 3600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one settings file and expect different bounds, so current() has to reflect
    // the file as it is now; bounds remembered from the first row would fail the second.
    set_bounds(c.settings);
    const auto got = bramble::download_bounds::current();
    EXPECT_EQ(got.max_document_bytes, c.expected.max_document_bytes);
    EXPECT_EQ(got.min_transfer_rate, c.expected.min_transfer_rate);
    EXPECT_EQ(got.min_transfer_rate_window, c.expected.min_transfer_rate_window);
    EXPECT_EQ(got.max_transfer_seconds, c.expected.max_transfer_seconds);
  }
}

// The transport's own bounds, as the HTTP buffer sets them: each ends a
// transfer a slow server would stretch with an error of its own.
TEST(TransferBoundsTest, RateAndDurationEndASlowTransfer) {
  namespace http = platform::http;
  brambletest::http_fixture fixture(brambletest::stream_path::plain);
  // 8000 bytes at 4000 per second take about 2 s, well above the rate limit of 1024, so only the
  // duration bound can end this transfer: a limit of 1 s does, one of 60 s does not. The 8 bytes
  // of "crawling" at 1 per second fall below the rate limit instead.
  fixture.put("slow", std::string(8000, 's'));
  fixture.put("crawl", "crawling");
  fixture.serve({"--trickle", "/slow", "4000", "--trickle", "/crawl", "1"});
  const struct {
    const char* name;
    const char* path;
    // A duration of 0 must not end the transfer, or the first row would report "too long" where it
    // expects "too slow".
    std::int64_t duration;
    http::StreamError expected;
  } cases[] = {
      {"too slow", "/crawl", 0, {http::kStreamErrorDomainCustom, http::kStreamErrorTransferTooSlow}},
      {"too long", "/slow", 1, {http::kStreamErrorDomainCustom, http::kStreamErrorTransferTooLong}},
      {"fast enough", "/slow", 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request request;
    request.url = fixture.url(c.path);
    auto from = http::ReadStream::createForHTTPRequest(nullptr, request);
    ASSERT_TRUE(from);
    EXPECT_TRUE(from->setProperty(http::kReadStreamPropertyLowSpeedLimit, platform::Value(std::int64_t{1024})));
    EXPECT_TRUE(from->setProperty(http::kReadStreamPropertyLowSpeedTime, platform::Value(std::int64_t{1})));
    EXPECT_TRUE(from->setProperty(http::kReadStreamPropertyMaximumDuration, platform::Value(c.duration)));
    // A value of the wrong type is refused and the duration set just before stays in force; the
    // "too long" row depends on that.
    EXPECT_FALSE(from->setProperty(http::kReadStreamPropertyMaximumDuration, platform::Value("long")));
    ASSERT_TRUE(from->open());
    std::uint8_t buffer[4096];
    long read = 0;
    // The content is not examined. The stream is drained only to see how it ends.
    while ((read = from->read(buffer, sizeof buffer)) > 0) {
    }
    // read() returns 0 at the end of the body and -1 on an error. A default StreamError has domain
    // 0, so the expected error also tells which of the two is due.
    EXPECT_EQ(read, c.expected.domain == 0 ? 0 : -1);
    EXPECT_EQ(from->error(), c.expected);
  }
}

// A warehouse served by the loopback stand-in, read as the engine reads it:
// catalogue documents through the cached source over the local warehouse,
// payloads copied into it. The bounds are shortened so nothing waits long.
class HostileMirrorTest : public ::testing::Test {
 protected:
  HostileMirrorTest() : http_(brambletest::stream_path::plain) {
    package_source_init();
    // The product lies in "base" below the server's folder, which is why the paths in the commands
    // and in the error texts start with /base/.
    built_ = build_product(http_.folder() / "base",
                           {{{"small.txt", "small"}, {"large.bin", std::string(20000, 'L')}}});
    // MinTransferRate is not set, so the default of 1024 appears in the expected errors. The 20000
    // byte payload trickled at 4000 bytes per second would need 5 s, which passes the limit of 2 s
    // while staying above the rate limit, so that row meets the duration bound alone.
    set_bounds({{"MaxDocumentBytes", "65536"}, {"MinTransferRateWindow", "1"}, {"MaxTransferSeconds", "2"}});
    // The folder starts empty, so a file found in it after a fault was left behind by that row's
    // fetch.
    fs::create_directories(warehouse_folder());
    warehouse_ = bramble::mutable_package_source::locate(L"file", W(warehouse_folder().string()), L"");
  }

  fs::path warehouse_folder() const { return dir_.path() / "warehouse"; }

  // The source is located anew on each call with the address the fixture has at that moment,
  // because each row starts a server of its own.
  shared_ptr<bramble::package_source> upstream() const {
    return bramble::package_source::locate(L"http", http_.wurl("/base"), L"", nullptr, nullptr);
  }

  // The signed catalogue read through the cached source: its signature
  // document is the first metadata document fetched.
  void read_catalogue() const {
    const auto cached = bramble::create_cached_package_source(upstream(), warehouse_, nullptr);
    bramble::name_list names;
    // The names are thrown away; what counts is whether reading them throws.
    cached->catalogue(L"main")->rigid_names(names);
  }

  // The large payload, copied with the size its contents document declares.
  void copy_payload() const {
    const auto from = upstream();
    std::list<bramble::file_to_sync> files;
    // The list comes from the same server, but the payload rows script only the payload's path.
    // Listing therefore succeeds, and the fault is first met in copy_file.
    from->catalogue(L"main")->package_file_list(L"QAV", 1, files, {}, {});
    const std::wstring payload = W(payload_name());
    // The package also holds small.txt, so the list is filtered by name. If no name matched,
    // nothing would be copied and nothing thrown, which the payload rows would report as a missing
    // error.
    for (const auto& file : files)
      if (file.base_name() == payload) copy_file(from.get(), warehouse_.get(), nullptr, true)(file);
  }

  // Index 1 is large.bin, the second file given in the constructor. Reordering the contents there
  // would aim the payload rows at small.txt.
  std::string payload_name() const { return built_.product("QAV").versions[0].payloadNames[1] + ".dat"; }

  brambletest::http_fixture http_;
  // Members are built in this order and destroyed in reverse, so dir_ must stay ahead of
  // installed_, whose path is taken from it.
  testkit::TempDir dir_{"quarix-bounds"};
  brambletest::installed_certificates installed_{dir_.path() / "certs"};
  wb::BuiltCatalogue built_;
  shared_ptr<bramble::mutable_package_source> warehouse_;
};

// Documents and payloads have different size limits: a document may not pass MaxDocumentBytes,
// while a payload may not pass the 20000 bytes its contents document declares. The rate and
// duration bounds apply to both.
TEST_F(HostileMirrorTest, EachFaultIsToldAndNothingIsKept) {
  // {doc}: the signature document, {payload}: the large payload; {url} and
  // {at} the server's, as the error writes them.
  const struct {
    const char* name;
    std::vector<std::string> commands;
    bool payload;  // copied, else read as a catalogue document
    // Searched for within the thrown text and not compared whole, so the error may carry more
    // around it.
    std::string failure;
  } cases[] = {
      {"endless document", {"endless /base/{doc}"}, false,
       "Download bound exceeded: document larger than 65536 bytes (update/MaxDocumentBytes)."},
      {"document at 1 byte per second", {"trickle /base/{doc} 1"}, false,
       "Download bound exceeded: transfer slower than 1024 bytes per second over 1 s (update/MinTransferRate)"
       " from {at} for /base/{doc}."},
      {"endless payload", {"endless /base/{payload}"}, true,
       "File copy failed. [Bound: 'more than the declared 20000 bytes' ]"},
      {"payload at 1 byte per second", {"trickle /base/{payload} 1"}, true,
       "Download bound exceeded: transfer slower than 1024 bytes per second over 1 s (update/MinTransferRate)"
       " from {at} for /base/{payload}."},
      {"payload taking too long", {"trickle /base/{payload} 4000"}, true,
       "Download bound exceeded: transfer longer than 2 s (update/MaxTransferSeconds) from {at} for "
       "/base/{payload}."},
      {"503", {"route /base/{doc} 503"}, false,
       "Cannot locate server for {url}/base/{doc}: HTTP 503 from {at} for /base/{doc}"},
      {"502", {"route /base/{doc} 502"}, false,
       "Error on proxy or gateway server. HTTP response code: 502: HTTP 502 from {at} for /base/{doc}"},
      {"404", {"route /base/{doc} 404"}, false,
       "Cannot create stream {url}/base/{doc}: HTTP 404 from {at} for /base/{doc}"},
      {"401", {"route /base/{doc} 401"}, false,
       "Couldn't authenticate user for resource with host server. URL was: {url}/base/{doc}: HTTP 401 from {at}"
       " for /base/{doc}"},
      {"redirection loop", {"redirect /base/{doc} 302 /base/{doc}"}, false,
       "Cannot locate server for {url}/base/{doc}: too many redirections from {at} for /base/{doc}"},
      {"short body", {"cut /base/{doc} 10"}, false,
       "Cannot create stream {url}/base/{doc}: body cut short after HTTP 200 from {at} for /base/{doc}"},
  };
  const auto filled = [&](const std::string& text) {
    // The port is read on each call, so filled() must run after serve() to name the server of the
    // current row.
    const std::string at = "127.0.0.1:" + std::to_string(http_.server().port());
    return replaced(replaced(replaced(replaced(text, "{doc}", built_.signatureDocument), "{payload}",
                                      payload_name()),
                             "{url}", "http://" + at),
                    "{at}", at);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http_.serve();  // a server of the row's own
    // Commands go to the running server, so they have to follow serve(). The new server starts
    // without the faults of the row before.
    for (const auto& command : c.commands) ASSERT_TRUE(http_.server().command(filled(command)));
    const std::string failure = failure_of([&] { c.payload ? copy_payload() : read_catalogue(); });
    EXPECT_NE(failure.find(filled(c.failure)), std::string::npos) << failure;
    // The endless payload breaks off only after more than 20000 bytes have arrived, so this also
    // covers a transfer that had already delivered data.
    EXPECT_EQ(files_below(warehouse_folder()), std::set<std::string>());
  }
  // The same mirror, unscripted, is read and copied whole; the engine's
  // rollback check gets the last-published time of both the mirror's
  // catalogue and the copy the warehouse then keeps.
  http_.serve();
  // With the faults gone the same two calls succeed, which shows that the errors above came from
  // the scripted faults and not from the fixture.
  EXPECT_EQ(failure_of([&] { read_catalogue(); }), "<nothing thrown>");
  EXPECT_EQ(failure_of([&] { copy_payload(); }), "<nothing thrown>");
  EXPECT_EQ(read_file(warehouse_folder() / payload_name()), std::string(20000, 'L'));
  const auto cached = bramble::create_cached_package_source(upstream(), warehouse_, nullptr);
  const auto remote = cached->catalogue(L"main");
  EXPECT_EQ(remote->last_published(), "2015-03-07T09:05:01Z");
  warehouse_->copy_catalogue(*remote);
  EXPECT_EQ(warehouse_->catalogue(L"main")->last_published(), "2015-03-07T09:05:01Z");
}

// A size no file can have refuses the contents document that declares it,
// for listing and for decoding alike.
TEST(DeclaredSizeTest, OnlyWholeNumbersUpToTwoToTheFiftyThird) {
  testkit::TempDir dir;
  brambletest::installed_certificates installed(dir.path() / "certs");
  package_source_init();
  // Sizes are texts because several rows are not numbers at all. 9007199254740992 is 2 to the
  // 53rd; the next number up has no exact double and would round back to it, so a parser working
  // in floating point would wrongly accept that row.
  const struct {
    const char* size;
    bool accepted;
  } cases[] = {
      {"5", true},          {"9007199254740992", true}, {"9007199254740993", false},
      {"100000000000000000000000", false},              {"-1", false},
      {"1e3", false},       {"10kb", false},            {"+5", false},
      {" 5", false},        {"5.0", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path folder = dir.path() / std::to_string(++row);
    const fs::path warehouse = folder / "warehouse";
    // The last value is the size written into the contents document, separate from the five real
    // bytes of "alpha", so the rows vary the declaration and not the payload.
    build_product(warehouse, {{{"a.txt", "alpha", "2015-03-07T09:05:01", std::string(c.size)}}});
    const file_package_source source(W(warehouse.string()).c_str(), L"", nullptr);
    // This stands outside failure_of because the catalogue must open in every row; the bad size is
    // in the contents document, which is read later.
    const auto catalogue = source.catalogue(L"main");
    std::list<bramble::file_to_sync> files;
    const std::string listing = failure_of([&] { catalogue->package_file_list(L"QAV", 1, files, {}, {}); });
    const fs::path target = folder / "target";
    const std::string decoding = failure_of([&] { decode_product(source, warehouse, target); });
    for (const std::string& failure : {listing, decoding}) {
      if (c.accepted) {
        EXPECT_EQ(failure, "<nothing thrown>");
      } else {
        EXPECT_NE(failure.find("Declared size out of range. [Size: '" + std::string(c.size) + "' ]"),
                  std::string::npos)
            << failure;
      }
    }
    if (!c.accepted) {
      // Checked for refused rows only, since an accepted one leaves its decoded file here.
      EXPECT_EQ(files_below(target), std::set<std::string>());
    }
  }
}

// Links planted in an install tree: a folder link is followed only when it
// and its folder are the trusted owner's and no one else may write the
// folder; a file that is a link is replaced, never written through.
TEST(InstallTreeLinkTest, LinksOnTheWayAreFollowedOnlyWhenTrusted) {
  testkit::SandboxRoot root;  // whose owner, the test's user, is the trusted one
  testkit::TempDir dir;
  brambletest::installed_certificates installed(dir.path() / "certs");
  package_source_init();
  const fs::path warehouse = dir.path() / "warehouse";
  wb::Contents app;
  // The path puts readme.txt one folder down, so that "app" is a step on the way to the file and
  // can be planted as a link.
  app.path = "app";
  app.files = {{"readme.txt", "read me"}};
  build_product(warehouse, app);
  const file_package_source source(W(warehouse.string()).c_str(), L"", nullptr);

  enum class plant { folder_link, shared_folder_link, dangling_link, file_link };
  const struct {
    const char* name;
    plant planted;
    bool refused;
  } cases[] = {
      {"folder link to the owner's own folder", plant::folder_link, false},
      {"folder link to a folder others may write", plant::shared_folder_link, true},
      {"dangling link", plant::dangling_link, true},
      {"file link", plant::file_link, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path row = dir.path() / brambletest::row_name(c.name);
    const fs::path target = row / "target";
    const fs::path outside = row / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    // The text differs from the packaged "read me", so reading this file afterwards tells whether
    // decoding reached it through the link.
    std::ofstream(outside / "readme.txt") << "outside";
    // perms::all gives group and others write access too, which is the only difference from the
    // row whose link is followed.
    if (c.planted == plant::shared_folder_link) fs::permissions(outside, fs::perms::all);
    if (c.planted == plant::file_link) {
      // Here "app" must be a real folder so that only the last step is a link. In the other rows
      // "app" is the link itself and must not exist yet, or creating the link would fail.
      fs::create_directories(target / "app");
      fs::create_symlink(outside / "readme.txt", target / "app" / "readme.txt");
    } else {
      fs::create_directory_symlink(c.planted == plant::dangling_link ? row / "nowhere" : outside, target / "app");
    }

    const std::string failure = failure_of([&] { decode_product(source, warehouse, target); });
    if (c.refused) {
      // The whole text is compared: the error names the link inside the target and not the folder
      // it points to.
      EXPECT_EQ(failure, "Refusing to follow the link " + (target / "app").string());
      EXPECT_EQ(read_file(outside / "readme.txt"), "outside");
      // A dangling link must not be completed by creating the folder it names.
      EXPECT_FALSE(fs::exists(row / "nowhere"));
    } else {
      EXPECT_EQ(failure, "<nothing thrown>");
      const bool through_link = c.planted == plant::folder_link;
      // Through the accepted folder link the new file lands in outside and replaces the old text.
      // In the file link row the link itself is replaced, so the file it pointed to keeps
      // "outside".
      EXPECT_EQ(read_file(outside / "readme.txt"), through_link ? "read me" : "outside");
      // is_symlink looks at the last step of the path only, so in the folder link row this
      // examines the file within outside, although "app" is still a link.
      EXPECT_EQ(fs::is_symlink(target / "app" / "readme.txt"), false);
      EXPECT_EQ(read_file(target / "app" / "readme.txt"), "read me");
    }
  }
}

// The local warehouse is a tree the library writes too: a version list's
// folder that is a link others may write into is refused, nothing copied.
TEST(InstallTreeLinkTest, AWarehouseFolderLinkIsRefused) {
  testkit::SandboxRoot root;
  testkit::TempDir dir;
  brambletest::installed_certificates installed(dir.path() / "certs");
  package_source_init();
  const fs::path upstream = dir.path() / "upstream";
  build_product(upstream, {{{"a.txt", "alpha"}}});
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  // Write access for everyone is what makes the link unacceptable; a link to a folder that only
  // its owner may write is followed in the test above.
  fs::permissions(outside, fs::perms::all);
  const fs::path warehouse = dir.path() / "warehouse";
  fs::create_directories(warehouse);
  // The link bears the product's name because that is the warehouse folder the copy has to write
  // into.
  fs::create_directory_symlink(outside, warehouse / "QAV");

  const file_package_source from(W(upstream.string()).c_str(), L"", nullptr);
  const file_package_source into(W(warehouse.string()).c_str(), L"", nullptr);
  const std::string failure = failure_of([&] {
    into.copy_package_from(*from.catalogue(L"main"), L"QAV", 1, as_local(from), nullptr, {}, {},
                                                     nullptr, nullptr);
  });
  EXPECT_EQ(failure, "Refusing to follow the link " + (warehouse / "QAV").string());
  // Looks behind the link, so a file written before the refusal would show up here.
  EXPECT_EQ(files_below(outside), std::set<std::string>());
}

}  // namespace
