/*
 * Turns a session's configuration into engine options, flags on the scanning context and the
 * time-out of its jobs. `applyScanSessionConfiguration` takes the keys in the dictionary's order:
 * a known key sets a flag or writes a fixed group of options, and another key goes to the engine
 * as an option of that name. A failed write does not stop the keys after it, so a configuration
 * can take effect in part. Call it on the thread that scans, because "ondemand" lowers the
 * priority of the calling thread.
 */
#include "scanserver/session/ScanSessionConfiguration.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/system/IoPriority.h"
#include "scanserver/adapter/QaviCall.h"

using platform::Value;
using scanserver::qaviHex;

namespace {

constexpr const char* kTag = "scan config";

const char* enabled(bool on) { return on ? "enabled" : "disabled"; }

// The engine takes numbers as decimal text too. A negative result means failure, and logging it is
// left to the caller.
QAVI_RESULT set(scanning_context& context, const char* name, const char* value) {
  return ic_qavi_setConfigValue(context.engine, name, kQaviValueNumber, value);
}

// Writes the options with the same value and logs the combined failure.
void setAll(scanning_context& context, std::initializer_list<std::pair<const char*, const char*>> options,
            const char* failure) {
  // Or-ing keeps the sign bit, so the sum is negative as soon as one write fails. The other bits
  // mix: 80040229 and 8004021e give 8004023f, a code that neither write returned.
  QAVI_RESULT combined = 0;
  for (const auto& [name, value] : options) combined |= set(context, name, value);
  if (combined < 0) quarix_diagnostics(kTag, failure, qaviHex(combined));
}

// `failure` is the format string itself, here and in `setAll`, so it must hold exactly one
// conversion, for the result.
void setLogged(scanning_context& context, const char* name, const char* failure) {
  if (const QAVI_RESULT r = set(context, name, "1"); r < 0) quarix_diagnostics(kTag, failure, qaviHex(r));
}

// A number as its decimal text (a boolean as 1 or 0).
std::string decimalText(const Value& number) {
  // Comes first because a boolean counts as numeric as well.
  if (number.isBool()) return number.boolValue() ? "1" : "0";
  // Taken before the detour through double, which is exact only up to 2^53.
  if (const auto* u = number.asUnsigned()) return std::to_string(*u);
  const double d = number.doubleValue();
  // A whole double is written without a fraction, so 30.0 gives "30". The bound lies just below
  // 2^63, which keeps the conversion to a signed 64-bit integer in range.
  if (number.asInteger() || (std::floor(d) == d && std::fabs(d) < 9.2e18))
    return std::to_string(number.int64Value());
  // Seventeen significant digits restore any finite double, so this is the fallback when no
  // shorter form does.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", d);
  // The shortest form that reads back the same.
  for (int precision = 1; precision < 17; ++precision) {
    char shorter[32];
    // For 2.5 one digit gives "2", which reads back as 2; two digits give "2.5", which matches and
    // is returned.
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, d);
    if (std::strtod(shorter, nullptr) == d) return shorter;
  }
  return text;
}

// Any other key: an engine option of that name.
void setOption(scanning_context& context, const std::string& key, const Value& value) {
  QAVI_RESULT r;
  std::string text;
  if (value.isString()) {
    text = *value.asString();
    quarix_diagnostics(kTag, "configuring %s = '%s'", key.c_str(), text.c_str());
    r = ic_qavi_setConfigValue(context.engine, key.c_str(), kQaviValueText, text.c_str());
  } else if (value.isNumeric()) {
    text = decimalText(value);
    quarix_diagnostics(kTag, "configuring %s = %s", key.c_str(), text.c_str());
    r = ic_qavi_setConfigValue(context.engine, key.c_str(), kQaviValueNumber, text.c_str());
  } else {
    // Arrays, dictionaries and other kinds of value are passed over without a message.
    return;
  }
  // Reports any result but zero, so success codes above zero count here, unlike in the presets.
  if (r != 0) quarix_diagnostics(kTag, "Failed to set config option '%s' to '%s'", key.c_str(), text.c_str());
}

}  // namespace

