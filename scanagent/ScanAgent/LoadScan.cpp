/*
 * Looks up a stored record, takes the archive bytes from its "ScanData" entry and decodes them; a
 * missing entry, one of another type or a decoding exception ends in a null pointer.
 */
#include "scanagent/ScanAgent/LoadScan.h"

#include <exception>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"

namespace scanagent {

std::shared_ptr<foundation::ScanObject> loadScan(const std::string& identifier) {
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  const platform::Value record = scans->objectForKey(identifier);
  const platform::Value* data = record.find("ScanData");
  const platform::Data* archive = data ? data->asData() : nullptr;
  if (!archive) return nullptr;
  try {
    return foundation::scanObjectFromArchive(*archive);
  } catch (const std::exception&) {
    return nullptr;  // an archive that does not decode
  }
}

}  // namespace scanagent
