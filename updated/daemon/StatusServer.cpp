/*
 * Serves the update daemon's status over two local sockets and keeps the one status record that
 * clients, the status file and the log all draw on. Requests pass from accept through readable to
 * process, which starts or cancels a job or answers with the status. A client that already knows
 * the current status waits in watchers_ until refresh sends it a newer one. The job's progress
 * comes back through apply, which updates the record and then tells watchers, file and log. init
 * has to run first, and it ends by restoring the last recorded status.
 */
#include "updated/daemon/StatusServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "updated/daemon/Exit.h"

namespace refresh {

namespace fp = frprotocol;

namespace {

// Names the status file key that holds the cause of an error state, for instance LastDownloadError
// for state 6. Other states give an empty string, and restore then reads no cause.
std::string fileError(std::int32_t state) {
  switch (state) {
    case 6:
      return "LastDownloadError";
    case 7:
      return "LastCopyError";
    case 8:
      return "LastUpdateError";
    case 9:
      return "LastCheckError";
    case 10:
      return "LastMountError";
    default:
      return "";
  }
}

// Reads the number as 64 bits and checks the range before narrowing, so an oversized value counts
// as absent instead of wrapping. A null pointer, an absent key, is accepted too.
std::optional<std::int32_t> int32Of(const platform::Value* v) {
  if (!v || !v->isNumber()) return std::nullopt;
  const std::int64_t n = v->int64Value();
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

bool sockaddrFor(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than the field, so that at least one of the zero bytes set above
  // remains as its end.
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Never blocks the loop on a slow client. A partly sent message counts as a failure, because the
// receiver could no longer tell where the next message begins; callers that keep the connection
// open close it then.
bool sendWhole(int fd, const void* bytes, std::size_t size) {
  return ::send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size);
}

}  // namespace

void writeStatusFile(const fp::FRStatusRecord& s) {
  const std::filesystem::path path = platform::systemPath(kStatusFile);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The same cause goes under all five error keys; restore later reads just the one that fits
  // LastState.
  const std::int64_t cause = fp::frCause(s);
  const platform::Dictionary d{
      {"LastState", platform::Value(s.state)},
      {"LastTrigger", platform::Value(s.trigger)},
      {"LastServerType", platform::Value(s.server.type)},
      {"LastServerURL", platform::Value(std::string(fp::frText(s.server.url)))},
      {"LastTimeStamp", platform::Value(static_cast<std::int64_t>(s.time))},
      {"LastCheckError", platform::Value(cause)},
      {"LastDownloadError", platform::Value(cause)},
      {"LastCopyError", platform::Value(cause)},
      {"LastMountError", platform::Value(cause)},
      {"LastUpdateError", platform::Value(cause)},
  };
  platform::plist::write(path, platform::Value(d), platform::plist::Format::Xml, 0644);
}

StatusServer::StatusServer(platform::RunLoop& loop, UpdatePreferences& prefs, Scheduler& scheduler,
                           StatusLog& log, JobPoster& worker)
    : loop_(loop), prefs_(prefs), scheduler_(scheduler), log_(log), worker_(worker) {}

// Calls into worker_, so the job poster has to outlive this object.
StatusServer::~StatusServer() { destroy(); }

std::uint32_t StatusServer::nowSeconds() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(loop_.clock()->wallNow().time_since_epoch()).count());
}

// The stamp becomes a double before the subtraction, so one below the offset gives a negative time
// instead of wrapping around.
AbsoluteTime StatusServer::time() const { return static_cast<double>(status_.time) - kAbsoluteTimeOffset; }

