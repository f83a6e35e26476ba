// Opens held by the whole scan daemon over fanotify (as root, on a tmpfs in a
// mount namespace of our own), against a bare fanotify listener that allows
// every open at once, and against no listener, at 1, 8 and 32 opener
// threads, and against the bare listener with in-kernel ignore marks. Two kinds of open, each timed on its own (open, read 1 byte,
// close): cache hits (a file the daemon found clean already) and first opens
// (a file never opened before, which the daemon scans). Prints p50 and p99
// of each, the opens per second, and the ratios:
//   cache hits, daemon / bare listener at p50 and p99 (goal: at most 1.5x at
//   1 and 8 threads); first opens, the daemon's rate at 8 threads / at 1
//   (goal: at least 4x); cache hits, daemon / no listener; first opens,
//   daemon / bare listener (goal: at most 3x at p50). Then `tar xf`, `cat`
//   and `grep -r` of a tree of 50,000 files of 1-16 KiB (medians of 3 rounds,
//   the listeners interleaved in each), daemon / bare
//   listener (goals: tar at most 1.3x, grep at most 1.5x).
//
// Where a first open's time goes (perf of the daemon, release build). Before
// the channels scanned on their own threads: about 70% in the kernel, most of
// it switching threads (the fanotify readers' poll, the waits on the session
// queue's and the reply's condition variables, the wakes of those), about 10%
// the engine's pattern search, about 5% compressing the diagnostics log,
// allocation under 1%. Now (no session thread, the watcher woken only for an
// earlier deadline), with one opener a channel thread spends its time in
// writes that wake others (the answer, the diagnostics flusher's pipe), the
// hand-on of the lead (a condition variable) and its poll; with 8 openers all
// eight channels work, yet together use under 2 CPUs: about 40% of their time
// is the answer's write, in the kernel's wake of the group's one queue of
// waiting openers (every answer wakes every opener still waiting, a herd that
// grows with the openers: the bare listener does not scale either), about 20%
// lock and lead hand-offs, about 5% the /proc reads of the record, the pattern
// search about 1%.
//
// The tree workloads, profiled (BENCH_SCAND_TREES_ONLY; perf record with
// dwarf call graphs of the daemon, strace of its threads; on a virtual
// machine, where waking another thread and switching threads are dear). A
// scanned first open of a file of a few KiB cost the channel thread about 25
// system calls: the leader's poll, the event's read, fstat twice, a futex
// wake handing on the lead and a second one (the woken channel woke only to
// wait for the group's lock), readlinkat of /proc/self/fd, fstatat of
// /proc/<pid> and open, read, close of its comm, the request's 512-byte
// pread, open, two reads and close of /proc/<pid>/stat (the start time the
// trusted-process check asks for on every open), two F_DUPFD and their
// closes (the request's held file, the file job's own), the engine's pread,
// the ignore mark and its fstat, the answer's write, the event's close; and a
// pipe write waking the diagnostics flusher for the line each scan logs. Of
// the daemon's CPU: 71% in the kernel, a quarter switching threads (the
// leader's poll, the condition waits), 11% wakes (the answer's write, the
// hand-on, the flusher's pipe); /proc/<pid>/stat 9%, the record 11%, the
// flusher 9.5% (half of it deflate), the engine's sweep about 1%. `tar xf`'s
// opens of files it creates (empty) went the whole way to a channel. About
// 2.6 switches of threads per file, 150 us of daemon CPU per scanned file
// (under perf).
//
// Since: an empty file passes on the reading thread; the record takes the
// reader's fstat; the new leader is told after the lock is free; the start
// time comes from a pidfd's signal 0 (1.7% instead of 9%); a file job on the
// channel's own thread reads the held file without a duplicate; the ignore
// mark is set after the answer's write; the flusher lingers 2 ms after a
// wake, so the lines of a batch of scans cost one wake. Left, per scanned
// file (about 16 system calls before the answer): the record (readlinkat,
// /proc/<pid>: 13%), the answer's write (11%, as the bare listener's), the
// lead's hand-on (a futex wake and the woken channel's poll on every open),
// the flusher (8%, mostly deflate). A poll of the group by every idle
// channel with EPOLLEXCLUSIVE was not tried: fanotify wakes its readers
// without a poll key, which, as far as we read the kernel, wakes every
// exclusive waiter anyway.
// Measured against the daemon before these changes in the same runs (on a
// loaded machine, whose bare listener varied twofold between runs), the
// last build: tar xf 0.74-0.76x, cat 0.82-0.86x, grep -r 0.85-0.98x of
// before; first opens at 8 threads rate 1.2x. Against the bare listener:
// tar 1.0-2.5x, cat 1.6-2.2x, grep 1.7-2.1x; first opens at 1 thread p50
// 1.4-5.8x (the bare listener's own p50 went from 16 to 99 us between
// runs). The scan itself is not where grep's time goes: the thread
// hand-offs and /proc are.
//
// Then, for grep -r: no lead is handed on. Every waiting channel waits on
// the group in an epoll set of its own, the group an EPOLLEXCLUSIVE entry,
// and reads its own event: fanotify's wake has no poll key, and epoll counts
// an exclusive entry woken without a key as the one to wake (measured: four
// waiting sets, 2000 opens, 2001 wakes; 2236-2745 without the flag). The
// reader thread's set is made last and so wakes only while no channel waits.
// Gone from each scanned open: the futex wake of the hand-on, the woken
// channel's poll and the returning channel's condition wait. With one
// opener two channels alternate (the one that answered is often not back
// in its wait when grep's next open comes, so another wakes: the wake the
// bare listener pays too). Also gone: the F_DUPFD and close of the held
// descriptor (the channel lends it to the scan until its next read), the
// fstatat of /proc/<pid> and the open, read, close of its comm (the name is
// kept per process by a pidfd, read again after an execution until it
// changes; the user is one PIDFD_GET_INFO call). Left before the answer:
// the event's read and fstat, readlinkat of /proc/self/fd, the pidfd call,
// the 512-byte pread, the signature check's pidfd signal, the engine's
// pread, the ignore mark and its fstat, the answer's write. Of the daemon's
// CPU then: 22% switching in (the channels' epoll waits 11.5%, the
// diagnostics flusher's poll 10%), 20% wakes (the answer's write 10%, the
// flusher's pipe write after it 8%). Not done: one read serving both the
// request's first bytes and the engine's small-file sweep (a pread of a few
// microseconds per file, about 1% of grep's time).
// Measured (a busy machine; ratios from one run each): grep -r alone, 5
// interleaved rounds, twice: 8.41 / 8.55 s against bare 5.20 / 5.20 s
// (1.62x / 1.64x) and before 11.19 / 12.46 s (0.75x / 0.69x) - grep run
// alone starts right after the daemon does, and there takes longer than
// after tar and cat in a full run (not looked into); two full runs: grep -r 1.26x / 1.32x the bare listener (0.56x /
// 0.60x before), tar xf 1.16x / 1.21x, cat 1.22x / 1.43x, first opens at 8
// threads 4.63x the rate at 1 in the quieter run (before 3.51x in it), p50
// at 1 thread 1.24x bare; hits with ignore marks at most 1.53x no listener.
// The bare listener's own time varied from 1.3 s to 6.9 s between runs (a
// busy machine wakes its threads faster), so single ratios move with it.
//
// BENCH_SCAND_TREES_ONLY runs the tree workloads alone (to profile them),
// "grep" only grep -r; BENCH_SCAND_ROUNDS sets their rounds (3).
// With BENCH_SCAND_BEFORE naming another build's QuarixInspectd, that daemon
// runs too ("before"), right after this build's, and the first opens and the
// tree workloads are compared with it.
//
// Run as root from a release build: bench_scand (nothing to do otherwise).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/scand/TreeWorkloads.h"
#include "bench/support/OpenBenchFile.h"
#include "bench/support/RatioReport.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Spawn.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/testkit/PrivateTmpfs.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// "ignore": the bare listener with in-kernel ignore marks on every file it
// saw, what a hit costs when no listener is asked at all.
enum Listener { kNone = 0, kBare = 1, kDaemon = 2, kIgnore = 3, kBefore = 4 };
const char* const kNames[] = {"none", "bare", "daemon", "ignore", "before"};
// The listeners of this run.
std::vector<int> gListeners = {kNone, kBare, kDaemon, kIgnore};
const int kThreads[] = {1, 8, 32};
constexpr int kHitOpens = 20000;   // per run, shared among the threads
constexpr int kFirstOpens = 4000;  // per run, each of a file of its own

