#pragma once

#include "platform/value/Value.h"

// The source of the engine version dictionary ("EngineVersion",
// "DataVersion", "DataReleaseDate", "IDEList", ...): the version publisher,
// for the on-access conductor and its clean cache.
class QMEQaviVersionInfoProvider {
 public:
  virtual ~QMEQaviVersionInfoProvider() = default;
  virtual platform::Dictionary qaviVersionInfo() = 0;
};