// Sets a full default status before anything else, because restore, the last step, replaces only
// the fields it can read from the status file and may already post a job.
void StatusServer::init() {
  running_ = cancelPending_ = stopping_ = fromOrdinary_ = false;
  status_ = fp::FRStatusRecord{};
  status_.state = prefs_.active() ? fp::kFRStateUpToDate : fp::kFRStateNotConfigured;
  status_.server.type = fp::kFRPrimaryVendor;
  status_.trigger = fp::kFRTriggerStartup;
  status_.time = nowSeconds();
  std::signal(SIGPIPE, SIG_IGN);

  // The mask removes permission bits from 0777: 0177 leaves 0600, owner only, and 0 leaves 0777,
  // open to all users.
  secure_ = bindSocket(fp::frSecureSocketPath(), 0177, true);
  unsecure_ = bindSocket(fp::frUnsecureSocketPath(), 0, false);
  // The acceptors only borrow the descriptors, which secure_ and unsecure_ own; destroy therefore
  // stops them before it releases the sockets.
  secureAcceptor_ = std::make_unique<platform::ipc::Acceptor>(
      loop_, secure_.get(), "the secure update socket", [this](platform::UniqueFd fd) { return accept(std::move(fd), true); });
  unsecureAcceptor_ = std::make_unique<platform::ipc::Acceptor>(
      loop_, unsecure_.get(), "the update socket", [this](platform::UniqueFd fd) { return accept(std::move(fd), false); });
  if (!secureAcceptor_->start() || !unsecureAcceptor_->start()) {
    log_and_exit(kSetupFailure, "fr_ipc_init CFSocketCreateRunLoopSource failed");
  }
  restore();
}

// Returns a listening socket or ends the process. The secure socket is bound first, so a second
// daemon normally stops there, before it touches the ordinary one.
platform::UniqueFd StatusServer::bindSocket(const std::string& path, mode_t mask, bool secure) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) log_and_exit(kSetupFailure, "fr_ipc_init CFSocketCreate failed");
  sockaddr_un address{};
  if (!sockaddrFor(path, address)) log_and_exit(kSetupFailure, "fr_ipc_init CFURLCreateWithFileSystemPath failed");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const auto* sa = reinterpret_cast<const sockaddr*>(&address);
  if (::bind(fd.get(), sa, sizeof(address)) != 0) {
    // A failed bind may mean a running daemon or just a socket file left behind. If a connection
    // succeeds, someone is listening and this process gives up; otherwise the file is removed and
    // the bind tried once more.
    platform::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe && ::connect(probe.get(), sa, sizeof(address)) == 0) {
      log_and_exit(kSetupFailure, secure ? "fr_ipc_init CFSocketConnectToAddress failed, daemon already bound"
                                         : "fr_ipc_init CFSocketConnectToAddress failed");
    }
    ::unlink(path.c_str());
    if (::bind(fd.get(), sa, sizeof(address)) != 0) {
      log_and_exit(kSetupFailure, secure ? "fr_ipc_init CFSocketSetAddress failed, couldn't create the socket"
                                         : "fr_ipc_init CFSocketConnectToAddress failed");
    }
  }
  // The mode is set before listen, so nobody connects while it is wider; the
  // process-wide umask stays untouched for the threads already running.
  if (::chmod(path.c_str(), 0777 & ~mask) != 0) log_and_exit(kSetupFailure, "fr_ipc_init CFSocketCreate failed");
  if (::listen(fd.get(), 128) != 0) log_and_exit(kSetupFailure, "fr_ipc_init CFSocketCreate failed");
  return fd;
}

// Cuts off the sources of new work first, the worker's status channel and the acceptors, and then
// drops the connections. Calling it again finds the sockets already released and the tables empty.
void StatusServer::destroy() {
  worker_.closeStatusChannel();
  if (secureAcceptor_) secureAcceptor_->stop();
  if (unsecureAcceptor_) unsecureAcceptor_->stop();
  secureAcceptor_.reset();
  unsecureAcceptor_.reset();
  // Only a socket this object has bound is unlinked, so a path it never took over stays in place.
  if (secure_) ::unlink(fp::frSecureSocketPath().c_str());
  if (unsecure_) ::unlink(fp::frUnsecureSocketPath().c_str());
  secure_.reset();
  unsecure_.reset();
  for (auto& [id, c] : connections_) {
    if (c->role == Role::Notify) ::shutdown(c->fd.get(), SHUT_RDWR);
  }
  connections_.clear();
  perUser_.clear();
  watchers_.clear();
  notifies_ = 0;
}

