#pragma once

// The outside executable-information service as the scan daemon calls it:
// which processes of some names run now.

#include <functional>
#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "platform/xpc/Connection.h"

inline constexpr const char* kExecutableInfoServiceName = "com.quarix.xpc.name.execinfohandler";
inline constexpr const char* kGetRunningProcessesSelector = "getRunningProcesses:withReply:";
// Keys of each process in the reply.
inline constexpr const char* kExecInfoPidKey = "pid";
inline constexpr const char* kExecInfoUidKey = "uid";
inline constexpr const char* kExecInfoNameKey = "name";
// Where they can be read: the executable's path and when the process started
// (seconds since 1970).
inline constexpr const char* kExecInfoPathKey = "path";
inline constexpr const char* kExecInfoStartTimeKey = "startTime";

platform::xpc::Interface executableInfoInterface();

// `getRunningProcesses:withReply:`: one dictionary {"pid", "uid", "name"} per
// running process of those names (an empty array when the answer is none).
void getRunningProcesses(const platform::xpc::RemoteObjectProxy& proxy, const std::vector<std::string>& names,
                         std::function<void(platform::Array)> reply);
