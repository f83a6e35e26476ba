#pragma once

#include <thread>

#include "platform/http/ReadStream.h"
#include "platform/runloop/RunLoop.h"

// The one run-loop thread of the process on which the 10.9 wrappers' streams
// are scheduled and their events delivered. Made with its thread on first
// use and never destroyed; the thread runs its loop for ever, and the loop's
// own keep-alive makes it wait between streams rather than spin.
class QAVCFReadStreamPersistentThreadManager {
 public:
  static QAVCFReadStreamPersistentThreadManager& sharedPersistentThreadManager();

  // On the persistent thread: at once; from any other thread: the work is
  // done there and the caller waits for it.
  void scheduleReadStream(platform::http::ReadStream& stream);
  void unScheduleReadStream(platform::http::ReadStream& stream);

  std::thread::id thread() const { return threadId_; }
  platform::RunLoop& runLoop() { return loop_; }

  QAVCFReadStreamPersistentThreadManager(const QAVCFReadStreamPersistentThreadManager&) = delete;
  QAVCFReadStreamPersistentThreadManager& operator=(const QAVCFReadStreamPersistentThreadManager&) = delete;

 private:
  struct Token {};

 public:
  explicit QAVCFReadStreamPersistentThreadManager(Token);

 private:
  // The persistent thread's body: runs the loop again whenever it returns;
  // on the main thread it does nothing.
  void start();
  void onThread(const std::function<void()>& work);

  platform::RunLoop loop_;
  std::thread::id threadId_;
};
