/*
 * Loads the threat data a manifest lists and turns them into the matchers that sweeps use.
 * readThreatData() reads each file, sorts its signatures by kind and records a state per file,
 * then buildMatchers() compiles the collected patterns and hashes. loadProcessThreatData() does
 * this under a mutex and keeps the first successful result for the whole process;
 * processThreatData() hands out that shared, read-only copy. Negative results are failures, and a
 * failed load leaves nothing behind.
 */
#include "platform/engine/ThreatData.h"

#include "platform/core/Mutex.h"
#include "platform/engine/EngineVersion.h"
#include "platform/engine/HostServices.h"

namespace qavi {
namespace {

constexpr long kOldAfterDays = 90;

// Loaded once per process, from whichever thread asks first.
struct ProcessData {
  platform::Mutex mutex;
  std::shared_ptr<const ThreatData> data QX_GUARDED_BY(mutex);
  QAVI_RESULT result QX_GUARDED_BY(mutex) = QAVI_S_OK;
};

ProcessData& processData() {
  // Made on first use; the language guarantees that threads arriving together get one initialised
  // object.
  static ProcessData slot;
  return slot;
}

// What a file that cannot be used does to the load: nothing (reported as
// failed) when partial data are allowed and it is not the main file.
QAVI_RESULT refuse(bool isMain, bool allowPartial, QAVI_RESULT mainResult, QAVI_RESULT otherResult) {
  if (isMain) return mainResult;
  return allowPartial ? QAVI_S_OK : otherResult;
}

}  // namespace

// Run once all signatures and hashes are collected, as build() closes both matchers. hexIndex gets
// one entry per signature, in the same order as the patterns are added to the automaton, so one id
// serves for all of them.
void buildMatchers(ThreatData& data) {
  for (const vdl::Signature& s : data.signatures) {
    std::optional<vdl::HexSignature> hex;
    if (s.flags & vdl::kHexPattern) hex = vdl::parseHexSignature(s.pattern);
    if (!hex) {
      data.hexIndex.push_back(ThreatData::kNoHex);
      data.automaton.add(s.pattern);
      continue;
    }
    data.hexIndex.push_back(static_cast<uint32_t>(data.hexPatterns.size()));
    data.automaton.add(hex->anchor);
    // A pattern with more elements than its anchor has bytes needs the bytes around the anchor
    // checked, so the stream's recent bytes must be held.
    if (hex->elements.size() != hex->anchor.size()) data.keepsBytes = true;
    data.hexPatterns.push_back(std::move(*hex));
  }
  data.automaton.build();
  data.hashes.build();
}

QAVI_RESULT readThreatData(const std::string& folder, const LoadOptions& options,
                           std::shared_ptr<const ThreatData>& out) {
  std::string text;
  switch (readHostFile(folder + vdl::kManifestName, text)) {
    case ReadOutcome::kOk:
      break;
    case ReadOutcome::kMissing:
      return QAVI_E_MAIN_DATA_MISSING;
    case ReadOutcome::kFailed:
      return QAVI_E_DATA_CORRUPT;
  }
  auto manifest = vdl::parseManifest(text);
  if (!manifest) return QAVI_E_DATA_CORRUPT;

  auto data = std::make_shared<ThreatData>();
  const size_t mainIndex = manifest->mainIndex();
  const vdl::Date now = vdl::today();
  for (size_t i = 0; i < manifest->files.size(); ++i) {
    const vdl::DataFile& file = manifest->files[i];
    const bool isMain = i == mainIndex;
    DataFileReport report{folder + file.name, file.type, kQaviDataStateCurrent, file.date};
    // Not read at all: the file is only listed with its state, and the load goes on.
    if (!file.products.contains(kEngineVersionWord)) {
      report.state = kQaviDataStateIncompatible;
      data->files.push_back(report);
      continue;
    }
    std::string bytes;
    const ReadOutcome read = readHostFile(report.path, bytes);
    QAVI_RESULT refused = QAVI_S_OK;
    bool usable = false;
    if (read == ReadOutcome::kMissing) {
      refused = refuse(isMain, options.allowPartial, QAVI_E_MAIN_DATA_MISSING, QAVI_E_DATA_FILE_MISSING);
    } else if (read == ReadOutcome::kFailed) {
      refused = refuse(isMain, options.allowPartial, QAVI_E_DATA_CORRUPT, QAVI_E_DATA_CORRUPT);
    } else if (file.type == kQaviDataTypeSignatures) {
      if (auto signatures = vdl::decodeSignatures(bytes)) {
        for (vdl::Signature& s : *signatures) {
          // Only what goes to `signatures` reaches the automaton; file hashes and URL markers are
          // kept apart.
          if (s.flags & vdl::kFileHash) {
            data->hashes.add(std::move(s));
          } else if (s.flags & vdl::kUrlMarker) {
            data->urlMarkers.push_back(std::move(s));
          } else {
            data->signatures.push_back(std::move(s));
          }
        }
        usable = true;
      } else {
        refused = refuse(isMain, options.allowPartial, QAVI_E_DATA_CORRUPT, QAVI_E_DATA_CORRUPT);
      }
    } else {
      if (auto sections = vdl::decodeContainer(bytes)) {
        for (const vdl::Section& section : *sections) {
          // Other sections are passed over, and a container that decodes without an archive
          // section still counts as usable.
          if (section.name != vdl::kArchiveSection) continue;
          for (vdl::ArchiveType& type : vdl::decodeArchiveInfo(section.bytes))
            data->archiveTypes.push_back(type);
        }
        usable = true;
      } else {
        refused = refuse(isMain, options.allowPartial, QAVI_E_DATA_CORRUPT, QAVI_E_DATA_CORRUPT);
      }
    }
    // When partial data are allowed, refuse() answers success for a file other than the main one,
    // so it gets past this and is marked failed just below.
    if (refused < 0) return refused;
    if (!usable) {
      // A file dated 90 days back is still current; at 91 it is old, but its contents are used all
      // the same.
      report.state = kQaviDataStateFailed;
    } else if (vdl::daysBetween(file.date, now) > kOldAfterDays) {
      report.state = kQaviDataStateOld;
    }
    data->files.push_back(report);
  }

  buildMatchers(*data);
  // Moved only after the loop, whose `file` references point into the manifest.
  data->manifest = std::move(*manifest);
  // The expiry day itself still counts as valid, and a manifest without a date does not expire.
  data->expired = data->manifest.expires && vdl::daysBetween(*data->manifest.expires, now) > 0;
  out = std::move(data);
  // Read through `out`, because `data` is empty after the move.
  return out->expired ? QAVI_S_DATA_OUTDATED : QAVI_S_OK;
}

QAVI_RESULT loadProcessThreatData(const LoadOptions& options) {
  ProcessData& process = processData();
  // Held during the whole load, so a second caller waits and then gets the first one's result
  // instead of reading the files again.
  platform::MutexLock lock(process.mutex);
  if (process.data) return process.result;
  std::shared_ptr<const ThreatData> data;
  const QAVI_RESULT result = readThreatData(dataFolder(), options, data);
  // A failure is not remembered: the next call tries again. Outdated data are kept together with
  // their result, so later callers are told too.
  if (result >= 0) {
    process.data = std::move(data);
    process.result = result;
  }
  return result;
}

// Null until a load has succeeded. The caller's copy of the pointer keeps the data alive without
// the lock.
std::shared_ptr<const ThreatData> processThreatData() {
  ProcessData& process = processData();
  platform::MutexLock lock(process.mutex);
  return process.data;
}

}  // namespace qavi
