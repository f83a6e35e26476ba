#include "platform/kext/FanotifyPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

#include "platform/core/Mutex.h"
#include "platform/kext/CleanFiles.h"
#include "platform/kext/HeldFile.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"

namespace platform::kext {

namespace {

constexpr std::uint64_t kHeldEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;

// One operation the kernel holds until it is answered. The descriptor is
// closed only after the answer: the kernel finds the event by its number.
struct HeldEvent {
  UniqueFd fd;
  pid_t pid = 0;
  std::uint32_t action = 0;
  struct stat facts {};  // when it was read
  timespec readAt{};     // the coarse real-time clock just before
  std::chrono::steady_clock::time_point deadline;
  bool answered = false;  // by the time-out, before its channel did
};
using HeldEventPtr = std::shared_ptr<HeldEvent>;

std::uint32_t actionOf(std::uint64_t mask) {
  return ((mask & FAN_OPEN_PERM) ? KAUTH_VNODE_READ_DATA : 0) |
         ((mask & FAN_OPEN_EXEC_PERM) ? KAUTH_VNODE_EXECUTE : 0);
}

// Held operations keep a descriptor each; a read that finds no free
// descriptor makes the kernel refuse the operation, so the group stops
// reading well before the process's limit.
std::size_t heldLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 64;
  const auto soft = limit.rlim_cur == RLIM_INFINITY ? 16384 : static_cast<std::size_t>(limit.rlim_cur);
  return std::clamp<std::size_t>(soft / 4, 16, 4096);
}

struct ChannelState {
  bool tickled = false;
  bool served = true;    // offered to (until paused)
  bool waiting = false;  // its read waits for an offer
  bool leading = false;  // its read waits on the group's descriptor (or reads it)
  HeldEventPtr outstanding;
};

int mark(int fan, unsigned int kind, const std::filesystem::path& path) {
  if (::fanotify_mark(fan, FAN_MARK_ADD | kind, kHeldEvents, AT_FDCWD, path.c_str()) == 0) return 0;
  // Kernels before 5.0 hold no executions: they still come as opens.
  if (errno == EINVAL &&
      ::fanotify_mark(fan, FAN_MARK_ADD | kind, FAN_OPEN_PERM, AT_FDCWD, path.c_str()) == 0)
    return 0;
  return -1;
}

// The reader thread, as a taker of operations.
constexpr int kReaderLeads = -1;
// How many operations a channel reads at once: its own. Each operation the
// kernel queues wakes one waiting reader; a channel that read more would
// have to wake others for the rest.
constexpr std::size_t kChannelBatch = 1;
constexpr std::size_t kReaderBatch = 16384 / FAN_EVENT_METADATA_LEN;

// One waiter on the group: an epoll set of the group's descriptor and the
// waiter's own wake. The group's descriptor is an exclusive entry, so that
// an operation the kernel queues wakes one waiting set, not all: the
// kernel tries them in the order they were made, which puts the channels
// before the reader thread.
UniqueFd makeWaitSet(int fan, int wake) {
  UniqueFd set(::epoll_create1(EPOLL_CLOEXEC));
  if (!set) return set;
  epoll_event own{};
  own.events = EPOLLIN;
  own.data.u32 = 1;
  epoll_event group{};
  group.events = EPOLLIN | EPOLLEXCLUSIVE;
  group.data.u32 = 0;
  if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fan, &group) != 0) {
    // Kernels before 4.5: every waiter wakes, and all but one find nothing.
    group.events = EPOLLIN;
    if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, fan, &group) != 0) return {};
  }
  if (::epoll_ctl(set.get(), EPOLL_CTL_ADD, wake, &own) != 0) return {};
  return set;
}

void drain(int eventFd) {
  std::uint64_t count;
  (void)!::read(eventFd, &count, sizeof count);
}

void kick(int eventFd) {
  const std::uint64_t one = 1;
  (void)!::write(eventFd, &one, sizeof one);
}

