#pragma once

// Objects the engine hands out about what it found and what it loaded:
// sweep results (one item per threat, with an identity extension for
// potentially unwanted applications), data-file reports and sweep errors.

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Com.h"
#include "platform/engine/ThreatData.h"

namespace qavi {

struct Detection {
  std::string name;
  std::string longName;
  int32_t threatClass = 0;
  int32_t subtype = 0;
  bool disinfectable = false;
  std::string location;  // member path inside archives, "" at top level
  uint64_t offset = 0;   // where the marker starts within that member
  uint32_t length = 0;   // the marker's length
  std::string file;      // the swept file's name as the host gave it (top level only)
  bool operator==(const Detection&) const = default;
};
using Detections = std::vector<Detection>;

// A new sweep result (QUARIX_IID_SWEEPRESULTS face, one reference).
void* newSweepResult(const Detection& detection);
// A new enumerator of sweep results (QUARIX_IID_ENUM_SWEEPRESULTS2 face).
void* newSweepResultsEnum(std::shared_ptr<const Detections> detections);
// A new enumerator of data-file reports (QUARIX_IID_ENUM_IDEDETAILS face).
void* newDataFileEnum(std::shared_ptr<const ThreatData> data);
// A new sweep error (QUARIX_IID_SWEEPERROR face).
void* newSweepError(QAVI_RESULT code, std::string location);
// A new enumerator of accumulated threats (QUARIX_IID_ENUM_QAVITHREAT face).
void* newThreatEnum(std::shared_ptr<const Detections> detections);
// The detection behind a threat face made by newThreatEnum, or null.
const Detection* detectionOfThreat(void* threat);

}  // namespace qavi
