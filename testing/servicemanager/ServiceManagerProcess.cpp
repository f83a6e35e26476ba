/*
 * Passes the program path and the caller's arguments on to StandInProcess.
 */
#include "testing/servicemanager/ServiceManagerProcess.h"

namespace servicemanager {

ServiceManagerProcess::ServiceManagerProcess(std::vector<std::string> arguments)
    : StandInProcess(QUARIX_SERVICE_MANAGER_PATH, std::move(arguments)) {}

}  // namespace servicemanager
