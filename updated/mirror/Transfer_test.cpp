/*
 * Exercises Transport::get against a real loopback HTTP server, an authenticating proxy and local
 * folders, checking the outcome's causes, the destination file and the requests that reached the
 * server. Each test gets a fresh fixture, in which the server serves one temporary folder and the
 * transport writes into another. A typical test sets up server routes with commands, calls
 * download(), then calls requestsSeen(), which sends a marker request to close off the list.
 * Credentials kept by the transport, the byte count and the server's routes last for a whole test,
 * so the order of steps within a test matters.
 */
#include "updated/mirror/Transfer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/mirror/Catalogue.h"

namespace {

namespace fs = std::filesystem;
using namespace refresh::mirror;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and
  // closed before a server or copy reads the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as an empty string, just like an empty one, so tests that need absence ask
// fs::exists instead.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TransferTest : public ::testing::Test {
 protected:
  // The body runs after the members below are initialised, so the server is already started on the
  // served folder when the payload is put there.
  TransferTest() {
    const auto settings = platform::installSettingsPath("updated");
    fs::create_directories(settings.parent_path());
    // The first loopback address stands for a vendor host.
    platform::plist::write(settings, platform::Value(platform::Dictionary{{"VendorUpdateDomain", "127.0.0.1"}}),
                           platform::plist::Format::Xml);
    writeFile(served_.path() / "payload.bin", payload_);
  }
  std::string url(const std::string& path, const char* address = "127.0.0.1") const {
    return std::string("http://") + address + ":" + std::to_string(server_.port()) + path;
  }
  // Fetches into the one shared destination, so a later download in the same test meets whatever
  // an earlier one left there. The defaults send working credentials and leave checksum and size
  // at 0; only tests of the check value pass real ones.
  TransferOutcome download(const std::string& location, const std::string& user = "user",
                           const std::string& password = "secret", std::uint32_t checksum = 0,
                           std::uint32_t size = 0) {
    TransferRequest request;
    request.http = true;
    request.url = location;
    request.user = user;
    request.password = password;
    request.destination = destination_.string();
    request.expectedChecksum = checksum;
    request.expectedSize = size;
    // The callback's result tells the transport whether to stop. Counts are added up because each
    // call reports only the bytes since the last one, and the total is not reset between
    // downloads.
    return transport_.get(request, [this](std::uint64_t bytes) {
      reported_ += bytes;
      return abortAfterBytes_ && bytes > 0;
    });
  }
  // The requests the server saw for one transfer (ended by a marker request).
  std::vector<httpserver::ReceivedRequest> requestsSeen() {
    // The marker goes through the same transport as the transfer under test, but with no user, and
    // to its own destination so that destination_ stays as the test left it.
    TransferRequest marker;
    marker.http = true;
    marker.url = url("/marker");
    marker.destination = (scratch_.path() / "marker").string();
    transport_.get(marker, [](std::uint64_t) { return false; });
    return server_.requestsBefore("/marker");
  }

  // Declaration order matters from here on: the server's arguments need served_, and destination_
  // needs scratch_, so both folders must be initialised first.
  testkit::SandboxRoot root_;
  testkit::TempDir served_{"quarix-mirror-served"};
  testkit::TempDir scratch_{"quarix-mirror-scratch"};
  // 3 * 1048576 + 3 = 3145731 bytes, large enough to abort partway, with an ending that differs
  // from the filler so a wrong tail shows up in the comparison.
  const std::string payload_ = std::string(3 << 20, 'p') + "end";
  httpserver::HttpServerProcess server_{{"--root", served_.path().string(), "--route", "/marker", "200"}};
  Transport transport_{"7.2.1"};
  fs::path destination_ = scratch_.path() / "copy";
  std::uint64_t reported_ = 0;
  bool abortAfterBytes_ = false;
};

TEST_F(TransferTest, ADownloadIsWrittenWholeWithOneUserAgentAndItsCheckValue) {
  const auto checksum = keyedCheckValue(payload_.data(), payload_.size());
  const TransferOutcome outcome = download(url("/payload.bin"), "user", "secret", checksum,
                                           static_cast<std::uint32_t>(payload_.size()));
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(readFile(destination_), payload_);
  EXPECT_EQ(reported_, payload_.size());
  // Masking with perms::all compares the permission bits alone; a download ends up as 0755.
  EXPECT_EQ(fs::status(destination_).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  const auto seen = requestsSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].version, "HTTP/1.1");
  ASSERT_NE(seen[0].header("User-Agent"), nullptr);
  EXPECT_EQ(*seen[0].header("User-Agent"), "<UA a=\"Mac\" u=\"user\" v=\"7.2.1\" />");
}

// Refusal must come from looking at the location itself: the cause is 8, no destination appears,
// and the server's list stays empty up to the marker.
TEST_F(TransferTest, LocationsWithUserInformationOrWithoutAHostAreRefusedBeforeAnyConnection) {
  for (const std::string& location :
       {url("/payload.bin", "user:pw@127.0.0.1"), std::string("http:///payload.bin"), std::string("ftp://127.0.0.1/a")}) {
    SCOPED_TRACE(location);
    const TransferOutcome outcome = download(location);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.downloadCause, 8);
    EXPECT_FALSE(fs::exists(destination_));
  }
  EXPECT_TRUE(requestsSeen().empty());
}

