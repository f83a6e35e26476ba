#pragma once

// Readers of the public signature formats, for the data compiler:
//   .hdb  MD5 of a whole file          hash:size:name[:flevel]
//   .hsb  SHA-1 or SHA-256, size "*" allowed
//   .ndb  body patterns                name:target:offset:hexsig[:min_flevel[:max_flevel]]
// A malformed line is refused alone (file, line, reason) and the rest is read;
// what the engine cannot use is skipped and counted by reason.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/format/VdlFormat.h"

namespace vdlc {

struct Refusal {
  std::string file;
  size_t line = 0;  // 0: the whole file
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

// What a compile read, for the compiler's account of it.
struct CompileReport {
  std::map<std::string, size_t> compiled;  // per input file
  std::map<std::string, size_t> skipped;   // per reason
  std::vector<Refusal> refused;
  std::vector<std::string> notes;
};

enum class SourceFormat { kOurs, kHdb, kHsb, kNdb, kContainer, kUnknownType };
// The format a file name's extension names.
SourceFormat formatOfName(std::string_view fileName);
// A container's file without signatures (its index, notes).
bool holdsNoSignatures(std::string_view fileName);

// Appends the text's signatures (of `format`, kHdb, kHsb or kNdb) to `out`.
void readPublicList(SourceFormat format, const std::string& fileName, std::string_view text,
                    std::vector<vdl::Signature>& out, CompileReport& report);
// Counts the lines of a type the compiler does not know as skipped.
void skipUnknownList(const std::string& fileName, std::string_view text, CompileReport& report);

// The account, one line each: compiled counts, skipped reasons, refusals, notes.
std::vector<std::string> describe(const CompileReport& report);

}  // namespace vdlc
