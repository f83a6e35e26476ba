// The signature check against real processes: a program the build signed
// (the maker's), an unsigned copy of it, and copies named as Time Machine's
// processes that the sandbox's package database vouches for (the vendor's
// seal). Process ends come through a main loop on a thread of the test.
#include "scanserver/sigcheck/QMESignatureCheck.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/codec/Hex.h"
#include "platform/codesign/CodesignTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/kext/ScanInfo.h"
#include "platform/system/ProcessInfo.h"
#include "scanserver/cleancache/QMECleanCache.h"
#include "testing/execinfo/ExecInfoProcess.h"
#include "testing/logcapture/LogCapture.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using logcapture::holds;
using testkit::eventually;

// Background work that runs only when the test lets it.
class HeldQueue : public platform::Executor {
 public:
  void execute(std::function<void()> work) override {
    platform::MutexLock lock(mutex_);
    work_.push_back(std::move(work));
  }
  std::size_t size() {
    platform::MutexLock lock(mutex_);
    return work_.size();
  }
  void runAll() {
    std::deque<std::function<void()>> work;
    {
      platform::MutexLock lock(mutex_);
      work.swap(work_);
    }
    for (auto& item : work) item();
  }

 private:
  platform::Mutex mutex_;
  std::deque<std::function<void()>> work_ QX_GUARDED_BY(mutex_);
};

class RecordingDelegate : public QMESignatureCheckDelegate {
 public:
  void processStop(std::int32_t pid) override {
    platform::MutexLock lock(mutex_);
    stops_.push_back(pid);
  }
  void processUntrusted(std::int32_t pid) override {
    platform::MutexLock lock(mutex_);
    untrusted_.push_back(pid);
  }
  std::size_t stops(pid_t pid) {
    platform::MutexLock lock(mutex_);
    return static_cast<std::size_t>(std::count(stops_.begin(), stops_.end(), pid));
  }
  std::size_t untrusted(pid_t pid) {
    platform::MutexLock lock(mutex_);
    return static_cast<std::size_t>(std::count(untrusted_.begin(), untrusted_.end(), pid));
  }

 private:
  platform::Mutex mutex_;
  std::vector<pid_t> stops_ QX_GUARDED_BY(mutex_);
  std::vector<pid_t> untrusted_ QX_GUARDED_BY(mutex_);
};

// A running copy of the build's signed test program: signed by the maker,
// unsigned, or named and placed as the test wants.
class Program {
 public:
  Program(const fs::path& path, bool signedCopy) : path_(path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(codesigntest::testChildPath(), path, fs::copy_options::overwrite_existing);
    if (signedCopy)
      fs::copy_file(codesigntest::testChildPath() + ".qsig", path.string() + ".qsig",
                    fs::copy_options::overwrite_existing);
  }
  pid_t start() {
    process_ = std::make_unique<testkit::StandInProcess>(path_.string(), std::vector<std::string>{});
    EXPECT_TRUE(process_->waitFor("ready 0"));
    return process_->pid();
  }
  void end() {
    process_->waitForExit();
    process_.reset();
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  std::unique_ptr<testkit::StandInProcess> process_;
};

std::string md5Of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  return platform::hexEncode({digest, size});
}

class SignatureCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopThread = std::thread([this] { loop.run(); });
  }
  void TearDown() override {
    check.reset();
    loop.stop();
    loopThread.join();
  }

  void make(platform::Executor* background = nullptr) {
    auto helper = foundation::QMEXPCClientHelper::create();
    helper->setRetryDelay(1);
    check = QMESignatureCheck::initWithDelegate(delegate, {&loop, background, helper});
  }

  // Records the sandbox's package database vouches for (the vendor's seal).
  void vouchFor(const fs::path& file) {
    const std::string relative = fs::relative(file, root.path()).string();
    std::ofstream(root.makeDir("/var/lib/dpkg/info") / "quarix-test.md5sums", std::ios::app)
        << md5Of(file) << "  " << relative << "\n";
  }

  static platform::kext::scaninfo_s record(const std::string& path, pid_t pid, std::uint32_t uid,
                                           const std::string& comm, std::uint32_t action) {
    platform::kext::scaninfo_s r{};
    platform::kext::setPath(r, path);
    r.pid = pid;
    r.uid = uid;
    r.kauth_action = action;
    platform::kext::setField(r.comm, platform::kext::kCommCapacity, comm);
    return r;
  }
  // The record of an execution of the file as it is now, and the identity
  // the conductor takes of it.
  static platform::kext::scaninfo_s execution(const fs::path& file, pid_t pid, std::uint32_t uid) {
    auto r = record(file.string(), pid, uid, "launcher", 8);
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
      r.filesize = st.st_size;
      r.changetime.tv_sec = st.st_ctim.tv_sec;
      r.changetime.tv_nsec = st.st_ctim.tv_nsec;
    }
    return r;
  }
  static QMESignatureCheck::Digest identityOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string content(platform::kext::kContentSize, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    cleancache_hash hash{};
    QMECleanCache::calculateChecksum(execution(file, 0, 0), reinterpret_cast<const std::uint8_t*>(content.data()),
                                     content.size(), &hash);
    QMESignatureCheck::Digest d{};
    std::copy(std::begin(hash.digest), std::end(hash.digest), d.begin());
    return d;
  }
  void exec(const fs::path& file, pid_t pid, std::uint32_t uid) {
    check->checkSignature(execution(file, pid, uid), identityOf(file));
  }
  std::optional<int> fileVerdict(const fs::path& file) { return check->fileVerdict(identityOf(file)); }
  bool opens(pid_t pid, std::uint32_t uid = 0, const std::string& comm = "child") {
    return check->isExcluded(record("/some/file", pid, uid, comm, 2));
  }
  std::vector<std::string> lines() { return diagnostics.messages("oas sigcheck"); }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  platform::RunLoop loop;
  std::thread loopThread;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  HeldQueue held;
  std::shared_ptr<QMESignatureCheck> check;
  Program maker{root.path() / "opt/maker/child", true};
  Program unsigned_{root.path() / "opt/other/child", false};
};

TEST_F(SignatureCheckTest, TheExecutionOfDyldChangesNothing) {
  make(&held);
  const pid_t pid = maker.start();
  exec("/usr/lib/dyld", pid, 0);
  EXPECT_FALSE(check->processVerdict(pid));
  EXPECT_FALSE(fileVerdict("/usr/lib/dyld"));
  EXPECT_EQ(held.size(), 0u);
  EXPECT_TRUE(holds(lines().back(), "ignoring exec of dyld for launcher"));
}

// The file's verdict serves every later execution of the same version: no
// second check, also while the first still runs (then untrusted).
TEST_F(SignatureCheckTest, ASecondExecutionOfASignedFileTakesTheFileVerdictWithoutACheck) {
  make(&held);
  const pid_t first = maker.start();
  exec(maker.path(), first, 501);
  EXPECT_EQ(check->processVerdict(first), 2);  // pending: a signature lies beside it
  EXPECT_EQ(fileVerdict(maker.path()), 0);
  ASSERT_EQ(held.size(), 1u);

  Program another{root.path() / "opt/maker2/child", true};
  const pid_t second = another.start();
  exec(maker.path(), second, 501);  // the same version meanwhile
  EXPECT_EQ(check->processVerdict(second), 0);
  EXPECT_EQ(held.size(), 1u);

  held.runAll();
  EXPECT_EQ(fileVerdict(maker.path()), 1);
  EXPECT_EQ(check->processVerdict(first), 1);
  EXPECT_TRUE(opens(first));

  another.end();
  ASSERT_TRUE(eventually([&] { return !check->processVerdict(second); }));
  Program third{root.path() / "opt/maker3/child", true};
  const pid_t later = third.start();
  exec(maker.path(), later, 501);
  EXPECT_EQ(check->processVerdict(later), 1);
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(check->processName(later), "child");
}

TEST_F(SignatureCheckTest, AnUnsignedExecutableGivesNoTrust) {
  make();
  const pid_t pid = unsigned_.start();
  exec(unsigned_.path(), pid, 0);
  ASSERT_TRUE(eventually([&] { return fileVerdict(unsigned_.path()) == 0 && !opens(pid); }));
  EXPECT_EQ(check->processVerdict(pid), 0);
}

