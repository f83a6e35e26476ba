// The diagnostics log across real processes: servers, writers, take-over,
// authentication, rotation requests and signals.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "foundation/diaglog/DiagLogTestSupport.h"
#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/Io.h"
#include "foundation/diaglog/PeerProcess.h"
#include "platform/codec/UniqueFd.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/core/SystemPath.h"

namespace {

using namespace diaglogtest;

constexpr int kClient = 1;

// Counts the lines "<text> <n>" in the log, checking each is intact.
std::map<std::string, std::vector<int>> numberedLines(const std::string& log) {
  std::map<std::string, std::vector<int>> out;
  const std::regex shape(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[diaglog_peer (\w+)\] (\w+) (\d+)$)");
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, shape)) out[m[2]].push_back(std::stoi(m[3]));
  }
  return out;
}

std::vector<int> upTo(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(DiagnosticsAcrossProcesses, ManyWritersOneServerEveryLineOnceAndWhole) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("log start 1 server 0"), "ok");
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");

  constexpr int kWriters = 5, kLines = 400;
  std::vector<std::unique_ptr<PeerProcess>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::make_unique<PeerProcess>());
  // All write at once; each line is long enough to span the 512-byte pieces now and then.
  for (int w = 0; w < kWriters; ++w) {
    writers[w]->command("wait-role " + std::to_string(kClient));
  }
  std::vector<std::thread> drivers;
  for (int w = 0; w < kWriters; ++w) {
    drivers.emplace_back([&, w] {
      writers[w]->command("log w" + std::to_string(w) + " " + std::to_string(kLines) + " writer" +
                          std::to_string(w));
      writers[w]->command("exit");
      writers[w]->wait();
    });
  }
  for (auto& d : drivers) d.join();
  for (auto& w : writers) EXPECT_TRUE(w->wait().success());

  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    auto lines = numberedLines(readGzip(box.live()).text);
    for (int w = 0; w < kWriters; ++w) {
      if (lines["writer" + std::to_string(w)].size() < size_t(kLines)) return false;
    }
    return true;
  }));
  server.command("exit");
  server.wait();
  const auto content = readGzip(box.live());
  ASSERT_TRUE(content.complete);
  auto lines = numberedLines(content.text);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(lines["writer" + std::to_string(w)], upTo(kLines)) << "writer " << w;
  }
  EXPECT_EQ(content.text.find("Dropping connection"), std::string::npos);
}

// Processes that end right after their first line: the flusher is still
// starting while exit tears the process down, and no line may be lost.
TEST(DiagnosticsAcrossProcesses, WritersEndingAtOnceAfterTheirFirstLine) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  constexpr int kWriters = 12;
  std::vector<std::unique_ptr<PeerProcess>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::make_unique<PeerProcess>());
  std::vector<std::thread> drivers;
  for (int w = 0; w < kWriters; ++w) {
    drivers.emplace_back([&, w] {
      writers[w]->command("log b 1 brief" + std::to_string(w));
      writers[w]->command("exit");
      writers[w]->wait();
    });
  }
  for (auto& d : drivers) d.join();
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_TRUE(writers[w]->wait().success()) << "writer " << w << ": " << writers[w]->standardError();
  }
  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    auto lines = numberedLines(readGzip(box.live()).text);
    for (int w = 0; w < kWriters; ++w) {
      if (lines["brief" + std::to_string(w)].empty()) return false;
    }
    return true;
  })) << readGzip(box.live()).text;
}

// Servers killed before they synchronised a line leave a file with no line:
// the next start writes it again instead of rotating, so the history that
// would explain the crashes stays where it was.
TEST(DiagnosticsAcrossProcesses, StartsAfterKillsBeforeAnyLineKeepTheRotatedFiles) {
  LogSandbox box;
  {
    PeerProcess kept;
    ASSERT_EQ(kept.command("wait-role 2"), "ok 2");
    kept.command("log w 30 kept");
    kept.command("exit");
    EXPECT_TRUE(kept.wait().success());
  }
  {
    PeerProcess next;  // its start rotates the file with lines
    ASSERT_EQ(next.command("wait-role 2"), "ok 2");
    next.signal(SIGKILL);
    next.wait();
  }
  ASSERT_EQ(numberedLines(readGzip(box.rotated(1)).text)["kept"], upTo(30));
  for (int round = 0; round < 20; ++round) {
    PeerProcess crashing;
    ASSERT_EQ(crashing.command("wait-role 2"), "ok 2");
    crashing.command("log w 5 unsynchronised");
    crashing.signal(SIGKILL);
    crashing.wait();
  }
  EXPECT_EQ(numberedLines(readGzip(box.rotated(1)).text)["kept"], upTo(30));
  EXPECT_EQ(readGzip(box.live()).text.rfind("Quarix Diagnostics Log\n", 0), 0u);
}

