#pragma once

// A scan session for tests of the interception channels, whose answers the
// scanned files themselves choose: it reads the file through the descriptor
// it is given (a duplicate, as a real session keeps) and replies, on a
// thread of its own, by the first word of the content:
//   "THREAT" a threat, "PUA" a potentially unwanted application
//   ("PUA.Adware.QuarixTest"), "ERROR" a scan error (result 3), "HOLD" no
//   reply until `release` or `abortCurrentScan` (which answers the aborted
//   result, 3); anything else clean (an empty record).

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/session/SessionCreator.h"

namespace oasfixture {

platform::Dictionary threatResult(const std::string& name = "Quarix.Test.Marker");
platform::Dictionary puaResult(const std::string& longName = "PUA.Adware.QuarixTest");
platform::Dictionary errorResult(int code = 3);

class ScriptedSession : public QMEScanSessionProtocol {
 public:
  ScriptedSession();
  ~ScriptedSession() override;

  void ping(BoolReply reply) override { reply(true); }
  void configure(platform::Dictionary configuration) override QX_EXCLUDES(mutex_);
  void scanHandle(int fd, std::uint64_t length, const std::string& path, RecordReply reply) override
      QX_EXCLUDES(mutex_);
  void scanContent(platform::Data, const std::string&, RecordReply reply) override {
    answer(std::move(reply), {});
  }
  void accumulatedScanResults(RecordReply reply) override { answer(std::move(reply), {}); }
  void abortCurrentScan() override QX_EXCLUDES(mutex_);

  // Answers the oldest held scan with `result`.
  bool release(platform::Dictionary result) QX_EXCLUDES(mutex_);

  struct Scan {
    std::string path;
    std::uint64_t length = 0;
    std::string content;  // what the descriptor gave
  };
  std::vector<platform::Dictionary> configurations() const QX_EXCLUDES(mutex_);
  std::vector<Scan> scans() const QX_EXCLUDES(mutex_);
  std::size_t heldCount() const QX_EXCLUDES(mutex_);
  std::size_t aborts() const QX_EXCLUDES(mutex_);

 private:
  void answer(RecordReply reply, platform::Dictionary result) QX_EXCLUDES(mutex_);
  void run() QX_EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<platform::Dictionary> configurations_ QX_GUARDED_BY(mutex_);
  std::vector<Scan> scans_ QX_GUARDED_BY(mutex_);
  std::deque<RecordReply> held_ QX_GUARDED_BY(mutex_);
  std::size_t aborts_ QX_GUARDED_BY(mutex_) = 0;
  std::deque<std::function<void()>> outgoing_ QX_GUARDED_BY(mutex_);
  bool ending_ QX_GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

// Makes scripted sessions and tells the requester `serviceUp` 100 ms later
// on `loop`, as the daemon's creator does on its main queue.
class ScriptedSessionCreator : public QMEScanSessionCreator {
 public:
  explicit ScriptedSessionCreator(platform::RunLoop& loop) : loop_(loop) {}
  std::shared_ptr<QMEScanSessionProtocol> createScanSession(
      std::weak_ptr<QMEXPCServiceProxyDelegate> requester) override QX_EXCLUDES(mutex_);
  // The last session made.
  std::shared_ptr<ScriptedSession> last() const QX_EXCLUDES(mutex_);

 private:
  platform::RunLoop& loop_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<ScriptedSession> last_ QX_GUARDED_BY(mutex_);
};

}  // namespace oasfixture
