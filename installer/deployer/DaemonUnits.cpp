/*
 * Builds the names, texts and places of the systemd units and the autostart entry from one fixed
 * table of programs. The table's order carries the start order: serviceUnitNames() follows it
 * whatever order the payload has, and the writer of the units hands one service's file name on as
 * the `after` of the next. The functions return strings and paths and write no files;
 * SystemctlControl is the part that runs a command.
 */
#include "installer/deployer/DaemonUnits.h"

#include <sys/stat.h>

#include <array>

#include "installer/usermanager/QMEInstallerUserManager.h"
#include "platform/core/SystemPath.h"

namespace installer {
namespace {

constexpr std::array<DaemonUnit, 8> kDaemonUnits{{
    {"QuarixServiceManager"},
    {"QuarixPolicyd"},
    {"QuarixCleanD"},
    {"QuarixQuarantine"},
    {"QuarixExecInfo"},
    {"QuarixInspectd"},
    {"QuarixRefresh"},
    {"QuarixTray", DaemonUnit::Kind::Autostart},
}};

}  // namespace

std::span<const DaemonUnit> daemonUnits() { return kDaemonUnits; }

const DaemonUnit* findDaemonUnit(std::string_view program) {
  // The result points into the static table, so it stays valid for the whole run and must not be
  // freed.
  for (const auto& unit : kDaemonUnits)
    if (unit.program == program) return &unit;
  return nullptr;
}

std::string unitFileName(const DaemonUnit& unit) {
  return std::string(unit.program) + (unit.kind == DaemonUnit::Kind::Service ? ".service" : ".desktop");
}

std::string serviceUnitText(std::string_view program, const std::string& execPath, const std::string& after) {
  std::string text = "[Unit]\nDescription=Quarix Anti-Virus " + std::string(program) + "\n";
  // After= orders the two units and Wants= pulls the earlier one in, without making this one fail
  // when that one does. The first service has no predecessor and gets neither line.
  if (!after.empty()) text += "After=" + after + "\nWants=" + after + "\n";
  text += "\n[Service]\nType=simple\nExecStart=\"" + execPath +
          "\"\nRestart=on-failure\nRestartSec=5\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

std::string autostartEntryText(std::string_view program, const std::string& execPath) {
  return "[Desktop Entry]\nType=Application\nName=Quarix Anti-Virus\nExec=\"" + execPath + "\"\nX-Quarix-Program=" +
         std::string(program) + "\nNoDisplay=true\n";
}

UnitPlacement unitPlacementFor(const std::string& systemRoot, bool systemdRunning) {
  UnitPlacement placement;
  placement.active = systemRoot == "/" && systemdRunning;
  placement.unitFolder = "/etc/systemd/system";
  placement.autostartFolder = "/etc/xdg/autostart";
  return placement;
}

UnitPlacement systemUnitPlacement() {
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link at this path does not count as a running
  // systemd.
  const bool systemd = ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  return unitPlacementFor(platform::systemRoot().string(), systemd);
}

std::vector<std::string> serviceUnitNames(const std::vector<PayloadUnit>& units) {
  std::vector<std::string> names;
  for (const auto& entry : daemonUnits()) {
    if (entry.kind != DaemonUnit::Kind::Service) continue;
    for (const auto& unit : units)
      if (unit.program == entry.program) names.push_back(unitFileName(entry));
  }
  return names;
}

bool SystemctlControl::systemctl(const std::vector<std::string>& arguments) {
  return QMEInstallerUserManager::execCmd(path_, arguments, nullptr);
}

}  // namespace installer