// One fanotify group with its reader thread and its channels' shared state.
//
// Every channel waiting for work leads, that is waits on the group's
// descriptor itself and reads its own operation from it, so that an open
// wakes the thread that answers it and no other (the kernel wakes one
// waiter per operation, a channel before the reader thread); the reader
// thread is woken only while no channel waits (none served, all busy). No
// lead is handed on: a channel that takes an operation leaves the others
// waiting as they were. Before each wait a leader reads once without
// waiting, so that no operation is left behind by a wake that found its
// waiter unable to read (at the limit of held operations).
class Group {
 public:
  Group(UniqueFd fan, UniqueFd wake, std::array<UniqueFd, kChannelCount> leaderWakes, UniqueFd watchWake,
        FanotifyMarks marks, FanotifyLimits limits, std::function<void(const std::string&)> log)
      : fan_(std::move(fan)),
        wake_(std::move(wake)),
        leaderWakes_(std::move(leaderWakes)),
        watchWake_(std::move(watchWake)),
        self_(::getpid()),
        limit_(limits.held ? limits.held : heldLimit()),
        timeout_(limits.scanTimeout),
        mountTable_(std::move(limits.mountTable)),
        // Open before the first marks: any change after them wakes the watcher.
        tableFd_(::open(mountTable_.c_str(), O_RDONLY | O_CLOEXEC)),
        marks_(std::move(marks)),
        log_(std::move(log)) {}
  ~Group() { shutdown(); }
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  int descriptor() const { return fan_.get(); }
  // The waiters' epoll sets, the channels' first; false with errno when one
  // cannot be made.
  bool makeWaitSets() {
    for (int n = 0; n < kChannelCount; ++n)
      if (!(waitSets_[n] = makeWaitSet(fan_.get(), leaderWakes_[n].get()))) return false;
    return static_cast<bool>(waitSets_[kChannelCount] = makeWaitSet(fan_.get(), wake_.get()));
  }
  void startReader() {
    reader_ = std::thread([this] { readEvents(); });
  }
  // Follows the mount table and the time-out, once the first marks are set.
  void startWatcher() {
    watcher_ = std::thread([this] { watch(); });
  }

  // Marks what the marks choose in the mount table as it stands: each mount
  // again, as marking twice changes nothing. The number of mounts covered,
  // and the error of the first that could not be marked.
  std::pair<std::size_t, int> refreshMarks() QX_EXCLUDES(marksMutex_) {
    MutexLock lock(marksMutex_);
    const auto table = probe::readMountTable(mountTable_);
    std::size_t covered = 0;
    int firstError = 0;
    for (const auto& target : markTargets(marks_, table)) {
      int error = markTarget(target);
      if (error == 0) {
        ++covered;
        continue;
      }
      if (!firstError) firstError = error;
      const std::string key = target.mountId + " " + target.path.string();
      if (unmarkable_.insert(key).second && log_)
        log_("fanotify cannot mark " + target.path.string() + " (" + target.type + "): " + std::strerror(error));
    }
    // Files of a file system that went (or came anew) are known no more:
    // its device number may now name another.
    std::map<dev_t, std::set<std::string>> mountsOf;
    for (const auto& mount : table)
      if (auto device = deviceNumber(mount.device)) mountsOf[*device].insert(mount.id);
    for (const auto& [device, ids] : mountsOf_) {
      auto now = mountsOf.find(device);
      if (now == mountsOf.end() || !std::includes(now->second.begin(), now->second.end(), ids.begin(), ids.end()))
        clean_.forgetDevice(device);
    }
    mountsOf_ = std::move(mountsOf);
    return {covered, firstError};
  }


  // Remembered, and mirrored by an ignore mark on the inode, so that the
  // kernel itself lets later opens pass until the file is modified (which
  // clears the mark). A change since the open was read undoes the mark: any
  // such change gives the file a later change time. The mark is set outside
  // the lock (other channels go on meanwhile); one set across a purge goes
  // again, as the file is to be judged again.
  void fileIsClean(int number) QX_EXCLUDES(mutex_) {
    HeldEventPtr event;
    std::uint64_t purges;
    {
      MutexLock lock(mutex_);
      auto& channel = channels_[number];
      if (!channel || !channel->outstanding) return;
      event = channel->outstanding;
      if (!clean_.add(event->facts, event->readAt) || closed_) return;
      if (ignoreMarks_ >= kIgnoreMarkLimit) flushIgnoreMarksLocked();
      ++ignoreMarks_;
      ++fanUsers_;  // the group's descriptor stays open meanwhile
      purges = purges_;
    }
    const auto unmark = [&] {
      ::fanotify_mark(fan_.get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, event->fd.get(), nullptr);
    };
    bool marked =
        ::fanotify_mark(fan_.get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, event->fd.get(), nullptr) == 0;
    struct stat now {};
    if (marked && (::fstat(event->fd.get(), &now) != 0 || !CleanFiles::sameVersion(event->facts, now))) {
      unmark();
      marked = false;
    }
    MutexLock lock(mutex_);
    if (marked && purges != purges_) {
      unmark();
      marked = false;
    }
    if (!marked && ignoreMarks_ > 0) --ignoreMarks_;
    if (--fanUsers_ == 0) fanIdle_.notifyAll();
  }