// The result tells whether to go on accepting, not whether the client was taken. A client turned
// away also gives true, and its descriptor closes when fd goes out of scope.
bool StatusServer::accept(platform::UniqueFd fd, bool secure) {
  ucred peer{};
  socklen_t length = sizeof(peer);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return true;
  // Only root and the daemon's own user may use the secure socket.
  if (secure && peer.uid != 0 && peer.uid != ::geteuid()) return true;
  if (connections_.size() >= kMaxConnections) return true;
  // Root is exempt from the limit per user but not from the total above.
  if (peer.uid != 0 && perUser_[peer.uid] >= kMaxConnectionsPerUser) return true;
  auto c = std::make_unique<Connection>();
  c->id = nextId_++;
  c->uid = peer.uid;
  c->fd = std::move(fd);
  c->secure = secure;
  const std::uint64_t id = c->id;
  try {
    // The callbacks carry the id, not a pointer, since the connection may be gone by the time they
    // run; readable and close look it up again and do nothing if it is unknown.
    c->watch = loop_.watchReadable(c->fd.get(), [this, id] { readable(id); });
  } catch (const std::system_error&) {
    return false;  // out of descriptors: accepting pauses
  }
  // A first message that is not complete within kRequestTimeout costs the client its connection.
  c->deadline = loop_.addTimer(kRequestTimeout, false, [this, id] { close(id); });
  ++perUser_[peer.uid];
  connections_.emplace(id, std::move(c));
  return true;
}

bool StatusServer::queued(std::uint64_t id) const {
  return std::find(watchers_.begin(), watchers_.end(), id) != watchers_.end();
}

// Takes the connection out of every count and list before destroying it. References to it are
// invalid afterwards, so callers must not use them again. An unknown id is ignored.
void StatusServer::close(std::uint64_t id) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) return;
  if (it->second->role == Role::Notify) --notifies_;
  if (const auto user = perUser_.find(it->second->uid); user != perUser_.end() && --user->second == 0) {
    perUser_.erase(user);
  }
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), id), watchers_.end());
  connections_.erase(it);
}

// Collects bytes until the buffer holds a whole message, which may take several calls, and then
// passes it on. A new connection goes to process; a kept one goes straight to handle.
void StatusServer::readable(std::uint64_t id) {
  try {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& c = *it->second;
    if (c.role == Role::Notify) {
      // Registered connections are only written to; what they send is dropped.
      std::uint8_t scratch[512];
      const ssize_t n = ::recv(c.fd.get(), scratch, sizeof(scratch), MSG_DONTWAIT);
      // Zero bytes means the client has hung up. The three listed errors only mean there is
      // nothing to read now.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) close(id);
      return;
    }
    const ssize_t n = ::recv(c.fd.get(), c.buffer.data() + c.filled, c.buffer.size() - c.filled, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      close(id);
      return;
    }
    // A kept connection may stay idle without limit, but from the first byte of a new message the
    // rest has to follow within the timeout.
    if (c.filled == 0 && c.role == Role::Kept) {
      c.deadline = loop_.addTimer(kRequestTimeout, false, [this, id] { close(id); });
    }
    c.filled += static_cast<std::size_t>(n);
    if (c.filled < c.buffer.size()) return;
    c.filled = 0;
    // Without this, a client waiting for a status change would be closed when the request timeout
    // ran out.
    c.deadline.invalidate();
    fp::FRSocketMessage message;
    std::memcpy(&message, c.buffer.data(), sizeof(message));
    if (c.role == Role::Kept) {
      // Whatever its command word, a whole message on a kept connection is a status watch.
      if (!handle(c, message.status)) close(id);
      return;
    }
    process(c, message);
  } catch (const std::exception& e) {
    // An exception costs only the connection that caused it and does not travel up into the run
    // loop.
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update socket request failed: %s", e.what());
    close(id);
  }
}