// A writer that never answers its challenge only holds a descriptor of the
// server: it is closed after the time a frame may take.
TEST(DiagnosticsAcrossProcesses, AWriterThatNeverAnswersIsClosed) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  platform::UniqueFd silent = platform::ipc::connectStream(box.serverSocket());
  ASSERT_TRUE(silent);
  ::fcntl(silent.get(), F_SETFL, ::fcntl(silent.get(), F_GETFL) & ~O_NONBLOCK);
  timeval patience{60, 0};
  ::setsockopt(silent.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  char challenge[32];
  ASSERT_EQ(::recv(silent.get(), challenge, sizeof challenge, MSG_WAITALL), 32);
  EXPECT_EQ(::recv(silent.get(), challenge, 1, 0), 0);  // closed, not timed out
  server.command("log w 1 still-served");
  EXPECT_EQ(server.command("sync"), "ok 0");
}

TEST(DiagnosticsAcrossProcesses, KilledServerIsReplacedAndBothFilesReadable) {
  LogSandbox box;
  PeerProcess first;
  ASSERT_EQ(first.command("wait-role 2"), "ok 2");
  PeerProcess second;
  ASSERT_EQ(second.command("wait-role 1"), "ok 1");
  second.command("log w 50 before");
  second.command("sync");
  // Lines up to the server's last synchronisation are readable in its unfinished file.
  ASSERT_TRUE(waitFor([&] {
    first.command("sync");
    return numberedLines(readGzip(box.live()).text)["before"].size() == 50;
  }));
  first.signal(SIGKILL);
  first.wait();

  second.command("log w 20 after");
  ASSERT_EQ(second.command("wait-role 2"), "ok 2");
  second.command("log w 5 later");
  second.command("exit");
  EXPECT_TRUE(second.wait().success());

  const auto old = readGzip(box.rotated(1));
  EXPECT_FALSE(old.complete);  // the killed server never finished it
  auto oldLines = numberedLines(old.text);
  EXPECT_EQ(oldLines["before"], upTo(50));
  EXPECT_TRUE(oldLines["after"].empty());

  const auto now = readGzip(box.live());
  EXPECT_TRUE(now.complete);
  EXPECT_EQ(now.text.rfind("Quarix Diagnostics Log\n", 0), 0u);
  auto newLines = numberedLines(now.text);
  EXPECT_TRUE(newLines["before"].empty());
  // Lines logged while the old server was going away were parked and replayed.
  EXPECT_EQ(newLines["after"], upTo(20));
  EXPECT_EQ(newLines["later"], upTo(5));
}

TEST(DiagnosticsAcrossProcesses, WriterWithTheWrongSecretIsDropped) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  PeerProcess impostor;
  impostor.command("secret not-the-shared-secret");
  impostor.command("log bad 3 impostor");
  ASSERT_TRUE(waitFor([&] {
    impostor.command("sync");
    server.command("sync");
    return readGzip(box.live()).text.find("Dropping connection which failed to authenticate") !=
           std::string::npos;
  }));
  // Refused, the impostor would try again with every later line; stop it.
  impostor.signal(SIGKILL);
  impostor.wait();
  PeerProcess honest;
  honest.command("log good 3 honest");
  honest.command("exit");
  EXPECT_TRUE(honest.wait().success()) << honest.standardError();
  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    return numberedLines(readGzip(box.live()).text)["honest"].size() == 3;
  })) << readGzip(box.live()).text
      << "\nhonest: " << honest.standardError() << "\nserver: " << server.standardError();
  const std::string text = readGzip(box.live()).text;
  EXPECT_EQ(text.find("impostor"), std::string::npos);
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(\n\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Dropping connection which failed to authenticate\n)")));
}

TEST(DiagnosticsAcrossProcesses, RotationRequestFromAnotherProcess) {
  LogSandbox box;
  PeerProcess server;
  server.command("log s 3 early");
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  PeerProcess other;
  EXPECT_EQ(other.command("rotate"), "ok 0");
  ASSERT_TRUE(waitFor([&] { return readGzip(box.rotated(1)).complete; }));
  server.command("log s 2 late");
  server.command("exit");
  server.wait();
  const auto old = readGzip(box.rotated(1));
  EXPECT_EQ(numberedLines(old.text)["early"], upTo(3));
  const auto now = readGzip(box.live());
  EXPECT_TRUE(now.complete);
  EXPECT_EQ(numberedLines(now.text)["late"], upTo(2));
  EXPECT_TRUE(numberedLines(now.text)["early"].empty());
}

