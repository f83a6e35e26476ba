#pragma once

#include <cstdint>
#include <string>

// The texts the platform's profiler writes for sizes and speeds.
namespace platform::probe {

// A size in decimal units with at most two decimals, trailing zeros dropped:
// "999 bytes", "1.5 KB", "500.11 GB", "2 TB".
std::string byteCountText(std::uint64_t bytes);
// Memory in whole binary units: "512 MB", "16 GB".
std::string memorySizeText(std::uint64_t bytes);
// A clock speed: "800 MHz", "2.6 GHz".
std::string frequencyText(double megahertz);

}  // namespace platform::probe
