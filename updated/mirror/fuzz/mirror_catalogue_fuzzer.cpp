// Feeds arbitrary bytes, as a file a mirror or file server delivered, to the
// catalogue reader, the check of its stored check value and the restart-index
// reader. None may crash or leak; a catalogue read without a cause holds only
// paths that stay below the installation directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "updated/mirror/Catalogue.h"
#include "updated/mirror/RestartIndex.h"

namespace {

using namespace refresh::mirror;

constexpr const char* kProduct = "{1A1B1C1D-2222-4333-8444-555555555555}";

// The readers take a file: each input is written to one of this process's
// own, removed again once read.
const std::string& inputPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/mirror_catalogue_fuzzer." +
           std::to_string(::getpid());
  }();
  return path;
}

bool writeInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(inputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  return ::close(fd) == 0 && done == size;
}

bool stays(const std::string& path) {
  return path.find("..") == std::string::npos && path.find('\\') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!writeInput(data, size)) return 0;
  const FileCheck check = verifyFile(inputPath(), true);
  if (check.size != size) __builtin_trap();

  const ParsedCatalogue parsed = parseCatalogue(inputPath(), {kProduct});
  if (parsed.cause) {
    if (!parsed.entries.empty() || !parsed.directories.empty()) __builtin_trap();
  } else {
    for (const CatalogueEntry& entry : parsed.entries) {
      if (entry.path.empty() || entry.path.front() == '/' || entry.path.back() == '/' || !stays(entry.path))
        __builtin_trap();
    }
    for (const std::string& directory : parsed.directories)
      if (directory.empty() || !stays(directory)) __builtin_trap();
    EntrySet common, rest;
    if (!compareEntries(parsed.entries, parsed.entries, common, rest)) __builtin_trap();
    std::vector<std::string> directories = parsed.directories;
    sortDirectories(directories);
  }

  EntrySet restarted;
  (void)readRestartIndex(inputPath(), restarted);
  ::unlink(inputPath().c_str());
  for (const CatalogueEntry& entry : restarted)
    if (entry.path.empty() || entry.path.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