// The first three commands get one reply and the connection ends. cancel and preferencesChanged
// may close other connections on the way, but only watchers and notify clients; c is neither yet,
// so the reference still holds for the reply.
void StatusServer::process(Connection& c, const fp::FRSocketMessage& message) {
  const std::uint64_t id = c.id;
  switch (message.command) {
    case fp::kFRUpdateNow:
      reply(c, updateNow(c.secure));
      break;
    case fp::kFRCancelUpdate:
      reply(c, cancel(c.secure));
      break;
    case fp::kFRPreferencesChanged:
      reply(c, preferencesChanged(c.secure));
      break;
    case fp::kFRGetStatus:
      c.role = Role::Kept;
      if (!handle(c, message.status)) close(id);
      return;
    case fp::kFRNotifyChanges:
      // Role and count change together, as close lowers notifies_ by role. Over the limit the
      // client is closed without a reply, like one with an unknown command.
      if (notifies_ < kMaxNotifies) {
        c.role = Role::Notify;
        ++notifies_;
        return;
      }
      break;
    default:
      break;
  }
  close(id);
}

// The result code travels in the command field and the status stays zero.
void StatusServer::reply(Connection& c, std::int32_t result) {
  fp::FRSocketMessage message{};
  message.command = result;
  sendWhole(c.fd.get(), &message, sizeof(message));
  ::shutdown(c.fd.get(), SHUT_RDWR);
}

bool StatusServer::sendStatus(Connection& c) {
  fp::FRSocketMessage message{};
  message.command = fp::kFRAccepted;
  message.status = status_;
  return sendWhole(c.fd.get(), &message, sizeof(message));
}

// Answers at once if the client's record differs from the current one, otherwise queues the
// client. False asks the caller to close it: the send failed, the queue is full or the client is
// already waiting.
bool StatusServer::handle(Connection& c, const fp::FRStatusRecord& client) {
  if (check(client)) return sendStatus(c);
  if (watchers_.size() >= kMaxWatchers || queued(c.id)) return false;
  watchers_.push_back(c.id);
  return true;
}

bool StatusServer::check(const fp::FRStatusRecord& client) const { return fp::frStatusDiffers(client, status_); }

// Each waiting client gets one status and has to ask again for the next. The list is swapped out
// first because close edits watchers_, which must not happen to the list being walked.
void StatusServer::refresh() {
  std::deque<std::uint64_t> queue;
  queue.swap(watchers_);
  for (const std::uint64_t id : queue) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) continue;
    if (!sendStatus(*it->second) || status_.state == fp::kFRStateRestarting) close(id);
  }
}

void StatusServer::changed() {
  // During a job the state belongs to apply, so a change of preferences moves it only while idle,
  // between not configured and up to date.
  if (!running_) {
    if (!prefs_.active()) {
      status_.state = fp::kFRStateNotConfigured;
      refresh();
    } else if (status_.state == fp::kFRStateNotConfigured) {
      status_.state = fp::kFRStateUpToDate;
      refresh();
    }
  }
  const fp::FRSocketMessage zero{};
  // close erases from connections_, so failed clients are collected first and closed after the
  // loop.
  std::vector<std::uint64_t> failed;
  for (auto& [id, c] : connections_) {
    if (c->role == Role::Notify && !sendWhole(c->fd.get(), &zero, sizeof(zero))) failed.push_back(id);
  }
  for (const std::uint64_t id : failed) {
    if (const auto it = connections_.find(id); it != connections_.end()) ::shutdown(it->second->fd.get(), SHUT_RDWR);
    close(id);
  }
}