// A Time Machine executable with the vendor's seal: trusted only for root.
TEST_F(SignatureCheckTest, ATimeMachineExecutableIsTrustedOnlyWhenRootRunsIt) {
  Program backupd{root.path() / "usr/libexec/backupd", false};
  vouchFor(backupd.path());
  make();
  const pid_t asUser = backupd.start();
  exec(backupd.path(), asUser, 501);
  ASSERT_TRUE(eventually([&] { return fileVerdict(backupd.path()) == 3; }));
  EXPECT_EQ(check->processVerdict(asUser), 0);

  Program again{root.path() / "usr/libexec/tm/backupd", false};
  const pid_t asRoot = again.start();
  exec(backupd.path(), asRoot, 0);
  EXPECT_EQ(check->processVerdict(asRoot), 1);
  const auto all = lines();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& l) {
    return holds(l, "time machine executable '") && holds(l, "uid:0");
  }));

  Program fake{root.path() / "usr/local/mtmd", false};  // not vouched for
  const pid_t unsealed = fake.start();
  exec(fake.path(), unsealed, 0);
  ASSERT_TRUE(eventually([&] { return check->processVerdict(unsealed) == 0; }));
  EXPECT_EQ(fileVerdict(fake.path()), 0);
}

// A root Time Machine process whose check never answers: its request waits,
// then counts as untrusted, and the verdict stays 0.
TEST_F(SignatureCheckTest, ARequestWaitingForAPendingVerdictTimesOutUntrusted) {
  make(&held);
  Program backupd{root.path() / "usr/libexec/backupd", false};
  vouchFor(backupd.path());
  const pid_t pid = backupd.start();
  exec(backupd.path(), pid, 0);
  ASSERT_EQ(check->processVerdict(pid), 2);

  EXPECT_FALSE(opens(pid, 0, "backupd"));
  EXPECT_EQ(check->processVerdict(pid), 0);
  const auto all = lines();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2],
            "stalling user process " + std::to_string(pid) + " while waiting for result of signature check");
  EXPECT_EQ(all.back(), "Timeout waiting for signature check on pid " + std::to_string(pid));
  EXPECT_FALSE(opens(pid, 0, "backupd"));
  EXPECT_EQ(check->processVerdict(pid), 0);
}

// An unknown process is checked in the background. A program with a
// signature beside it has its first request wait for the answer, so a
// trusted process has none of its opens scanned; one without waits for
// nothing.
TEST_F(SignatureCheckTest, AnUnknownSignedProcessHasItsFirstRequestWaitForItsCheck) {
  make(&held);
  const pid_t signedPid = maker.start();
  const pid_t unsignedPid = unsigned_.start();
  EXPECT_FALSE(opens(unsignedPid));
  EXPECT_EQ(check->processVerdict(unsignedPid), 0);
  ASSERT_EQ(held.size(), 1u);

  auto first = std::async(std::launch::async, [&] { return opens(signedPid); });
  ASSERT_TRUE(eventually([&] { return held.size() == 2; }));
  held.runAll();
  EXPECT_TRUE(first.get());
  EXPECT_FALSE(opens(unsignedPid));
  EXPECT_EQ(held.size(), 0u);  // no second check
  const auto all = lines();
  EXPECT_TRUE(std::find(all.begin(), all.end(),
                        "Identified a Quarix process 'child' (" + std::to_string(signedPid) + ")") != all.end());
}

// A maker check that answers only after the wait has run out still counts:
// the requests meanwhile are scanned, those after the answer are not.
TEST_F(SignatureCheckTest, AMakerVerdictArrivingAfterTheWaitStillCounts) {
  make(&held);
  const pid_t pid = maker.start();
  exec(maker.path(), pid, 501);
  ASSERT_EQ(check->processVerdict(pid), 2);
  EXPECT_FALSE(opens(pid, 501));
  EXPECT_EQ(lines().back(), "Timeout waiting for signature check on pid " + std::to_string(pid));
  EXPECT_EQ(check->processVerdict(pid), 0);
  EXPECT_FALSE(opens(pid, 501));  // no second wait
  held.runAll();
  EXPECT_EQ(fileVerdict(maker.path()), 1);
  EXPECT_TRUE(opens(pid, 501));
}

TEST_F(SignatureCheckTest, ARootTimeMachineProcessIsTrustedOnItsFirstRequest) {
  Program mtmd{root.path() / "usr/libexec/mtmd", false};
  vouchFor(mtmd.path());
  make(&held);
  const pid_t pid = mtmd.start();
  EXPECT_FALSE(opens(pid, 501, "mtmd"));  // another user's is checked like any process
  check->forgetProcess(pid);
  EXPECT_TRUE(opens(pid, 0, "mtmd"));
  EXPECT_TRUE(holds(lines().back(), "Identified a Time Machine process 'mtmd'"));
}

