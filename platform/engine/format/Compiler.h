#pragma once

// The data compiler: a threat-data set from signature lists.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/format/VdlFormat.h"

namespace vdl {

struct SignatureList {
  std::string fileName;  // the type-0 file to write, such as "quarix-main.vdb"
  std::string text;      // the list
  // Already read (from the public formats): used instead of `text`.
  std::optional<std::vector<Signature>> signatures = std::nullopt;
};

struct CompileOptions {
  std::filesystem::path folder;      // written into (created when missing)
  std::vector<SignatureList> lists;  // the first is the main file
  std::string dataVersion = "1.0.0";
  Date releaseDate = today();
  VersionRange products{1u << 16, 1u << 16 | 0xFFFF};  // 1.0 to 1.65535
  std::optional<Date> expires;
  // A type-3 file listing these archive types ("zip Zip", ...), when not empty.
  std::vector<ArchiveType> archiveTypes;
  std::string containerFileName = "quarix-archives.v";
  std::optional<std::filesystem::path> typeFile;  // copied as "vvf.xml"
};

// Writes the set and answers its manifest; nothing (and `error`) on failure.
std::optional<Manifest> compileSet(const CompileOptions& options, std::string* error);

}  // namespace vdl
