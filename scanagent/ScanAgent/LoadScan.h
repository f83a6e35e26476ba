#pragma once

#include <memory>
#include <string>

#include "foundation/scandefinition/ScanObject.h"

namespace scanagent {

// The definition stored under `identifier` in the scans domain; nullptr
// when there is no record, no "ScanData" in it, or an archive that does not
// decode. Nothing is logged.
std::shared_ptr<foundation::ScanObject> loadScan(const std::string& identifier);

}  // namespace scanagent