  // Every file found clean is judged again.
  void purgeCleanFiles() QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    ++purges_;
    clean_.clear();
    if (!closed_) flushIgnoreMarksLocked();
  }

  void shutdown() QX_EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      if (closed_) return;
      closed_ = true;
      readerTurn_.notifyAll();
      kick(wake_.get());
      kick(watchWake_.get());
      for (const auto& wake : leaderWakes_) kick(wake.get());
      // A channel may be reading or answering on the descriptor: it is closed after.
      while (fanUsers_ > 0) fanIdle_.wait(mutex_);
    }
    if (reader_.joinable()) reader_.join();
    if (watcher_.joinable()) watcher_.join();
    // Closing the group lets every operation it holds pass; only then are
    // the events' descriptors closed.
    fan_.reset();
    std::deque<HeldEventPtr> pending;
    std::vector<HeldEventPtr> outstanding;
    {
      MutexLock lock(mutex_);
      pending.swap(pending_);
      for (auto& channel : channels_)
        if (channel && channel->outstanding) outstanding.push_back(std::move(channel->outstanding));
      held_ = 0;
    }
    wakeAll();
  }

  bool isClosed() QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return closed_;
  }

  void setRegistered() QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    registered_ = true;
  }

  // -1 with errno when the channel cannot be opened.
  int openChannel(int number) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (closed_ || !registered_) {
      errno = EPERM;
      return -1;
    }
    if (channels_[number]) {
      errno = EBUSY;
      return -1;
    }
    channels_[number].emplace();
    return 0;
  }

  // The channel is going: its outstanding operation passes, and when no
  // channel is left, so does every operation still waiting.
  void closeChannel(int number) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto& channel = channels_[number];
    if (!closed_ && channel && channel->outstanding) answerLocked(*channel->outstanding, true);
    channel.reset();
    kick(leaderWakes_[number].get());
    releaseUnservedLocked();
    wakeAll();
  }

  void setServed(int number, bool served) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (auto& channel = channels_[number]) channel->served = served;
    if (!served) kick(leaderWakes_[number].get());
    releaseUnservedLocked();
    wakeAll();
  }

  // `taken`: the operation read, which the caller keeps (its descriptor
  // with it) as long as it likes.
  ssize_t read(int number, std::span<std::uint8_t> buffer, HeldEventPtr& taken) QX_EXCLUDES(mutex_) {
    taken.reset();
    HeldEventPtr event;
    {
      MutexLock lock(mutex_);
      while (true) {
        auto& channel = channels_[number];
        if (closed_ || !channel) {
          errno = EBADF;
          return -1;
        }
        if (channel->tickled) {
          channel->tickled = false;
          errno = EBUSY;
          return -1;
        }
        if (!channel->outstanding && !pending_.empty()) {
          channel->outstanding = std::move(pending_.front());
          pending_.pop_front();
          event = channel->outstanding;
          break;
        }
        if (channel->served && !channel->outstanding && hasRoomLocked()) {
          lead(number);
          if (auto& again = channels_[number]; again && again->outstanding) {
            event = again->outstanding;
            break;
          }
          continue;
        }
        channel->waiting = true;
        wakes_[number].wait(mutex_);
        if (auto& again = channels_[number]) again->waiting = false;
      }
    }
    // Built outside the lock; the event (and so its descriptor) stays alive
    // through `event` even when another thread answers meanwhile.
    scaninfo_s record{};
    try {
      record = facts_.recordFor(event->fd.get(), event->facts, event->pid, event->action);
    } catch (const std::bad_alloc&) {
      // Without memory for its facts the request goes out as one that cannot
      // be understood (no path), which the reader lets pass.
      record = scaninfo_s{};
      record.kauth_action = event->action;
      record.pid = event->pid;
    }
    std::array<std::uint8_t, kRequestCapacity> request{};
    std::memcpy(request.data(), &record, kScanInfoSize);
    const auto content = readContent(event->fd.get(), std::span(request).subspan(kScanInfoSize));
    const auto length = std::min(buffer.size(), kScanInfoSize + content);
    std::memcpy(buffer.data(), request.data(), length);
    taken = std::move(event);
    return static_cast<ssize_t>(length);
  }

  UniqueFd heldFile(int number) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    auto& channel = channels_[number];
    if (closed_ || !channel || !channel->outstanding) return {};
    return UniqueFd(::fcntl(channel->outstanding->fd.get(), F_DUPFD_CLOEXEC, 0));
  }

  // The answer is written outside the lock: the kernel's write wakes every
  // opener waiting for an answer, which must not hold up the other channels.
  int answer(int number, bool allow) QX_EXCLUDES(mutex_) {
    HeldEventPtr event;
    {
      MutexLock lock(mutex_);
      auto& channel = channels_[number];
      if (closed_ || !channel) {
        errno = EBADF;
        return -1;
      }
      event = std::move(channel->outstanding);
      if (!event) return 0;
      if (!settleLocked(*event)) {
        lock.unlock();
        wakes_[number].notifyAll();
        return 0;
      }
      ++fanUsers_;  // the descriptor stays open until the write is done
    }
    const int result = respond(event->fd.get(), allow);
    {
      MutexLock lock(mutex_);
      if (--fanUsers_ == 0) fanIdle_.notifyAll();
    }
    wakes_[number].notifyAll();
    return result;
  }

  int tickle(int number) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (auto& channel = channels_[number]) channel->tickled = true;
    kick(leaderWakes_[number].get());
    wakes_[number].notifyAll();
    return 0;
  }

  int whitelist(pid_t pid) QX_EXCLUDES(mutex_) {
    const auto start = processStartTime(pid);
    if (!start) {
      errno = ESRCH;
      return -1;
    }
    MutexLock lock(mutex_);
    whitelist_[pid] = *start;
    return 0;
  }

  int unwhitelist(pid_t pid) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    whitelist_.erase(pid);
    return 0;
  }

 private:
  // Called with the lock held by channels; the reader answers without it
  // (the group's descriptor is closed only after the reader has ended).
  int answerLocked(HeldEvent& event, bool allow) QX_REQUIRES(mutex_) {
    return settleLocked(event) ? respond(event.fd.get(), allow) : 0;
  }

  // The event counts as answered (false when it was already); its response
  // is the caller's to write.
  bool settleLocked(HeldEvent& event) QX_REQUIRES(mutex_) {
    if (event.answered) return false;
    event.answered = true;
    const bool wasFull = !hasRoomLocked();
    --held_;
    if (wasFull) roomAgainLocked();
    return true;
  }

  // Room to read another operation: those held and those being read stay
  // within the limit.
  bool hasRoomLocked() QX_REQUIRES(mutex_) { return held_ + reading_ < limit_; }

  // Below the limit again: whoever may read, reads.
  void roomAgainLocked() QX_REQUIRES(mutex_) {
    readerTurn_.notifyAll();
    wakeAll();
  }

  int respond(int fd, bool allow) {
    fanotify_response response{};
    response.fd = fd;
    response.response = allow ? FAN_ALLOW : FAN_DENY;
    while (true) {
      if (::write(fan_.get(), &response, sizeof response) == sizeof response) return 0;
      if (errno != EINTR) return -1;
    }
  }

  // The reader thread: reads whenever no channel waits to, until the group
  // ends or a read fails for good.
  void readEvents() QX_EXCLUDES(mutex_) {
    while (true) {
      {
        MutexLock lock(mutex_);
        while (!closed_ && !hasRoomLocked()) readerTurn_.wait(mutex_);
        if (closed_) return;
      }
      const auto read = readBatch(kReaderLeads, kReaderBatch);
      if (read == Read::Failed) return;
      if (read == Read::Nothing) waitForGroup(kChannelCount, wake_.get());
    }
  }

  // Waiter `set` (a channel's number, or the reader's) waits until the group
  // has operations or the waiter is woken.
  void waitForGroup(int set, int wake) {
    std::array<epoll_event, 2> ready{};
    const int count = ::epoll_wait(waitSets_[set].get(), ready.data(), ready.size(), -1);
    for (int i = 0; i < count; ++i)
      if (ready[i].data.u32 == 1) drain(wake);
  }

  // The leading channel `number` reads its operation: at once when one
  // waits, else once the group has one or the channel is woken.
  void lead(int number) QX_REQUIRES(mutex_) {
    ++fanUsers_;
    channels_[number]->leading = true;
    mutex_.unlock();
    auto read = readBatch(number, kChannelBatch);
    if (read == Read::Nothing) {
      waitForGroup(number, leaderWakes_[number].get());
      read = readBatch(number, kChannelBatch);
    }
    mutex_.lock();
    if (auto& channel = channels_[number]) channel->leading = false;
    // A read error the reader would end on: the reader reads on its own.
    if (read == Read::Failed) readerTurn_.notifyOne();
    if (--fanUsers_ == 0) fanIdle_.notifyAll();
  }

  enum class Read { Some, Nothing, Failed };

  // One read of the group's descriptor, of up to `most` operations; each is
  // dispatched, the first `taker` may have to that channel. Failed on an
  // error that ends reading; Nothing when none was there (or none may be
  // read: as many as may be are held).
  Read readBatch(int taker, std::size_t most) QX_EXCLUDES(mutex_) {
    alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
    std::size_t room;
    {
      MutexLock lock(mutex_);
      room = hasRoomLocked() ? std::min(most, limit_ - held_ - reading_) : 0;
      reading_ += room;
    }
    if (room == 0) return Read::Nothing;
    // What the read holds is counted as held once dispatched; until then the
    // room it was given stays taken, so that readers together never exceed
    // the limit.
    struct Reserved {
      Group& group;
      std::size_t room;
      ~Reserved() {
        MutexLock lock(group.mutex_);
        const bool wasFull = !group.hasRoomLocked();
        group.reading_ -= room;
        if (wasFull && group.hasRoomLocked()) group.roomAgainLocked();
      }
    } reserved{*this, room};
    // No more events than may be held (each comes without extra records).
    const auto wanted = std::min(buffer.size(), room * FAN_EVENT_METADATA_LEN);
    const auto length = ::read(fan_.get(), buffer.data(), wanted);
    if (length < 0) {
      // EMFILE and ENFILE: that event was refused by the kernel; go on.
      if (errno == EAGAIN) return Read::Nothing;
      return errno == EINTR || errno == EMFILE || errno == ENFILE ? Read::Some : Read::Failed;
    }
    auto* metadata = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
    auto remaining = length;
    for (; FAN_EVENT_OK(metadata, remaining); metadata = FAN_EVENT_NEXT(metadata, remaining)) {
      if (metadata->fd < 0) continue;
      HeldEventPtr event;
      try {
        if (metadata->vers == FANOTIFY_METADATA_VERSION) event = std::make_shared<HeldEvent>();
      } catch (const std::bad_alloc&) {
      }
      if (!event) {
        // Out of memory, or a form this code does not know: let it pass.
        respond(metadata->fd, true);
        ::close(metadata->fd);
        continue;
      }
      event->fd.reset(metadata->fd);
      event->pid = metadata->pid;
      event->action = actionOf(metadata->mask);
      if (!(metadata->mask & kHeldEvents)) continue;
      if (passesAtOnce(*event)) {
        respond(event->fd.get(), true);
        continue;
      }
      try {
        if (dispatch(event, taker)) taker = kReaderLeads;
      } catch (const std::exception&) {
        // Not queued (the queue keeps what it had): answered here.
        respond(event->fd.get(), true);
      }
    }
    return Read::Some;
  }

  // Answers the operation at once, or offers it: to channel `taker` itself
  // when it may take one (true), else to whichever channel reads first.
  bool dispatch(const HeldEventPtr& event, int taker) QX_EXCLUDES(mutex_) {
    std::optional<std::uint64_t> whitelisted;
    {
      MutexLock lock(mutex_);
      if (!canOfferLocked()) {
        lock.unlock();
        respond(event->fd.get(), true);
        return false;
      }
      if (!(event->action & KAUTH_VNODE_EXECUTE))
        if (auto it = whitelist_.find(event->pid); it != whitelist_.end()) whitelisted = it->second;
      if (!whitelisted) {
        const Offer offer = offerLocked(event, taker);
        lock.unlock();
        return told(offer);
      }
    }
    // Read outside the lock: /proc is never held.
    if (processStartTime(event->pid) == whitelisted) {
      respond(event->fd.get(), true);
      return false;
    }
    MutexLock lock(mutex_);
    // Another process has that pid now: it is not whitelisted.
    if (auto it = whitelist_.find(event->pid); it != whitelist_.end() && it->second == *whitelisted)
      whitelist_.erase(it);
    if (canOfferLocked()) {
      const Offer offer = offerLocked(event, taker);
      lock.unlock();
      return told(offer);
    }
    lock.unlock();
    respond(event->fd.get(), true);
    return false;
  }

  // Decided on the reading thread from the descriptor alone: this process's
  // own opens, anything but a regular file (nothing to scan; reading a
  // device or a pipe could wait), an empty file (nothing to scan either: a
  // channel would allow it unasked, as a request without content; most are
  // files being created), and an open of a version of a file found clean (an
  // execution is still offered: it starts a check of its own).
  bool passesAtOnce(HeldEvent& event) {
    if (event.pid == self_) return true;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &event.readAt);
    if (::fstat(event.fd.get(), &event.facts) != 0 || !S_ISREG(event.facts.st_mode)) return true;
    if (event.facts.st_size == 0) return true;
    return !(event.action & KAUTH_VNODE_EXECUTE) && clean_.contains(event.facts);
  }

  // The watcher thread: marks mounts that come, lets operations held too
  // long pass.
  void watch() QX_EXCLUDES(mutex_) {
    while (true) {
      int timeout = -1;
      {
        MutexLock lock(mutex_);
        if (closed_) return;
        watchAt_ = std::chrono::steady_clock::time_point::max();
        if (auto next = nextDeadlineLocked()) {
          const auto now = std::chrono::steady_clock::now();
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
          timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
          watchAt_ = now + std::chrono::milliseconds(timeout);
        }
      }
      pollfd waiting[2] = {{tableFd_.get(), POLLPRI, 0}, {watchWake_.get(), POLLIN, 0}};
      if (::poll(waiting, 2, timeout) < 0 && errno != EINTR) return;
      if (waiting[1].revents) drain(watchWake_.get());
      if (isClosed()) return;
      if (waiting[0].revents & (POLLPRI | POLLERR)) refreshMarks();
      expire();
    }
  }

  std::optional<std::chrono::steady_clock::time_point> nextDeadlineLocked() QX_REQUIRES(mutex_) {
    std::optional<std::chrono::steady_clock::time_point> next;
    const auto consider = [&](const HeldEventPtr& event) {
      if (event && !event->answered && (!next || event->deadline < *next)) next = event->deadline;
    };
    for (const auto& event : pending_) consider(event);
    for (const auto& channel : channels_)
      if (channel) consider(channel->outstanding);
    return next;
  }

  // Operations held past the time-out pass; their channels' answers, when
  // they come, change nothing.
  void expire() QX_EXCLUDES(mutex_) {
    std::vector<HeldEventPtr> expired;
    {
      MutexLock lock(mutex_);
      if (closed_) return;
      const auto now = std::chrono::steady_clock::now();
      const auto due = [&](const HeldEventPtr& event) { return event && !event->answered && event->deadline <= now; };
      for (auto it = pending_.begin(); it != pending_.end();)
        if (due(*it)) {
          expired.push_back(*it);
          answerLocked(**it, true);
          it = pending_.erase(it);
        } else {
          ++it;
        }
      for (auto& channel : channels_)
        if (channel && due(channel->outstanding)) {
          expired.push_back(channel->outstanding);
          answerLocked(*channel->outstanding, true);
        }
    }
    if (!log_) return;
    for (const auto& event : expired) {
      std::array<char, 4096> path{};
      const auto n = ::readlink(("/proc/self/fd/" + std::to_string(event->fd.get())).c_str(), path.data(), path.size());
      log_("open of '" + std::string(path.data(), n > 0 ? static_cast<std::size_t>(n) : 0) + "' by process " +
           std::to_string(event->pid) + " allowed: not judged within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count()) + " s");
    }
  }

  int markTarget(const MarkTarget& target) {
    if (target.fileSystem) {
      if (mark(fan_.get(), FAN_MARK_FILESYSTEM, target.path) == 0) return 0;
      // Kernels or file systems without file-system marks: the mount then.
      if (errno != EINVAL && errno != EXDEV && errno != ENODEV && errno != EOPNOTSUPP) return errno;
    }
    return mark(fan_.get(), FAN_MARK_MOUNT, target.path) == 0 ? 0 : errno;
  }

  // Ignore marks live on inodes only (the group's own marks are on mounts
  // and file systems): flushing them all leaves those.
  void flushIgnoreMarksLocked() QX_REQUIRES(mutex_) {
    ::fanotify_mark(fan_.get(), FAN_MARK_FLUSH, 0, AT_FDCWD, "/");
    ignoreMarks_ = 0;
  }

  bool anyServedLocked() QX_REQUIRES(mutex_) {
    return std::any_of(channels_.begin(), channels_.end(), [](auto& c) { return c && c->served; });
  }

  bool canOfferLocked() QX_REQUIRES(mutex_) {
    return registered_ && !closed_ && anyServedLocked();
  }

  // With no channel served, nothing waiting would ever be taken: it passes.
  void releaseUnservedLocked() QX_REQUIRES(mutex_) {
    if (closed_ || anyServedLocked()) return;
    for (auto& event : pending_) answerLocked(*event, true);
    pending_.clear();
  }

  struct Offer {
    bool taken = false;  // by the taker itself
    // The waiting channel the offer is for, to be told once the lock is free
    // (told under it, it would only wake to wait for the lock).
    std::optional<int> woken;
  };
  bool told(const Offer& offer) {
    if (offer.woken) wakes_[*offer.woken].notifyOne();
    return offer.taken;
  }

  // Taken by channel `taker` when it may (`taken`); else queued, for one
  // waiting channel to wake, not all of them: every other would only find the offer
  // taken. Without one, a leading channel looks; channels that do not
  // wait look when they next read.
  Offer offerLocked(const HeldEventPtr& event, int taker) QX_REQUIRES(mutex_) {
    event->deadline = std::chrono::steady_clock::now() + timeout_;
    ++held_;
    // The watcher learns of a deadline only when it comes before the watcher
    // looks anyway (deadlines only grow, so at most once a watch), not of
    // every open.
    if (event->deadline < watchAt_) {
      watchAt_ = event->deadline;
      kick(watchWake_.get());
    }
    if (taker != kReaderLeads)
      if (auto& channel = channels_[taker];
          channel && channel->served && !channel->outstanding && !channel->tickled && pending_.empty()) {
        channel->outstanding = event;
        return {true, std::nullopt};
      }
    pending_.push_back(event);
    Offer offer;
    if (auto waiting = waitingChannelLocked(taker)) {
      channels_[*waiting]->waiting = false;  // taken by this offer: the next wakes another
      offer.woken = *waiting;
    } else {
      for (int n = 0; n < kChannelCount; ++n)
        if (n != taker && channels_[n] && channels_[n]->leading) {
          kick(leaderWakes_[n].get());
          break;
        }
    }
    return offer;
  }

  // A served channel other than `except` waiting in its read with nothing
  // outstanding.
  std::optional<int> waitingChannelLocked(int except) QX_REQUIRES(mutex_) {
    for (int n = 0; n < kChannelCount; ++n) {
      auto& channel = channels_[n];
      if (n != except && channel && channel->waiting && channel->served && !channel->outstanding) return n;
    }
    return std::nullopt;
  }

  // Every waiting read looks again (a channel closed or paused, the group ending).
  void wakeAll() {
    for (auto& wake : wakes_) wake.notifyAll();
  }

  UniqueFd fan_;
  const UniqueFd wake_;  // the reader thread looks again
  // Channel n, when it leads, looks again.
  const std::array<UniqueFd, kChannelCount> leaderWakes_;
  const UniqueFd watchWake_;  // the watcher looks again
  const pid_t self_;
  const std::size_t limit_;
  const std::chrono::milliseconds timeout_;
  const std::filesystem::path mountTable_;
  const UniqueFd tableFd_;
  const FanotifyMarks marks_;
  const std::function<void(const std::string&)> log_;
  std::thread reader_;
  std::thread watcher_;
  HeldFileFacts facts_;
  CleanFiles clean_;

  Mutex marksMutex_;  // one refresh at a time
  std::set<std::string> unmarkable_ QX_GUARDED_BY(marksMutex_);  // logged once each
  std::map<dev_t, std::set<std::string>> mountsOf_ QX_GUARDED_BY(marksMutex_);  // device: its mounts

  Mutex mutex_;
  std::array<CondVar, kChannelCount> wakes_;  // one per channel: its read waits here
  CondVar readerTurn_;                        // the reader waits here while the limit is reached
  CondVar fanIdle_;                           // no channel reads the descriptor
  // Each waiter's epoll set: the channels', then the reader's.
  std::array<UniqueFd, kChannelCount + 1> waitSets_;
  int fanUsers_ QX_GUARDED_BY(mutex_) = 0;  // channels reading or answering on the descriptor
  bool registered_ QX_GUARDED_BY(mutex_) = false;
  bool closed_ QX_GUARDED_BY(mutex_) = false;
  std::deque<HeldEventPtr> pending_ QX_GUARDED_BY(mutex_);
  std::array<std::optional<ChannelState>, kChannelCount> channels_ QX_GUARDED_BY(mutex_);
  std::map<pid_t, std::uint64_t> whitelist_ QX_GUARDED_BY(mutex_);
  std::size_t held_ QX_GUARDED_BY(mutex_) = 0;  // offered and not answered yet
  std::size_t reading_ QX_GUARDED_BY(mutex_) = 0;  // room taken by reads under way
  // When the watcher looks next (none planned: the end of time).
  std::chrono::steady_clock::time_point watchAt_ QX_GUARDED_BY(mutex_) = std::chrono::steady_clock::time_point::max();
  // Each pins its inode in memory: bounded, and all go when it is reached.
  static constexpr std::size_t kIgnoreMarkLimit = 8192;
  std::size_t ignoreMarks_ QX_GUARDED_BY(mutex_) = 0;
  std::uint64_t purges_ QX_GUARDED_BY(mutex_) = 0;  // purges of the clean files so far
};

