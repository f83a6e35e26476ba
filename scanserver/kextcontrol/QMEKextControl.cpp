/*
 * Registers with the kernel extension in a retry loop: each attempt asks the key server for the
 * key, opens the control socket and presents the key on it through `nkeSetSockOpt`. The socket is
 * kept only when the key is accepted; otherwise it is dropped and the loop pauses for a second. A
 * cancel from another thread sets a flag that only the pause reads, so an attempt under way runs
 * to its end first.
 */
#include "scanserver/kextcontrol/QMEKextControl.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/distobj/QuarixDistantObject.h"
#include "scanserver/kextcontrol/ServiceManagerAuthProtocol.h"

using platform::kext::ControlStage;

QMEKextControl::QMEKextControl(std::shared_ptr<platform::kext::KextPort> port) : port_(std::move(port)) {
  // The protocol has to be known before `connect` builds a proxy that names it.
  serviceManagerAuthProtocol();
}

QMEKextControl::~QMEKextControl() { disconnect(); }

bool QMEKextControl::connect() {
  quarix_diagnostics("oas", "Connecting to the oas kext\n");
  if (control_) return true;
  // A run of failures writes one line, whichever failure comes first.
  bool failureLogged = false;
  while (true) {
    attempts_.fetch_add(1);
    std::optional<platform::Data> key;
    {
      // A client of its own for each attempt.
      QuarixDistantObject manager(kServiceManagerAuthName, kServiceManagerAuthProtocolName, std::nullopt);
      if (!manager.isProxyValid()) {
        if (!failureLogged)
          quarix_diagnostics("oas kext", "Error in establishing DO connection to ServiceManager");
        failureLogged = true;
      } else {
        const auto answer = manager.forwardInvocation(kRetrieveKeySelector, {});
        if (const auto* data = answer.asData()) key = *data;
        auto opening = port_->openControl();
        if (!failureLogged && !opening.reason.empty()) quarix_diagnostics("kext", "%s", opening.reason.c_str());
        // These progress lines ignore `failureLogged`, so every attempt that gets this far writes
        // them again.
        if (opening.failedAt == ControlStage::Connect || opening.failedAt == ControlStage::Open)
          quarix_diagnostics("kext", "Establishing a socket communication with the oas kext...");
        if (opening.failedAt == ControlStage::Connect) {
          quarix_diagnostics("kext", "Unable to establish connection with the oas kext");
        } else if (opening.failedAt == ControlStage::Open) {
          quarix_diagnostics("kext", "Connected to the oas kext");
          control_ = std::move(opening.socket);
        }
      }
    }
    // Without a key the open socket is not used and the attempt counts as failed.
    if (key && control_ && nkeSetSockOpt(platform::kext::OAS_SOCKOPT_REGISTER, *key) == 0) {
      quarix_diagnostics("kext", "Registration with oas kext successful");
      return true;
    }
    if (!failureLogged) quarix_diagnostics("kext", "Unable to register with oas kext");
    failureLogged = true;
    // The next attempt starts on a new socket, and `fd()` answers -1 during the pause.
    control_.reset();
    if (pauseUnlessCancelled(1.0)) return false;
  }
}

void QMEKextControl::cancelConnect() {
  {
    platform::MutexLock lock(cancelMutex_);
    cancelled_ = true;
  }
  cancelChanged_.notifyAll();
}

bool QMEKextControl::pauseUnlessCancelled(double seconds) {
  // One fixed deadline, so a spurious wakeup does not lengthen the pause; a cancel that came
  // earlier skips the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  platform::MutexLock lock(cancelMutex_);
  while (!cancelled_)
    if (!cancelChanged_.waitUntil(cancelMutex_, deadline)) break;
  return cancelled_;
}

void QMEKextControl::disconnect() {
  quarix_diagnostics("oas", "Disconnecting from the oas kext\n");
  control_.reset();
}

int QMEKextControl::nkeSetSockOpt(std::uint64_t option, const platform::Data& data) {
  if (!control_) {
    errno = EBADF;
    return -1;
  }
  if (option != platform::kext::OAS_SOCKOPT_REGISTER) {
    errno = ENOPROTOOPT;
    return -1;
  }
  return control_->registerKey(data);
}
