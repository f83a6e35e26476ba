#include "testing/devicecontrol/DeviceControlProcess.h"

namespace devicecontrol {

DeviceControlProcess::DeviceControlProcess() : testkit::StandInProcess(QUARIX_DEVICE_CONTROL_PATH, {}) { waitReady(); }

}  // namespace devicecontrol
