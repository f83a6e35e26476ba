#pragma once

#include <filesystem>
#include <string>

namespace testkit {

// For tests and benchmarks that hold real file operations with fanotify:
// moves the process into a mount namespace of its own (nothing it mounts
// reaches the machine) and mounts a fresh tmpfs on /tmp there, which its
// child processes share. The tmpfs is mounted on a fresh folder of the
// temporary folder (so nothing there is hidden), which becomes TMPDIR of
// the process and its children; it goes at exit. Runs once, the first time
// it is asked; ask while the process has a single thread (a namespace
// change moves only the calling thread), e.g. from a static initializer.
struct PrivateTmpfs {
  bool entered = false;
  std::filesystem::path mountPoint;  // the tmpfs, once entered
  std::string refusal;               // why not, otherwise
};

const PrivateTmpfs& enterPrivateTmpfs();

}  // namespace testkit
