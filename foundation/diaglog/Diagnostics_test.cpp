// The diagnostics log inside one process: this test process is the log server.

#include "foundation/diaglog/Diagnostics.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/diaglog/DiagLogTestSupport.h"
#include "foundation/diaglog/Sha256.h"
#include "platform/core/SystemPath.h"

namespace {

using namespace diaglogtest;

class DiagnosticsLog : public ::testing::Test {
 protected:
  void TearDown() override { quarix_diagnostics_final(); }
  LogSandbox box;
};

// Lines of the log that carry the given tag, without time stamps.
std::vector<std::string> taggedMessages(const std::string& text, const std::string& tag) {
  std::vector<std::string> out;
  std::istringstream in(text);
  const std::string marker = " " + tag + "] ";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos && line.find(" [") == 23) out.push_back(line.substr(at + marker.size()));
  }
  return out;
}

TEST_F(DiagnosticsLog, FirstProcessBecomesServerAndFileIsReadableWhileWritten) {
  quarix_diagnostics("start", "first line %d", 1);
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
  auto live = readGzip(box.live());
  EXPECT_FALSE(live.complete);  // synchronised, not finished
  EXPECT_EQ(live.text.rfind("Quarix Diagnostics Log\n", 0), 0u);
  EXPECT_EQ(taggedMessages(live.text, "start"), std::vector<std::string>{"first line 1"});
  EXPECT_TRUE(std::regex_search(
      live.text,
      std::regex(R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[diaglog_test start\] first line 1\n)")));

  quarix_diagnostics_final();
  live = readGzip(box.live());
  EXPECT_TRUE(live.complete);
  EXPECT_FALSE(std::filesystem::exists(box.serverSocket()));
  EXPECT_FALSE(std::filesystem::exists(box.viewSocket()));
}

TEST_F(DiagnosticsLog, LineShapesGrowthAndDrops) {
  const std::string big(3000, 'b');
  const std::string huge(70000, 'h');
  std::thread([&] {
    quarix_diagnostics(nullptr, "no tag");
    quarix_diagnostics("", "empty tag");
    quarix_diagnostics("multi", "two\nwords");
    quarix_diagnostics("multi", "ends\n");
    quarix_diagnostics(nullptr, nullptr);  // only a drain request
    quarix_diagnostics("", "%s", "");      // an empty message is still a line
    quarix_diagnostics("big", "%s", big.c_str());
    quarix_diagnostics("huge", "%s", huge.c_str());
    quarix_diagnostics("after", "still logging");
    QuarixDiagnostics("oo", "bad \xff byte");
  }).join();
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const std::string text = readGzip(box.live()).text;
  EXPECT_NE(text.find(" [diaglog_test] no tag\n"), std::string::npos);
  EXPECT_NE(text.find(" [diaglog_test] empty tag\n"), std::string::npos);
  EXPECT_EQ(taggedMessages(text, "multi"), (std::vector<std::string>{"two", "words", "ends"}));
  const auto twoAt = text.find("[diaglog_test multi] two\n");
  ASSERT_NE(twoAt, std::string::npos);
  // Both physical lines of one message share the same time stamp.
  EXPECT_EQ(text.substr(twoAt - 24, 23), text.substr(twoAt + 25, 23));
  EXPECT_EQ(taggedMessages(text, "big"), std::vector<std::string>{big});
  EXPECT_EQ(text.find(" huge] "), std::string::npos);
  EXPECT_EQ(taggedMessages(text, "after"), std::vector<std::string>{"still logging"});
  EXPECT_EQ(taggedMessages(text, "oo"), std::vector<std::string>{"bad ? byte"});
  EXPECT_EQ(occurrences(text, " [diaglog_test] \n"), 1u);
}

// Threads 0-7 log short lines; threads 8-11 mix in long ones that do not fit
// a fresh buffer, so their buffers grow while older lines still wait.
TEST_F(DiagnosticsLog, ConcurrentThreadsNeverInterleaveWithinALine) {
  constexpr int kShortThreads = 8, kThreads = 12, kLines = 2000;
  const auto padOf = [](int t, int i) {
    constexpr size_t kLong[] = {1500, 3000, 9000};
    const size_t length = t < kShortThreads ? size_t(t * 37 % 200) : i % 7 == 0 ? kLong[i / 7 % 3] : 10;
    return std::string(length, char('a' + t));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &padOf] {
      for (int i = 0; i < kLines; ++i)
        quarix_diagnostics("mt", "thread %d line %d %s", t, i, padOf(t, i).c_str());
    });
  }
  for (auto& th : threads) th.join();
  quarix_diagnostics_final();
  const auto content = readGzip(box.live());
  ASSERT_TRUE(content.complete);
  std::vector<int> next(kThreads, 0);
  for (const auto& msg : taggedMessages(content.text, "mt")) {
    int t = -1, i = -1, prefix = 0;
    ASSERT_EQ(std::sscanf(msg.c_str(), "thread %d line %d %n", &t, &i, &prefix), 2) << msg.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads) << msg.substr(0, 80);
    EXPECT_EQ(i, next[t]) << "lines of one thread keep their order";
    EXPECT_EQ(msg.substr(size_t(prefix)), padOf(t, i)) << "thread " << t << " line " << i;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

TEST_F(DiagnosticsLog, AfterFinalANewStartWritesANewFile) {
  quarix_diagnostics("one", "before final");
  quarix_diagnostics_final();
  quarix_diagnostics("two", "after final");
  quarix_diagnostics_final();
  const auto old = readGzip(box.rotated(1));
  const auto now = readGzip(box.live());
  ASSERT_TRUE(old.complete);
  ASSERT_TRUE(now.complete);
  EXPECT_EQ(taggedMessages(old.text, "one"), std::vector<std::string>{"before final"});
  EXPECT_TRUE(taggedMessages(old.text, "two").empty());
  EXPECT_EQ(taggedMessages(now.text, "two"), std::vector<std::string>{"after final"});
  EXPECT_EQ(now.text.rfind("Quarix Diagnostics Log\n", 0), 0u);
}

TEST_F(DiagnosticsLog, RotationRequestStartsAFreshFile) {
  quarix_diagnostics("rot", "first");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_rotate(), 0);  // from this process's own thread
  ASSERT_TRUE(waitFor([&] { return readGzip(box.rotated(1)).complete; }));
  quarix_diagnostics("rot", "second");
  quarix_diagnostics_final();
  const auto old = readGzip(box.rotated(1));
  const auto now = readGzip(box.live());
  EXPECT_EQ(taggedMessages(old.text, "rot"), std::vector<std::string>{"first"});
  EXPECT_EQ(taggedMessages(now.text, "rot"), std::vector<std::string>{"second"});
  EXPECT_EQ(now.text.rfind("Quarix Diagnostics Log\n", 0), 0u);
}

