// The data compiler's readers of the public signature formats over bytes from
// the fuzzer: every signature they accept must be written into a signature
// file the engine reads back whole, and must build into the engine's
// matchers.
//
// Input: the first byte picks the file's kind (.hdb, .hsb, .ndb, .cvd, or one
// the compiler skips); the rest is the file. A container's header gets the
// MD5 of its body, so that its body is read rather than refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/Digest.h"
#include "platform/engine/ThreatData.h"
#include "platform/engine/compiler/SignatureContainer.h"
#include "platform/engine/compiler/Sources.h"

namespace {

constexpr const char* kNames[] = {"fuzz.hdb", "fuzz.hsb", "fuzz.ndb", "fuzz.cvd", "fuzz.ldb", "fuzz.info"};

// The header's fifth field made the body's MD5, where the header has one.
void mendContainer(std::string& bytes) {
  if (bytes.size() < vdlc::kContainerHeaderSize) return;
  std::string header = bytes.substr(0, vdlc::kContainerHeaderSize);
  size_t at = 0;
  for (int field = 0; field < 5; ++field) {
    at = header.find(':', at);
    if (at == std::string::npos) return;
    ++at;
  }
  const size_t end = header.find(':', at);
  if (end == std::string::npos) return;
  header.replace(at, end - at,
                 platform::digestHex(platform::DigestAlgorithm::md5,
                                     std::string_view(bytes).substr(vdlc::kContainerHeaderSize)));
  if (header.size() > vdlc::kContainerHeaderSize) return;
  header.resize(vdlc::kContainerHeaderSize, ' ');
  bytes.replace(0, vdlc::kContainerHeaderSize, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string name = kNames[data[0] % std::size(kNames)];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (name.ends_with(".cvd")) mendContainer(bytes);

  std::vector<vdl::SignatureList> lists;
  vdlc::CompileReport report;
  vdlc::addSource(name, bytes, std::nullopt, lists, report);
  vdlc::describe(report);

  auto threats = std::make_unique<qavi::ThreatData>();
  for (const vdl::SignatureList& list : lists) {
    if (!list.signatures) continue;
    const std::string file = vdl::encodeSignatures(*list.signatures);
    const auto back = vdl::decodeSignatures(file);
    if (!back || *back != *list.signatures) {
      std::fprintf(stderr, "%zu signatures compiled, the engine does not read them back\n",
                   list.signatures->size());
      std::abort();
    }
    for (const vdl::Signature& s : *back) {
      if (s.flags & vdl::kFileHash) {
        threats->hashes.add(s);
      } else {
        threats->signatures.push_back(s);
      }
    }
  }
  qavi::buildMatchers(*threats);
  return 0;
}
