/*
 * Binds five file functions by name from the symbols already loaded into the process, and reads
 * whole files through them. The lookup runs once, on first use, and its result, failure included,
 * is kept. Without it readHostFile() fails before opening anything.
 */
#include "platform/engine/HostServices.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/core/SystemLayout.h"

namespace qavi {
namespace {

template <class Fn>
bool bind(Fn& slot, const char* name) {
  slot = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, name));
  return slot != nullptr;
}

}  // namespace

const HostServices* hostServices() {
  static const HostServices* bound = []() -> const HostServices* {
    static HostServices services;
    bool ok = bind(services.open, "VENG_open");
    // Calling bind() before testing ok looks up every name even after a miss; one miss still makes
    // the whole table null.
    ok = bind(services.read, "VENG_read") && ok;
    ok = bind(services.close, "VENG_close") && ok;
    ok = bind(services.fstat, "VENGi_fstat") && ok;
    ok = bind(services.lseek, "VENGi_lseek") && ok;
    return ok ? &services : nullptr;
  }();
  return bound;
}

ReadOutcome readHostFile(const std::string& path, std::string& bytes) {
  const HostServices* host = hostServices();
  if (!host) return ReadOutcome::kFailed;
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the S_ISREG test below then
  // turns it down.
  const int fd = host->open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::kMissing : ReadOutcome::kFailed;
  struct stat status {};
  ReadOutcome outcome = ReadOutcome::kOk;
  // The file's size from the wide status call, never from a 32-bit length.
  if (host->fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    outcome = ReadOutcome::kFailed;
  } else {
    bytes.clear();
    // The size is just a reservation: the loop reads until 0, so a file that grows meanwhile is
    // still taken to its end. After a failed read, bytes keeps the part already read.
    bytes.reserve(static_cast<size_t>(status.st_size));
    char block[1 << 16];
    while (true) {
      const int n = host->read(fd, block, sizeof block);
      if (n < 0) {
        outcome = ReadOutcome::kFailed;
        break;
      }
      if (n == 0) break;
      bytes.append(block, static_cast<size_t>(n));
    }
  }
  host->close(fd);
  return outcome;
}

std::string dataFolder() {
  const char* root = std::getenv("QUARIX_ROOT");
  // An unset or empty root gives an empty prefix. Trailing slashes go because the place begins
  // with one: "/srv/q//" becomes "/srv/q", and "/" becomes empty.
  std::string folder = root && *root ? root : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // Never below a home, so no home root is asked for.
  return folder + platform::linuxPlace("/Library/Quarix Anti-Virus/VDL/", [] { return std::string(); });
}

}  // namespace qavi
