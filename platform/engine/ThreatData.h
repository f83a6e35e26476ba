#pragma once

// The threat data of the process: read from the data folder by the first
// successful LoadVirusData and then shared, read-only, by every engine object.

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Automaton.h"
#include "platform/engine/FileHashes.h"
#include "platform/engine/Qavi.h"
#include "platform/engine/format/HexSignature.h"
#include "platform/engine/format/VdlFormat.h"

namespace qavi {

struct DataFileReport {
  std::string path;
  uint32_t type = 0;
  uint32_t state = kQaviDataStateCurrent;
  vdl::Date date;
};

struct ThreatData {
  vdl::Manifest manifest;
  std::vector<vdl::Signature> signatures;  // byte patterns; automaton id = index
  std::vector<vdl::Signature> urlMarkers;  // matched against a buffer sweep's URL
  // Per signature, its hexadecimal pattern's index in hexPatterns, or kNoHex;
  // the automaton holds such a pattern's anchor.
  static constexpr uint32_t kNoHex = UINT32_MAX;
  std::vector<uint32_t> hexIndex;
  std::vector<vdl::HexSignature> hexPatterns;
  // Some hexadecimal pattern has elements beside its anchor, so a sweep keeps
  // the bytes it has seen to verify them.
  bool keepsBytes = false;
  FileHashes hashes;
  Automaton automaton;
  std::vector<DataFileReport> files;
  std::vector<vdl::ArchiveType> archiveTypes;  // from the type-3 files, in file order
  bool expired = false;
};

struct LoadOptions {
  bool allowPartial = false;
};

// Makes the automaton, the hexadecimal patterns and the hash tables of the
// signatures and hashes added to `data`; add nothing afterwards.
void buildMatchers(ThreatData& data);

// Reads a set from `folder` (ending in "/"): 0, QAVI_S_DATA_OUTDATED, or a failure.
QAVI_RESULT readThreatData(const std::string& folder, const LoadOptions& options,
                           std::shared_ptr<const ThreatData>& out);

// Loads the process's data once: while none is loaded each call reads the
// folder; after a success, later calls answer that success's result.
QAVI_RESULT loadProcessThreatData(const LoadOptions& options);
// The process's data, or null before a successful load.
std::shared_ptr<const ThreatData> processThreatData();

}  // namespace qavi