// A request during a running job is accepted without starting a second one. fromOrdinary_ records
// which socket began the job, since cancel depends on it.
std::int32_t StatusServer::updateNow(bool secure) {
  if (!prefs_.active()) return fp::kFRRefused;
  if (running_ || cancelPending_ || stopping_) return fp::kFRAccepted;
  running_ = true;
  fromOrdinary_ = !secure;
  scheduler_.disable();
  if (!worker_.postJob(secure ? fp::kFRTriggerStartup : fp::kFRTriggerManual, false, &status_)) jobNotQueued();
  return fp::kFRAccepted;
}

// Takes back what the caller set for a job that will not run; otherwise running_ would block each
// later request.
void StatusServer::jobNotQueued() {
  running_ = false;
  scheduler_.enable(true);
}

// Only marks the cancellation and shows it to the watchers. The job learns of it from the result
// of its next apply. The ordinary socket may cancel only a job that was started from there.
std::int32_t StatusServer::cancel(bool secure) {
  if (!running_ || cancelPending_ || stopping_ || !(secure || fromOrdinary_)) return fp::kFRRefused;
  cancelPending_ = true;
  status_.state = fp::kFRStateCancelling;
  refresh();
  return fp::kFRAccepted;
}

std::int32_t StatusServer::preferencesChanged(bool secure) {
  if (!secure) return fp::kFRRefused;
  // The preferences are reloaded first, because the steps below work from them.
  prefs_.update();
  scheduler_.update();
  log_.update();
  changed();
  return fp::kFRAccepted;
}

// Claims the single job slot for a caller that runs the job itself; false means it is taken.
bool StatusServer::start(bool fromOrdinarySocket) {
  if (running_) return false;
  running_ = true;
  fromOrdinary_ = fromOrdinarySocket;
  scheduler_.disable();
  return true;
}

void StatusServer::finish() {
  finished_ = true;
  loop_.stop();
}

// When idle, the daemon finishes at once. In any other running state than installing, finishing is
// left to the next apply, which sees stopping_.
void StatusServer::stop() {
  stopping_ = true;
  scheduler_.disable();
  if (!running_) {
    status_.state = fp::kFRStateRestarting;
    refresh();
    finish();
  } else if (status_.state == fp::kFRStateInstalling) {
    // The installation goes on without the daemon: it is recorded as
    // interrupted, and the next start watches it.
    apply(nullptr);
  }
  worker_.stopWorker();
}

// Merges a record from the job into status_ and returns whether the job should be abandoned. A
// null record brings no new data: it ends the job, unless the state is cancelled or restarting,
// which go on to the steps below. Once finished_ is set, nothing changes any more.
bool StatusServer::apply(const fp::FRStatusRecord* rec) {
  if (finished_) return true;
  // The old status is kept to decide at the end whether the watchers have anything new to hear.
  const fp::FRStatusRecord kept = status_;
  bool abort = false;
  if (stopping_) {
    finish();
    if (status_.state == fp::kFRStateInstalling) {
      status_.state = fp::kFRStateRestarting;
    } else if (rec) {
      // An update that completes while the daemon is stopping is recorded as restarting, so the
      // next start picks it up in restore.
      status_.state = rec->state == fp::kFRStateUpdated ? fp::kFRStateRestarting : rec->state;
    }
    abort = true;
  } else if (cancelPending_) {
    status_.state = fp::kFRStateCancelled;
    cancelPending_ = false;
    abort = true;
  } else if (rec) {
    status_.state = rec->state;
  }
  if (rec) {
    fp::frSetText(status_.server.url, fp::frText(rec->server.url));
    status_.server.type = rec->server.type;
    status_.trigger = rec->trigger;
    running_ = true;
    const std::int32_t s = status_.state;
    // Copies only the details that belong to the resulting state, which a cancellation may have
    // changed from the record's own.
    if (fp::frHasTransfer(s)) {
      fp::FRTransferInformation& to = status_.information.download;
      const fp::FRTransferInformation& from = rec->information.download;
      fp::frSetText(to.path, fp::frText(from.path));
      to.total = from.total;
      to.current = from.current;
      to.files = from.files;
      to.file = from.file;
    } else if (fp::frHasCause(s)) {
      status_.information.updateError = fp::frCause(*rec);
      // Installing may carry a cause as well, but the job is still going on then.
      if (s != fp::kFRStateInstalling) running_ = false;
    } else if (s == fp::kFRStateCancelled) {
      running_ = false;
    }
  } else if (status_.state != fp::kFRStateCancelled && status_.state != fp::kFRStateRestarting) {
    running_ = false;
    scheduler_.enable(true);
    if (!prefs_.active()) {
      status_.state = fp::kFRStateNotConfigured;
      refresh();
    }
    return abort;
  }
  status_.time = nowSeconds();
  if (fp::frIsTerminal(status_.state)) {
    running_ = false;
    scheduler_.enable(false);
    // If updates were switched off during the job, the result becomes not configured, and the
    // tests below then skip both the status file and the log.
    if (status_.state != fp::kFRStateRestarting && !prefs_.active()) status_.state = fp::kFRStateNotConfigured;
    if (check(kept)) refresh();
    if (prefs_.active() || status_.state == fp::kFRStateRestarting) writeStatusFile(status_);
    if (status_.state != fp::kFRStateRestarting && status_.state != fp::kFRStateNotConfigured) log_.logStatus(status_);
  } else if (check(kept)) {
    refresh();
  }
  return abort;
}