class FanotifyControl : public ControlSocket {
 public:
  explicit FanotifyControl(std::shared_ptr<Group> group) : group_(std::move(group)) {}
  ~FanotifyControl() override { group_->shutdown(); }
  int descriptor() const override { return group_->descriptor(); }
  // No kernel checks the key: any key registers.
  int registerKey(std::span<const std::uint8_t>) override {
    group_->setRegistered();
    return 0;
  }

 private:
  std::shared_ptr<Group> group_;
};

class FanotifyChannel : public Channel {
 public:
  FanotifyChannel(std::shared_ptr<Group> group, int number, UniqueFd identity)
      : group_(std::move(group)), number_(number), identity_(std::move(identity)) {}
  ~FanotifyChannel() override { group_->closeChannel(number_); }

  int descriptor() const override { return identity_.get(); }
  ssize_t read(std::span<std::uint8_t> buffer) override { return group_->read(number_, buffer, current_); }
  UniqueFd heldFile() override { return group_->heldFile(number_); }
  int lentHeldFile() override { return current_ ? current_->fd.get() : -1; }
  int allow() override { return group_->answer(number_, true); }
  int deny() override { return group_->answer(number_, false); }
  int tickle() override { return group_->tickle(number_); }
  int whitelist(pid_t pid) override { return group_->whitelist(pid); }
  int unwhitelist(pid_t pid) override { return group_->unwhitelist(pid); }
  void pause() override { group_->setServed(number_, false); }
  void resume() override { group_->setServed(number_, true); }
  void fileIsClean() override { group_->fileIsClean(number_); }