TEST_F(DiagnosticsLog, SizeRotationKeepsTheFileCount) {
  quarix_diagnostics_max_size(3 * 8000, 3);  // 8000 bytes a file, three files
  std::vector<std::string> lines;
  for (int i = 0; i < 1500; ++i) {
    // Digests do not compress, so the files fill quickly.
    char hex[64];
    quarix_diagnostics_digest(hex, sizeof hex, &i, sizeof i);
    quarix_diagnostics("size", "%d %.64s", i, hex);
  }
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  // Size and count settings go back to defaults at final: read before it ends the file.
  quarix_diagnostics_final();
  const auto newest = readGzip(box.live());
  const auto one = readGzip(box.rotated(1));
  const auto two = readGzip(box.rotated(2));
  EXPECT_TRUE(newest.complete);
  EXPECT_TRUE(one.complete);
  EXPECT_TRUE(two.complete);
  EXPECT_FALSE(std::filesystem::exists(box.rotated(3)));
  for (const auto* file : {&newest, &one, &two}) {
    EXPECT_EQ(file->text.rfind("Quarix Diagnostics Log\n", 0), 0u);
  }
  // Files run oldest to newest without a gap: .2, .1, live.
  auto first = [](const GzipContent& c) { return std::stoi(taggedMessages(c.text, "size").front()); };
  auto last = [](const GzipContent& c) { return std::stoi(taggedMessages(c.text, "size").back()); };
  EXPECT_EQ(last(two) + 1, first(one));
  EXPECT_EQ(last(one) + 1, first(newest));
  EXPECT_EQ(last(newest), 1499);
  // A file ends with the first text after it passed its size.
  EXPECT_GT(std::filesystem::file_size(box.rotated(1)), 8000u);
}

