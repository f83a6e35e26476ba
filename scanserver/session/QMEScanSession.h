#pragma once

// A scan session: one scan thread with one engine context (working on the
// threat data the start-up loaded), a first-in first-out queue of jobs and
// one slot for a pending configuration. Requests come on any thread and
// return at once; the scan thread works in order, applying a pending
// configuration before the next job, and answers each job through its
// reply. Releasing the session aborts the sweep in progress, answers every
// queued job as aborted and ends the thread before the release returns.
//
// A session whose scan thread could not start, or whose engine context
// could not be initialised, answers every job at once as aborted.
//
// A session made for its callers' threads (an on-access channel's, which
// waits for each answer anyway) has no thread: a scan runs on the thread that
// asks for it, one at a time, and is answered before the request returns, so
// no file waits for two thread switches more. Everything else is the same:
// the context is made on the first request, a pending configuration is
// applied before the next scan, deadlines and long-scan reports run on
// `timers`, `abortCurrentScan` and the release abort the sweep in progress
// (the release waits for it to end).

#include <memory>
#include <thread>

#include "platform/runloop/RunLoop.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

class QMEJob;

class QMEScanSession final : public QMEScanSessionProtocol {
 public:
  // Job deadlines and long-scan reports run their timers on `timers` (the
  // daemon's main loop).
  enum class Threads { Own, Callers };
  explicit QMEScanSession(platform::RunLoop& timers = platform::RunLoop::main(), Threads threads = Threads::Own);
  ~QMEScanSession() override;
  QMEScanSession(const QMEScanSession&) = delete;
  QMEScanSession& operator=(const QMEScanSession&) = delete;

  void ping(BoolReply reply) override;
  void configure(platform::Dictionary configuration) override;
  void scanHandle(int fileHandle, uint64_t length, const std::string& path, RecordReply reply) override;
  void scanContent(platform::Data content, const std::string& url, RecordReply reply) override;
  void accumulatedScanResults(RecordReply reply) override;
  void abortCurrentScan() override;

  // Shared with the scan thread, which never owns the session.
  struct State;

 private:
  void enqueue(std::unique_ptr<QMEJob> job);
  void terminateThread();
  // A session of its callers' threads: runs the job now.
  void runHere(std::unique_ptr<QMEJob> job);
  void endHere();

  const Threads threads_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
