#include "platform/http/Session.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include <system_error>
#include "platform/core/Mutex.h"

namespace platform::http {
namespace {

// The longest the thread sleeps while transfers run, so idle time-outs are
// noticed even when libcurl itself waits for nothing.
constexpr std::chrono::milliseconds kActiveWait{100};
// With nothing to do it sleeps until woken.
constexpr std::chrono::milliseconds kIdleWait{60'000};

struct Running {
  // Declared first so it goes last: the handle is cleaned up before what its
  // callbacks point at.
  Session::Finished finished;
  EasyHandle easy;
  std::chrono::milliseconds idleTimeout{};
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  std::uint64_t id = 0;
  bool inMulti = false;
  bool paused = false;  // by its write callback, until resumed
};

struct Pending {
  std::uint64_t id;
  std::unique_ptr<Running> transfer;
};

int progress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* transfer = static_cast<Running*>(data);
  if (downloaded != transfer->downloaded || uploaded != transfer->uploaded) {
    transfer->downloaded = downloaded;
    transfer->uploaded = uploaded;
    transfer->lastActivity = std::chrono::steady_clock::now();
  }
  return 0;
}

}  // namespace

struct Session::Impl : std::enable_shared_from_this<Session::Impl> {
  Options options;
  MultiHandle multi;  // the thread's, after construction (curl_multi_wakeup excepted)
  platform::Mutex mutex;
  std::vector<Pending> adds QX_GUARDED_BY(mutex);
  std::vector<std::uint64_t> cancels QX_GUARDED_BY(mutex);
  std::vector<std::uint64_t> resumes QX_GUARDED_BY(mutex);
  bool stopping QX_GUARDED_BY(mutex) = false;
  std::uint64_t nextId QX_GUARDED_BY(mutex) = 1;
  std::thread thread QX_GUARDED_BY(mutex);
  std::map<std::uint64_t, std::unique_ptr<Running>> active;  // the thread's

  void wake() {
    if (multi) curl_multi_wakeup(multi.get());
  }

  void finish(std::uint64_t id, CURLcode code, TransferEnd end) {
    auto it = active.find(id);
    if (it == active.end()) return;
    std::unique_ptr<Running> transfer = std::move(it->second);
    active.erase(it);
    if (transfer->inMulti) curl_multi_remove_handle(multi.get(), transfer->easy.get());
    // A callback's own failure must not end the thread that serves every
    // other transfer; callbacks report their errors themselves.
    try {
      if (transfer->finished) transfer->finished(code, end);
    } catch (...) {
    }
  }

  void start(std::vector<Pending>& pending) {
    for (auto& next : pending) {
      Running* transfer = next.transfer.get();
      CURL* easy = transfer->easy.get();
      transfer->id = next.id;
      curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(transfer));
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer);
      transfer->lastActivity = std::chrono::steady_clock::now();
      active.emplace(next.id, std::move(next.transfer));
      if (curl_multi_add_handle(multi.get(), easy) == CURLM_OK)
        transfer->inMulti = true;
      else
        finish(next.id, CURLE_OUT_OF_MEMORY, TransferEnd::completed);
    }
    pending.clear();
  }

  void collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode code = message->data.result;
      char* privateData = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &privateData);
      // The message points into the handle, so it is read before finishing.
      finish(reinterpret_cast<Running*>(privateData)->id, code, TransferEnd::completed);
    }
  }

  void endIdleTransfers() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> idle;
    for (const auto& [id, transfer] : active)
      if (!transfer->paused && now - transfer->lastActivity > transfer->idleTimeout) idle.push_back(id);
    for (std::uint64_t id : idle) finish(id, CURLE_OPERATION_TIMEDOUT, TransferEnd::timedOut);
  }

  void resume(std::uint64_t id) {
    auto it = active.find(id);
    if (it == active.end() || !it->second->paused) return;
    Running& transfer = *it->second;
    // Cleared first: unpausing delivers held data at once, and the write
    // callback may pause the transfer again.
    transfer.paused = false;
    transfer.lastActivity = std::chrono::steady_clock::now();
    curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
  }

  void run() {
    if (options.threadStarted) options.threadStarted();
    std::vector<Pending> pending;
    std::vector<std::uint64_t> cancelled;
    std::vector<std::uint64_t> resumed;
    for (;;) {
      bool stop = false;
      {
        platform::MutexLock lock(mutex);
        pending.swap(adds);
        cancelled.swap(cancels);
        resumed.swap(resumes);
        stop = stopping;
      }
      start(pending);
      for (std::uint64_t id : cancelled) finish(id, CURLE_ABORTED_BY_CALLBACK, TransferEnd::cancelled);
      cancelled.clear();
      for (std::uint64_t id : resumed) resume(id);
      resumed.clear();
      if (stop) break;

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      collectFinished();
      endIdleTransfers();

      long curlWait = -1;
      curl_multi_timeout(multi.get(), &curlWait);
      auto wait = active.empty() ? kIdleWait : kActiveWait;
      if (curlWait >= 0) wait = std::min(wait, std::chrono::milliseconds(curlWait));
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    while (!active.empty()) finish(active.begin()->first, CURLE_ABORTED_BY_CALLBACK, TransferEnd::cancelled);
    if (options.threadEnding) options.threadEnding();
  }
};

Session::Session() : Session(Options{}) {}

Session::Session(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  if (ensureCurl()) impl_->multi.reset(curl_multi_init());
}

Session::~Session() {
  std::thread thread;
  {
    platform::MutexLock lock(impl_->mutex);
    impl_->stopping = true;
    thread = std::move(impl_->thread);
  }
  impl_->wake();
  if (!thread.joinable()) return;
  // On its own thread the session cannot wait for itself: the thread ends
  // after the callback that destroyed it, holding what it still uses.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

Session::Transfer Session::add(EasyHandle easy, std::chrono::milliseconds idleTimeout, Finished finished) {
  auto transfer = std::make_unique<Running>();
  transfer->easy = std::move(easy);
  transfer->finished = std::move(finished);
  transfer->idleTimeout = idleTimeout;
  std::uint64_t id = 0;
  bool refused = !impl_->multi || !transfer->easy;
  {
    platform::MutexLock lock(impl_->mutex);
    id = impl_->nextId++;
    refused = refused || impl_->stopping;
    if (!refused && !impl_->thread.joinable()) {
      try {
        impl_->thread = std::thread([impl = impl_] { impl->run(); });
      } catch (const std::system_error&) {
        refused = true;  // no thread to be had now: this transfer fails, a later one may start it
      }
    }
    if (!refused) impl_->adds.push_back(Pending{id, std::move(transfer)});
  }
  if (refused) {
    if (transfer->finished) transfer->finished(CURLE_FAILED_INIT, TransferEnd::cancelled);
    return Transfer();
  }
  impl_->wake();
  return Transfer(impl_, id);
}

void Session::notePaused(CURL* easy) {
  char* privateData = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
  if (privateData != nullptr) reinterpret_cast<Running*>(privateData)->paused = true;
}

void Session::Transfer::resume() const { ask(&Impl::resumes); }

void Session::Transfer::cancel() const { ask(&Impl::cancels); }

void Session::Transfer::ask(std::vector<std::uint64_t> Impl::*requests) const {
  const auto impl = impl_.lock();
  if (!impl) return;
  {
    platform::MutexLock lock(impl->mutex);
    ((*impl).*requests).push_back(id_);
  }
  impl->wake();
}

}  // namespace platform::http
