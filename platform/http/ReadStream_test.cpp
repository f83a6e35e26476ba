/*
 * Exercises the read stream against real local HTTP server processes, and the choice and answering
 * of authentication challenges against a table of headers. The fixture serves a temporary
 * directory, so a test first puts files there, starts the server with options that script
 * redirections or stalls, and then opens streams on its URLs. What the client did on the wire is
 * checked through the requests the server recorded. Event tests run a loop on a second thread, and
 * memory tests use a resource that counts bytes.
 */
#include "platform/http/ReadStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/codec/Digest.h"
#include "platform/http/Authentication.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform::http {
namespace {

using httpserver::HttpServerProcess;

class ReadStreamTest : public ::testing::Test {
 protected:
  // Starts a server over the fixture's directory and replaces an earlier one. It has to run before
  // url or stream, which ask the server for its port.
  HttpServerProcess& serve(std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"--root", files_.path().string()});
    server_ = std::make_unique<HttpServerProcess>(std::move(options));
    return *server_;
  }
  void put(const std::string& name, const std::string& content) {
    std::ofstream(files_.path() / name, std::ios::binary) << content;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // Returns the stream unopened, so a test can still set properties or a client on it.
  std::unique_ptr<ReadStream> stream(const std::string& path, bool persistent = false,
                                     std::pmr::memory_resource* memory = nullptr) {
    Request request;
    request.url = url(path);
    auto made = ReadStream::createForHTTPRequest(memory, request);
    if (made && persistent)
      made->setProperty(kReadStreamPropertyHTTPAttemptPersistentConnection, Value(true));
    return made;
  }
  // The whole body, or nothing when a read failed.
  static std::optional<std::string> readAll(ReadStream& from, std::size_t piece = 65536) {
    // Collects pieces until read returns 0; a body that breaks off gives nothing rather than the
    // part received.
    std::string body;
    std::vector<std::uint8_t> buffer(piece);
    for (;;) {
      const long n = from.read(buffer.data(), buffer.size());
      if (n < 0) return std::nullopt;
      if (n == 0) return body;
      body.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
  }
  static std::optional<Response> head(const ReadStream& from) {
    auto property = from.copyProperty(kReadStreamPropertyHTTPResponseHeader);
    if (!property) return std::nullopt;
    return std::get<Response>(*property);
  }
  // Writes the time-out as text into the install settings. Streams read it when they open, so it
  // has to be called before open.
  void setIdleTimeout(const std::string& seconds) {
    std::filesystem::create_directories(installSettingsPath("http").parent_path());
    ASSERT_TRUE(plist::write(installSettingsPath("http"), Value(Dictionary{{"IdleTimeout", seconds}}),
                             plist::Format::Xml));
  }

  testkit::SandboxRoot root_;
  testkit::TempDir files_{"quarix-readstream"};
  // Declared last and so destroyed first: the server is gone before the directory it serves is
  // removed.
  std::unique_ptr<HttpServerProcess> server_;
};

// Covers the plain life of a stream, connection reuse between streams, and redirections with and
// without following.
TEST_F(ReadStreamTest, TheHeadIsAPropertyAndPersistentConnectionsServeTheNextStream) {
  put("a", "first");
  put("b", "second");
  auto& server = serve({"--redirect", "/moved", "302", "/b"});
  std::vector<long> connections;
  for (const auto& [path, persistent] :
       std::vector<std::pair<std::string, bool>>{{"/a", true}, {"/b", true}, {"/a", false}, {"/b", false}}) {
    auto from = stream(path, persistent);
    ASSERT_TRUE(from);
    EXPECT_EQ(from->status(), StreamStatus::notOpen);
    ASSERT_TRUE(from->open());
    // A second open is refused and must not disturb the transfer already running, as the body read
    // next shows.
    EXPECT_FALSE(from->open());
    EXPECT_EQ(readAll(*from), path == "/a" ? "first" : "second");
    EXPECT_EQ(from->status(), StreamStatus::atEnd);
    const auto answer = head(*from);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->statusCode, 200);
    EXPECT_EQ(answer->url, url(path));
    ASSERT_NE(answer->header("content-length"), nullptr);
    // The server's record tells which connection carried the request; comparing these numbers
    // shows reuse that the client side does not report.
    connections.push_back(server.nextRequest()->connection);
  }
  EXPECT_EQ(connections[0], connections[1]);  // kept open and taken again
  EXPECT_NE(connections[2], connections[1]);  // not persistent: a connection of its own
  EXPECT_NE(connections[3], connections[2]);

  auto redirected = stream("/moved");
  ASSERT_TRUE(redirected->setProperty(kReadStreamPropertyHTTPShouldAutoredirect, Value(true)));
  redirected->open();
  EXPECT_EQ(readAll(*redirected), "second");
  EXPECT_EQ(head(*redirected)->url, url("/b"));
  // Without the property the redirection is the answer itself: status 302, an empty body, and no
  // request for its target.
  auto kept = stream("/moved");
  kept->open();
  EXPECT_EQ(readAll(*kept), "");
  EXPECT_EQ(head(*kept)->statusCode, 302);
  EXPECT_FALSE(kept->setProperty(kReadStreamPropertyHTTPShouldAutoredirect, Value(true)));  // opened
}

