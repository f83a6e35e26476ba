/*
 * Turns inotify events on keychain folders into add, delete and update callbacks. An unlock puts
 * the path into a process-wide registry, which has each live watcher take a first snapshot of the
 * items and watch the folder. When the folder changes, the loop runs onReadable, which gathers the
 * touched paths, and compare reads each file again and swaps the snapshot. It then replays the
 * file's change log or, failing that, reports the difference between the two snapshots. Locks are
 * taken in the order registry, then watcher, and neither is held while a callback runs.
 */
#include "platform/keychain/KeychainEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "platform/keychain/KeychainInternals.h"
#include "platform/runloop/RunLoop.h"

namespace platform {
namespace {

using keychainfile::Contents;
using keychainfile::Record;
using Items = std::map<std::uint64_t, Record>;

// What a watcher last saw of one keychain file.
struct Seen {
  // False when the file was missing, damaged or had no cached key. Replay needs it true on both
  // sides.
  bool readable = false;
  keychainfile::Salt salt{};
  std::uint64_t generation = 0;
  Items items;
};

// Keys the items by id, so compare can look up the same item in the older and the newer snapshot.
Seen seenOf(const Contents& contents, const keychainfile::Salt& salt) {
  Seen seen{true, salt, contents.generation, {}};
  for (const Record& record : contents.items) seen.items.emplace(record.id, record);
  return seen;
}

// The file as this process can read it now, and a reference unlocked by the
// key it holds; what cannot be read counts as no items. `contents` gets the
// file's change log.
Seen readSeen(const std::filesystem::path& path, std::shared_ptr<Keychain::Impl>* impl, Contents* contents) {
  *impl = std::make_shared<Keychain::Impl>(path);
  Data file;
  keychainfile::Header header;
  if (keychainfile::readFile(path, &file) != kKeychainSuccess ||
      keychainfile::parseHeader(file, &header) != kKeychainSuccess) {
    // An unreadable file gives a snapshot without items, so compare reports a deletion for each
    // item seen before.
    return {};
  }
  const auto owner = keychainfile::ownerOf(path, header);
  auto key = keychainfile::cachedKey(owner);
  if (!key || keychainfile::openContents(file, header, *key, contents) != kKeychainSuccess) return {};
  (*impl)->setState(Keychain::Impl::Unlocked{owner, *key});
  return seenOf(*contents, header.salt);
}

// For a first snapshot, where neither the keychain reference nor the change log is needed.
Seen readSeen(const std::filesystem::path& path) {
  std::shared_ptr<Keychain::Impl> impl;
  Contents contents;
  return readSeen(path, &impl, &contents);
}

// The folder is watched, not the file: a watch on the file would follow the old inode once another
// file is renamed over it. A rename into place raises IN_MOVED_TO, a hard link IN_CREATE and an
// unlink IN_DELETE.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;

}  // namespace

// One callback's view of the keychains: the items last seen in each, and an
// inotify watch of their folders on the registering thread's loop. Snapshots
// are added from any thread (an unlock), compared on the loop only.
struct KeychainCallback::Watcher {
  Watcher(RunLoop& l, std::uint32_t m, std::function<void(const KeychainEvent&)> c)
      : loop(l), mask(m), callback(std::move(c)), inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

  // Starts watching a keychain not watched yet, from the items `seen` answers.
  void watchKeychain(const std::filesystem::path& path, const std::function<Seen()>& seen)
      QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    // A path already watched keeps its snapshot. Replacing it on a second unlock would swallow
    // changes not compared yet.
    if (!inotify || snapshots.count(path)) return;
    int wd = ::inotify_add_watch(inotify.get(), path.parent_path().c_str(), kFolderEvents);
    if (wd < 0) return;
    // Adding a folder again returns the same descriptor, so keychains in one folder share an entry
    // here.
    folders[wd] = path.parent_path();
    // The snapshot comes after the watch, so when `seen` reads the file, a change made during that
    // read still raises an event.
    snapshots.emplace(path, seen());
  }