// When a watched process ends its entries go and the delegate hears it once.
TEST_F(SignatureCheckTest, AWatchedProcessThatEndsIsForgottenOnce) {
  make();
  const pid_t pid = maker.start();
  ASSERT_TRUE(eventually([&] { return opens(pid); }));
  ASSERT_TRUE(eventually([&] { return check->isWatching(pid); }));
  maker.end();
  ASSERT_TRUE(eventually([&] { return delegate->stops(pid) == 1; }));
  EXPECT_FALSE(check->processVerdict(pid));
  EXPECT_FALSE(check->processName(pid));
  EXPECT_TRUE(eventually([&] { return !check->isWatching(pid); }));
  EXPECT_EQ(delegate->stops(pid), 1u);
  const auto all = lines();
  EXPECT_TRUE(std::find(all.begin(), all.end(), "process " + std::to_string(pid) + " (child) exiting") !=
              all.end());
}

// A trusted process that executes an unsigned program is no longer trusted,
// and its whitelisting is to end at once.
TEST_F(SignatureCheckTest, ATrustedProcessExecutingAnUnsignedProgramLosesTrust) {
  make();
  const pid_t pid = maker.start();
  exec(maker.path(), pid, 501);
  ASSERT_TRUE(eventually([&] { return opens(pid); }));
  exec(unsigned_.path(), pid, 501);
  EXPECT_EQ(delegate->untrusted(pid), 1u);
  EXPECT_FALSE(opens(pid));
  ASSERT_TRUE(eventually([&] { return fileVerdict(unsigned_.path()) == 0; }));
  EXPECT_FALSE(opens(pid));
  // Executing a signed program again makes it trusted again.
  exec(maker.path(), pid, 501);
  EXPECT_TRUE(opens(pid));
  EXPECT_EQ(delegate->untrusted(pid), 1u);
}

// A check answers for the program the process ran when it began: once the
// process has executed an unsigned program, the earlier program's signed
// answer is dropped, whether the check began at an execution or at a first
// open (the start time stays the same across an execution).
TEST_F(SignatureCheckTest, AnAnswerForTheProgramBeforeAnExecutionIsDropped) {
  make(&held);
  const pid_t other = unsigned_.start();
  exec(unsigned_.path(), other, 501);
  held.runAll();
  ASSERT_EQ(fileVerdict(unsigned_.path()), 0);  // the new program's verdict is known: no check of its own

  const pid_t executed = maker.start();
  exec(maker.path(), executed, 501);
  ASSERT_EQ(held.size(), 1u);
  exec(unsigned_.path(), executed, 501);

  Program opener{root.path() / "opt/maker2/child", true};
  const pid_t opened = opener.start();
  auto firstOpen = std::async(std::launch::async, [&] { return opens(opened, 501); });
  ASSERT_TRUE(eventually([&] { return held.size() == 2; }));
  exec(unsigned_.path(), opened, 501);
  EXPECT_FALSE(firstOpen.get());

  held.runAll();
  EXPECT_EQ(fileVerdict(maker.path()), 1);  // the file's own verdict still counts
  for (const pid_t pid : {executed, opened}) {
    EXPECT_FALSE(opens(pid, 501)) << pid;
    EXPECT_EQ(check->processVerdict(pid), 0) << pid;
  }
}

// The check reads the very version that was executed: a file replaced at
// its path, or rewritten in place, between the execution and the check
// (here by the maker's signed program with its signature) lends its
// signature to neither the executed version nor the process. (The
// executed program differs from the signed one: identical bytes would be
// the signed version itself.)
TEST_F(SignatureCheckTest, AFileReplacedBetweenItsExecutionAndItsCheckLendsNoTrust) {
  make(&held);
  const pid_t pid = unsigned_.start();
  const auto replaceByRename = [&](const fs::path& file) {
    const fs::path fresh = file.string() + ".new";
    fs::copy_file(maker.path(), fresh);
    fs::rename(fresh, file);
  };
  const auto rewriteInPlace = [&](const fs::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << codesigntest::readFile(maker.path());
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> replace;
  } cases[] = {{"renamed", replaceByRename}, {"rewritten", rewriteInPlace}};
  for (const auto& c : cases) {
    const fs::path victim = root.path() / "opt/victim" / c.name;
    fs::create_directories(victim.parent_path());
    fs::copy_file(unsigned_.path(), victim);
    std::ofstream(victim, std::ios::binary | std::ios::app) << "another program";
    const auto executed = identityOf(victim);
    check->checkSignature(execution(victim, pid, 501), executed);
    ASSERT_EQ(held.size(), 1u) << c.name;
    c.replace(victim);
    fs::copy_file(maker.path().string() + ".qsig", victim.string() + ".qsig");
    held.runAll();
    EXPECT_FALSE(check->fileVerdict(executed)) << c.name;
    EXPECT_EQ(check->processVerdict(pid), 0) << c.name;
    EXPECT_FALSE(opens(pid, 501)) << c.name;
    EXPECT_TRUE(holds(lines().back(), "'" + victim.string() + "' is no longer the file launcher")) << c.name;
  }
  // Unchanged since its execution, the signed version is trusted.
  const fs::path victim = root.path() / "opt/victim/renamed";
  exec(victim, pid, 501);
  held.runAll();
  EXPECT_EQ(fileVerdict(victim), 1);
  EXPECT_TRUE(opens(pid, 501));
}

