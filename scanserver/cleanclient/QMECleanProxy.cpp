/*
 * Turns the clean daemon's asynchronous XPC calls into blocking ones. A request waits for the
 * connection, takes a number, sends its message and sleeps until an outcome is stored under that
 * number. Reply, call error and disconnect handlers run on their own and meet the waiting caller
 * only in the shared State, where the first to finish the current number wins. One mutex lets a
 * single request through at a time; another guards the State and is never held while sending.
 */
#include "scanserver/cleanclient/QMECleanProxy.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace {

constexpr const char* kTag = "clean client xpc";

Dictionary errorAnswer(const char* text) { return Dictionary{{std::string(kCleanDErrorKey), Value(text)}}; }

}  // namespace

// Held by the proxy through a shared pointer and by the handlers through weak ones, so a handler
// that runs after the proxy is gone finds nothing and returns.
struct QMECleanProxy::State {
  platform::Mutex mutex;
  platform::CondVar cond;
  bool connected QX_GUARDED_BY(mutex) = false;
  // The number of the request whose answer is awaited; 0 while none is out.
  std::uint64_t current QX_GUARDED_BY(mutex) = 0;
  // The last number given out. It is raised before use, so numbers start at 1 and 0 stays free to
  // mean that no request is out.
  std::uint64_t last QX_GUARDED_BY(mutex) = 0;
  std::optional<Dictionary> outcome QX_GUARDED_BY(mutex);

  // Ends request `number` with `answer`, unless it is no longer the one
  // awaited or already has its answer.
  void finish(std::uint64_t number, Dictionary answer) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    // The first outcome stays: if a disconnect and a call error both arrive for request 4, the
    // second changes nothing. If request 5 has started meanwhile, neither touches it.
    if (number == 0 || number != current || outcome) return;
    outcome = std::move(answer);
    cond.notifyAll();
  }

  // Wakes a request that waits for the connection, and ends one that waits for its answer when the
  // connection is lost.
  void setConnected(bool up) QX_EXCLUDES(mutex) {
    std::uint64_t inFlight = 0;
    {
      // The lock ends with this block because finish() takes the same mutex. The request may
      // change in between, but finish() checks the number again.
      MutexLock lock(mutex);
      connected = up;
      inFlight = current;
      cond.notifyAll();
    }
    // A request sent over the connection that went down gets no answer.
    if (!up) finish(inFlight, errorAnswer(kServiceDisconnected));
  }
};

QMECleanProxy::QMECleanProxy(double timeout, std::shared_ptr<foundation::QMEXPCClientHelper> helper)
    : timeout_(timeout), clientHelper_(std::move(helper)), state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  clientHelper_->connectService(
      kCleanDServiceName, cleanDSessionInterface(),
      [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
        quarix_diagnostics(kTag, "%s", proxy ? "clean session connected" : "clean session disconnected");
        if (auto state = weak.lock()) state->setConnected(proxy.has_value());
      });
}

double QMECleanProxy::configuredTimeout() {
  return platform::installSettingSeconds("cleanclient", "CleanDaemonTimeout", 120.0,
                                         std::numeric_limits<double>::infinity());
}

QMECleanProxy::~QMECleanProxy() { clientHelper_->disconnectService(kCleanDServiceName); }

bool QMECleanProxy::connected() const {
  MutexLock lock(state_->mutex);
  return state_->connected;
}

Dictionary QMECleanProxy::clean(const Dictionary& record) {
  return request(kCleanDCleanSelector, {Value(record)});
}

Dictionary QMECleanProxy::move(const std::string& path, const std::string& folder,
                               const std::optional<CleanDOwner>& owner) {
  platform::xpc::Message message{Value(path), Value(folder)};
  if (owner) message.arguments.push_back(cleanDOwnerValue(*owner));
  return request(kCleanDMoveSelector, std::move(message));
}

Dictionary QMECleanProxy::deleteFile(const std::string& path, const std::optional<CleanDOwner>& owner) {
  platform::xpc::Message message{Value(path)};
  if (owner) message.arguments.push_back(cleanDOwnerValue(*owner));
  return request(kCleanDDeleteFileSelector, std::move(message));
}

Dictionary QMECleanProxy::request(const char* selector, platform::xpc::Message message) {
  // Held until the answer is in, since the State has room for one outcome only. The deadline is
  // set after this lock, so time spent queueing behind another request does not count against it.
  MutexLock serial(requestMutex_);
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeout_ > 0)
    deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(timeout_));
  State& state = *state_;

  std::uint64_t number = 0;
  {
    MutexLock lock(state.mutex);
    while (!state.connected) {
      if (!deadline) {
        state.cond.wait(state.mutex);
      } else if (!state.cond.waitUntil(state.mutex, *deadline) && !state.connected) {
        quarix_diagnostics(kTag, "no clean daemon within %g s: the threat stays as it was found", timeout_);
        return errorAnswer(kUnableToConnect);
      }
    }
    number = ++state.last;
    // Set under the same lock that saw the connection up, so a disconnect from here on finds this
    // number and ends the request.
    state.current = number;
    state.outcome.reset();
  }

  // Without the lock: the helper may call the error handler at once, on this thread.
  std::weak_ptr<State> weak = state_;
  // The handlers carry their request's number, which lets finish() drop those that come too late.
  auto remote = clientHelper_->remoteObjectProxyForService(
      kCleanDServiceName, [weak, number](const std::string& error) {
        quarix_diagnostics(kTag, "clean operation XPC call failed: %s", error.c_str());
        if (auto s = weak.lock()) s->finish(number, errorAnswer(kRequestFailed));
      });
  if (remote) {
    remote->send(selector, std::move(message), [weak, number](platform::xpc::Message reply) {
      auto s = weak.lock();
      if (!s) return;
      // An answer that is no dictionary tells the caller nothing: the request failed.
      const Dictionary* answer = reply.at(0).asDictionary();
      s->finish(number, answer ? *answer : errorAnswer(kRequestFailed));
    });
  }

  // The outcome may already be there if a handler ran during the send; the loop then does not wait
  // at all.
  MutexLock lock(state.mutex);
  while (!state.outcome) {
    if (!deadline) {
      state.cond.wait(state.mutex);
    } else if (!state.cond.waitUntil(state.mutex, *deadline) && !state.outcome) {
      quarix_diagnostics(kTag, "no answer from the clean daemon within %g s: the threat stays as it was found",
                         timeout_);
      // Stored under the lock, so a reply arriving now finds an outcome, or after the reset
      // another current number, and is dropped.
      state.outcome = errorAnswer(kTimeout);
    }
  }
  Dictionary result = std::move(*state.outcome);
  state.outcome.reset();
  // With no request out, finish() ignores every number until the next request sets its own.
  state.current = 0;
  return result;
}
