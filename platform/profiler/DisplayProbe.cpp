// The graphics devices of sys/class/drm and their connected displays.

#include <cctype>

#include "platform/profiler/Edid.h"
#include "platform/profiler/LinuxSystemProfiler.h"
#include "platform/profiler/ProbeFiles.h"

namespace platform {

namespace fs = std::filesystem;
using namespace probe;

namespace {

// At least one digit must follow "card" and nothing else may, so "card0" passes while "card",
// "renderD128" and connector folders such as "card0-HDMI-A-1" do not.
bool isCard(const std::string& name) {
  if (name.size() <= 4 || name.rfind("card", 0) != 0) return false;
  for (std::size_t i = 4; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// "1920x1080" (a mode line, perhaps with a suffix) as "1920 x 1080".
std::string resolutionText(const std::string& mode) {
  const auto x = mode.find('x');
  if (x == std::string::npos || x == 0) return {};
  // Stops at the first character that is no digit, so "1920x1080i" gives the height "1080" and
  // "1920x" gives an empty one, which is refused below.
  std::size_t end = x + 1;
  while (end < mode.size() && std::isdigit(static_cast<unsigned char>(mode[end]))) ++end;
  const std::string width = mode.substr(0, x), height = mode.substr(x + 1, end - x - 1);
  for (char c : width)
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
  if (height.empty()) return {};
  return width + " x " + height;
}

}  // namespace

Array LinuxSystemProfiler::graphicsDevices() const {
  const fs::path drm = roots_.sys / "class/drm";
  const std::vector<std::string> names = folderNames(drm, true);
  Array devices;
  for (const std::string& card : names) {
    if (!isCard(card)) continue;
    Array displays;
    // The dash keeps the cards apart: without it "card1" would also claim the connectors of
    // "card10".
    const std::string prefix = card + "-";
    for (const std::string& connector : names) {
      if (connector.rfind(prefix, 0) != 0) continue;
      const fs::path folder = drm / connector;
      if (firstLine(folder / "status") != "connected") continue;
      Dictionary display;
      const auto edid = readSmallFile(folder / "edid");
      std::string name =
          edid ? edidMonitorName(std::span(reinterpret_cast<const std::uint8_t*>(edid->data()), edid->size()))
               : std::string();
      // With no readable monitor name the connector stands in, without its card: "card0-eDP-1"
      // becomes "eDP-1".
      display.set("_name", name.empty() ? connector.substr(prefix.size()) : name);
      // An absent or empty modes file gives no resolution text, and the key is then left out
      // rather than set empty.
      if (std::string resolution = resolutionText(firstLine(folder / "modes")); !resolution.empty())
        display.set("_spdisplays_resolution", resolution);
      displays.push_back(std::move(display));
    }
    const std::string driver = linkTargetName(drm / card / "device/driver");
    Dictionary device{{"_name", driver.empty() ? card : driver}};
    // A card with nothing connected is still listed, only without this key. A card without a
    // driver link goes by its folder name.
    if (!displays.empty()) device.set("spdisplays_ndrvs", std::move(displays));
    devices.push_back(std::move(device));
  }
  return devices;
}

}  // namespace platform
