#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

// The platform's system profiler: what it reports of the machine, per data
// type, in its own keys. A report is an array whose first element is a
// dictionary holding the array "_items" (the entries of that data type), as
// the platform's profiler writes it.
namespace platform {

inline constexpr const char* kSPHardwareDataType = "SPHardwareDataType";
inline constexpr const char* kSPMemoryDataType = "SPMemoryDataType";
inline constexpr const char* kSPSerialATADataType = "SPSerialATADataType";
inline constexpr const char* kSPDisplaysDataType = "SPDisplaysDataType";
inline constexpr const char* kSPFirewallDataType = "SPFirewallDataType";

// Threads: any thread may ask; every answer is read afresh.
class SystemProfiler {
 public:
  virtual ~SystemProfiler() = default;
  // The report of one data type, or nothing when the machine has none to
  // give; `error` (may be null) then says why.
  virtual std::optional<Value> report(std::string_view dataType, std::string* error) = 0;
};

// The machine's own profiler (LinuxSystemProfiler over the kernel's files).
std::shared_ptr<SystemProfiler> systemProfiler();

}  // namespace platform