  // Empties the queue before comparing, so several events for one file lead to a single
  // comparison. The descriptor is non-blocking, and read ends the loop with -1 once nothing is
  // left.
  void onReadable() QX_EXCLUDES(mutex) {
    std::set<std::filesystem::path> changed;
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      ssize_t n = ::read(inotify.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      MutexLock lock(mutex);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: a 16-byte structure with a `len` of 16 puts the next one at
        // offset 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          // The kernel dropped events and can't say which, so every known keychain is compared.
          for (const auto& [path, items] : snapshots) changed.insert(path);
          continue;
        }
        auto folder = folders.find(event->wd);
        if (folder == folders.end() || event->len == 0) continue;
        auto path = folder->second / event->name;
        // The folder also reports its other files, such as the staging files of createFile. These
        // have no snapshot and are ignored.
        if (snapshots.count(path)) changed.insert(path);
      }
    }
    // Runs with the mutex released, because compare takes it and a callback may unlock a keychain,
    // which comes back to watchKeychain.
    for (const auto& path : changed) compare(path);
  }

  void compare(const std::filesystem::path& path) QX_EXCLUDES(mutex) {
    std::shared_ptr<Keychain::Impl> impl;
    Contents contents;
    Seen now = readSeen(path, &impl, &contents);
    Seen before;
    {
      MutexLock lock(mutex);
      auto it = snapshots.find(path);
      if (it == snapshots.end()) return;
      // The new snapshot is stored before anything is delivered, so the next comparison starts
      // from here even if a callback fails.
      before = std::exchange(it->second, now);
    }
    const Keychain keychain = KeychainInternals::keychain(impl);
    if (replay(before, now, contents, keychain, path)) return;
    // Too much happened since the last look (or the file is another one now):
    // report the difference.
    for (const auto& [id, record] : before.items) {
      // Deletions go out before additions and updates, with the attributes from the old snapshot.
      if (!now.items.count(id))
        deliver(KeychainEventKind::Delete, KeychainInternals::item(keychain, record), path);
    }
    for (const auto& [id, record] : now.items) {
      auto old = before.items.find(id);
      if (old == before.items.end()) {
        deliver(KeychainEventKind::Add, KeychainInternals::item(keychain, record), path);
      } else if (!(old->second == record)) {
        // Records are compared whole, so a change of only the password data or the access list is
        // an update too.
        deliver(KeychainEventKind::Update, KeychainInternals::item(keychain, record), path);
      }
    }
  }

  // Delivers the file's own record of the changes since `before`, when it
  // reaches back that far; false when it does not.
  bool replay(const Seen& before, const Seen& now, const Contents& contents, const Keychain& keychain,
              const std::filesystem::path& path) {
    // Another salt means another keychain at this path, and a lower generation means older content
    // was put back. The log can't bridge either.
    if (!before.readable || !now.readable || before.salt != now.salt || now.generation < before.generation) {
      return false;
    }
    // The file was touched but its content hasn't moved on, so there is nothing to deliver.
    if (now.generation == before.generation) return true;
    // The log must start no later than the first generation not seen. With 5 seen and a log
    // starting at 7, generation 6 is lost and the snapshots are compared instead; with 6 seen, the
    // log is enough.
    if (contents.log.empty() || contents.log.front().generation > before.generation + 1) return false;
    for (const keychainfile::Change& change : contents.log) {
      if (change.generation <= before.generation) continue;
      Record record;
      record.id = change.id;
      record.attributes = change.attributes;
      deliver(static_cast<KeychainEventKind>(change.kind), KeychainInternals::item(keychain, record), path);
    }
    return true;
  }

  void deliver(KeychainEventKind kind, KeychainItem item, const std::filesystem::path& path) {
    // The kind's value is its bit number: Delete is 4, so its bit is 16. A mask of 24 lets Add (8)
    // and Delete through and drops Update (32).
    if (!(mask & (1u << static_cast<std::uint32_t>(kind)))) return;
    // An exception leaving here would skip the remaining events and unwind into the run loop.
    try {
      callback(KeychainEvent{kind, std::move(item), path});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "keychain event callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "keychain event callback failed\n");
    }
  }

  RunLoop& loop;
  const std::uint32_t mask;
  const std::function<void(const KeychainEvent&)> callback;
  const UniqueFd inotify;
  // Set after construction, since its handler needs a weak pointer to the finished watcher.
  // Declared after `inotify`, it is destroyed before the descriptor closes.
  Watch watch;
  Mutex mutex;
  std::map<std::filesystem::path, Seen> snapshots QX_GUARDED_BY(mutex);
  std::map<int, std::filesystem::path> folders QX_GUARDED_BY(mutex);
};

