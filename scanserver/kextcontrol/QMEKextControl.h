#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/core/Mutex.h"
#include "platform/kext/KextPort.h"
#include "platform/value/Value.h"

// Registers the process with the on-access kernel extension: opens its
// control socket, presents the key the service manager's key server hands
// out, and keeps the registration while the object lives (or until
// `disconnect`). The interception channels open only once it is connected.
//
// One thread uses the object; only `cancelConnect` may come from another.
class QMEKextControl {
 public:
  explicit QMEKextControl(std::shared_ptr<platform::kext::KextPort> port = platform::kext::systemKextPort());
  ~QMEKextControl();
  QMEKextControl(const QMEKextControl&) = delete;
  QMEKextControl& operator=(const QMEKextControl&) = delete;

  // YES at once when connected already; otherwise tries every second until
  // the key server and the kernel extension are both there and the key is
  // accepted (YES), or until `cancelConnect` (NO).
  bool connect();
  // Ends a `connect` that is waiting (within its one-second pause) and every
  // later one that has to wait: they answer NO. For a process that is
  // stopping; the object connects no more afterwards.
  void cancelConnect();
  void disconnect();

  // Sets a socket option of the control socket; 0, or -1 with errno (EBADF
  // when not connected, ENOPROTOOPT for an option other than the key's).
  int nkeSetSockOpt(std::uint64_t option, const platform::Data& data);
  // The control socket's descriptor, -1 while not connected.
  int fd() const { return control_ ? control_->descriptor() : -1; }

  const std::shared_ptr<platform::kext::KextPort>& port() const { return port_; }
  // How many registration attempts `connect` has begun (for tests).
  std::uint64_t attempts() const { return attempts_.load(); }

 private:
  // Pauses for `seconds`; true when cancelled.
  bool pauseUnlessCancelled(double seconds) QX_EXCLUDES(cancelMutex_);

  std::shared_ptr<platform::kext::KextPort> port_;
  std::unique_ptr<platform::kext::ControlSocket> control_;
  std::atomic<std::uint64_t> attempts_{0};
  platform::Mutex cancelMutex_;
  platform::CondVar cancelChanged_;
  bool cancelled_ QX_GUARDED_BY(cancelMutex_) = false;
};
