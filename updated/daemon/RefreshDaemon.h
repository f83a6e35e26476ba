#pragma once

#include <memory>

#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"
#include "updated/daemon/Preferences.h"
#include "updated/daemon/Scheduler.h"
#include "updated/daemon/StatusLog.h"
#include "updated/daemon/StatusServer.h"
#include "updated/daemon/UpdateCycle.h"
#include "updated/daemon/Worker.h"

namespace refresh {

// The update daemon's modules, started and stopped in their fixed orders on
// the main thread: preferences, log, scheduler, worker, (update module),
// socket server; shut down socket server, worker, scheduler, preferences, log.
class RefreshDaemon : private SchedulerHost, private StatusSink, private JobPoster {
 public:
  struct Options {
    platform::RunLoop* loop = nullptr;  // default: the main loop
    std::shared_ptr<platform::NetworkState> network;
    std::unique_ptr<CredentialSource> credentials;
    std::unique_ptr<UpdateCycle> cycle;
    Scheduler::BootTime bootTime = systemBootTime;
  };
  explicit RefreshDaemon(Options options);
  ~RefreshDaemon() override;

  void startup();
  void shutdown();
  // The stop request (SIGTERM).
  void stop() { server_.stop(); }

  StatusServer& server() { return server_; }
  Scheduler& scheduler() { return scheduler_; }
  UpdatePreferences& preferences() { return prefs_; }

 private:
  bool startUpdate() override { return server_.start(false); }
  AbsoluteTime statusTime() override { return server_.time(); }
  void postJob(int mode) override;
  bool applyStatus(const frprotocol::FRStatusRecord* status) override { return server_.apply(status); }
  bool postJob(int mode, bool resume, const frprotocol::FRStatusRecord* status) override;
  void stopWorker() override { worker_.stop(); }
  void closeStatusChannel() override { worker_.close(); }

  platform::RunLoop& loop_;
  std::shared_ptr<platform::NetworkState> network_;
  std::unique_ptr<CredentialSource> credentials_;
  std::unique_ptr<UpdateCycle> cycle_;
  UpdatePreferences prefs_;
  StatusLog log_;
  Scheduler scheduler_;
  Worker worker_;
  StatusServer server_;
  bool started_ = false;
};

}  // namespace refresh