struct Figures {
  double p50 = 0, p99 = 0;  // microseconds
  double rate = 0;          // opens per second
};
// By kind ("hit", "first"), listener and threads.
std::map<std::tuple<std::string, int, int>, Figures> gResults;
constexpr int kTreeFiles = 50000;
// BENCH_SCAND_ROUNDS may ask for more.
int gTreeRounds = 3;
// The tree workloads' median seconds, by listener (not run with ignore marks).
std::map<int, benchscand::TreeWorkloads::Seconds> gTrees;

std::optional<platform::ChildProcess> spawn(const std::string& path, std::vector<std::string> arguments,
                                            bool waitReady) {
  platform::SpawnOptions options;
  options.path = path;
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = waitReady;
  auto child = platform::ChildProcess::spawn(options);
  if (child && waitReady && child->readStdoutLine(std::chrono::seconds(60)) != "ready") return std::nullopt;
  return child;
}

// The scan daemon with what it needs, its sandbox on the marked tmpfs.
class Daemon {
 public:
  bool start(const std::string& path, std::string& why) {
    enginefixture::installEngine(root_);
    enginefixture::installTestSet(root_);
    for (const char* folder : {"/dev", "/Library/Logs", "/var/run", "/tmp"}) root_.makeDir(folder);
    const auto kext = platform::installSettingsPath("kext");
    fs::create_directories(kext.parent_path());
    platform::plist::write(kext,
                           platform::Value(platform::Dictionary{{"Backend", platform::Value("fanotify")},
                                                                {"FanotifyMounts", platform::Value("/")}}),
                           platform::plist::Format::Xml);
    manager_ = spawn(BENCH_SERVICE_MANAGER, {"--key-server", "0a0b"}, true);
    if (!manager_) return (why = "the service manager did not start"), false;
    // The configuration daemon where its clients trust it, beside its signature.
    const fs::path policyd = platform::systemPath("/Library/Quarix Anti-Virus/QuarixPolicyd");
    fs::create_directories(policyd.parent_path());
    fs::create_symlink(BENCH_POLICYD, policyd);
    policyd_ = spawn(policyd.string(), {}, false);
    daemon_ = spawn(path, {}, false);
    if (!policyd_ || !daemon_) return (why = "the daemons did not start"), false;
    // Protection runs once another process's open of a marker is refused.
    const auto marker = root_.makeDir("/Users/Shared") / "marker.txt";
    std::ofstream(marker) << "A marker " << enginefixture::kThreatMarker << "\n";
    for (auto deadline = Clock::now() + std::chrono::seconds(120); Clock::now() < deadline;) {
      platform::SpawnOptions options;
      options.path = "/usr/bin/head";
      options.arguments = {"-c", "0", marker.string()};
      options.pipeStderr = true;
      auto head = platform::ChildProcess::spawn(options);
      if (!head) break;
      const auto status = head->wait(std::chrono::seconds(60));
      if (status && !status->success()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "on-access protection did not start";
    return false;
  }
  ~Daemon() {
    for (auto* child : {&daemon_, &policyd_, &manager_})
      if (*child) {
        (*child)->kill(SIGTERM);
        (*child)->wait(std::chrono::seconds(60));
      }
  }

 private:
  testkit::SandboxRoot root_;
  std::optional<platform::ChildProcess> manager_, policyd_, daemon_;
};

// Open, read one byte, close; false when the open failed.
bool touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  (void)!::read(fd, &byte, 1);
  ::close(fd);
  return true;
}

// Each of `threads` threads touches its share of `paths` (thread t takes
// every threads-th from t), each touch timed.
std::optional<Figures> measure(const std::vector<std::string>& paths, int threads) {
  std::vector<std::vector<double>> times(static_cast<std::size_t>(threads));
  std::atomic<bool> failed{false};
  std::barrier start(threads + 1);
  std::vector<std::thread> openers;
  for (int t = 0; t < threads; ++t)
    openers.emplace_back([&, t] {
      auto& mine = times[static_cast<std::size_t>(t)];
      mine.reserve(paths.size() / static_cast<std::size_t>(threads) + 1);
      start.arrive_and_wait();
      for (std::size_t i = static_cast<std::size_t>(t); i < paths.size(); i += static_cast<std::size_t>(threads)) {
        const auto begun = Clock::now();
        if (!touch(paths[i])) failed = true;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begun).count());
      }
    });
  const auto begun = Clock::now();
  start.arrive_and_wait();
  for (auto& opener : openers) opener.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  if (failed) return std::nullopt;
  std::vector<double> all;
  for (auto& mine : times) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  return Figures{all[all.size() / 2], all[all.size() * 99 / 100], static_cast<double>(all.size()) / seconds};
}

