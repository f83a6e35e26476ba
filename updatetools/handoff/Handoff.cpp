/*
 * Takes sole hold of a pid and status file, finds a deployer in or near the given package, runs it
 * with --install and records how it ended. Control runs one way through handoffMain: first the
 * possible re-exec into a scope, then the locks, the record, the checks of path and signature, and
 * last startInstaller, which does not return. The open descriptor carries the locks and is handed
 * on for the final status word. A launcher that writes its record but then finds no acceptable
 * deployer leaves kRunning in the file.
 */
#include "updatetools/handoff/Handoff.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/logger/Logger.h"
#include "installer/common/InstallerConstants.h"
#include "platform/core/SystemPath.h"
#include "support/codesign/QMESigningValidator.h"

namespace fs = std::filesystem;

namespace handoff {
namespace {

constexpr const char kSystemdRun[] = "/usr/bin/systemd-run";

[[noreturn]] void quit(int status, const char* message) {
  if (message != nullptr) std::fprintf(stderr, "%s\n", message);
  std::exit(status);
}

// Saves errno first, since perror may change it, and makes it the exit status: a launcher that
// finds the file locked exits with EWOULDBLOCK. 1 replaces a zero errno, so a failure cannot exit
// as success.
[[noreturn]] void quitWithErrno(const char* call) {
  const int error = errno;
  std::perror(call);
  std::exit(error != 0 ? error : 1);
}

// In a systemd service's group the launcher moves into a scope of its own
// (systemd-run execs this program again, keeping the pid), so stopping the
// update daemon's service during the installation spares it.
void leaveServiceControlGroup(int argc, char** argv) {
  if (platform::systemRoot() != "/" || ::geteuid() != 0 || ::access(kSystemdRun, X_OK) != 0) return;
  std::ifstream cgroup("/proc/self/cgroup");
  std::stringstream text;
  text << cgroup.rdbuf();
  // This also ends the re-exec: the second run finds itself in a scope, not a service, and goes
  // on. An unreadable cgroup file gives empty text and counts as no service.
  if (!inServiceControlGroup(text.str())) return;
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  std::vector<char*> args{const_cast<char*>("systemd-run"), const_cast<char*>("--scope"),
                          const_cast<char*>("--quiet"), const_cast<char*>("--collect"), const_cast<char*>("--"),
                          self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  ::execv(kSystemdRun, args.data());
  // Not started: the installation goes on in the service's group.
}

// Offset 4 skips the pid, so only the second word of the record changes. A short write counts as a
// failure.
bool writeStatusWord(int fd, std::int32_t word) {
  return ::pwrite(fd, &word, sizeof word, 4) == static_cast<ssize_t>(sizeof word);
}

[[noreturn]] void startInstaller(int statusFd, const std::string& deployer) {
  const pid_t child = ::fork();
  if (child < 0) {
    quarixlogger_open("QuarixHandoff", "install");
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "fork failed: %s", std::strerror(errno));
    quitWithErrno("fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls until the deployer runs.
    const int null = ::open("/dev/null", O_RDWR);
    // _exit skips the exit handlers and stdio buffers copied from the parent, which belong to the
    // parent alone. The parent then records this errno as the deployer's exit code.
    if (null < 0) ::_exit(errno);
    // Standard output too: a pipe nobody reads would stall the deployer once full.
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::setsid();
    // Empty but for the system root, so a sandbox's installation stays in its sandbox.
    const char* root = ::getenv("QUARIX_ROOT");
    std::string rootEntry = std::string("QUARIX_ROOT=") + (root ? root : "");
    char* env[] = {root && *root ? rootEntry.data() : nullptr, nullptr};
    char* args[] = {const_cast<char*>(deployer.c_str()), const_cast<char*>("--install"), nullptr};
    ::execve(deployer.c_str(), args, env);
    ::_exit(127);
  }
  // handoffMain closed the log before the fork, so the parent opens it again. A failed execve
  // shows up here as exit code 127.
  quarixlogger_open("QuarixHandoff (Parent)", "install");
  int status = 0;
  pid_t waited = -1;
  // A signal can interrupt the wait while the deployer still runs; giving up then would record 255
  // for an installation in progress.
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  const int waitError = errno;
  const std::int32_t word = statusWordFor(waited == child, status);
  if (word == 0) {
    // If this write fails, the file still says kRunning and the launcher exits with the error,
    // although the deployer succeeded.
    if (!writeStatusWord(statusFd, 0)) {
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "write failed: %s", std::strerror(errno));
      quitWithErrno("write");
    }
    ::close(statusFd);
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Successful update");
    quarixlogger_close();
    std::exit(0);
  }
  if (waited != child) QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "waitpid failed: %s", std::strerror(waitError));
  // The exact outcome goes to the file and the log only: for a deployer ending with 3 the word is
  // 3, while the launcher exits with 1.
  if (!writeStatusWord(statusFd, word)) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "write failed: %s", std::strerror(errno));
    quitWithErrno("write");
  }
  ::close(statusFd);
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Installer exited with exit code: %d", word);
  quarixlogger_close();
  std::exit(1);
}

}  // namespace