TEST_F(ReadStreamTest, ALargeBodyReadInSmallPiecesArrivesWhole) {
  std::string large(24 << 20, '\0');
  // The pattern repeats every 253 bytes, which fits no power-of-two buffer size, so blocks swapped
  // or repeated at such boundaries change the digest. The byte at 2, for example, is 262 % 253 =
  // 9.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 % 253);
  put("large", large);
  serve();
  auto from = stream("/large");
  from->open();
  // The body has 25165824 bytes against a pause mark of 1048576, and reading it takes at least
  // 25166 calls, so pausing, resuming and cutting the buffer all take part.
  const auto body = readAll(*from, 1000);  // far slower than the transfer: it waits for the reader
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), large.size());
  // Comparing digests keeps a failure from printing 24 MiB of content.
  EXPECT_EQ(digestHex(DigestAlgorithm::sha256, *body), digestHex(DigestAlgorithm::sha256, large));
}

TEST_F(ReadStreamTest, FailuresAreADomainAndACode) {
  // One second of idling against a stall of 30 makes the time-out the client's, and keeps the test
  // short.
  setIdleTimeout("1");
  serve({"--stall", "/slow", "30", "--redirect", "/loop", "302", "/loop", "--redirect", "/elsewhere", "302",
         "ftp://127.0.0.1/x"});
  const struct {
    std::string url;
    StreamError error;
  } cases[] = {
      {"http://127.0.0.1:1/closed", {kStreamErrorDomainPOSIX, kStreamErrorPOSIXConnectionRefused}},
      {url("/slow"), {kStreamErrorDomainPOSIX, kStreamErrorPOSIXTimedOut}},
      {url("/loop"), {kStreamErrorDomainHTTP, kStreamErrorHTTPRedirectionLoop}},
      {url("/elsewhere"), {kStreamErrorDomainHTTP, kStreamErrorHTTPBadURL}},
  };
  for (const auto& c : cases) {
    Request request;
    request.url = c.url;
    auto from = ReadStream::createForHTTPRequest(nullptr, request);
    // Needed by the last two cases, which fail only while following: one redirects to itself, the
    // other leads to a scheme that may not be followed.
    from->setProperty(kReadStreamPropertyHTTPShouldAutoredirect, Value(true));
    from->open();
    std::uint8_t byte;
    // One read is enough: it blocks until the transfer has failed and no bytes came before that.
    EXPECT_EQ(from->read(&byte, 1), -1) << c.url;
    EXPECT_EQ(from->status(), StreamStatus::error) << c.url;
    EXPECT_EQ(from->error(), c.error) << c.url;
    // The redirection heads that did arrive are not shown as the response when following them
    // fails.
    EXPECT_FALSE(head(*from)) << c.url;
  }

  // Requests that cannot be sent make no stream.
  for (const auto& bad :
       {std::string("ftp://127.0.0.1/x"), std::string("not a url"), std::string("/relative")}) {
    Request request;
    request.url = bad;
    EXPECT_FALSE(ReadStream::createForHTTPRequest(nullptr, request)) << bad;
  }
  // A line break inside a value would smuggle a second header into the request, so no stream is
  // made.
  Request injected;
  injected.url = url("/x");
  injected.headers.push_back({"User-Agent", "a\r\nX-Injected: 1"});
  EXPECT_FALSE(ReadStream::createForHTTPRequest(nullptr, injected));
}

