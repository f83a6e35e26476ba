/*
 * Checks the log client from outside: lines are written through asl_open and asl_log, then read
 * back from a file or a bound datagram socket and taken apart with parseSyslogLine. The
 * destination is decided when a client is opened, so a test arranges the environment variable, the
 * sandbox root and any socket before it calls asl_open. Most expectations therefore cover the
 * writer and the parser together; the literal checks on "<11>", the octal escapes and the header
 * pattern pin down the written text itself.
 */
#include "platform/asl/Asl.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <thread>
#include <vector>

#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// Gives the lines without their "\n". A file that cannot be opened gives an empty vector, so a
// missing log shows up as a failed size check in the caller.
std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct TagCase {
  const char* identity;
  const char* tag;
};

// GoogleTest finds this by argument type and uses it to describe a case. Without it a failure
// would show the struct's raw bytes, two pointers, and not the identity being tested.
void PrintTo(const TagCase& c, std::ostream* os) { *os << '"' << c.identity << '"'; }

class SyslogTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(SyslogTagTest, Sanitises) { EXPECT_EQ(platform::asl::syslogTag(GetParam().identity), GetParam().tag); }

// Traced through the rule: the five bytes between 'a' and 'b' in "a  \t<>b" collapse into one '_'.
// The "Ü" is two UTF-8 bytes, which become one '_' that is then dropped at the start, leaving
// "berwachung". The last identity has 40 characters and is cut to 'x' plus 31 digits, 32 in total.
INSTANTIATE_TEST_SUITE_P(Identities, SyslogTagTest,
                         ::testing::Values(TagCase{"scanserver", "scanserver"},
                                           TagCase{"Quarix Distant Object", "Quarix_Distant_Object"},
                                           TagCase{"<no asl_client>", "no_asl_client"},
                                           TagCase{"com.quarix.qau", "com.quarix.qau"},
                                           TagCase{"a  \t<>b", "a_b"}, TagCase{"", "quarix"},
                                           TagCase{"<>", "quarix"}, TagCase{"Überwachung", "berwachung"},
                                           TagCase{"x123456789012345678901234567890123456789",
                                                   "x1234567890123456789012345678901"}));

TEST(AslTest, FileSinkKeepsIdentityFacilityLevelAndOneLinePerMessage) {
  testkit::TempDir dir;
  auto file = dir.path() / "syslog";
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", file.c_str());
  struct Case {
    const char* ident;
    const char* facility;
    int level;
    std::string message;
  };
  // The cases aim at the places where a line could be taken apart wrongly: spaces and brackets in
  // the identity, quotes and a backslash inside quoted fields, a newline and tab in the message, a
  // bare '#', and an empty message, which must still produce a line.
  const std::vector<Case> cases = {
      {"<no asl_client>", "com.quarix.logger", platform::ASL_LEVEL_ERR, "[a.cpp:12] plain"},
      {"Quarix Distant Object", "com.quarix.deskguard.libQuarixDistantObject", platform::ASL_LEVEL_NOTICE,
       "two\n\tlines"},
      {"say \"hi\" \\", "f\"x", platform::ASL_LEVEL_INFO, "quote \" and #hash"},
      {"scanserver", "com.quarix.scanserver", platform::ASL_LEVEL_DEBUG, ""},
  };
  for (const auto& c : cases) {
    // A new client for each case, on the same file: the lines only add up to four if opening
    // appends and does not truncate.
    platform::aslclient client = platform::asl_open(c.ident, c.facility, 0);
    ASSERT_NE(client, nullptr);
    // The message goes in as an argument of "%s" so that its text is never read as a format.
    EXPECT_EQ(platform::asl_log(client, nullptr, c.level, "%s", c.message.c_str()), 0);
    platform::asl_close(client);
  }
  auto lines = readLines(file);
  // Also shows that the newline inside the second message did not split it into two lines. It must
  // hold before the loop, which indexes lines by case number.
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    auto parsed = platform::asl::parseSyslogLine(lines[i]);
    ASSERT_TRUE(parsed) << lines[i];
    EXPECT_EQ(parsed->identity, cases[i].ident);
    EXPECT_EQ(parsed->facility, cases[i].facility);
    EXPECT_EQ(parsed->level, cases[i].level);
    EXPECT_EQ(parsed->message, cases[i].message);
    EXPECT_EQ(parsed->tag, platform::asl::syslogTag(cases[i].ident));
    EXPECT_EQ(parsed->pid, getpid());
  }
  // The parser undoes escapes, so the comparison above would not notice a wrong escape form.
  // Newline is byte 10, octal 012, and tab is byte 9, octal 011.
  EXPECT_NE(lines[1].find("two#012#011lines"), std::string::npos);
  // The numbers are the user facility, 1 * 8, plus the four levels in the cases: 3, 5, 6 and 7
  // give 11, 13, 14 and 15. A day below 10 is padded with a space, hence the space in the first
  // day position.
  const std::regex rfc3164(
      R"(<(11|13|14|15)>(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \S+\[\d+\]: ident=".*)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, rfc3164)) << line;
}