TEST_F(DiagnosticsLog, OverlongSocketPathParksLinesInsteadOfFailing) {
  const std::string tooLong = (box.root.path() / std::string(120, 's')).string();
  quarix_diagnostics_socket(tooLong.c_str());
  quarix_diagnostics("park", "kept aside");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::parked);
  EXPECT_FALSE(readGzip(box.live()).text.find("kept aside") != std::string::npos);
  quarix_diagnostics_final();  // restores the default socket path
  // Parked lines do not survive a restart of the library, but the next start works.
  quarix_diagnostics("park", "served again");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
}

TEST_F(DiagnosticsLog, ParkedLinesReachTheFileWhenTheProcessBecomesServer) {
  // Another holder of the lock keeps this process from becoming the server.
  const int holder = diaglog::open_log(box.live());
  ASSERT_GE(holder, 0);
  // Lengths around the 512-byte replay chunks: chunks end on and off newlines.
  const size_t lengths[] = {1, 400, 444, 445, 511, 512, 513, 1024, 1500, 3};
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    expected.push_back(std::to_string(i) + " " + std::string(lengths[i], char('a' + i)));
    quarix_diagnostics("park", "%s", expected.back().c_str());
  }
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::parked);
  ::close(holder);
  quarix_diagnostics("park", "now served");  // the next line finds the lock free
  expected.push_back("now served");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
  EXPECT_EQ(taggedMessages(readGzip(box.live()).text, "park"), expected);
}

TEST_F(DiagnosticsLog, TemporaryLogBeyondItsLimitLosesTheOlderLines) {
  const int holder = diaglog::open_log(box.live());
  ASSERT_GE(holder, 0);
  quarix_diagnostics_templog_maxsize(2000);
  const std::string pad(300, 'p');
  for (int i = 0; i < 20; ++i) {
    quarix_diagnostics("tmp", "%d %s", i, pad.c_str());
    ASSERT_EQ(quarix_diagnostics_sync(), 0);  // one line per write to the temporary log
  }
  ::close(holder);
  quarix_diagnostics("tmp", "last");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const auto kept = taggedMessages(readGzip(box.live()).text, "tmp");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "last");
  EXPECT_LT(kept.size(), 10u);  // about 2000 bytes of parked lines survive
  EXPECT_EQ(kept[kept.size() - 2], "19 " + pad);
  EXPECT_NE(kept.front(), "0 " + pad);
}

TEST_F(DiagnosticsLog, NewLogFilePathTakesEffectAtTheNextLine) {
  quarix_diagnostics("path", "in the default file");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const std::string other = platform::systemPath("/Library/Logs/Other.gz");
  quarix_diagnostics_logfile(other.c_str());
  EXPECT_TRUE(readGzip(box.live()).complete);  // the old file was finished
  quarix_diagnostics("path", "in the other file");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
  EXPECT_EQ(taggedMessages(readGzip(other).text, "path"), std::vector<std::string>{"in the other file"});
  EXPECT_EQ(taggedMessages(readGzip(box.live()).text, "path"),
            std::vector<std::string>{"in the default file"});
}

