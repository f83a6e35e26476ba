#pragma once

#include <optional>
#include <string>
#include <vector>

// The installation receipt of the installed edition: the first receipt
// bundle below the receipt root, by edition code in a fixed order, that holds
// a deployer.
namespace teardown {

const std::vector<std::string>& receiptProductCodes();
std::optional<std::string> receiptPath();

}  // namespace teardown