TEST(DiagnosticsAcrossProcesses, AnEmptySystemRootGetsTheFoldersTheLogNeeds) {
  testkit::SandboxRoot root;  // no /Library/Logs, /var/run or /tmp below it
  PeerProcess first, second;
  first.command("log early 3 first");
  second.command("log early 3 second");
  ASSERT_EQ(first.command("sync"), "ok 0");
  ASSERT_EQ(second.command("sync"), "ok 0");
  first.command("log late 2 first");
  second.command("log late 2 second");
  ASSERT_EQ(first.command("sync"), "ok 0");
  ASSERT_EQ(second.command("sync"), "ok 0");
  first.command("exit");
  second.command("exit");
  EXPECT_TRUE(first.wait().success());
  EXPECT_TRUE(second.wait().success());
  const std::string text = readGzip(platform::systemPath("/Library/Logs/QuarixDiagnostics.gz")).text;
  const auto lines = numberedLines(text);
  for (const char* name : {"first", "second"}) {
    ASSERT_TRUE(lines.count(name)) << name << " is missing from:\n" << text;
    EXPECT_EQ(lines.at(name), (std::vector<int>{0, 1, 2, 0, 1})) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat((root.path() / "tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "made as the temporary folder is";
}

// A client's lines wait in its temporary file until the server's challenge
// comes; its sync answers only once they have gone to the server, so a
// process that syncs and then ends keeps them.
TEST(DiagnosticsAcrossProcesses, AClientsSyncAnswersOnceItsParkedLinesReachedTheServer) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  server.signal(SIGSTOP);  // it can take the connection but send no challenge
  PeerProcess client;
  client.command("log p 3 parked");
  std::string clientSync;
  std::thread syncing([&] { clientSync = client.command("sync"); });
  // A pause so that a sync which does not wait would answer while the server
  // is still stopped; the outcome does not depend on its length.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.signal(SIGCONT);
  syncing.join();
  EXPECT_EQ(clientSync, "ok 0");
  // The client ends at once, without a chance to do anything more, then the server.
  client.signal(SIGKILL);
  client.wait();
  server.command("exit");
  EXPECT_TRUE(server.wait().success());
  EXPECT_EQ(numberedLines(readGzip(box.live()).text)["parked"], upTo(3)) << readGzip(box.live()).text;
}

// A client whose server stops reading holds its lines back once the socket
// is half full; when the server reads again, the room alone sends them on,
// without a sync or another line to wake the client.
TEST(DiagnosticsAcrossProcesses, LinesHeldBackByAStalledServerGoOnOnceItReadsAgain) {
  LogSandbox box;
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  PeerProcess client;
  ASSERT_EQ(client.command("wait-role " + std::to_string(kClient)), "ok 1");
  ASSERT_EQ(client.command("log a 1 authenticated"), "ok");
  ASSERT_EQ(client.command("sync"), "ok 0");
  server.signal(SIGSTOP);
  constexpr int kLines = 30000;  // well over a socket buffer and the thread's own
  std::thread logging([&] { client.command("log h " + std::to_string(kLines) + " held"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.signal(SIGCONT);
  logging.join();
  EXPECT_TRUE(waitFor([&] {
    server.command("sync");
    return numberedLines(readGzip(box.live()).text)["held"].size() >= size_t(kLines);
  }));
  EXPECT_EQ(numberedLines(readGzip(box.live()).text)["held"], upTo(kLines));
  client.command("exit");
  EXPECT_TRUE(client.wait().success());
  server.command("exit");
  EXPECT_TRUE(server.wait().success());
}

TEST(DiagnosticsAcrossProcesses, AFolderThatCannotBeMadeIsSaidOnceAndFailsTheSync) {
  testkit::SandboxRoot root;
  // A file where the folders should be: not even root can make them.
  const std::filesystem::path folder = platform::systemPath("/Library/Logs");
  for (const auto& blocker : {*folder.lexically_relative(root.path()).begin(), std::filesystem::path("tmp")})
    std::ofstream(root.path() / blocker) << "not a folder";
  testkit::TempDir logs;
  const std::string syslog = (logs.path() / "system.log").string();
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", syslog.c_str());
  PeerProcess lonely;
  lonely.command("log lost 3 line");
  EXPECT_EQ(lonely.command("sync"), "ok -1");
  lonely.command("log lost 3 more");
  EXPECT_EQ(lonely.command("sync"), "ok -1");
  lonely.command("exit");
  lonely.wait();
  std::ifstream in(syslog);
  const std::string said((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(occurrences(
                said, "Diagnostics log: cannot create the folder " + folder.string()),
            1u)
      << said;
}

TEST(DiagnosticsAcrossProcesses, RotationWithoutServerFails) {
  LogSandbox box;
  PeerProcess lonely;
  EXPECT_EQ(lonely.command("rotate"), "ok -1");
}

TEST(DiagnosticsAcrossProcesses, SigtermFlushesThenEndsByTheSignal) {
  LogSandbox box;
  PeerProcess peer;
  peer.command("log t 10 doomed");
  ASSERT_EQ(peer.command("wait-role 2"), "ok 2");
  peer.signal(SIGTERM);
  const platform::ExitStatus status = peer.wait();
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_NE(peer.standardError().find("Support log flush on Terminated\n"), std::string::npos);
  const auto content = readGzip(box.live());
  EXPECT_TRUE(content.complete);
  EXPECT_EQ(numberedLines(content.text)["doomed"], upTo(10));
  EXPECT_FALSE(std::filesystem::exists(box.serverSocket()));
}

// A process that has set the library up but never logged still prints the
// notice and ends by the signal.
TEST(DiagnosticsAcrossProcesses, SignalBeforeTheFirstLinePrintsTheNoticeAndEnds) {
  struct Case {
    int sig;
    const char* notice;
  };
  const Case cases[] = {{SIGTERM, "Support log flush on Terminated\n"},
                        {SIGINT, "Support log flush on Interrupt\n"}};
  for (const Case& c : cases) {
    LogSandbox box;
    PeerProcess peer;
    ASSERT_EQ(peer.command("role"), "ok -1");  // no flusher has run yet
    peer.signal(c.sig);
    EXPECT_EQ(peer.wait().signal, c.sig) << c.notice;
    EXPECT_NE(peer.standardError().find(c.notice), std::string::npos) << c.notice;
  }
}

TEST(DiagnosticsAcrossProcesses, OwnSigtermHandlerStaysInForce) {
  LogSandbox box;
  PeerProcess peer;
  peer.command("own-term-handler");
  peer.command("log t 1 kept");
  ASSERT_EQ(peer.command("wait-role 2"), "ok 2");
  peer.signal(SIGTERM);
  const platform::ExitStatus status = peer.wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 42);
  const std::string err = peer.standardError();
  EXPECT_NE(err.find("own handler"), std::string::npos);
  EXPECT_EQ(err.find("Support log flush"), std::string::npos);
}

TEST(DiagnosticsAcrossProcesses, ForkedChildLogsThroughItsOwnFlusher) {
#if defined(__SANITIZE_ADDRESS__)
  // The peer forks while its flusher thread may be allocating: the
  // sanitizer's allocator can stay locked in the child (the C library's is
  // fork-safe), which hung this test about once in a few thousand runs.
  GTEST_SKIP() << "allocating in a forked child of a threaded process can hang under AddressSanitizer";
#endif
  LogSandbox box;
  PeerProcess parent;
  parent.command("log p 3 parent");
  ASSERT_EQ(parent.command("wait-role 2"), "ok 2");
  EXPECT_EQ(parent.command("fork 4 child"), "ok 0");
  parent.command("log p 2 again");
  ASSERT_TRUE(waitFor([&] {
    parent.command("sync");
    return numberedLines(readGzip(box.live()).text)["child"].size() >= 4;
  }));
  parent.command("exit");
  parent.wait();
  auto lines = numberedLines(readGzip(box.live()).text);
  EXPECT_EQ(lines["parent"], upTo(3));  // never twice
  EXPECT_EQ(lines["child"], upTo(4));
  EXPECT_EQ(lines["again"], upTo(2));
}

}  // namespace

namespace {

using namespace diaglogtest;

// A writer speaking the protocol by hand, so a test can stop mid-line.
class RawWriter {
 public:
  explicit RawWriter(const std::string& socketPath,
                     const std::string& secret = std::string(diaglog::built_in_secret())) {
    fd_ = diaglog::open_socket(socketPath);
    if (fd_ < 0) return;
    uint8_t challenge[32];
    if (diaglog::read_retry(fd_, challenge, 32) != 32) return;
    uint8_t response[64];
    for (int i = 0; i < 32; ++i) response[i] = uint8_t(i * 7);
    diaglog::transform_secret(response, challenge, secret, response + 32);
    ok_ = diaglog::write_all(fd_, response, sizeof response);
  }
  ~RawWriter() { diaglog::close_fd(fd_); }
  bool ok() const { return ok_; }
  // A refused writer's server closes the connection: no SIGPIPE for the test.
  void send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  void close() { diaglog::close_fd(fd_); }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// A log server and one writer of the protocol by hand.
class RawWriterAtServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.command("wait-role 2"), "ok 2");
    writer = std::make_unique<RawWriter>(box.serverSocket());
    ASSERT_TRUE(writer->ok());
  }
  LogSandbox box;
  PeerProcess server;
  std::unique_ptr<RawWriter> writer;
};

TEST_F(RawWriterAtServer, AWritersUnfinishedLineWaitsAndNeverInterleaves) {
  RawWriter& raw = *writer;
  raw.send("2026-01-01 00:00:00.000 [raw] first half ");
  // Whole lines of other writers arrive while this one is mid-line.
  PeerProcess other;
  other.command("log o 30 other");
  ASSERT_TRUE(waitFor([&] {
    other.command("sync");
    server.command("sync");
    return numberedLines(readGzip(box.live()).text)["other"].size() == 30;
  }));
  raw.send("second half\n2026-01-01 00:00:00.001 [raw] next\n2026-01-01 00:00:00.002 [raw] cut off");
  raw.close();  // a writer that ends mid-line gets its line closed
  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    return readGzip(box.live()).text.find("cut off") != std::string::npos;
  }));
  const std::string text = readGzip(box.live()).text;
  EXPECT_NE(text.find("\n2026-01-01 00:00:00.000 [raw] first half second half\n"), std::string::npos);
  EXPECT_NE(text.find("\n2026-01-01 00:00:00.001 [raw] next\n"), std::string::npos);
  EXPECT_NE(text.find("\n2026-01-01 00:00:00.002 [raw] cut off\n"), std::string::npos);
  EXPECT_EQ(numberedLines(text)["other"], upTo(30));
}

// A writer that never ends its line costs the server bounded memory: the text
// goes on in cut lines, every byte of it, and the next line stays whole.
TEST_F(RawWriterAtServer, AnEndlessLineGoesOnCutAndWhole) {
  RawWriter& raw = *writer;
  const std::string endless(3 * diaglog::kLongestPartialLine + 1000, 'x');
  raw.send("2026-01-01 00:00:00.000 [raw] " + endless);
  raw.send("\n2026-01-01 00:00:00.001 [raw] after\n");
  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    return readGzip(box.live()).text.find("[raw] after\n") != std::string::npos;
  }));
  const std::string text = readGzip(box.live()).text;
  const std::string start = "2026-01-01 00:00:00.000 [raw] ";
  size_t xs = 0, pieces = 0, longest = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The line's start, then lines of nothing but its text.
    const size_t from = line.rfind(start, 0) == 0 ? start.size() : 0;
    if (line.size() == from || line.find_first_not_of('x', from) != std::string::npos) continue;
    xs += line.size() - from;
    ++pieces;
    longest = std::max(longest, line.size());
  }
  EXPECT_EQ(xs, endless.size());
  EXPECT_GE(pieces, 3u);
  EXPECT_LE(longest, 2 * diaglog::kLongestPartialLine);
  EXPECT_NE(text.find("\n2026-01-01 00:00:00.001 [raw] after\n"), std::string::npos);
}

