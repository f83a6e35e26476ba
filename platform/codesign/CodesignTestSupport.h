#pragma once

// Shared set-up of the code-signing tests: chains made once per test program.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/codesign/DetachedSignature.h"
#include "testing/testkit/SandboxRoot.h"

namespace codesigntest {

// The build's development chain (the maker's) and a foreign chain with the
// same subjects under another root, both made once by the build.
struct Chains {
  std::string makerDir = QUARIX_DEV_SIGNING_DIR;
  std::string foreignDir = QUARIX_FOREIGN_SIGNING_DIR;
  platform::codesign::SigningIdentity maker, foreign;

  Chains() {
    auto makerIdentity = platform::codesign::SigningIdentity::load(makerDir);
    auto foreignIdentity = platform::codesign::SigningIdentity::load(foreignDir);
    if (!makerIdentity || !foreignIdentity)
      throw std::runtime_error("the build's signing chains are missing");
    maker = std::move(*makerIdentity);
    foreign = std::move(*foreignIdentity);
  }
  static Chains& get() {
    static Chains chains;
    return chains;
  }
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