namespace {

// The process's callbacks and the keychains it has unlocked: the platform's
// callbacks are process-wide, so this is too.
class Registry {
 public:
  static Registry& shared() {
    static Registry* registry = new Registry;  // never destroyed: unlocks may run during exit
    return *registry;
  }

  void add(const std::shared_ptr<KeychainCallback::Watcher>& watcher) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    for (const auto& path : known_) {
      // A callback registered after an unlock starts from the file as it is now, so earlier
      // changes are not reported to it.
      watcher->watchKeychain(path, [&] { return readSeen(path); });
    }
    watchers_.push_back(watcher);
  }

  void remove(const KeychainCallback::Watcher* watcher) QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::erase_if(watchers_, [&](const auto& w) {
      auto live = w.lock();
      // Entries whose watcher is already gone are dropped along the way.
      return !live || live.get() == watcher;
    });
  }

  void unlocked(const std::filesystem::path& path, const Contents& contents, const keychainfile::Salt& salt)
      QX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // Remembered even with no watcher registered, for callbacks added later.
    known_.insert(path);
    for (const auto& weak : watchers_) {
      // The items just opened serve as the snapshot, which spares a second read. watchKeychain
      // calls the lambda before it returns, so capturing by reference holds.
      if (auto watcher = weak.lock()) watcher->watchKeychain(path, [&] { return seenOf(contents, salt); });
    }
  }

 private:
  Mutex mutex_;
  // Weak, so that the KeychainCallback handle decides how long a watcher lives.
  std::vector<std::weak_ptr<KeychainCallback::Watcher>> watchers_ QX_GUARDED_BY(mutex_);
  std::set<std::filesystem::path> known_ QX_GUARDED_BY(mutex_);
};

}  // namespace

void keychainUnlocked(const std::filesystem::path& path, const Contents& contents,
                      const keychainfile::Salt& salt) {
  Registry::shared().unlocked(path, contents, salt);
}

KeychainCallback addKeychainCallback(std::uint32_t eventMask,
                                     std::function<void(const KeychainEvent&)> callback) {
  RunLoop& loop = RunLoop::current();
  auto watcher = std::make_shared<KeychainCallback::Watcher>(loop, eventMask, std::move(callback));
  // Without an inotify descriptor the caller gets an empty handle, which tests false.
  if (!watcher->inotify) return KeychainCallback();
  Registry::shared().add(watcher);
  // The watcher owns the watch, so a strong pointer in its handler would form a cycle. The locked
  // pointer keeps the watcher alive during a call, even if the callback drops its handle.
  std::weak_ptr<KeychainCallback::Watcher> weak = watcher;
  watcher->watch = loop.watchReadable(watcher->inotify.get(), [weak] {
    if (auto live = weak.lock()) live->onReadable();
  });
  return KeychainCallback(std::move(watcher));
}

KeychainCallback::KeychainCallback(KeychainCallback&&) noexcept = default;

KeychainCallback& KeychainCallback::operator=(KeychainCallback&& other) noexcept {
  if (this != &other) {
    // The callback held so far is unregistered before the other one is taken over.
    remove();
    watcher_ = std::move(other.watcher_);
  }
  return *this;
}

KeychainCallback::~KeychainCallback() { remove(); }

// Stops the loop's calls first, then leaves the registry, and gives up the pointer last because
// the registry finds the watcher by its address. A second call does nothing.
void KeychainCallback::remove() {
  if (!watcher_) return;
  watcher_->watch.cancel();
  Registry::shared().remove(watcher_.get());
  watcher_.reset();
}

}  // namespace platform