TEST(DiagnosticsAcrossProcesses, SharedSecretComesFromTheInstallSetting) {
  LogSandbox box;
  const auto settings = box.root.makeDir("/Library/Quarix Anti-Virus/Settings");
  std::ofstream(settings / "diagnostics.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist "
         "version=\"1.0\"><dict><key>SharedSecret</key><string>installed-secret</string></dict></plist>\n";
  PeerProcess server;
  ASSERT_EQ(server.command("wait-role 2"), "ok 2");
  {
    RawWriter builtIn(box.serverSocket());  // the compiled-in secret no longer opens the door
    ASSERT_TRUE(builtIn.ok());
    builtIn.send("2026-01-01 00:00:00.000 [raw] refused\n");
  }
  {
    RawWriter installed(box.serverSocket(), "installed-secret");
    ASSERT_TRUE(installed.ok());
    installed.send("2026-01-01 00:00:00.000 [raw] accepted\n");
  }
  PeerProcess peer;  // reads the same setting
  peer.command("log p 2 peer");
  peer.command("exit");
  peer.wait();
  ASSERT_TRUE(waitFor([&] {
    server.command("sync");
    const std::string text = readGzip(box.live()).text;
    return text.find("accepted") != std::string::npos && numberedLines(text)["peer"].size() == 2 &&
           text.find("Dropping connection") != std::string::npos;
  }));
  EXPECT_EQ(readGzip(box.live()).text.find("refused"), std::string::npos);
}

}  // namespace
