#include "platform/runloop/BackgroundPool.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <thread>

namespace platform {

// Work on the pool uses OpenSSL (signature checks, digests). OpenSSL is set
// up first, so that its clean-up at exit runs after the pool's threads have
// ended and freed their OpenSSL state.
struct BackgroundPool::Impl {
  Impl()
      : openSsl(OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr)),
        pool(std::clamp<unsigned>(std::thread::hardware_concurrency(), 2, 8)) {}
  int openSsl;
  boost::asio::thread_pool pool;
};

// At exit the pool stops: queued work is dropped, running work finishes.
BackgroundPool::BackgroundPool() : impl_(std::make_unique<Impl>()) {}
BackgroundPool::~BackgroundPool() = default;

BackgroundPool& BackgroundPool::shared() {
  static BackgroundPool pool;
  return pool;
}

void BackgroundPool::execute(std::function<void()> work) { boost::asio::post(impl_->pool, std::move(work)); }

void BackgroundPool::executeAfter(Clock::duration delay, std::function<void()> work) {
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->pool, delay);
  timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& ec) {
    if (!ec) work();
  });
}

Executor& globalQueue(QueuePriority) { return BackgroundPool::shared(); }

}  // namespace platform
