#include "scanagent/ScanClient/QMEScanClient.h"

#include <cstdint>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/cleanclient/RescanFile.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace scanagent {

namespace {

constexpr const char* kTag = "scan";
constexpr const char* kErrorKey = "error";

bool isLoss(const platform::xpc::Error& error) {
  return error.code == platform::xpc::Error::kConnectionInterrupted ||
         error.code == platform::xpc::Error::kConnectionInvalid;
}

}  // namespace

struct QMEScanClient::State {
  platform::Mutex mutex;
  platform::CondVar cond;
  std::optional<platform::xpc::RemoteObjectProxy> session QX_GUARDED_BY(mutex);
  // Tells the sessions apart: a loss reported late leaves a newer one alone.
  std::uint64_t generation QX_GUARDED_BY(mutex) = 0;
  std::optional<Dictionary> configuration QX_GUARDED_BY(mutex);
  // The number of the call whose answer is awaited; 0 while none is out.
  std::uint64_t current QX_GUARDED_BY(mutex) = 0;
  std::uint64_t last QX_GUARDED_BY(mutex) = 0;
  bool ended QX_GUARDED_BY(mutex) = false;
  std::optional<Dictionary> outcome QX_GUARDED_BY(mutex);

  // Ends call `number` with `answer` (nothing: no result), unless it is no
  // longer the one awaited or has ended already.
  void finish(std::uint64_t number, std::optional<Dictionary> answer) QX_REQUIRES(mutex) {
    if (number == 0 || number != current || ended) return;
    ended = true;
    outcome = std::move(answer);
    cond.notifyAll();
  }

  void sessionChanged(const std::optional<platform::xpc::RemoteObjectProxy>& proxy) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    session = proxy;
    ++generation;
    if (proxy && configuration) QMEScanSessionRemote(*proxy).configure(*configuration);
    // The call in flight went over the session that is gone.
    if (!proxy) finish(current, std::nullopt);
    cond.notifyAll();
  }

  void sessionLost(std::uint64_t lostGeneration, std::uint64_t number) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (generation == lostGeneration) session.reset();
    finish(number, std::nullopt);
  }
};

QMEScanClient::QMEScanClient(std::shared_ptr<foundation::QMEXPCClientHelper> helper)
    : xpcHelper_(std::move(helper)), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  xpcHelper_->connectService(kScannerServiceName, scanSessionInterface(),
                             [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                               if (auto state = weak.lock()) state->sessionChanged(proxy);
                             });
}

QMEScanClient::~QMEScanClient() { xpcHelper_->disconnectService(kScannerServiceName); }

void QMEScanClient::registerWithCleanClients() {
  cleanclient::registerScanClientFactory([] { return std::make_unique<QMEScanClient>(); });
}

void QMEScanClient::configure(const Dictionary& configuration) {
  MutexLock lock(state_->mutex);
  state_->configuration = configuration;
  if (state_->session) QMEScanSessionRemote(*state_->session).configure(configuration);
}

std::optional<Dictionary> QMEScanClient::scan(const std::string& path) {
  MutexLock serial(serial_);
  auto file = cleanclient::openForRescan(path);
  if (!file) return std::nullopt;
  State& state = *state_;

  std::uint64_t number = 0;
  std::uint64_t generation = 0;
  {
    MutexLock lock(state.mutex);
    while (!state.session) state.cond.wait(state.mutex);
    number = ++state.last;
    state.current = number;
    state.ended = false;
    state.outcome.reset();
    generation = state.generation;
  }
  quarix_diagnostics(kTag, "scanning '%s'", path.c_str());

  // Without the lock: the helper calls the error handler at once, on this
  // thread, when the service has no connection.
  std::weak_ptr<State> weak = state_;
  auto failed = [weak, number](const std::string& error) {
    if (auto s = weak.lock()) {
      MutexLock lock(s->mutex);
      s->finish(number, Dictionary{{kErrorKey, Value(error)}});
    }
  };
  auto helperProxy = xpcHelper_->remoteObjectProxyForService(kScannerServiceName, failed);
  if (helperProxy && helperProxy->connection()) {
    // The call's own proxy over the helper's connection tells a lost
    // connection (no result) from a failed call (its error).
    auto proxy = helperProxy->connection()->remoteObjectProxyWithErrorHandler(
        [weak, number, generation, failed](const platform::xpc::Error& error) {
          if (!isLoss(error)) return failed(error.description);
          if (auto s = weak.lock()) s->sessionLost(generation, number);
        });
    QMEScanSessionRemote(proxy).scanHandle(
        file->descriptor.get(), file->length, path, [weak, number, path](Dictionary record) {
          if (record == missingScanRecord()) quarix_diagnostics(kTag, "scan outcome on '%s' was nil", path.c_str());
          if (auto s = weak.lock()) {
            MutexLock lock(s->mutex);
            s->finish(number, std::move(record));
          }
        });
  }

  MutexLock lock(state.mutex);
  while (!state.ended) state.cond.wait(state.mutex);
  std::optional<Dictionary> result = std::move(state.outcome);
  state.outcome.reset();
  state.current = 0;
  return result;
}

}  // namespace scanagent
