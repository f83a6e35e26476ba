/*
 * Keeps one detached thread running a run loop, and carries the scheduling and unscheduling of
 * streams over to it. Callers on other threads block until the loop has done the work, so a stream
 * is fully attached or detached when the call returns.
 */
#include "updatelib/QAVCFStream/QAVCFReadStreamPersistentThreadManager.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <future>

QAVCFReadStreamPersistentThreadManager&
QAVCFReadStreamPersistentThreadManager::sharedPersistentThreadManager() {
  // Never destroyed: streams may be unscheduled while the process exits.
  static QAVCFReadStreamPersistentThreadManager* const instance =
      std::make_unique<QAVCFReadStreamPersistentThreadManager>(Token{}).release();
  return *instance;
}

QAVCFReadStreamPersistentThreadManager::QAVCFReadStreamPersistentThreadManager(Token) {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    start();
  }).detach();
  // Waiting for the id here means threadId_ is set before any caller can reach onThread.
  threadId_ = id.get();
}

void QAVCFReadStreamPersistentThreadManager::start() {
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return;  // the main thread
  for (;;) loop_.run();
}

void QAVCFReadStreamPersistentThreadManager::onThread(const std::function<void()>& work) {
  // Posting from the loop's own thread and then waiting would deadlock, since the loop could not
  // get to the work.
  if (std::this_thread::get_id() == threadId_) {
    work();
    return;
  }
  std::promise<void> done;
  loop_.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void QAVCFReadStreamPersistentThreadManager::scheduleReadStream(platform::http::ReadStream& stream) {
  onThread([&] { stream.scheduleWithRunLoop(loop_); });
}

void QAVCFReadStreamPersistentThreadManager::unScheduleReadStream(platform::http::ReadStream& stream) {
  onThread([&] { stream.unscheduleFromRunLoop(loop_); });
}
