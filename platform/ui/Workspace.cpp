/*
 * Opens files and web addresses in configured programs and finds running programs by walking
 * /proc. Openings are checked first, for an absolute path or a web scheme, and then go through
 * spawnDetached, which passes an argument array directly to the program. A true result means the
 * program was started, not that it did its work.
 */
#include "platform/ui/Workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/codec/UniqueFd.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"

extern char** environ;

namespace platform::ui {

bool spawnDetached(const std::string& path, const std::vector<std::string>& arguments) {
  // posix_spawn does not search PATH; a relative path would depend on the current folder.
  if (path.empty() || path.front() != '/') return false;
  std::vector<std::string> strings;
  strings.push_back(path);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings above, so that vector must be complete before this loop
  // and stay unchanged until the spawn returns.
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once. Output and error streams are
  // inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: a terminal's signals to the program do not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    // posix_spawn returns its error code; it is put into errno after the cleanup calls, so they
    // cannot overwrite it.
    errno = rc;
    return false;
  }
  // An exited child stays a zombie until it is waited for. The pid is captured by value because
  // this function returns long before the child ends.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

bool isWebAddress(const std::string& url) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string head = lower(url.substr(0, 8));
  return (head.rfind("http://", 0) == 0 && url.size() > 7) || (head.rfind("https://", 0) == 0 && url.size() > 8);
}

namespace {

std::string opener() { return installSetting("uiserver", "Opener", "/usr/bin/xdg-open"); }

}  // namespace

bool SystemWorkspace::openFile(const std::string& path, const std::string& application) {
  if (path.empty() || path.front() != '/') return false;
  std::string viewer = opener();
  if (application == kLogViewerApplication) viewer = installSetting("uiserver", "LogViewer", viewer);
  return spawnDetached(viewer, {path});
}

bool SystemWorkspace::openUrl(const std::string& url) {
  if (!isWebAddress(url)) return false;
  return spawnDetached(opener(), {url});
}

bool SystemWorkspace::launchApplication(const std::string& path, const std::vector<std::string>& arguments) {
  return spawnDetached(path, arguments);
}

std::optional<pid_t> SystemWorkspace::runningApplication(const std::string& executablePath) const {
  const uid_t self = ::getuid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Names that are not wholly a positive number are skipped: "self" parses as 0, and "12a"
    // leaves a rest.
    if (pid <= 0 || !end || *end != '\0') continue;
    auto record = processRecord(static_cast<pid_t>(pid));
    // A process may end during the walk; one without a record is passed over.
    if (!record || record->realUid != self) continue;
    auto exe = processExecutablePath(static_cast<pid_t>(pid));
    if (exe && *exe == executablePath) {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(proc);
  return found;
}

void SystemWorkspace::activateApplication(pid_t pid) { activations_.push_back(pid); }

}  // namespace platform::ui
