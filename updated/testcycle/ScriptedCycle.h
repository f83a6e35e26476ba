#pragma once

#include <string>

#include "updated/daemon/UpdateCycle.h"

// A scripted update cycle for tests of the daemon and of its clients, built
// into a test-only program (QuarixRefreshScripted), never into the product.
//
// Each job reads the control file kScriptPath (below the system root), one
// step a line:
//   state N [cause=C] [type=T] [url=U] [trigger=G] [total=A] [current=B]
//           [files=F] [file=I] [path=P]   hand this status over (trigger
//                                          defaults to the job's mode, type to 2)
//   none                                   report that the job did not run
//   pause MS                               wait (ends early when the daemon stops)
//   wait PATH                              wait until the system path PATH exists
//                                          (ends early when the daemon stops)
//   # ...                                  a comment
// A hand-over answered "stop" ends the job. Without a control file the job
// reports that it did not run. Every job and every "stop" answer is appended
// to kJournalPath as "job mode=M resume=R" and "aborted".
namespace refreshtest {

inline constexpr const char* kScriptPath = "/var/run/quarix-refresh-cycle.txt";
inline constexpr const char* kJournalPath = "/var/run/quarix-refresh-cycle.log";

class ScriptedCycle : public refresh::UpdateCycle {
 public:
  void perform(const refresh::UpdateJob& job, refresh::WorkerContext& context) override;
  void watchInstallation(const refresh::UpdateJob& job, refresh::WorkerContext& context) override {
    perform(job, context);
  }
};

}  // namespace refreshtest