 private:
  std::shared_ptr<Group> group_;
  const int number_;
  const UniqueFd identity_;  // gives the channel a descriptor of its own
  // The operation last read (the channel thread's own): its descriptor stays
  // open until the next read, whoever answers it and even when the group
  // ends meanwhile.
  HeldEventPtr current_;
};

class FanotifyPort : public KextPort {
 public:
  FanotifyPort(FanotifyMarks marks, FanotifyLimits limits) : marks_(std::move(marks)), limits_(std::move(limits)) {}

  void setLog(std::function<void(const std::string&)> log) override QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    log_ = std::move(log);
  }

  void purgeCleanFiles() override QX_EXCLUDES(mutex_) {
    std::shared_ptr<Group> group;
    {
      MutexLock lock(mutex_);
      group = group_.lock();
    }
    if (group) group->purgeCleanFiles();
  }

  ControlOpening openControl() override QX_EXCLUDES(mutex_) {
    ControlOpening opening;
    MutexLock lock(mutex_);
    if (auto live = group_.lock(); live && !live->isClosed()) {
      opening.error = EBUSY;
      return opening;
    }
    UniqueFd fan(
        ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!fan) {
      opening.error = errno;
      opening.reason = std::string("fanotify refused a group holding opens: ") + std::strerror(errno) +
                       (errno == EPERM ? " (it needs CAP_SYS_ADMIN)" : "") +
                       (errno == EINVAL || errno == ENOSYS ? " (the kernel has no permission events)" : "");
      return opening;
    }
    opening.failedAt = ControlStage::Query;
    if (marks_.mounts.empty() && marks_.fileSystems.empty()) {
      opening.error = EINVAL;
      opening.reason = "fanotify has nothing to mark";
      return opening;
    }
    for (const auto* list : {&marks_.mounts, &marks_.fileSystems})
      for (const auto& path : *list) {
        struct stat facts {};
        if (::stat(path.c_str(), &facts) != 0) {
          opening.error = errno;
          opening.reason = "fanotify cannot mark " + path.string() + ": " + std::strerror(errno);
          return opening;
        }
      }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    UniqueFd watchWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::array<UniqueFd, kChannelCount> leaderWakes;
    for (auto& leaderWake : leaderWakes) leaderWake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake || !watchWake || std::any_of(leaderWakes.begin(), leaderWakes.end(), [](auto& fd) { return !fd; })) {
      opening.failedAt = ControlStage::Socket;
      opening.error = errno;
      return opening;
    }
    auto group = std::make_shared<Group>(std::move(fan), std::move(wake), std::move(leaderWakes),
                                         std::move(watchWake), marks_, limits_, log_);
    if (!group->makeWaitSets()) {
      opening.failedAt = ControlStage::Socket;
      opening.error = errno;
      return opening;
    }
    // The reader runs before the first mark, so no open waits on a group
    // nobody reads.
    group->startReader();
    opening.failedAt = ControlStage::Connect;
    const auto [covered, error] = group->refreshMarks();
    if (covered == 0) {
      opening.error = error ? error : ENOENT;
      opening.reason = std::string("fanotify marked nothing: ") + std::strerror(opening.error);
      return opening;
    }
    group->startWatcher();
    group_ = group;
    opening.failedAt = ControlStage::Open;
    opening.socket = std::make_unique<FanotifyControl>(std::move(group));
    return opening;
  }

  std::unique_ptr<Channel> openValidChannel(int number) override QX_EXCLUDES(mutex_) {
    std::shared_ptr<Group> group;
    {
      MutexLock lock(mutex_);
      group = group_.lock();
    }
    if (!group) {
      errno = EPERM;
      return nullptr;
    }
    UniqueFd identity(::eventfd(0, EFD_CLOEXEC));
    if (!identity) return nullptr;
    if (group->openChannel(number) != 0) return nullptr;
    return std::make_unique<FanotifyChannel>(std::move(group), number, std::move(identity));
  }

 private:
  const FanotifyMarks marks_;
  const FanotifyLimits limits_;
  Mutex mutex_;
  std::function<void(const std::string&)> log_ QX_GUARDED_BY(mutex_);
  std::weak_ptr<Group> group_ QX_GUARDED_BY(mutex_);
};

}  // namespace

FanotifyLimits fanotifyLimitsFromSettings() {
  FanotifyLimits limits;
  const auto text = installSetting("kext", "ScanTimeout", "600");
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  if (end != text.c_str() && seconds > 0 && seconds < 1e7)
    limits.scanTimeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
  return limits;
}

std::shared_ptr<KextPort> makeFanotifyPort(FanotifyMarks marks, FanotifyLimits limits) {
  return std::make_shared<FanotifyPort>(std::move(marks), std::move(limits));
}

}  // namespace platform::kext
