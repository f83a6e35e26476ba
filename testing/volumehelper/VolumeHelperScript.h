#pragma once

// Where the mount-helper stand-ins read their script and write what they
// were told (both below the sandbox root, through systemPath).
//
// Script lines (the last of a kind counts):
//   attach-result N      the result VolumeAttach answers (default 0)
//   token N              the mount token of result 0 (default 7)
//   mount-point PATH     the mount point it answers (a system path)
//   folder PATH          the folder it answers (a system path)
//   folder-length N      answer a folder path of N bytes instead
//   attach-short         answer two bytes of the result, then close
//   attach-silent        read the request, then say nothing until ended
//   detach-result N      the result VolumeDetach answers (default 0)
// The log gets one line per run: "attach LOCATION|USER|PASSWORD|ENVIRONMENT"
// or "detach MOUNT_POINT|TOKEN|ENVIRONMENT", the environment as NAME=VALUE
// words joined by ",".
namespace volumehelper {

inline constexpr const char* kScriptPath = "/var/run/quarix/volumehelper.script";
inline constexpr const char* kLogPath = "/var/run/quarix/volumehelper.log";

}  // namespace volumehelper