// Fresh files, made before any listener runs: `count` for each listener and
// thread count.
std::map<std::pair<int, int>, std::vector<std::string>> makeFreshFiles(const fs::path& folder, int count) {
  std::map<std::pair<int, int>, std::vector<std::string>> files;
  for (int listener : gListeners)
    for (int threads : kThreads) {
      const auto dir = folder / (std::string(kNames[listener]) + "-" + std::to_string(threads));
      fs::create_directories(dir);
      auto& list = files[{listener, threads}];
      for (int i = 0; i < count; ++i) {
        const auto path = dir / ("f" + std::to_string(i));
        std::ofstream(path) << "first open " << i << "\n";
        list.push_back(path.string());
      }
    }
  return files;
}

// One listener running (nothing for "none"), stopped when this goes.
class Listening {
 public:
  bool start(Listener which) {
    std::string why;
    if ((which == kBare || which == kIgnore) &&
        !(bare_ = spawn(BENCH_KEXT_LISTENER, {kNames[which], testkit::enterPrivateTmpfs().mountPoint}, true))) {
      std::printf("%s: the bare listener did not start\n", kNames[which]);
      return false;
    }
    const char* before = std::getenv("BENCH_SCAND_BEFORE");
    if ((which == kDaemon || which == kBefore) &&
        !daemon_.emplace().start(which == kDaemon ? BENCH_INSPECTD : before, why)) {
      std::printf("%s: %s\n", kNames[which], why.c_str());
      return false;
    }
    return true;
  }

