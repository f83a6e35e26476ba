#pragma once

// Shared set-up of the code-signing tests and benchmarks: the build's chains
// and signed program, loaded once per test program.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/codesign/DetachedSignature.h"
#include "testing/testkit/SandboxRoot.h"

namespace codesigntest {

// Where the build put its signing chains and the signed test program.
std::string makerChainDir();    // the build's development chain (the maker's)
std::string foreignChainDir();  // the same subjects under another root
std::string testChildPath();    // a small program the build signed (codesign_test_child)

// Both chains, loaded once per test program.
struct Chains {
  std::string makerDir = makerChainDir();
  std::string foreignDir = foreignChainDir();
  platform::codesign::SigningIdentity maker, foreign;

  Chains();
  static Chains& get();
};

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Changes one byte at `offset` (xor 1).
inline void flipByte(const std::filesystem::path& path, size_t offset) {
  std::string bytes = readFile(path);
  bytes[offset] = static_cast<char>(bytes[offset] ^ 1);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// "/bin/sh" when the real package database records the file behind it, so a
// test can check a program of the platform vendor; nothing on a machine
// without that record.
inline std::optional<std::string> packagedSystemProgram() {
  std::error_code ec;
  auto target = std::filesystem::canonical("/bin/sh", ec);
  if (ec) return std::nullopt;
  std::string relative = target.string().substr(1);
  std::string merged = relative.rfind("usr/", 0) == 0 ? relative.substr(4) : "usr/" + relative;
  for (const auto& entry : std::filesystem::directory_iterator("/var/lib/dpkg/info", ec)) {
    if (entry.path().extension() != ".md5sums") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) {
      if (line.size() > 34 && (line.substr(34) == relative || line.substr(34) == merged)) return "/bin/sh";
    }
  }
  return std::nullopt;
}

}  // namespace codesigntest
