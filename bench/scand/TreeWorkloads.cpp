/*
 * Packs generated text files into one tar, then times shell commands over unpacked copies of it.
 * `prepare` comes first, since it stores the folder and writes `tree.tar` that the other two
 * methods unpack. `run` deletes the grep copy when it ends, so `unpackGrepTree` has to be called
 * again before the next one. A command that fails becomes a false or empty result, never a time.
 */
#include "bench/scand/TreeWorkloads.h"

#include <chrono>
#include <fstream>
#include <random>

#include "platform/system/Spawn.h"

namespace benchscand {

namespace fs = std::filesystem;

namespace {

// Runs `command` through the shell; its time in seconds, nothing when it failed.
std::optional<double> timed(const std::string& command) {
  platform::SpawnOptions options;
  options.path = "/bin/sh";
  options.arguments = {"-c", command};
  // Started before the spawn, so the shell's own start is part of the time.
  const auto begun = std::chrono::steady_clock::now();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::nullopt;
  const auto status = child->wait(std::chrono::minutes(10));
  if (!status || !status->success()) return std::nullopt;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

}  // namespace

bool TreeWorkloads::prepare(const fs::path& folder, int files) {
  folder_ = folder;
  const fs::path source = folder / "source";
  // A fixed seed, so that repeated calls draw the same file sizes.
  std::minstd_rand random(73);
  std::uniform_int_distribution<int> size(1024, 16 * 1024);
  std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
  for (int i = 0; i < files; ++i) {
    const fs::path dir = source / ("d" + std::to_string(i / 100));
    // File 0 makes d0, file 100 makes d1: the folder exists before its first file is opened.
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream out(dir / ("f" + std::to_string(i) + ".txt"));
    const int bytes = size(random);
    std::string text;
    text.reserve(static_cast<std::size_t>(bytes));
    while (static_cast<int>(text.size()) < bytes) text += line;
    // One byte short, because the newline written next brings the file to exactly `bytes`.
    text.resize(static_cast<std::size_t>(bytes - 1));
    out << text << '\n';
  }
  if (!timed("tar cf " + quoted(folder / "tree.tar") + " -C " + quoted(source) + " .")) return false;
  fs::remove_all(source);
  return true;
}

bool TreeWorkloads::unpackGrepTree() {
  const fs::path tree = folder_ / "grep";
  fs::remove_all(tree);
  fs::create_directories(tree);
  return timed("tar xf " + quoted(folder_ / "tree.tar") + " -C " + quoted(tree)).has_value();
}

std::optional<TreeWorkloads::Seconds> TreeWorkloads::run(bool grepOnly) {
  const fs::path tree = folder_ / "tar";
  fs::remove_all(tree);
  fs::create_directories(tree);
  // Zeros stand in for the skipped workloads, so that the check at the end passes when only grep
  // ran.
  std::optional<double> tar = 0.0, cat = 0.0;
  if (!grepOnly) {
    tar = timed("tar xf " + quoted(folder_ / "tree.tar") + " -C " + quoted(tree));
    cat = timed("find " + quoted(tree) + " -type f -print0 | xargs -0 cat >/dev/null");
  }
  // No line matches: grep reads every file whole.
  const fs::path grepped = folder_ / "grep";
  // grep exits with 1 when nothing matched; a match (0) or an error (2) makes the shell command
  // fail.
  const auto grep = timed("grep -r -e 'no line has this' " + quoted(grepped) + " >/dev/null; test $? -eq 1");
  fs::remove_all(tree);
  fs::remove_all(grepped);
  if (!tar || !cat || !grep) return std::nullopt;
  return Seconds{*tar, *cat, *grep};
}

}  // namespace benchscand
