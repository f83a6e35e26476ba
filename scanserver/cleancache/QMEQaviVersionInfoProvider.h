#pragma once

#include "platform/value/Value.h"

// The source of the engine version dictionary: the texts "EngineVersion",
// "DataVersion", "DataReleaseDate" and the array "IDEList" (the loaded
// threat data files), among others.
class QMEQaviVersionInfoProvider {
 public:
  virtual ~QMEQaviVersionInfoProvider() = default;
  virtual platform::Value qaviVersionInfo() = 0;
};