TEST_F(DiagnosticsLog, StreamLinesInheritTheBracketOfThePreviousLine) {
  quarix_diagnostics("inherit", "plain line");
  char* at = nullptr;
  ASSERT_GE(quarix_diagnostics_buffer(&at, 16), 16u);
  std::memcpy(at, "\n\npiece one ", 12);
  EXPECT_EQ(quarix_diagnostics_written(12), 10u);  // leading newlines dropped
  ASSERT_GE(quarix_diagnostics_buffer(&at, 8), 8u);
  std::memcpy(at, "and two", 7);
  EXPECT_EQ(quarix_diagnostics_written(7), 17u);
  EXPECT_GT(quarix_diagnostics_endl(), 0u);
  EXPECT_EQ(quarix_diagnostics_endl(), 0u);  // nothing composed
  quarix_diagnostics_tags("own");
  ASSERT_GE(quarix_diagnostics_buffer(&at, 4), 4u);
  std::memcpy(at, "tagged", 6);
  quarix_diagnostics_written(6);
  quarix_diagnostics_endl();
  EXPECT_EQ(quarix_diagnostics_buffer(nullptr, 4), 0u);
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const std::string text = readGzip(box.live()).text;
  EXPECT_EQ(taggedMessages(text, "inherit"), (std::vector<std::string>{"plain line", "piece one and two"}));
  EXPECT_EQ(taggedMessages(text, "own"), std::vector<std::string>{"tagged"});
}

// Writes one stream line of the given text and ends it.
void streamLine(const char* text) {
  char* at = nullptr;
  const uint32_t length = uint32_t(std::strlen(text));
  ASSERT_GE(quarix_diagnostics_buffer(&at, length), length);
  std::memcpy(at, text, length);
  quarix_diagnostics_written(length);
  EXPECT_GT(quarix_diagnostics_endl(), 0u);
}

