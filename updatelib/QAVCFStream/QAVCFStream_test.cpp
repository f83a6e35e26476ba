/*
 * Runs the read-stream functions against a local HTTP server, once on the plain path and once with
 * the system version set to 10.9, and expects the same results except where the paths differ by
 * design. Those differences are the answer to opening a null reference and the use of the caller's
 * allocator. A separate test works with the wrapper and the thread manager directly, to see which
 * thread the events arrive on.
 */
#include "updatelib/QAVCFStream/QAVCFStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/system/OsVersion.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QAVCFStream/QAVCFReadStream.h"
#include "updatelib/QAVCFStream/QAVCFReadStreamPersistentThreadManager.h"

namespace {

using namespace platform::http;

// The test parameter: which of the two implementations the create function should pick.
enum class Path { plain, mavericks };

// Counts the allocations made from it.
class CountingResource : public std::pmr::memory_resource {
 public:
  // Atomic, so that allocations made on other threads are counted correctly too.
  std::atomic<long> allocations{0};

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    ++allocations;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  // Equal only to itself, since memory taken from another resource would not have been counted
  // here.
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// The version is changed in the constructor because the path is chosen when a stream is created,
// and that happens in the test bodies. The file is written after the server has started but before
// any request asks for it.
class QAVCFStreamTest : public ::testing::TestWithParam<Path> {
 protected:
  QAVCFStreamTest() {
    if (GetParam() == Path::mavericks) version_.emplace(platform::OsVersion::fromKernelMajor(13));
    std::ofstream(files_.path() / "file", std::ios::binary) << std::string(100000, 'q');
  }
  bool wrapped() const { return GetParam() == Path::mavericks; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  QAVCFReadStreamRef create(const std::string& location, QAVCFAllocatorRef allocator = nullptr) {
    Request request;
    request.url = location;
    return QAVCFReadStreamCreateForHTTPRequest(allocator, &request);
  }
  // Gives back the result that ended the loop, 0 for the end or -1 for an error, so a test can
  // tell a complete body from a broken one. Bytes received before an error stay in the body.
  static long readAll(QAVCFReadStreamRef stream, std::string& body) {
    std::uint8_t buffer[4096];
    for (;;) {
      const long n = QAVCFReadStreamRead(stream, buffer, sizeof buffer);
      if (n <= 0) return n;
      body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
  }

  testkit::SandboxRoot root_;
  testkit::TempDir files_{"quarix-cfstream"};
  // Files come from the temporary directory, while /empty is a fixed route that answers 200
  // without a body.
  httpserver::HttpServerProcess server_{{"--root", files_.path().string(), "--route", "/empty", "200"}};
  std::optional<platform::ScopedOsVersion> version_;
};

INSTANTIATE_TEST_SUITE_P(Paths, QAVCFStreamTest, ::testing::Values(Path::plain, Path::mavericks),
                         [](const auto& info) { return info.param == Path::plain ? "plain" : "at_10_9"; });

TEST_P(QAVCFStreamTest, NullReferencesAndRequests) {
  EXPECT_EQ(QAVCFReadStreamOpen(nullptr), wrapped());  // the wrapper path always answers true
  std::uint8_t byte;
  EXPECT_EQ(QAVCFReadStreamRead(nullptr, &byte, 1), -1);
  EXPECT_FALSE(QAVCFReadStreamCopyProperty(nullptr, kReadStreamPropertyHTTPResponseHeader.data()));
  EXPECT_FALSE(QAVCFReadStreamSetProperty(nullptr, kReadStreamPropertyHTTPShouldAutoredirect.data(),
                                          platform::Value(true)));
  EXPECT_EQ(QAVCFReadStreamGetError(nullptr), StreamError{});
  QAVCFReadStreamClose(nullptr);
  QAVCFReadStreamFree(nullptr);
  EXPECT_EQ(QAVCFReadStreamCreateForHTTPRequest(nullptr, nullptr), nullptr);
  // A scheme other than HTTP is already refused at creation, so there is no stream to free.
  EXPECT_EQ(create("ftp://127.0.0.1/x"), nullptr);

  QAVCFReadStreamRef stream = create(url("/file"));
  ASSERT_NE(stream, nullptr);
  // The stream is real here, so it is the null key alone that makes the call answer with nothing.
  EXPECT_FALSE(QAVCFReadStreamCopyProperty(stream, nullptr));
  QAVCFReadStreamFree(stream);  // never opened
}

TEST_P(QAVCFStreamTest, ReadsABodyToItsEndAndEndsAnEmptyOneAtOnce) {
  for (const auto& [path, size] :
       std::vector<std::pair<std::string, std::size_t>>{{"/file", 100000}, {"/empty", 0}}) {
    QAVCFReadStreamRef stream = create(url(path));
    ASSERT_TRUE(QAVCFReadStreamSetProperty(stream, kReadStreamPropertyHTTPShouldAutoredirect.data(),
                                           platform::Value(true)));
    ASSERT_TRUE(QAVCFReadStreamOpen(stream));
    // The buffer takes 4096 bytes, so the 100000-byte file needs at least 25 reads, while the
    // empty body must end on the first.
    std::string body;
    EXPECT_EQ(readAll(stream, body), 0) << path;
    EXPECT_EQ(body.size(), size);
    std::uint8_t byte;
    EXPECT_EQ(QAVCFReadStreamRead(stream, &byte, 1), 0);  // and stays at its end
    // Copied before the close, because a closed wrapper no longer has a stream to ask.
    const auto head = QAVCFReadStreamCopyProperty(stream, kReadStreamPropertyHTTPResponseHeader.data());
    ASSERT_TRUE(head);
    EXPECT_EQ(std::get<Response>(*head).statusCode, 200);
    QAVCFReadStreamClose(stream);
    EXPECT_EQ(QAVCFReadStreamRead(stream, &byte, 1), -1);
    QAVCFReadStreamFree(stream);
  }
}

TEST_P(QAVCFStreamTest, AFailedConnectionShowsInTheFirstRead) {
  // Nothing is expected to listen on port 1, so the connection is refused.
  QAVCFReadStreamRef stream = create("http://127.0.0.1:1/closed");
  EXPECT_TRUE(QAVCFReadStreamOpen(stream));  // the connection fails later, on both paths
  std::uint8_t byte;
  EXPECT_EQ(QAVCFReadStreamRead(stream, &byte, 1), -1);
  // A failed read leaves the stream in place, so its error can still be asked for until the close.
  EXPECT_EQ(QAVCFReadStreamGetError(stream),
            (StreamError{kStreamErrorDomainPOSIX, kStreamErrorPOSIXConnectionRefused}));
  QAVCFReadStreamClose(stream);
  QAVCFReadStreamFree(stream);
}

TEST_P(QAVCFStreamTest, OnlyThePlainPathAllocatesFromTheCallersAllocator) {
  CountingResource memory;
  QAVCFReadStreamRef stream = create(url("/file"), &memory);
  QAVCFReadStreamOpen(stream);
  std::string body;
  readAll(stream, body);
  EXPECT_EQ(body.size(), 100000u);
  // Both sides are booleans: the plain path must have allocated at least once, and the wrapper
  // path not at all.
  EXPECT_EQ(memory.allocations.load() > 0, !wrapped());
  QAVCFReadStreamClose(stream);
  QAVCFReadStreamFree(stream);
}

// Attaches its own client to the platform stream instead of calling openStream, whose callback
// would not record the thread.
TEST(QAVCFReadStreamTest, TheWrappersStreamsAreScheduledOnOnePersistentThread) {
  testkit::SandboxRoot root;
  httpserver::HttpServerProcess server({"--route", "/a", "200", "body"});
  auto& manager = QAVCFReadStreamPersistentThreadManager::sharedPersistentThreadManager();
  EXPECT_EQ(&manager, &QAVCFReadStreamPersistentThreadManager::sharedPersistentThreadManager());
  EXPECT_NE(manager.thread(), std::this_thread::get_id());

  // Events arrive on the persistent thread, whichever thread opened the stream.
  std::atomic<int> offThread{0}, events{0};
  auto watch = [&](const std::shared_ptr<ReadStream>& stream) {
    stream->setClient(kStreamEventHasBytesAvailable | kStreamEventEndEncountered, [&](StreamEvent) {
      ++events;
      if (std::this_thread::get_id() != manager.thread()) ++offThread;
    });
  };
  for (int i = 0; i < 2; ++i) {
    // A failed ASSERT inside this lambda leaves only the lambda; the test itself goes on to the
    // join.
    std::thread opener([&] {
      QAVCFReadStream wrapper;
      Request request;
      request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a";
      ASSERT_TRUE(wrapper.createCFReadStreamForHTTPRequest(request));
      const auto first = wrapper.readStream();
      ASSERT_TRUE(wrapper.createCFReadStreamForHTTPRequest(request));
      EXPECT_EQ(wrapper.readStream(), first);  // a second call keeps the first stream
      EXPECT_FALSE(wrapper.shouldHandleStreamEvent());
      manager.scheduleReadStream(*first);
      watch(first);
      first->open();
      std::uint8_t buffer[16];
      // The route's body is the four letters of "body", so the next read meets the end.
      EXPECT_EQ(first->read(buffer, sizeof buffer), 4);
      EXPECT_EQ(first->read(buffer, sizeof buffer), 0);
      // Each round should bring at least one bytes event and one end event, so the total must
      // reach 2 and then 4. The reads can finish before the events are delivered, hence the wait
      // before unscheduling.
      EXPECT_TRUE(testkit::eventually([&] { return events.load() >= 2 * (i + 1); }));
      manager.unScheduleReadStream(*first);  // from this thread: done on the persistent one
      first->setClient(0, {});
    });
    // Joined within the round, because the lambda reads the loop variable by reference.
    opener.join();
  }
  EXPECT_GT(events.load(), 0);
  EXPECT_EQ(offThread.load(), 0);
}

}  // namespace