std::vector<std::string> candidateBundles(const std::string& packagePath) {
  const fs::path p(packagePath);
  const fs::path d = p.parent_path();
  return {p.string(), (d / "QuarixSetup.app").string(), (p / "Contents/Resources/Installer.app").string(),
          (d / "Quarix Anti-Virus.mpkg/Contents/Resources/Installer.app").string()};
}

std::string deployerOf(const std::string& bundle) { return (fs::path(bundle) / kQMEStageRunnerPath).string(); }

// Checks each prefix in turn, for /a/b first /, then /a, then /a/b, because whoever can change a
// parent folder can swap what lies below it. The first bad one ends the walk.
std::optional<std::string> untrustedComponent(const std::string& path, uid_t trustedOwner) {
  const fs::path normal = fs::path(path).lexically_normal();
  if (!normal.is_absolute()) return "not an absolute path";
  fs::path prefix;
  for (const auto& part : normal) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) return prefix.string() + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return prefix.string() + " is a symbolic link";
    if (st.st_uid != 0 && st.st_uid != trustedOwner)
      return prefix.string() + " belongs to uid " + std::to_string(st.st_uid);
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    // Mode 0775 fails on the group's write bit, while 1777 on a folder passes. The sticky bit
    // counts for folders only, so a writable file is refused even with it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return prefix.string() + " is writable by others";
  }
  return std::nullopt;
}

// Exit code 3 gives 3, SIGKILL gives 128 + 9 = 137. The word does not tell a deployer that itself
// exits with 137 from a killed one.
std::int32_t statusWordFor(bool waited, int waitStatus) {
  if (!waited) return 255;
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 255;
}

bool inServiceControlGroup(const std::string& procSelfCgroup) {
  // The unified hierarchy's line "0::/system.slice/QuarixRefresh.service".
  std::istringstream lines(procSelfCgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines of the older hierarchies start with other numbers and are passed over; the first 0::
    // line decides the answer.
    if (line.rfind("0::", 0) != 0) continue;
    const std::string group = line.substr(3);
    const std::string suffix = ".service";
    return group.size() > suffix.size() && group.compare(group.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return false;
}

int handoffMain(int argc, char** argv) {
  leaveServiceControlGroup(argc, argv);
  quarixlogger_open("QuarixHandoff", "install");

  // Locked before anything is written: a second launcher leaves the
  // running one's record alone. Both kinds of lock, so a reader asking
  // with either (flock or a record-lock query) sees it.
  const std::string statusPath = platform::systemPath(kStatusFilePlace);
  std::error_code ec;
  fs::create_directories(fs::path(statusPath).parent_path(), ec);
  // No O_TRUNC, as that would wipe a running launcher's record before the lock is tried.
  // O_NONBLOCK keeps a FIFO at this path from hanging the open.
  const int fd = ::open(statusPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) quitWithErrno("open");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) quitWithErrno("flock");
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) quitWithErrno("flock");
  struct stat st {};
  // open applies its mode only to a file it creates, so an existing one gets 0600 here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 || ::ftruncate(fd, 0) != 0)
    quitWithErrno("open");
  const std::int32_t record[2] = {static_cast<std::int32_t>(::getpid()), kRunning};
  if (::write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) quitWithErrno("write");
  if (::lseek(fd, 4, SEEK_SET) != 4) quitWithErrno("lseek");

  const std::string packagePath = argc > 1 ? argv[1] : "";
  if (packagePath.size() >= kMaxPackagePath) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "path to installer is too long ( > %lu bytes)[ref 1]",
               static_cast<unsigned long>(kMaxPackagePath));
    quarixlogger_close();
    quit(34, std::strerror(34));
  }
  if (packagePath.empty() || packagePath.front() != '/') {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "QuarixRefresh: no absolute package path given");
    quarixlogger_close();
    quit(1, "usage: QuarixHandoff PACKAGE_PATH");
  }
  // What the deployer's path runs through must not be replaceable by anyone
  // but root (in a sandbox, the launcher's own user).
  const uid_t trusted = platform::systemRoot() == "/" ? 0 : ::getuid();
  // The first candidate with a deployer decides: if it is refused, the launcher ends and does not
  // try the next.
  for (const auto& candidate : candidateBundles(packagePath)) {
    const std::string deployer = deployerOf(candidate);
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "testing: %s", deployer.c_str());
    struct stat dst {};
    if (::lstat(deployer.c_str(), &dst) != 0) continue;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "found: %s", deployer.c_str());
    bool valid = false;
    if (auto why = untrustedComponent(deployer, trusted)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Refusing the deployer %s: %s", deployer.c_str(), why->c_str());
    } else {
      // A valid signature on either the deployer or its bundle is enough.
      valid = support::QMESigningValidator::isSignedCodeValid(deployer) ||
              support::QMESigningValidator::isSignedCodeValid(candidate);
    }
    if (!valid) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "QuarixRefresh: StageRunner signature validation failed.");
      quarixlogger_close();
      quit(1, "StageRunner signature validation failed.");
    }
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "validated: %s", deployer.c_str());
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "QuarixRefresh: Stage Runner");
    quarixlogger_close();
    startInstaller(fd, deployer);
  }
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "QuarixRefresh: Downgrade to version 8 not permitted.");
  quarixlogger_close();
  quit(1, "Downgrade to version 8 not permitted.");
}

}  // namespace handoff