TEST_F(TransferTest, AServerAskingForEverGetsFiveAnswersAndAnEmptyUserNone) {
  ASSERT_TRUE(server_.command("route /forever 401"));
  EXPECT_EQ(download(url("/forever")).downloadCause, 0);
  auto seen = requestsSeen();
  // One request without credentials plus five answers to the 401 makes six; the transport then
  // gives up with cause 0.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].header("Authorization"), nullptr);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i].header("Authorization"), nullptr);
  EXPECT_EQ(seen[1].header("User-Agent"), nullptr);

  // Without a user there is nothing to answer with, so the first 401 ends the transfer after a
  // single request.
  EXPECT_EQ(download(url("/forever"), "", "").downloadCause, 0);
  EXPECT_EQ(requestsSeen().size(), 1u);
}

TEST_F(TransferTest, CorrectCredentialsCostOneRequestAndAreKeptForTheNextTransfer) {
  ASSERT_TRUE(server_.command("auth /payload.bin digest user secret"));
  EXPECT_FALSE(download(url("/payload.bin")).failed);
  // The first transfer costs the challenged request and its answer. The second sends its
  // Authorization header straight away, which is why only one request is seen next.
  EXPECT_EQ(requestsSeen().size(), 2u);
  EXPECT_FALSE(download(url("/payload.bin")).failed);
  const auto seen = requestsSeen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].header("Authorization"), nullptr);
  // The login kept from the earlier transfers must not stand in for a different password given for
  // the same user.
  EXPECT_EQ(download(url("/payload.bin"), "user", "wrong").downloadCause, 0);
}

TEST_F(TransferTest, RedirectionsAreFollowedFiveTimesWithoutUserAgentAndNeverWithoutALocation) {
  // Builds the chain /hop0 to /hop6, whose last link leads to the payload by an absolute location,
  // while the others use relative ones.
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(server_.command("redirect /hop" + std::to_string(i) + " 302 /hop" + std::to_string(i + 1)));
  ASSERT_TRUE(server_.command("redirect /hop6 301 " + url("/payload.bin")));
  ASSERT_TRUE(server_.command("route /nowhere 302"));
  EXPECT_EQ(download(url("/hop0")).downloadCause, 4);
  // Starting at /hop0, the requests are /hop0 to /hop5: one original and five followed
  // redirections. The sixth redirection, to /hop6, is not followed and gives cause 4.
  EXPECT_EQ(requestsSeen().size(), 6u);
  EXPECT_FALSE(download(url("/hop2")).failed);
  const auto seen = requestsSeen();
  // Starting at /hop2 needs exactly five redirections, /hop3 to /hop6 and then the payload, so
  // this is the longest chain that still succeeds.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[0].header("User-Agent"), nullptr);
  EXPECT_EQ(seen[5].target, "/payload.bin");
  EXPECT_EQ(seen[5].header("User-Agent"), nullptr);
  EXPECT_EQ(download(url("/nowhere")).downloadCause, 4);
  // A redirection target is held to the same rule as a first location, so user information in it
  // ends the transfer with cause 8.
  ASSERT_TRUE(server_.command("redirect /sneaky 302 http://user:pw@127.0.0.1:" + std::to_string(server_.port()) + "/payload.bin"));
  EXPECT_EQ(download(url("/sneaky")).downloadCause, 8);
}

TEST_F(TransferTest, ARedirectionToAnotherHostThatAsksForCredentialsGetsNone) {
  ASSERT_TRUE(server_.command("redirect /moved 302 " + url("/guarded", "127.0.0.2")));
  ASSERT_TRUE(server_.command("auth /guarded basic user secret"));
  const TransferOutcome outcome = download(url("/moved"));
  EXPECT_EQ(outcome.downloadCause, 0);
  EXPECT_FALSE(fs::exists(destination_));
  for (const auto& request : requestsSeen()) {
    EXPECT_EQ(request.header("Authorization"), nullptr) << request.target;
    EXPECT_EQ(request.header("Proxy-Authorization"), nullptr) << request.target;
  }
}

TEST_F(TransferTest, NotFoundIsDeniedByAVendorHostAndAnInvalidLocationElsewhere) {
  EXPECT_EQ(download(url("/absent.bin", "127.0.0.1")).downloadCause, 0);
  EXPECT_EQ(download(url("/absent.bin", "127.0.0.2")).downloadCause, 8);
  ASSERT_TRUE(server_.command("route /broken 500"));
  EXPECT_EQ(download(url("/broken")).downloadCause, 4);
}

