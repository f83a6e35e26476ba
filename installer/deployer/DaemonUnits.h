#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "installer/deployer/BundleManifest.h"

// The product's daemons as the service manager of a Linux system runs them:
// one systemd service per daemon, in start order, each restarted when it
// fails; the status menu through the desktop's autostart entry. A program
// that is not in the payload gets no unit, so a daemon joins by its install
// rule alone. The scan agent has no unit: only the service manager starts it.
namespace installer {

struct DaemonUnit {
  std::string_view program;
  enum class Kind { Service, Autostart } kind = Kind::Service;
};

// In start order; stopped in the reverse order.
std::span<const DaemonUnit> daemonUnits();
const DaemonUnit* findDaemonUnit(std::string_view program);

// "QuarixPolicyd.service", or the desktop entry "QuarixTray.desktop".
std::string unitFileName(const DaemonUnit& unit);
// A unit's text; `execPath` is the program's path on the machine, `after`
// the unit started before it (empty for the first).
std::string serviceUnitText(std::string_view program, const std::string& execPath, const std::string& after);
std::string autostartEntryText(std::string_view program, const std::string& execPath);

// Where unit files go and whether they act at all.
struct UnitPlacement {
  bool active = false;
  std::string unitFolder;       // systemd's folder of the administrator's units
  std::string autostartFolder;  // the desktop's system-wide autostart folder
};
// Units act only on a real installation ("/" as the system root) on a
// machine that runs systemd ("/run/systemd/system" exists); otherwise
// nothing is written and nothing is started.
UnitPlacement unitPlacementFor(const std::string& systemRoot, bool systemdRunning);
UnitPlacement systemUnitPlacement();

// The payload's units that are services (autostart entries are not started
// by the deployer), in start order.
std::vector<std::string> serviceUnitNames(const std::vector<PayloadUnit>& units);

// Runs the service manager's command line ("systemctl ARGS...").
class ServiceControl {
 public:
  virtual ~ServiceControl() = default;
  virtual bool systemctl(const std::vector<std::string>& arguments) = 0;
};

// The machine's systemctl.
class SystemctlControl : public ServiceControl {
 public:
  explicit SystemctlControl(std::string path = "/bin/systemctl") : path_(std::move(path)) {}
  bool systemctl(const std::vector<std::string>& arguments) override;

 private:
  std::string path_;
};

}  // namespace installer
