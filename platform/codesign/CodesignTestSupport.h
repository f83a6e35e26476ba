#pragma once

// Shared set-up of the code-signing tests: chains made once per test program.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/codesign/DetachedSignature.h"
#include "testing/testkit/SandboxRoot.h"

namespace codesigntest {

// A chain with the maker's organisation and team under its own root; `foreign`
// is another such chain whose root is not the maker's.
struct Chains {
  testkit::TempDir dir{"quarix-chains"};
  std::string makerDir, foreignDir;
  platform::codesign::SigningIdentity maker, foreign;

  Chains() {
    platform::codesign::ChainSubject subject{QUARIX_SIGNING_ORGANIZATION, QUARIX_SIGNING_TEAM};
    makerDir = (dir.path() / "maker").string();
    foreignDir = (dir.path() / "foreign").string();
    if (!platform::codesign::createSigningChain(makerDir, subject) ||
        !platform::codesign::createSigningChain(foreignDir, subject))
      throw std::runtime_error("cannot create test chains");
    maker = std::move(*platform::codesign::SigningIdentity::load(makerDir));
    foreign = std::move(*platform::codesign::SigningIdentity::load(foreignDir));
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

}  // namespace codesigntest
