// QuarixExecInfo, the executable-information service: serves
// "com.quarix.xpc.name.execinfohandler" through the service manager until
// SIGTERM, to root and the maker's signed processes only.
//
//   QuarixExecInfo          the service
//   QuarixExecInfo --list   prints the running processes, one JSON object a line
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/json/Json.h"
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"
#include "services/common/ServiceMain.h"
#include "services/execinfo/ExecInfoService.h"
#include "services/execinfo/RunningProcesses.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& process : execinfo::runningProcesses({})) std::cout << platform::json::toJsonText(process) << "\n";
    return 0;
  }
  return services::runXpcService("QuarixExecInfo", "com.quarix.execinfo", kExecutableInfoServiceName,
                                 executableInfoInterface(), std::make_shared<execinfo::ExecInfoService>(), "xpc");
}
