#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace benchscand {

// What a user feels on a protected file system: `tar xf` of a tree of small
// files, `cat` of them all, `grep -r` over a tree never opened before.
class TreeWorkloads {
 public:
  // Packs a generated tree of `files` files of 1-16 KiB under `folder`, and
  // unpacks one copy for each of `grepTrees` later grep runs (made now, so
  // that their opens are first opens under whichever listener runs then).
  bool prepare(const std::filesystem::path& folder, int files, int grepTrees);

  struct Seconds {
    double tar = 0, cat = 0, grep = 0;
  };
  // Runs the three workloads once; `grepTree` picks a copy made by `prepare`.
  std::optional<Seconds> run(int grepTree);

 private:
  std::filesystem::path folder_;
  int runs_ = 0;
};

}  // namespace benchscand