 private:
  std::optional<platform::ChildProcess> bare_;
  std::optional<Daemon> daemon_;
};

bool runOpens(Listener which, const std::vector<std::string>& hitFiles,
              const std::map<std::pair<int, int>, std::vector<std::string>>& fresh) {
  Listening listening;
  if (!listening.start(which)) return false;
  // The first opens of the hit files are scanned and put them in the clean cache.
  for (int i = 0; i < 3; ++i)
    for (const auto& path : hitFiles) touch(path);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& path : hitFiles) touch(path);
  for (int threads : kThreads) {
    std::vector<std::string> hits;
    for (int i = 0; i < kHitOpens; ++i) hits.push_back(hitFiles[static_cast<std::size_t>(i) % hitFiles.size()]);
    const auto hit = measure(hits, threads);
    const auto first = measure(fresh.at({which, threads}), threads);
    if (!hit || !first) {
      std::printf("%s: an open failed\n", kNames[which]);
      return false;
    }
    gResults[{"hit", which, threads}] = *hit;
    gResults[{"first", which, threads}] = *first;
  }
  return true;
}

// The tree workloads in interleaved rounds, one listener after another in
// each (the machine's load drifts); their medians.
bool runTrees(benchscand::TreeWorkloads& trees, bool grepOnly) {
  std::map<int, std::vector<benchscand::TreeWorkloads::Seconds>> rounds;
  for (int round = 0; round < gTreeRounds; ++round)
    for (int which : gListeners) {
      if (which == kIgnore) continue;
      if (!trees.unpackGrepTree()) {
        std::printf("the tree to grep could not be made\n");
        return false;
      }
      Listening listening;
      if (!listening.start(static_cast<Listener>(which))) return false;
      const auto seconds = trees.run(grepOnly);
      if (!seconds) {
        std::printf("%s: a tree workload failed\n", kNames[which]);
        return false;
      }
      rounds[which].push_back(*seconds);
    }
  const auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  for (auto& [which, all] : rounds) {
    std::vector<double> tar, cat, grep;
    for (const auto& s : all) {
      tar.push_back(s.tar);
      cat.push_back(s.cat);
      grep.push_back(s.grep);
    }
    gTrees[which] = {median(tar), median(cat), median(grep)};
  }
  return true;
}

}  // namespace

