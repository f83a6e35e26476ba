#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace benchscand {

// What a user feels on a protected file system: `tar xf` of a tree of small
// files, `cat` of them all, `grep -r` over a tree never opened before.
class TreeWorkloads {
 public:
  // Packs a generated tree of `files` files of 1-16 KiB under `folder`.
  bool prepare(const std::filesystem::path& folder, int files);
  // Unpacks the copy the next `run` greps: made before a listener starts,
  // so that its opens are first opens under whichever listener runs then.
  bool unpackGrepTree();

  struct Seconds {
    double tar = 0, cat = 0, grep = 0;
  };
  // Runs the three workloads once (only `grep -r` when `grepOnly`), over the
  // copy of `unpackGrepTree`.
  std::optional<Seconds> run(bool grepOnly = false);

 private:
  std::filesystem::path folder_;
};

}  // namespace benchscand
