#pragma once

// The on-access kernel extension as the scan daemon sees it: a control socket
// that registers the daemon with a key, and up to eight channels that each
// offer one held file operation at a time and take its answer.
//
// Calls report like the system calls they stand for: 0 (or a byte count) on
// success, -1 with errno set on failure.
//
// Two backends: the device backend talks to the kernel extension's sockets
// below the system root (the simulator in testing/kextsim serves them), the
// fanotify backend holds real opens and executions on Linux. Which one a
// process uses is install setting "kext"/"Backend": "fanotify" (the default)
// or "device"; QUARIX_KEXT=simulator in the environment chooses "device".

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/kext/ScanInfo.h"

namespace platform::kext {

// The registered connection to the kernel extension. Closing it ends the
// registration: its channels die and the kernel extension lets every held
// operation pass. One thread at a time.
class ControlSocket {
 public:
  virtual ~ControlSocket() = default;
  virtual int descriptor() const = 0;
  // Presents the registration key (`OAS_SOCKOPT_REGISTER`).
  virtual int registerKey(std::span<const std::uint8_t> key) = 0;
};

// Where opening the control socket failed.
enum class ControlStage {
  Socket,   // no socket could be made
  Query,    // the kernel extension's control is not there
  Connect,  // the connection was refused
  Open,     // nothing failed
};

struct ControlOpening {
  std::unique_ptr<ControlSocket> socket;  // set when `failedAt` is Open
  ControlStage failedAt = ControlStage::Socket;
  int error = 0;  // errno of the failed stage
  std::string reason;  // why it failed, in words, when the backend knows
};

// One channel. `read` runs on the channel's own thread; the answers, the
// tickle and the whitelist calls may come from any thread.
class Channel {
 public:
  virtual ~Channel() = default;
  // Identifies the channel while it is open.
  virtual int descriptor() const = 0;

  // Waits for the next request and copies it into `buffer`: the record, then
  // up to 512 bytes from the start of the file. Answers the bytes copied, or
  // -1 with EBUSY (tickled: a tickle while no read waits is kept for the
  // next one) or EBADF (the channel is dead). While a request is outstanding
  // a read waits until it has been answered.
  virtual ssize_t read(std::span<std::uint8_t> buffer) = 0;

  // A descriptor of the outstanding request's file, the caller's to read
  // and close (in place of positioned reads on the channel); empty when no
  // request is outstanding or it came without a file.
  virtual UniqueFd heldFile() = 0;
  // The outstanding request's file as a descriptor the channel keeps open
  // until its next read, for the reading thread to read (no duplicate to
  // make and close); -1 when the backend lends none: then `heldFile`.
  virtual int lentHeldFile() { return -1; }

  // Answer the outstanding request; with none outstanding they do nothing
  // (and report success).
  virtual int allow() = 0;
  virtual int deny() = 0;
  // Makes the waiting (or the next) read fail with EBUSY.
  virtual int tickle() = 0;
  // Lets the process's operations pass unoffered, except its executions,
  // which are still offered. The process is named by its pid and start
  // time, so a later process given the same pid is not whitelisted. ESRCH
  // when the process does not exist.
  virtual int whitelist(pid_t pid) = 0;
  virtual int unwhitelist(pid_t pid) = 0;
  // Nobody serves the channel for now (its owner has stopped it): a backend
  // that can let operations pass does not offer them to it until `resume`;
  // with no channel served, what is waiting passes. A channel serves from
  // its opening. The device backend leaves this to the kernel extension.
  virtual void pause() {}
  virtual void resume() {}
  // The outstanding request's file was found clean (said before it is
  // allowed): a backend that can, lets later opens of this version of the
  // file pass without offering them.
  virtual void fileIsClean() {}
};

// A backend. Any thread.
class KextPort {
 public:
  virtual ~KextPort() = default;
  // Makes a socket, looks the control up and connects to it.
  virtual ControlOpening openControl() = 0;
  // Channel `number` (0 to 7); null with errno: EPERM while this process is
  // not registered, EBUSY when the channel is open already, ENXIO for a
  // number out of range, anything else when the kernel extension is not
  // there.
  std::unique_ptr<Channel> openChannel(int number);
  // Forgets every file `Channel::fileIsClean` named (the clean cache was
  // purged).
  virtual void purgeCleanFiles() {}
  // Where the backend's own lines go (from its threads): operations it let
  // pass on its own, marks it could not set. Set before `openControl`.
  virtual void setLog(std::function<void(const std::string&)> log) { (void)log; }

 protected:
  // `openChannel` with a number in range.
  virtual std::unique_ptr<Channel> openValidChannel(int number) = 0;
};

// The process's backend, chosen by install setting "kext"/"Backend" (and
// QUARIX_KEXT) when it is first asked for.
std::shared_ptr<KextPort> systemKextPort();

}  // namespace platform::kext
