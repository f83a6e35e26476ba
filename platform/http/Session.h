#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/http/Curl.h"

namespace platform::http {

// How a transfer ended, besides libcurl's own result.
enum class TransferEnd {
  completed,  // libcurl finished it (its code says how)
  timedOut,   // idle for longer than its time-out
  cancelled,  // cancelled, or the session ended first
};

// A thread driving libcurl's multi interface for the transfers given to it.
// Each transfer is an easy handle the caller configured, whose callbacks point
// at data the caller keeps alive until the transfer's `finished` has run.
// Libcurl's callbacks and `finished` run on the session's thread, which is
// started by the first transfer.
//
// `add` and a transfer's `cancel` may be called from any thread, the session's own
// included. Destroying the session ends the transfers still running
// (`finished` with `cancelled`) and then its thread; it may be destroyed on
// that thread too (from a `finished` dropping the last owner), which then
// ends once the callback returns.
class Session {
 public:
  struct Options {
    // Run on the session's thread when it starts and when it ends (a
    // logger identity for the lines written from callbacks, say).
    std::function<void()> threadStarted;
    std::function<void()> threadEnding;
  };
  using Finished = std::function<void(CURLcode code, TransferEnd end)>;

  Session();
  explicit Session(Options options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the transfer; `idleTimeout` bounds the time without progress
  // (connecting, or no body byte moving either way). When the session cannot
  // run it (no libcurl, no thread to be had), `finished` is called at once on
  // the caller's thread with `cancelled`.
  class Transfer;
  Transfer add(EasyHandle easy, std::chrono::milliseconds idleTimeout, Finished finished);

  // Session thread, from a write callback of `easy` that answers
  // CURL_WRITEFUNC_PAUSE: the transfer waits for its reader, and the wait is
  // no idle time. Transfer::resume lets it go on.
  static void notePaused(CURL* easy);

  struct Impl;

 private:
  // Shared with the thread, which may outlive the session by the callback
  // it is running.
  std::shared_ptr<Impl> impl_;
};

// A transfer given to a session; copyable, and safe to use after the session
// is gone (it then does nothing).
class Session::Transfer {
 public:
  Transfer() = default;
  // Ends the transfer with `cancelled` unless it already ended.
  void cancel() const;
  // Lets a transfer paused by its write callback go on (on the session's
  // thread, soon); its idle time counts again from then.
  void resume() const;

 private:
  friend class Session;
  Transfer(std::weak_ptr<Impl> impl, std::uint64_t id) : impl_(std::move(impl)), id_(id) {}
  // Queues this transfer's id on one of the session's request lists.
  void ask(std::vector<std::uint64_t> Impl::*requests) const;
  std::weak_ptr<Impl> impl_;
  std::uint64_t id_ = 0;
};

}  // namespace platform::http
