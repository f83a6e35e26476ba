/*
 * Finds the receipt whose deployer is to do the removal. The product codes are tried in a fixed
 * order, and the first whose bundle has a deployer wins; if none has, the search is logged and
 * nullopt returned.
 */
#include "installer/teardown/TeardownReceipt.h"

#include <filesystem>

#include "foundation/extensions/CollectionExtensions.h"
#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerLog.h"
#include "installer/setup/WorkingBundle.h"
#include "platform/core/SystemPath.h"

namespace teardown {

const std::vector<std::string>& receiptProductCodes() {
  // The order is the priority: with receipts for both he and opm, opm is used.
  static const std::vector<std::string> codes{"opm", "opm-sa", "he", "saas", "che"};
  return codes;
}

std::optional<std::string> receiptPath() {
  const std::filesystem::path root = platform::systemPath(kQMEInstallerReceiptPath);
  for (const auto& code : receiptProductCodes()) {
    const std::string receipt = (root / code / kQMEInstallerReceiptApplicationName).string();
    if (!setup::WorkingBundle(receipt).hasDeployer()) continue;
    QUARIX_INSTALLER_LOG("install info", "Found receipt at :%s", receipt.c_str());
    return receipt;
  }
  platform::Array codes;
  for (const auto& code : receiptProductCodes()) codes.emplace_back(code);
  // "<product>" is literal text for the log line, standing for each code tried; this path is never
  // opened.
  const std::string pattern = (root / "<product>" / kQMEInstallerReceiptApplicationName / kQMEStageRunnerPath).string();
  QUARIX_INSTALLER_LOG("install debug", "Did not find receipt for products %s at paths %s.",
                       foundation::NSArrayExtensions::singleLineDescription(codes).c_str(), pattern.c_str());
  return std::nullopt;
}

}  // namespace teardown