TEST_F(DiagnosticsLog, AStreamLineAfterAPlainLineCarriesThatLinesBracket) {
  quarix_diagnostics_tags("first");
  streamLine("one");
  streamLine("two");  // the next line keeps the bracket it was prepared with
  quarix_diagnostics("second", "plain");
  streamLine("three");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const std::string text = readGzip(box.live()).text;
  EXPECT_EQ(taggedMessages(text, "first"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(taggedMessages(text, "second"), (std::vector<std::string>{"plain", "three"}));
}

int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string readUntil(int fd, const std::string& marker) {
  std::string got;
  char buf[65536];
  waitFor([&] {
    timeval tv{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, size_t(n));
    return got.find(marker) != std::string::npos || n == 0;
  });
  return got;
}

TEST_F(DiagnosticsLog, LiveViewAndMissedLinesNotice) {
  quarix_diagnostics("view", "before viewer");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const int viewer = connectTo(box.viewSocket());
  ASSERT_GE(viewer, 0);
  int small = 4096;
  ::setsockopt(viewer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(waitFor([&] {  // accepted once a line reaches it
    quarix_diagnostics("view", "hello viewer");
    quarix_diagnostics_sync();
    return readUntil(viewer, "hello viewer").find("hello viewer") != std::string::npos;
  }));
  // The viewer stops reading; lines pile up until a write would block.
  const std::string filler(400, 'f');
  for (int i = 0; i < 3000; ++i) quarix_diagnostics("view", "fill %d %s", i, filler.c_str());
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  // Reading again: first what fitted, then the notice with the count of missed lines.
  quarix_diagnostics("view", "after notice");
  std::string got;
  ASSERT_TRUE(waitFor([&] {
    got += readUntil(viewer, "Missed");
    quarix_diagnostics("view", "after notice");
    quarix_diagnostics_sync();
    return std::regex_search(got, std::regex("\nMissed [0-9]+ lines\n"));
  }));
  std::smatch m;
  std::regex_search(got, m, std::regex("\nMissed ([0-9]+) lines\n"));
  EXPECT_GT(std::stol(m[1]), 0);
  EXPECT_EQ(got.find("before viewer"), std::string::npos);
  ::close(viewer);
}

// A request's line on one thread causes the reply's line on another, and the
// reply causes the next request, while a third thread keeps the flusher busy
// so that drains find many lines of both at once: the log keeps every
// request before its reply and every reply before the next request.
TEST_F(DiagnosticsLog, ALineThatCausedAnotherOnAnotherThreadComesFirst) {
  constexpr int kRounds = 3000;
  std::atomic<int> turn{0};
  std::atomic<bool> done{false};
  auto waitTurn = [&turn](int value) {
    while (turn.load() != value) std::this_thread::yield();
  };
  std::thread noise([&done] {
    const std::string filler(300, 'n');
    for (int i = 0; !done.load(); ++i) quarix_diagnostics("noise", "%d %s", i, filler.c_str());
  });
  std::thread replier([&] {
    for (int i = 0; i < kRounds; ++i) {
      waitTurn(2 * i + 1);
      quarix_diagnostics("order", "reply %d", i);
      turn.store(2 * i + 2);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    waitTurn(2 * i);
    quarix_diagnostics("order", "request %d", i);
    turn.store(2 * i + 1);
  }
  replier.join();
  done.store(true);
  noise.join();
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const auto messages = taggedMessages(readGzip(box.live()).text, "order");
  ASSERT_EQ(messages.size(), size_t(2 * kRounds));
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(messages[size_t(2 * i)], "request " + std::to_string(i)) << "line " << 2 * i;
    ASSERT_EQ(messages[size_t(2 * i + 1)], "reply " + std::to_string(i)) << "line " << 2 * i + 1;
  }
}

// Lines that come now and then, each finding the flusher asleep or still at
// work on the one before, all reach the live view without any other wake.
TEST_F(DiagnosticsLog, EveryLineReachesTheLiveViewWithoutASync) {
  quarix_diagnostics("wake", "server up");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  const int viewer = connectTo(box.viewSocket());
  ASSERT_GE(viewer, 0);
  ASSERT_TRUE(waitFor([&] {  // accepted once a line reaches it
    quarix_diagnostics("wake", "hello viewer");
    quarix_diagnostics_sync();
    return readUntil(viewer, "hello viewer").find("hello viewer") != std::string::npos;
  }));
  // Few enough that the server's socket buffer holds them all even while
  // the reader is held up, so that none is missed.
  constexpr int kLines = 150;
  const std::string last = "paced " + std::to_string(kLines - 1) + "\n";
  std::string got;
  std::thread reader([&] { got = readUntil(viewer, last); });
  for (int i = 0; i < kLines; ++i) {
    quarix_diagnostics("wake", "paced %d", i);
    if (i % 3 != 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 7 * 40));
  }
  reader.join();
  EXPECT_NE(got.find(last), std::string::npos) << "the last line waits for a wake that never came";
  EXPECT_EQ(got.find("Missed"), std::string::npos) << "the viewer kept reading";
  ::close(viewer);
}

}  // namespace

namespace {

TEST_F(DiagnosticsLog, FinalWhileThreadsKeepLoggingIsSafe) {
  std::atomic<bool> stop{false};
  std::atomic<int> running{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string text(t * 900, 'x');  // some threads grow their buffers meanwhile
      for (int i = 0; i < 3000 && !stop.load(); ++i)
        quarix_diagnostics("race", "%d %d %s", t, i, text.c_str());
      running.fetch_sub(1);
    });
  }
  // Stops and restarts for as long as the threads log (at least 20 of them).
  int round = 0;
  for (; round < 20 || running.load() > 0; ++round) {
    quarix_diagnostics("race", "round %d", round);
    quarix_diagnostics_final();  // buffers the threads still use stay valid
  }
  stop.store(true);
  for (auto& th : threads) th.join();
  quarix_diagnostics_final();
  // Every restart began a new file; the last round's line is in one of them, whole.
  const std::string last = "[diaglog_test race] round " + std::to_string(round - 1) + "\n";
  bool found = false;
  for (uint32_t i = 0; i < 20; ++i) {
    const auto content = readGzip(box.rotated(i));
    if (content.exists) {
      EXPECT_TRUE(content.complete) << "file " << i;
    }
    found = found || content.text.find(last) != std::string::npos;
  }
  EXPECT_TRUE(found);
}

}  // namespace