TEST(AslTest, SendsDatagramsToDevLogBelowTheRoot) {
  testkit::SandboxRoot root;
  // A file named by this variable would win over the socket, so it must not be set here.
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", nullptr);
  std::string socketPath = (root.makeDir("/dev") / "log").string();
  int server = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, so that the terminating zero copied by strcpy still fits in sun_path.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  // The name must be bound before asl_open, which falls back to the log file when the socket is
  // absent.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  platform::aslclient client = platform::asl_open("Quarix Distant Object", "com.quarix.x", 0);
  // Asserted because the recv below blocks: if nothing had been sent, the test would hang there
  // and not fail.
  ASSERT_EQ(platform::asl_log(client, nullptr, platform::ASL_LEVEL_ERR, "value %d", 42), 0);
  char buf[2048];
  ssize_t n = ::recv(server, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  std::string datagram(buf, static_cast<size_t>(n));
  EXPECT_EQ(datagram.rfind("<11>", 0), 0u) << datagram;  // user facility, level 3
  auto parsed = platform::asl::parseSyslogLine(datagram);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->tag, "Quarix_Distant_Object");
  EXPECT_EQ(parsed->message, "value 42");
  platform::asl_close(client);
  ::close(server);
}

// A bound datagram socket standing in for the syslog daemon.
struct SyslogServer {
  // Is -1 after a failed socket or bind call; the tests check it before they log.
  int fd = -1;
  // Unlinks the path first because closing a Unix socket leaves its name in the file system, and
  // bind fails on a name that exists. This is what lets a second server take over the path of the
  // first.
  explicit SyslogServer(const std::string& path) {
    ::unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof addr.sun_path) return;
    std::strcpy(addr.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~SyslogServer() {
    if (fd >= 0) ::close(fd);
  }
  // Takes one waiting datagram and gives its message. MSG_DONTWAIT makes an empty queue answer
  // nullopt at once, so a lost line fails the comparison and does not hang the test; a datagram
  // that does not parse gives nullopt too.
  std::optional<std::string> message() const {
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return std::nullopt;
    auto parsed = platform::asl::parseSyslogLine(std::string(buf, static_cast<size_t>(n)));
    return parsed ? std::optional<std::string>(parsed->message) : std::nullopt;
  }
};

TEST(AslTest, LineAfterTheSyslogDaemonRestartedIsNotLost) {
  testkit::SandboxRoot root;
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", nullptr);
  std::string socketPath = (root.makeDir("/dev") / "log").string();
  // Held by pointer so that it can be closed before the second server is constructed on the same
  // path.
  auto first = std::make_unique<SyslogServer>(socketPath);
  ASSERT_GE(first->fd, 0);
  // This one client spans both servers. The line "after" can only arrive if asl_log reaches the
  // socket now bound to the name, since the one it first used is closed.
  platform::aslclient client = platform::asl_open("scanserver", "com.quarix.scanserver", 0);
  EXPECT_EQ(platform::asl_log(client, nullptr, platform::ASL_LEVEL_NOTICE, "before"), 0);
  EXPECT_EQ(first->message(), "before");
  first.reset();  // the daemon goes away and a new one binds the same name
  SyslogServer second(socketPath);
  ASSERT_GE(second.fd, 0);
  EXPECT_EQ(platform::asl_log(client, nullptr, platform::ASL_LEVEL_NOTICE, "after"), 0);
  EXPECT_EQ(second.message(), "after");
  platform::asl_close(client);
}

// The sandbox gets no /dev/log here, so opening the client has to choose the file. The path is
// resolved while the sandbox is still in force, to find the same file the client wrote.
TEST(AslTest, WithoutDevLogAppendsToTheSystemLogFile) {
  testkit::SandboxRoot root;
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", nullptr);
  platform::aslclient client = platform::asl_open("updated", "com.quarix.qau", 0);
  EXPECT_EQ(platform::asl_log(client, nullptr, platform::ASL_LEVEL_NOTICE, "hello"), 0);
  platform::asl_close(client);
  auto lines = readLines(platform::systemPath("/var/log/system.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(platform::asl::parseSyslogLine(lines[0])->message, "hello");
}

// Failure has to show in the result of asl_log, both without a client and with a file whose folder
// does not exist. Closing null must simply return.
TEST(AslTest, NullClientAndUnwritableSinkReportFailure) {
  EXPECT_EQ(platform::asl_log(nullptr, nullptr, platform::ASL_LEVEL_ERR, "x"), -1);
  platform::asl_close(nullptr);
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", "/nonexistent-dir/for/sure/log");
  platform::aslclient client = platform::asl_open("a", "b", 0);
  EXPECT_EQ(platform::asl_log(client, nullptr, platform::ASL_LEVEL_ERR, "x"), -1);
  platform::asl_close(client);
}

TEST(AslTest, ConcurrentWritersNeverInterleaveLines) {
  testkit::TempDir dir;
  auto file = dir.path() / "syslog";
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", file.c_str());
  constexpr int kThreads = 8, kLines = 200;
  platform::aslclient shared = platform::asl_open("shared client", "com.quarix.test", 0);
  // Taken after the shared client is opened, so it includes that one. Once the threads have
  // joined, equality means that the clients opened by the odd threads were given back.
  int before = platform::asl_open_client_count();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, shared] {
      // Even threads share one client (allowed, if discouraged); odd ones have their own.
      platform::aslclient own = (t % 2) ? platform::asl_open("own", "com.quarix.test", 0) : nullptr;
      // One letter per thread, for example 300 times 'c' for thread 2, so that a piece of another
      // thread's line is recognisable inside it.
      std::string payload(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        platform::asl_log(own ? own : shared, nullptr, platform::ASL_LEVEL_INFO, "%d %d %s", t, i,
                          payload.c_str());
      // Null in the even threads, which must leave the shared client open for the others.
      platform::asl_close(own);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(platform::asl_open_client_count(), before);
  platform::asl_close(shared);
  auto lines = readLines(file);
  // 8 * 200 = 1600 lines. The threads do not look at asl_log's result, so a failed write is
  // noticed here.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    auto parsed = platform::asl::parseSyslogLine(line);
    ASSERT_TRUE(parsed) << line;
    int t = -1, i = -1;
    char text[400] = {};
    // The width 399 leaves room for the terminating zero in text. The thread number read back
    // tells which letter the payload must consist of.
    ASSERT_EQ(std::sscanf(parsed->message.c_str(), "%d %d %399s", &t, &i, text), 3);
    EXPECT_EQ(std::string(text), std::string(300, static_cast<char>('a' + t)));
  }
}

}  // namespace
