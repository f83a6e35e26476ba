// QuarixCleanD, the clean daemon: serves "com.quarix.cleand" through the
// service manager until SIGTERM. Cleans, moves and deletes as asked by root
// or the maker's signed processes; other callers are refused.
#include <memory>

#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "services/cleand/CleanDService.h"
#include "services/common/ServiceMain.h"

int main() {
  return services::runXpcService("QuarixCleanD", "com.quarix.cleand", kCleanDServiceName, cleanDSessionInterface(),
                                 std::make_shared<cleand::CleanDService>(), "clean");
}