void StatusServer::restore() {
  const std::optional<platform::Value> file = platform::plist::read(platform::systemPath(kStatusFile));
  if (file && file->isDictionary()) {
    const platform::Dictionary& d = file->dictionaryValue();
    // The fields are read in a fixed order and the first unusable one ends the reading. If
    // LastServerURL is absent, for example, state and type are kept while time and trigger stay as
    // init set them.
    [&] {
      const auto state = int32Of(d.find("LastState"));
      if (!state) return;
      // Restarting is taken over even with updates switched off, because an interrupted
      // installation still has to be followed up.
      if (prefs_.active() || *state == fp::kFRStateRestarting) status_.state = *state;
      const auto type = int32Of(d.find("LastServerType"));
      if (!type) return;
      status_.server.type = *type;
      const platform::Value* url = d.find("LastServerURL");
      if (!url || !url->isString()) return;
      std::string text = url->stringValue();
      // Leaves room for the ending zero and then steps back so as not to split a UTF-8 character.
      // If the limit falls between the two bytes of a character, text[n] is its second byte, and n
      // moves back one to drop the first as well.
      std::size_t n = std::min<std::size_t>(text.size(), fp::kFRTextField - 1);
      while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      fp::frSetText(status_.server.url, std::string_view(text).substr(0, n));
      const platform::Value* stamp = d.find("LastTimeStamp");
      // The stamp uses the full unsigned 32-bit range, which int32Of would reject in its upper
      // half.
      if (!stamp || !stamp->isNumber() || stamp->int64Value() < 0 || stamp->int64Value() > UINT32_MAX) return;
      status_.time = static_cast<std::uint32_t>(stamp->int64Value());
      const auto trigger = int32Of(d.find("LastTrigger"));
      if (!trigger) return;
      status_.trigger = *trigger;
    }();
    const std::string key = fileError(status_.state);
    if (!key.empty()) {
      if (const auto cause = int32Of(d.find(key))) status_.information.updateError = *cause;
    }
  }
  // Resumes the interrupted job, with the second argument true where updateNow passes false. The
  // scheduler stays off meanwhile, unless the job cannot be queued.
  if (status_.state == fp::kFRStateRestarting) {
    scheduler_.disable();
    running_ = true;
    if (!worker_.postJob(fp::kFRTriggerStartup, true, &status_)) jobNotQueued();
    return;
  }
  scheduler_.start();
}

}  // namespace refresh
