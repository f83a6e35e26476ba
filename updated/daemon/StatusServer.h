#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/ipc/Acceptor.h"
#include "platform/runloop/RunLoop.h"
#include "updated/daemon/Preferences.h"
#include "updated/daemon/Scheduler.h"
#include "updated/daemon/StatusLog.h"
#include "updated/protocol/FRSocketMessage.h"

namespace refresh {

inline constexpr const char* kStatusFile = "/Library/Caches/com.quarix.qau/quarixautoupdate.plist";

// Writes the status file (a write failure is ignored).
void writeStatusFile(const frprotocol::FRStatusRecord& status);

// What the status server needs of the worker.
class JobPoster {
 public:
  virtual ~JobPoster() = default;
  // False when the job could not be queued.
  virtual bool postJob(int mode, bool resume, const frprotocol::FRStatusRecord* status) = 0;
  virtual void stopWorker() = 0;
  // Hand-overs from now on are answered "stop" at once.
  virtual void closeStatusChannel() = 0;
};

// The daemon's one current status and the two sockets that serve it and the
// commands. Everything runs on the main loop. Nothing waits for a client: a
// request gathers its bytes as they come (10 s at most), an answer that
// cannot go at once is a failed send, so a silent or stalled client costs
// only its own connection.
class StatusServer {
 public:
  StatusServer(platform::RunLoop& loop, UpdatePreferences& prefs, Scheduler& scheduler, StatusLog& log,
               JobPoster& worker);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // The start-up step: status, sockets, restore. Ends the process on failure.
  void init();
  void destroy();

  void refresh();
  bool check(const frprotocol::FRStatusRecord& client) const;
  void changed();
  bool start(bool fromOrdinarySocket);
  AbsoluteTime time() const;
  // The stop request: an idle daemon ends at once; a running installation
  // is recorded as interrupted (13) and the daemon ends without waiting for
  // it; any other running job ends at its next hand-over.
  void stop();
  // One status from the worker (none: the job did not run); true = abort.
  bool apply(const frprotocol::FRStatusRecord* status);
  // A job the scheduler made could not be queued.
  void jobNotQueued();

  const frprotocol::FRStatusRecord& status() const { return status_; }
  bool running() const { return running_; }

  // How long a request may take to arrive whole.
  static constexpr auto kRequestTimeout = std::chrono::seconds(10);
  static constexpr std::size_t kMaxWatchers = 32;
  static constexpr std::size_t kMaxNotifies = 32;
  // Connections at once, and of one user other than root; one more is
  // closed at once, so memory stays bounded and no user starves the others.
  static constexpr std::size_t kMaxConnections = 1024;
  static constexpr std::size_t kMaxConnectionsPerUser = 64;

 private:
  enum class Role { Request, Kept, Notify };
  struct Connection {
    std::uint64_t id = 0;
    uid_t uid = 0;
    platform::UniqueFd fd;
    bool secure = false;
    Role role = Role::Request;
    platform::Watch watch;
    platform::Timer deadline;
    std::array<std::uint8_t, frprotocol::kFRMessageSize> buffer{};
    std::size_t filled = 0;
  };

  platform::UniqueFd bindSocket(const std::string& path, mode_t mask, bool secure);
  bool accept(platform::UniqueFd fd, bool secure);
  void readable(std::uint64_t id);
  void close(std::uint64_t id);
  void process(Connection& c, const frprotocol::FRSocketMessage& message);
  bool handle(Connection& c, const frprotocol::FRStatusRecord& client);
  bool sendStatus(Connection& c);
  void reply(Connection& c, std::int32_t result);
  std::int32_t updateNow(bool secure);
  std::int32_t cancel(bool secure);
  std::int32_t preferencesChanged(bool secure);
  void restore();
  void finish();
  std::uint32_t nowSeconds() const;
  bool queued(std::uint64_t id) const;

  platform::RunLoop& loop_;
  UpdatePreferences& prefs_;
  Scheduler& scheduler_;
  StatusLog& log_;
  JobPoster& worker_;

  bool running_ = false;
  bool cancelPending_ = false;
  bool stopping_ = false;
  bool fromOrdinary_ = false;
  bool finished_ = false;
  frprotocol::FRStatusRecord status_{};

  platform::UniqueFd secure_;
  platform::UniqueFd unsecure_;
  std::unique_ptr<platform::ipc::Acceptor> secureAcceptor_;
  std::unique_ptr<platform::ipc::Acceptor> unsecureAcceptor_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<uid_t, std::size_t> perUser_;
  std::deque<std::uint64_t> watchers_;
  std::size_t notifies_ = 0;
  std::uint64_t nextId_ = 1;
};

}  // namespace refresh