int main() {
  // First, while this process has one thread.
  if (!benchsupport::prepareOpenBenchFile()) return 0;
  const fs::path folder = testkit::enterPrivateTmpfs().mountPoint / "opens";
  // One clean file for each opener thread.
  std::vector<std::string> hitFiles;
  fs::create_directories(folder / "hits");
  for (int i = 0; i < 32; ++i) {
    const auto path = folder / "hits" / ("h" + std::to_string(i));
    std::ofstream(path) << std::string(4096, 'x');
    hitFiles.push_back(path.string());
  }
  const char* before = std::getenv("BENCH_SCAND_BEFORE");
  if (before && *before) gListeners.push_back(kBefore);
  const auto fresh = makeFreshFiles(folder, kFirstOpens);
  benchscand::TreeWorkloads trees;
  if (!trees.prepare(folder / "trees", kTreeFiles)) {
    std::printf("the tree of small files could not be made\n");
    return 0;
  }
  // BENCH_SCAND_TREES_ONLY set: the tree workloads alone (to profile them);
  // "grep": `grep -r` alone.
  const char* treesOnly = std::getenv("BENCH_SCAND_TREES_ONLY");
  gTreeRounds = benchsupport::roundsFromEnvironment("BENCH_SCAND_ROUNDS", gTreeRounds);
  for (int which : gListeners)
    if (!treesOnly && !runOpens(static_cast<Listener>(which), hitFiles, fresh)) return 0;
  if (!runTrees(trees, treesOnly && std::string(treesOnly) == "grep")) return 0;

  std::printf("%-6s %-7s %8s %10s %10s %12s\n", "opens", "threads", "listener", "p50 us", "p99 us", "opens/s");
  for (const char* kind : {"hit", "first"})
    for (int threads : kThreads)
      for (int listener : gListeners) {
        const auto& f = gResults[{kind, listener, threads}];
        std::printf("%-6s %-7d %8s %10.2f %10.2f %12.0f\n", kind, threads, kNames[listener], f.p50, f.p99, f.rate);
      }
  const auto at = [](const char* kind, int listener, int threads) { return gResults[{kind, listener, threads}]; };
  for (int threads : kThreads) {
    const auto daemon = at("hit", kDaemon, threads), bare = at("hit", kBare, threads), none = at("hit", kNone, threads);
    std::printf("cache hits at %2d threads: daemon / bare p50 %.2fx p99 %.2fx%s; daemon / none p50 %.2fx p99 %.2fx\n",
                threads, daemon.p50 / bare.p50, daemon.p99 / bare.p99, threads <= 8 ? " (goal: at most 1.5x)" : "",
                daemon.p50 / none.p50, daemon.p99 / none.p99);
  }
  for (int threads : kThreads)
    std::printf("cache hits at %2d threads with ignore marks: / none p50 %.2fx p99 %.2fx (goal: at most 2x)\n", threads,
                at("hit", kIgnore, threads).p50 / at("hit", kNone, threads).p50,
                at("hit", kIgnore, threads).p99 / at("hit", kNone, threads).p99);
  for (int threads : {8, 32})
    std::printf("first opens, daemon's rate at %d threads / at 1: %.2fx%s\n", threads,
                at("first", kDaemon, threads).rate / at("first", kDaemon, 1).rate,
                threads == 8 ? " (goal: at least 4x)" : "");
  for (int threads : kThreads)
    std::printf("first opens at %2d threads: daemon / bare p50 %.2fx (goal: at most 3x) p99 %.2fx\n", threads,
                at("first", kDaemon, threads).p50 / at("first", kBare, threads).p50,
                at("first", kDaemon, threads).p99 / at("first", kBare, threads).p99);
  std::printf("%-8s %8s %8s %8s  (median seconds of %d rounds, a tree of %d files of 1-16 KiB)\n", "listener",
              "tar xf", "cat", "grep -r", gTreeRounds, kTreeFiles);
  for (int listener : gListeners) {
    if (listener == kIgnore) continue;
    std::printf("%-8s %8.2f %8.2f %8.2f\n", kNames[listener], gTrees[listener].tar, gTrees[listener].cat,
                gTrees[listener].grep);
  }
  const auto& d = gTrees[kDaemon];
  const auto& b = gTrees[kBare];
  std::printf("tree, daemon / bare: tar xf %.2fx (goal: at most 1.3x), cat %.2fx, grep -r %.2fx (goal: at most 1.5x)\n",
              d.tar / b.tar, d.cat / b.cat, d.grep / b.grep);
  if (gListeners.back() != kBefore) return 0;
  for (int threads : kThreads)
    std::printf("first opens at %2d threads, daemon / before: rate %.2fx p50 %.2fx p99 %.2fx\n", threads,
                at("first", kDaemon, threads).rate / at("first", kBefore, threads).rate,
                at("first", kDaemon, threads).p50 / at("first", kBefore, threads).p50,
                at("first", kDaemon, threads).p99 / at("first", kBefore, threads).p99);
  const auto& o = gTrees[kBefore];
  std::printf("tree, daemon / before: tar xf %.2fx, cat %.2fx, grep -r %.2fx\n", d.tar / o.tar, d.cat / o.cat,
              d.grep / o.grep);
  std::printf("before's rate of first opens at 8 threads / at 1: %.2fx\n",
              at("first", kBefore, 8).rate / at("first", kBefore, 1).rate);
  return 0;
}