TEST_F(TransferTest, AWrongCheckValueOrAnAbortLeavesNoDestination) {
  const auto checksum = keyedCheckValue(payload_.data(), payload_.size());
  TransferOutcome outcome = download(url("/payload.bin"), "user", "secret", checksum + 1,
                                     static_cast<std::uint32_t>(payload_.size()));
  EXPECT_TRUE(outcome.failed);
  // A failed check sets both causes, one for each way of reporting the failure.
  EXPECT_EQ(outcome.copyCause, 2);
  EXPECT_EQ(outcome.downloadCause, 5);
  EXPECT_FALSE(fs::exists(destination_));

  abortAfterBytes_ = true;
  outcome = download(url("/payload.bin"));
  EXPECT_TRUE(outcome.aborted);
  // reported_ still includes the first download. Two full transfers would reach 2 * 3145731 =
  // 6291462, so a smaller total shows that the second stopped early.
  EXPECT_LT(reported_, payload_.size() * 2);
  EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(TransferTest, ACopyBetweenLocalFoldersKeepsTheSourcesTimesAndADownloadDoesNot) {
  writeFile(served_.path() / "kept.txt", "kept");
  // Two days back leaves a wide margin: the checks against old plus 24 hours tell a fresh time
  // from a kept one without depending on clock precision.
  const fs::file_time_type old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(served_.path() / "kept.txt", old);
  TransferRequest copy;
  copy.sourceRoot = served_.path().string();
  copy.sourcePath = "kept.txt";
  copy.destination = destination_.string();
  copy.keepTimesOff = false;
  ASSERT_FALSE(transport_.get(copy, [](std::uint64_t) { return false; }).failed);
  EXPECT_EQ(fs::last_write_time(destination_), old);

  copy.keepTimesOff = true;
  ASSERT_FALSE(transport_.get(copy, [](std::uint64_t) { return false; }).failed);
  EXPECT_GT(fs::last_write_time(destination_), old + std::chrono::hours(24));
  ASSERT_FALSE(download(url("/kept.txt")).failed);
  EXPECT_GT(fs::last_write_time(destination_), old + std::chrono::hours(24));
}

TEST_F(TransferTest, AFileServerLinkLeadingOutOfTheShareIsNotFollowed) {
  writeFile(scratch_.path() / "outside" / "secret.txt", "not for the cache");
  fs::create_directories(served_.path() / "share");
  fs::create_symlink(scratch_.path() / "outside" / "secret.txt", served_.path() / "share" / "absolute");
  // The link is resolved from the share folder, so "../.." climbs to the parent of the served
  // folder; this relies on both temporary folders having the same parent.
  fs::create_symlink("../../" + scratch_.path().filename().string() + "/outside/secret.txt",
                     served_.path() / "share" / "relative");
  writeFile(served_.path() / "share" / "inside.txt", "inside");
  fs::create_symlink("inside.txt", served_.path() / "share" / "near");
  ::mkfifo((served_.path() / "share" / "fifo").c_str(), 0644);
  TransferRequest copy;
  copy.sourceRoot = (served_.path() / "share").string();
  copy.destination = destination_.string();
  // The payload really exists one level above the share, so "../payload.bin" fails for leaving the
  // root and not for being absent. The fifo has no writer, so a plain blocking open for reading
  // would hang the test.
  for (const char* name : {"absolute", "relative", "../payload.bin", "fifo"}) {
    SCOPED_TRACE(name);
    copy.sourcePath = name;
    const TransferOutcome outcome = transport_.get(copy, [](std::uint64_t) { return false; });
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.copyCause, 0);
    EXPECT_FALSE(fs::exists(destination_));
  }
  // Links as such are allowed: one whose target stays inside the share is copied as the target's
  // content.
  copy.sourcePath = "near";
  EXPECT_FALSE(transport_.get(copy, [](std::uint64_t) { return false; }).failed);
  EXPECT_EQ(readFile(destination_), "inside");
}

}  // namespace

namespace {

TEST_F(TransferTest, AProxyIsAnsweredWithItsOwnCredentialsAndRefusedWithoutThem) {
  httpserver::HttpServerProcess proxy({"--proxy", "--proxy-auth", "digest", "pu", "pw"});
  platform::Dictionary settings{{"HTTPProxy", "127.0.0.1"}, {"HTTPPort", proxy.port()}, {"HTTPUser", "pu"},
                                {"HTTPPassword", "pw"}};
  TransferRequest request;
  request.http = true;
  request.url = url("/payload.bin");
  // The request holds a pointer to the dictionary, so the later set() calls reach the next
  // transfers without rebuilding the request, and the dictionary must outlive them.
  request.proxy = &settings;
  request.destination = destination_.string();
  const auto never = [](std::uint64_t) { return false; };
  EXPECT_FALSE(transport_.get(request, never).failed);
  EXPECT_EQ(readFile(destination_), payload_);
  settings.set("HTTPPassword", platform::Value("wrong"));
  // The earlier success with "pw" must not carry over: a wrong password, and after it an empty
  // user, each end with cause 1.
  EXPECT_EQ(transport_.get(request, never).downloadCause, 1);
  settings.set("HTTPUser", platform::Value(""));
  EXPECT_EQ(transport_.get(request, never).downloadCause, 1);
}

}  // namespace
