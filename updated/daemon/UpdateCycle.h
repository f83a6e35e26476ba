#pragma once

#include "updated/daemon/Preferences.h"
#include "updated/protocol/FRSocketMessage.h"

namespace refresh {

// One job for the worker.
struct UpdateJob {
  bool resume = false;               // watch an installation begun before a restart
  frprotocol::FRStatusRecord status{};  // the daemon's status when posted (read by the resume watch)
  int mode = 0;                      // becomes the status trigger
  FRPreferences preferences;         // the snapshot taken when posted
};

// What a job may do on the worker thread.
class WorkerContext {
 public:
  virtual ~WorkerContext() = default;
  // Hands a status to the main thread and waits for its answer: true means
  // stop the job at once. Nothing means the job did not run.
  virtual bool update(const frprotocol::FRStatusRecord* status) = 0;
  // True once the daemon is stopping: long waits end early.
  virtual bool stopRequested() const = 0;
};

// The update work a job runs.
class UpdateCycle {
 public:
  virtual ~UpdateCycle() = default;
  virtual void perform(const UpdateJob& job, WorkerContext& context) = 0;
  virtual void watchInstallation(const UpdateJob& job, WorkerContext& context) = 0;
};

// Until the daemon updates, a job reports that it did not run.
class IdleUpdateCycle : public UpdateCycle {
 public:
  void perform(const UpdateJob&, WorkerContext& context) override { context.update(nullptr); }
  void watchInstallation(const UpdateJob&, WorkerContext& context) override { context.update(nullptr); }
};

}  // namespace refresh