// The body is read on the test's thread while the events arrive on the loop's, which is why what
// the callback records is atomic.
TEST_F(ReadStreamTest, AScheduledStreamTellsItsClientOnTheLoopUntilUnscheduled) {
  put("a", std::string(100000, 'a'));
  serve();
  RunLoop loop;
  std::thread runner([&] { loop.run(); });
  std::atomic<unsigned> seen{0};
  std::atomic<bool> offThread{false};
  // Stored before the stream is scheduled, so the callback reads a value that no longer changes.
  std::thread::id loopThread = runner.get_id();
  auto from = stream("/a");
  from->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered, [&](StreamEvent event) {
    if (std::this_thread::get_id() != loopThread) offThread = true;
    seen |= event;
  });
  from->scheduleWithRunLoop(loop);
  from->open();
  ASSERT_EQ(readAll(*from)->size(), 100000u);
  // The event is posted to the loop, so it may run after readAll has already returned.
  EXPECT_TRUE(testkit::eventually([&] { return (seen & kStreamEventEndEncountered) != 0; }));
  // An exact match: the open event took place as well but was not asked for, so its bit must be
  // missing.
  EXPECT_EQ(seen.load(), kStreamEventHasBytesAvailable | kStreamEventEndEncountered);
  EXPECT_FALSE(offThread);

  // Unscheduled on the loop's own thread: nothing is told any more.
  auto quiet = stream("/a");
  std::atomic<int> calls{0};
  quiet->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered, [&](StreamEvent) { ++calls; });
  quiet->scheduleWithRunLoop(loop);
  std::promise<void> done;
  loop.post([&] {
    quiet->unscheduleFromRunLoop(loop);
    done.set_value();
  });
  // The stream is opened only after unscheduling is done, so each event of the transfer falls
  // after it.
  done.get_future().wait();
  quiet->open();
  readAll(*quiet);
  std::promise<void> drained;
  // Serves as a barrier: an event queued by the transfer would run before this task, given that
  // the loop runs tasks in the order posted.
  loop.post([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(calls.load(), 0);
  // The loop has to stop before the join, or its thread would never end.
  loop.stop();
  runner.join();
}

// Counts what is allocated from it and not yet given back.
class CountingResource : public std::pmr::memory_resource {
 public:
  // Atomic because the buffer grows on the session thread and is given back on the thread that
  // closes the stream.
  std::atomic<long> outstanding{0};
  std::atomic<long> allocations{0};

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    outstanding += static_cast<long>(bytes);
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    outstanding -= static_cast<long>(bytes);
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

TEST_F(ReadStreamTest, BuffersComeFromTheGivenResourceAndGoBackWhenClosed) {
  put("a", std::string(300000, 'z'));
  serve({"--stall-body", "/a", "1"});
  CountingResource memory;
  auto from = stream("/a", false, &memory);
  EXPECT_EQ(from->allocator(), &memory);
  from->open();
  std::uint8_t byte;
  // Waits for the first byte, so the buffer has been allocated while the stalled body is still
  // incomplete.
  ASSERT_EQ(from->read(&byte, 1), 1);
  EXPECT_GT(memory.allocations.load(), 0);
  from->close();  // mid-body: the transfer may end later, but the buffer is back now
  // Checked at once, without waiting for the transfer to end: close itself must return the memory,
  // as the resource may be destroyed right after.
  EXPECT_EQ(memory.outstanding.load(), 0);
  EXPECT_EQ(from->read(&byte, 1), -1);
  EXPECT_EQ(from->status(), StreamStatus::closed);
}

// Both ways deliver the same body, so the recorded request targets tell which way was taken.
TEST_F(ReadStreamTest, TheProxyDictionaryAloneDecidesAboutProxies) {
  put("a", "direct");
  serve();
  HttpServerProcess proxy({"--proxy"});
  // Names a working proxy in the environment, so a stream that followed it would still succeed,
  // but the server would not be what tells the difference; the recorded requests are.
  testkit::ScopedEnv environment("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());
  auto direct = stream("/a");
  direct->open();
  EXPECT_EQ(readAll(*direct), "direct");
  EXPECT_EQ(server_->nextRequest()->target, "/a");

  auto proxied = stream("/a");
  ASSERT_TRUE(
      proxied->setProperty(kReadStreamPropertyHTTPProxy,
                           Value(Dictionary{{kProxyHTTPHost, "127.0.0.1"}, {kProxyHTTPPort, proxy.port()}})));
  proxied->open();
  EXPECT_EQ(readAll(*proxied), "direct");
  // A proxy is sent the whole URL as the target, while the server behind it gets only the path.
  EXPECT_EQ(proxy.nextRequest()->target, url("/a"));
  EXPECT_EQ(server_->nextRequest()->target, "/a");
}

// Each row gives a status, its challenge headers and the scheme and realm expected. Digest is
// preferred over Basic wherever it can be answered, whatever the order; with an unsupported
// algorithm or only auth-int, Basic is taken if offered, or the result is not valid.
TEST(AuthenticationTest, ChoosesTheChallengeItCanAnswer) {
  const struct {
    int status;
    std::vector<Header> headers;
    const char* scheme;  // empty: not valid
    const char* realm;
  } cases[] = {
      {401, {{"WWW-Authenticate", "Basic realm=\"r\""}}, "Basic", "r"},
      {401,
       {{"WWW-Authenticate",
         "Basic realm=\"b\", Digest realm=\"d, with comma\", nonce=\"n\", qop=\"auth,auth-int\""}},
       "Digest",
       "d, with comma"},
      {401,
       {{"WWW-Authenticate", "Basic realm=\"b\""}, {"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\""}},
       "Digest",
       "d"},
      {401,
       {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256"},
        {"WWW-Authenticate", "Basic realm=\"b\""}},
       "Basic",
       "b"},
      {401, {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\", qop=\"auth-int\""}}, "", ""},
      // A repeated parameter counts by its first occurrence, for the choice and the answer alike.
      {401, {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\", qop=\"other\", qop=\"auth\""}}, "", ""},
      {401, {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256, algorithm=MD5"}}, "", ""},
      {401, {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"n\", qop=\"auth\", qop=\"other\""}}, "Digest", "d"},
      {401, {{"WWW-Authenticate", "Digest realm=\"d\", nonce=\"\", nonce=\"n\""}}, "", ""},
      {401, {{"WWW-Authenticate", "Negotiate abc=="}}, "", ""},
      {401, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, "", ""},  // a 401 is the server's
      {407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}, "Basic", "p"},
      {200, {{"WWW-Authenticate", "Basic realm=\"r\""}}, "", ""},
      {401, {}, "", ""},
  };
  for (const auto& c : cases) {
    Response response;
    response.statusCode = c.status;
    response.headers = c.headers;
    const auto authentication = Authentication::fromResponse(response);
    const std::string label = c.headers.empty() ? "none" : c.headers.front().value;
    EXPECT_EQ(authentication.isValid(), *c.scheme != '\0') << label;
    // A challenge that is not valid has no scheme or realm to compare and is not answered.
    if (!authentication.isValid()) continue;
    EXPECT_EQ(authentication.scheme(), c.scheme) << label;
    EXPECT_EQ(authentication.realm(), c.realm) << label;
    // Only a 407 is answered towards the proxy.
    EXPECT_EQ(authentication.isProxy(), c.status == 407);
    // A challenge taken as answerable is answered.
    Request request;
    request.url = "http://127.0.0.1/a";
    EXPECT_TRUE(authentication.applyCredentials(request, "user", "password")) << label;
  }

  Response challenge;
  challenge.statusCode = 401;
  challenge.headers = {{"WWW-Authenticate", "Basic realm=\"r\""}};
  Request request;
  request.url = "http://127.0.0.1/a";
  request.headers = {{"Authorization", "old"}};
  ASSERT_TRUE(Authentication::fromResponse(challenge).applyCredentials(request, "Aladdin", "open sesame"));
  // The old Authorization header is replaced and not joined by a second one.
  ASSERT_EQ(request.headers.size(), 1u);
  // The value is the Base64 form of user name, colon and password.
  EXPECT_EQ(request.headers[0].value, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

}  // namespace
}  // namespace platform::http