namespace {

// Forks while another thread keeps stopping the library: every child still
// gets a flusher of its own and never waits for ever on a full buffer.
TEST_F(DiagnosticsLog, ChildForkedDuringFinalLogsAndEnds) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator may stay locked in a child forked from a
  // threaded process; without it the C library's allocator is fork-safe.
  GTEST_SKIP() << "allocating in a forked child of a threaded process can hang under AddressSanitizer";
#endif
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    for (int i = 0; !stop.load(); ++i) {
      quarix_diagnostics("stopper", "round %d", i);
      quarix_diagnostics_final();
    }
  });
  for (int f = 0; f < 20; ++f) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Far more than the first buffer holds: the child needs its flusher.
      for (int i = 0; i < 200; ++i) quarix_diagnostics("child", "child %d line %d of a good length", f, i);
      ::_exit(0);
    }
    int status = -1;
    const bool ended =
        waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30));
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "child " << f << " never finished logging";
  }
  stop.store(true);
  stopper.join();
}

TEST_F(DiagnosticsLog, ForkingAfterFinalStartsNoLogServer) {
  quarix_diagnostics("fork", "once");
  quarix_diagnostics_final();
  const pid_t child = ::fork();  // runs the library's fork handlers
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::none);
  EXPECT_FALSE(std::filesystem::exists(box.serverSocket()));
}

}  // namespace

namespace {

// Marks a file immutable (which stops even root from writing, linking or
// reopening it) for one scope.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::string& path) : path_(path) {
    ok_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFile() { release(); }
  void release() {
    if (ok_) std::system(("chattr -i '" + path_ + "' 2>/dev/null").c_str());
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

TEST_F(DiagnosticsLog, ReopenFailureAfterSizeRotationGivesUpTheServerRole) {
  for (int i = 0; i < 400; ++i) {
    char hex[64];
    quarix_diagnostics_digest(hex, sizeof hex, &i, sizeof i);
    quarix_diagnostics("fill", "%.64s", hex);
  }
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  ASSERT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
  quarix_diagnostics_max_size(3 * 2000, 3);  // the file is now past its size
  ImmutableFile frozen(box.live());
  if (!frozen.ok()) GTEST_SKIP() << "this file system cannot mark files immutable";

  quarix_diagnostics("size", "ends the file");  // the file can be neither rotated nor reopened
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  quarix_diagnostics("size", "parked meanwhile");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  // Not a server any more, and not a client of its own socket either.
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::parked);
  EXPECT_FALSE(std::filesystem::exists(box.serverSocket()));
  EXPECT_FALSE(std::filesystem::exists(box.viewSocket()));

  frozen.release();
  quarix_diagnostics("size", "server again");
  ASSERT_EQ(quarix_diagnostics_sync(), 0);
  EXPECT_EQ(quarix_diagnostics_role(), DiagnosticsRole::server);
  const std::string text = readGzip(box.live()).text;
  EXPECT_EQ(text.rfind("Quarix Diagnostics Log\n", 0), 0u);
  EXPECT_NE(text.find("] parked meanwhile\n"), std::string::npos);
  EXPECT_NE(text.find("] server again\n"), std::string::npos);
  EXPECT_NE(readGzip(box.rotated(1)).text.find(" fill] "), std::string::npos);
}

}  // namespace
