/*
 * Plays a scan session whose replies all pass through one queue. Callers on any thread record what
 * they were given and queue a reply in `outgoing_`, or park it in `held_` until it is released or
 * aborted. The worker thread takes queued replies in order and calls them with the mutex released.
 * The creator hands out such sessions and announces each one later on its run loop.
 */
#include "testing/oasfixture/ScriptedSession.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/codec/UniqueFd.h"

using platform::MutexLock;
using platform::Value;

namespace oasfixture {

platform::Dictionary threatResult(const std::string& name) {
  return {{"ScanResult", Value(4)},
          {"ScanThreat", Value(name)},
          {"ScanThreatLongname", Value(name)},
          {"ScanThreatClass", Value(1)}};
}

// Shares result 4 with a threat; the class, 4 instead of 1, tells them apart.
platform::Dictionary puaResult(const std::string& longName) {
  return {{"ScanResult", Value(4)},
          {"ScanThreat", Value("Adware")},
          {"ScanThreatLongname", Value(longName)},
          {"ScanThreatClass", Value(4)}};
}

platform::Dictionary errorResult(int code) {
  return {{"ScanResult", Value(code)}, {"ScanError", Value("scan failed")}};
}

// `worker_` is the last member declared, so the mutex, queues and flags exist before `run` touches
// them.
ScriptedSession::ScriptedSession() : worker_([this] { run(); }) {}

// The worker empties `outgoing_` before it heeds `ending_`, so queued replies still go out;
// replies still in `held_` are dropped uncalled.
ScriptedSession::~ScriptedSession() {
  {
    MutexLock lock(mutex_);
    ending_ = true;
    changed_.notifyAll();
  }
  worker_.join();
}

void ScriptedSession::configure(platform::Dictionary configuration) {
  MutexLock lock(mutex_);
  configurations_.push_back(std::move(configuration));
}

void ScriptedSession::scanHandle(int fd, std::uint64_t length, const std::string& path, RecordReply reply) {
  Scan scan{path, length, {}};
  // Reading through a duplicate at offset 0 leaves the caller's descriptor open and its file
  // position unmoved. Only the first 4096 bytes are seen, and a failed duplicate or read leaves
  // the content empty, which is answered as clean.
  platform::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  char buffer[4096];
  const auto n = own ? ::pread(own.get(), buffer, sizeof buffer, 0) : -1;
  if (n > 0) scan.content.assign(buffer, static_cast<std::size_t>(n));
  // "HOLD\nrest" gives "HOLD"; without a blank or line feed the whole content is the word.
  const std::string word = scan.content.substr(0, scan.content.find_first_of(" \n"));
  {
    // The scan is recorded before its reply is queued, so a test woken by the reply finds it in
    // `scans`.
    MutexLock lock(mutex_);
    scans_.push_back(scan);
    if (word == "HOLD") {
      held_.push_back(std::move(reply));
      return;
    }
  }
  platform::Dictionary result;
  if (word == "THREAT") result = threatResult();
  if (word == "PUA") result = puaResult();
  if (word == "ERROR") result = errorResult();
  answer(std::move(reply), std::move(result));
}

void ScriptedSession::abortCurrentScan() {
  MutexLock lock(mutex_);
  ++aborts_;
  if (held_.empty()) return;
  auto reply = std::move(held_.front());
  held_.pop_front();
  // Queued directly because `answer` would take the mutex already held here. The count above rises
  // even when nothing is held.
  outgoing_.push_back([reply = std::move(reply)] { reply(errorResult(3)); });
  changed_.notifyAll();
}

bool ScriptedSession::release(platform::Dictionary result) {
  RecordReply reply;
  {
    // The lock ends with this block, before `answer` takes the same mutex.
    MutexLock lock(mutex_);
    if (held_.empty()) return false;
    reply = std::move(held_.front());
    held_.pop_front();
  }
  answer(std::move(reply), std::move(result));
  return true;
}

void ScriptedSession::answer(RecordReply reply, platform::Dictionary result) {
  MutexLock lock(mutex_);
  outgoing_.push_back(
      [reply = std::move(reply), result = std::move(result)]() mutable { reply(std::move(result)); });
  changed_.notifyAll();
}

// Replies leave from the session's own thread, as a real session's do.
void ScriptedSession::run() {
  MutexLock lock(mutex_);
  while (true) {
    if (!outgoing_.empty()) {
      auto next = std::move(outgoing_.front());
      outgoing_.pop_front();
      // A reply may call back into the session, which would deadlock if the mutex were still held.
      lock.unlock();
      next();
      lock.lock();
      continue;
    }
    if (ending_) return;
    changed_.wait(mutex_);
  }
}

std::vector<platform::Dictionary> ScriptedSession::configurations() const {
  MutexLock lock(mutex_);
  return configurations_;
}

std::vector<ScriptedSession::Scan> ScriptedSession::scans() const {
  MutexLock lock(mutex_);
  return scans_;
}

std::size_t ScriptedSession::heldCount() const {
  MutexLock lock(mutex_);
  return held_.size();
}

std::size_t ScriptedSession::aborts() const {
  MutexLock lock(mutex_);
  return aborts_;
}

std::shared_ptr<QMEScanSessionProtocol> ScriptedSessionCreator::createScanSession(
    std::weak_ptr<QMEXPCServiceProxyDelegate> requester) {
  auto session = std::make_shared<ScriptedSession>();
  {
    MutexLock lock(mutex_);
    last_ = session;
  }
  // The task keeps the session alive until it runs, but holds the requester only weakly: one gone
  // by then is not told.
  loop_.postAfter(std::chrono::milliseconds(100), [requester, session] {
    if (auto delegate = requester.lock()) delegate->serviceUp(std::shared_ptr<QMEServiceObject>(session));
  });
  return session;
}

std::shared_ptr<ScriptedSession> ScriptedSessionCreator::last() const {
  MutexLock lock(mutex_);
  return last_;
}

}  // namespace oasfixture
