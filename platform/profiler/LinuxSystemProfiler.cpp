/*
 * Answers a question for one data type by running the matching probe and wrapping its items in the
 * common report form. What the probes read comes in through the constructor: the root folders and
 * two functions, one for the serial number and one for the firewall rule set. A failed question
 * gives nothing and, if the caller passed a string, a reason that starts with the data type.
 */
#include "platform/profiler/LinuxSystemProfiler.h"

#include "platform/profiler/FirewallProbe.h"
#include "platform/system/MachineSerial.h"

namespace platform {

// Delegates to the other constructor with the live sources. Nothing is read until a report is
// asked for.
LinuxSystemProfiler::LinuxSystemProfiler()
    : LinuxSystemProfiler(Roots{}, [] { return machineSerial(); }, kernelRuleset) {}

LinuxSystemProfiler::LinuxSystemProfiler(Roots roots, std::function<std::optional<std::string>()> serialNumber,
                                         std::function<std::optional<std::string>(std::string* error)> ruleset)
    : roots_(std::move(roots)), serialNumber_(std::move(serialNumber)), ruleset_(std::move(ruleset)) {}

namespace {

// The platform's form of a report: its items under "_items" of the first element.
Value reportOf(std::string_view dataType, Array items) {
  return Value(Array{Dictionary{{"_dataType", std::string(dataType)}, {"_items", std::move(items)}}});
}

// Lets report() fill in the error and return in one statement; `error` may be null.
std::optional<Value> none(std::string_view dataType, std::string* error, const char* why) {
  if (error) *error = std::string(dataType) + ": " + why;
  return std::nullopt;
}

}  // namespace

std::optional<Value> LinuxSystemProfiler::report(std::string_view dataType, std::string* error) {
  if (dataType == kSPHardwareDataType) return reportOf(dataType, Array{hardwareOverview()});
  if (dataType == kSPMemoryDataType) {
    auto slots = memorySlots();
    if (!slots) return none(dataType, error, "the firmware's memory devices cannot be read");
    return reportOf(dataType, Array{std::move(*slots)});
  }
  if (dataType == kSPSerialATADataType) return reportOf(dataType, serialATAControllers());
  if (dataType == kSPDisplaysDataType) return reportOf(dataType, graphicsDevices());
  if (dataType == kSPFirewallDataType) {
    // An empty function would throw when called, so a profiler built without a rule set source
    // gets a plain error here.
    if (!ruleset_) return none(dataType, error, "no firewall rule set is read");
    std::string why;
    auto text = ruleset_(&why);
    // Passes on the reader's own reason. `why` outlives the call, so the pointer into it stays
    // valid while the message is built.
    if (!text) return none(dataType, error, why.c_str());
    auto settings = firewallSettingsOfRuleset(*text);
    if (!settings) return none(dataType, error, "the nftables rule set is not readable JSON");
    return reportOf(dataType, Array{std::move(*settings)});
  }
  return none(dataType, error, "unknown data type");
}

std::shared_ptr<SystemProfiler> systemProfiler() {
  // Built on the first call. The language makes that initialisation happen once even when several
  // threads arrive together, and each caller shares the same profiler.
  static const std::shared_ptr<SystemProfiler> shared = std::make_shared<LinuxSystemProfiler>();
  return shared;
}

}  // namespace platform
