/*
 * Makes listeners for socket paths or claimed names and puts each incoming connection before a
 * delegate. Once resume() has started the acceptor, a descriptor goes from accepted() onto the
 * listener's queue, where decide() asks the delegate and invalidates what it refuses. mutex_
 * guards the state these threads share, and is let go before the delegate is asked or the acceptor
 * is stopped. Invalidation is final: a later resume() does nothing.
 */
#include "platform/xpc/Listener.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/ipc/UnixSocket.h"
#include "platform/xpc/Runtime.h"

namespace platform::xpc {

namespace {

std::string randomName() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // Sixteen hex digits for the 64-bit number plus the closing null make 17.
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(generator()));
  return text.data();
}

}  // namespace

std::shared_ptr<Listener> Listener::anonymousListener() {
  const auto directory = anonymousListenerDirectory();
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // Every user's processes reach every anonymous listener, as services of
  // other users must be reachable through their endpoints.
  ::chmod(directory.c_str(), 01777);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const auto path = directory / randomName();
    auto socket = ipc::listenStream(path);
    if (!socket) {
      // Only a name already taken is worth another draw; other failures end the attempt at once.
      if (errno == EADDRINUSE) continue;
      return nullptr;
    }
    // Whoever holds the endpoint may connect, whatever user it runs as (a
    // root daemon serves user processes); deciding on a peer is the
    // delegate's business, as on the platform.
    ::chmod(path.c_str(), 0666);
    return std::shared_ptr<Listener>(new Listener(std::move(socket), Endpoint(path), std::nullopt, ""));
  }
  return nullptr;
}

std::shared_ptr<Listener> Listener::createWithMachServiceName(const std::string& name) {
  auto claim = ipc::NameClaim::claim(name);
  if (!claim) return nullptr;
  return std::shared_ptr<Listener>(new Listener(UniqueFd(), Endpoint(), std::move(claim), name));
}

Listener::Listener(UniqueFd socket, Endpoint endpoint, std::optional<ipc::NameClaim> claim, std::string name)
    : name_(std::move(name)),
      endpoint_(std::move(endpoint)),
      queue_(std::make_shared<detail::DeliveryQueue>("com.quarix.xpc.listener." + name_)),
      socket_(std::move(socket)),
      claim_(std::move(claim)) {}

Listener::~Listener() { invalidate(); }

void Listener::setDelegate(std::weak_ptr<ListenerDelegate> delegate) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void Listener::resume() {
  MutexLock lock(mutex_);
  if (resumed_ || invalidated_) return;
  resumed_ = true;
  const int fd = claim_ ? claim_->listener() : socket_.get();
  // The acceptor belongs to this listener, so a strong pointer in its callback would keep the
  // listener alive through a cycle.
  std::weak_ptr<Listener> weak = weak_from_this();
  const std::string what = name_.empty() ? endpoint_.path().string() : "\"" + name_ + "\"";
  acceptor_ = std::make_unique<ipc::Acceptor>(detail::ioLoop(), fd, what, [weak](UniqueFd accepted) {
    auto self = weak.lock();
    return !self || self->accepted(std::move(accepted));
  });
  acceptor_->start();  // failing (no descriptor left), the listener accepts nothing
}

bool Listener::accepted(UniqueFd fd) {
  {
    MutexLock lock(mutex_);
    if (invalidated_) return true;
  }
  auto connection = Connection::createAccepted(std::move(fd), name_);
  // The captured pointer keeps the listener alive until the delegate has been asked.
  queue_->async([self = shared_from_this(), connection] { self->decide(connection); });
  return true;
}

void Listener::decide(std::shared_ptr<Connection> connection) {
  std::shared_ptr<ListenerDelegate> delegate;
  {
    MutexLock lock(mutex_);
    // The listener may have been invalidated while this item waited in the queue; the empty
    // delegate then leads to a refusal below.
    if (!invalidated_) delegate = delegate_.lock();
  }
  bool accepted = false;
  try {
    accepted = delegate && delegate->shouldAcceptNewConnection(*this, connection);
  } catch (...) {
    accepted = false;  // a delegate that fails refuses the connection
  }
  if (!accepted) connection->invalidate();
}

void Listener::invalidate() {
  std::unique_ptr<ipc::Acceptor> acceptor;
  {
    MutexLock lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    // Taken out under the lock but stopped outside it: stop() waits for a running accepted(),
    // which itself needs mutex_, so holding it there would deadlock.
    acceptor = std::move(acceptor_);
  }
  if (acceptor) acceptor->stop();  // waits for a connection being accepted
  MutexLock lock(mutex_);
  if (endpoint_.isValid()) {
    std::error_code error;
    std::filesystem::remove(endpoint_.path(), error);
  }
  // The acceptor was given the raw descriptor, so it has to stop before the socket or the claim
  // lets go of it.
  socket_.reset();
  if (claim_) claim_->release();
}

bool Listener::isInvalidated() const {
  MutexLock lock(mutex_);
  return invalidated_;
}

}  // namespace platform::xpc