bool lowerScanThreadPriority() {
  // On Linux a thread id given with PRIO_PROCESS changes that one thread, so the rest of the
  // process keeps its priority.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  const bool nice = ::setpriority(PRIO_PROCESS, thread, 19) == 0;
  // Tried even if the nice value could not be set; the caller gets true only when both worked.
  const bool io = platform::setThreadIoPriority(static_cast<pid_t>(thread), platform::IoClass::Idle);
  return nice && io;
}

// `timeout` is written only when its key is present, so an earlier value otherwise stays in force.
void applyScanSessionConfiguration(scanning_context& context, double& timeout,
                                   const platform::Dictionary& configuration) {
  for (const auto& [key, value] : configuration) {
    // The presets act only when set; otherwise they are options like any other.
    const bool yes = value.isNumeric() && value.boolValue();
    if (key == "timeout") {
      // Goes through float, so 0.5 stays exact while 0.1 becomes about 0.100000001.
      timeout = static_cast<float>(value.doubleValue());
      quarix_diagnostics(kTag, "Configuring timeout: %f", timeout);
    } else if (key == "archive") {
      context.archive = value.boolValue();
      quarix_diagnostics(kTag, "Configuring archive scanning: %s", enabled(context.archive));
      // The call gets nothing but the context, so the flag has to be stored before it.
      ic_qavi_setArchiveScanning(&context);
    } else if (key == "pua") {
      context.pua = value.boolValue();
      quarix_diagnostics(kTag, "Configuring pua: %s", enabled(context.pua));
      set(context, "PuaDetection", context.pua ? "1" : "0");
    } else if (key == "liveprotection") {
      context.live = value.boolValue();
      quarix_diagnostics(kTag, "Configuring live protection: %s", enabled(context.live));
      ic_qavi_setLiveProtection(&context);
    } else if (key == "onaccess" && yes) {
      quarix_diagnostics(kTag, "Configuring for on-access");
      setAll(
          context,
          {{"PEHandling", "1"},
           {"DynamicDecompression", "1"},
           {"Emulation", "1"},
           {"NamespaceSupport", "3"},
           {"HelpHandling", "1"}},
          "SetConfigValue 'PEHandling,DynamicDecompression,NamespaceSupport,DoEmulation' failed [0x%08lx]");
    } else if (key == "onaccessmaconly" && yes) {
      quarix_diagnostics(kTag, "Configuring for on-access without dos scanning");
      // Turns off what "onaccess" turns on. If a configuration sets both, the later key wins.
      setAll(context,
             {{"PEHandling", "0"}, {"DynamicDecompression", "0"}, {"Emulation", "0"}, {"HelpHandling", "2"}},
             "SetConfigValue 'PEHandling,DynamicDecompression,DoEmulation' failed [0x%08lx]");
    } else if (key == "web" && yes) {
      quarix_diagnostics(kTag, "Configuring for web");
      // Written one by one, so that a failure names its option.
      setLogged(context, "GrpArchiveUnpack", "SetConfigValue 'GrpArchiveUnpack' failed [0x%08lx]");
      setLogged(context, "GrpWebArchive", "SetConfigValue 'GrpWebArchive' failed [0x%08lx]");
      setLogged(context, "GrpWebEncoding", "SetConfigValue 'GrpWebEncoding' failed [0x%08lx]");
    } else if (key == "ondemand" && yes) {
      quarix_diagnostics(kTag, "Configuring for on-demand");
      // Nothing here raises the priority again, so it also applies to every later job on this
      // thread.
      if (!lowerScanThreadPriority())
        quarix_diagnostics(kTag, "Could not lower priority for on-demand session");
      if (const QAVI_RESULT r = set(context, "FullSweep", "0"); r < 0)
        quarix_diagnostics(kTag, "SetConfigValue 'FullSweep' failed [0x%08lx]", qaviHex(r));
    } else {
      setOption(context, key, value);
    }
  }
}