// A verdict names its process by pid and start time: a later process with
// the pid (here an entry made for a start time the live process does not
// have) inherits nothing, and the earlier one counts as gone.
TEST_F(SignatureCheckTest, ALaterProcessWithTheSamePidInheritsNoVerdict) {
  make(&held);
  const pid_t pid = unsigned_.start();
  const auto start = platform::processStartTime(pid);
  ASSERT_TRUE(start);
  check->forcePid(pid, *start - 1, 1, "earlier");
  EXPECT_FALSE(opens(pid));
  EXPECT_EQ(delegate->stops(pid), 1u);
  EXPECT_EQ(check->processVerdict(pid), 0);
  EXPECT_EQ(check->processName(pid), "child");
}

// A process found gone is forgotten at once, whatever it was told before.
TEST_F(SignatureCheckTest, AProcessFoundGoneIsForgottenAtOnce) {
  make();
  const pid_t pid = maker.start();
  const auto start = *platform::processStartTime(pid);
  maker.end();
  check->forcePid(pid, start, 1, "child");  // its watch cannot be made any more
  EXPECT_FALSE(check->processVerdict(pid));
  EXPECT_EQ(delegate->stops(pid), 1u);
  EXPECT_FALSE(check->isWatching(pid));
  EXPECT_FALSE(opens(pid));
  EXPECT_FALSE(check->processVerdict(pid));
}

TEST(SignatureCheckNames, TimeMachineProcessesByTheirLastComponent) {
  for (const char* yes : {"backupd", "/System/Library/backupd", "mtmd", "/x/mtmd"})
    EXPECT_TRUE(QMESignatureCheck::isAppleRootExcludedProcess(yes)) << yes;
  for (const char* no : {"backupd2", "/backupd/x", "", "Backupd", "xmtmd"})
    EXPECT_FALSE(QMESignatureCheck::isAppleRootExcludedProcess(no)) << no;
}

// Time Machine processes running before the check are learnt from the
// executable-information service: root's with the vendor's seal are trusted.
TEST_F(SignatureCheckTest, RunningTimeMachineProcessesComeFromTheExecutableInformationService) {
  if (::geteuid() != 0) GTEST_SKIP() << "a Time Machine process is trusted only when it runs as root";
  Program sealed{root.path() / "usr/libexec/backupd", false};
  vouchFor(sealed.path());
  Program unsealed{root.path() / "usr/local/mtmd", false};
  const pid_t trusted = sealed.start();
  const pid_t untrusted = unsealed.start();
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  execinfo::ExecInfoProcess service;
  ASSERT_TRUE(service.started());
  make();
  const std::string answer = service.nextAnswer();
  EXPECT_TRUE(holds(answer, "\"pid\":" + std::to_string(trusted))) << answer;
  ASSERT_TRUE(eventually([&] { return check->processVerdict(trusted) == 1; }));
  ASSERT_TRUE(eventually([&] { return check->processVerdict(untrusted) == 0; }));
  EXPECT_EQ(check->processName(trusted), "backupd");
  const auto all = lines();
  EXPECT_TRUE(std::find(all.begin(), all.end(), "connected to ExecInfoHandler") != all.end());
  EXPECT_TRUE(std::find(all.begin(), all.end(),
                        "excluding time machine process '" + std::to_string(trusted) + "' backupd") !=
              all.end());
  EXPECT_TRUE(opens(trusted, 0, "backupd"));
}

}  // namespace
