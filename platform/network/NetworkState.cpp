/*
 * Keeps the current network snapshot under a mutex and tells watches which of their keys changed.
 * Interface and route facts become a snapshot of keyed entries; publish compares it with the one
 * it replaces and posts the difference, cut down to each watch's keys, to that watch's run loop.
 * The store holds its watches weakly and the handle owns the record, so dropping the handle ends
 * the watch. Readers get copies made under the lock.
 */
#include "platform/network/NetworkState.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/runloop/CallbackGate.h"

namespace platform {

namespace {

Value addressEntry(const std::vector<std::string>& addresses) {
  Array texts(addresses.begin(), addresses.end());
  return Value(Dictionary{{kNetPropAddresses, Value(std::move(texts))}});
}

// Keys whose entries differ between the two maps (present in one only, or
// unequal), in key order.
std::vector<std::string> changedKeys(const std::map<std::string, Value>& before,
                                     const std::map<std::string, Value>& after) {
  // Walks both sorted maps in step, the smaller key first. With A and B before and B and C after,
  // A is reported as gone, B only if its value differs, and C as new.
  std::vector<std::string> changed;
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      changed.push_back((b++)->first);
    } else if (b == before.end() || a->first < b->first) {
      changed.push_back((a++)->first);
    } else {
      if (!(b->second == a->second)) changed.push_back(a->first);
      ++a;
      ++b;
    }
  }
  return changed;
}

}  // namespace

std::string networkInterfaceListKey() { return "State:/Network/Interface"; }
std::string networkGlobalIPv4Key() { return "State:/Network/Global/IPv4"; }
std::string networkGlobalIPv6Key() { return "State:/Network/Global/IPv6"; }
std::string networkInterfaceIPv4Key(const std::string& bsdName) {
  return "State:/Network/Interface/" + bsdName + "/IPv4";
}
std::string networkInterfaceIPv6Key(const std::string& bsdName) {
  return "State:/Network/Interface/" + bsdName + "/IPv6";
}

NetworkSnapshot makeNetworkSnapshot(const std::vector<InterfaceFacts>& interfaces,
                                    const std::optional<PrimaryRoute>& primary,
                                    const std::optional<PrimaryRoute>& primaryIPv6) {
  NetworkSnapshot snapshot;
  Array names;
  for (const auto& facts : interfaces) {
    const std::string& name = facts.interface.bsdName;
    snapshot.interfaces.push_back(facts.interface);
    names.emplace_back(name);
    // A family without addresses gets no entry, so losing the last address shows up to watches as
    // a key that went away.
    if (!facts.ipv4.empty()) snapshot.entries[networkInterfaceIPv4Key(name)] = addressEntry(facts.ipv4);
    if (!facts.ipv6.empty()) snapshot.entries[networkInterfaceIPv6Key(name)] = addressEntry(facts.ipv6);
    if (facts.wireless) snapshot.wireless[name] = *facts.wireless;
  }
  // This entry is written even without interfaces, then with an empty array.
  snapshot.entries[networkInterfaceListKey()] =
      Value(Dictionary{{kNetPropInterfaces, Value(std::move(names))}});
  const auto global = [&](const std::optional<PrimaryRoute>& route, const std::string& key) {
    if (!route) return;
    Dictionary entry{{kNetPropPrimaryInterface, Value(route->interface)}};
    if (!route->router.empty()) entry.set(kNetPropRouter, Value(route->router));
    snapshot.entries[key] = Value(std::move(entry));
  };
  global(primary, networkGlobalIPv4Key());
  global(primaryIPv6, networkGlobalIPv6Key());
  return snapshot;
}

struct NetworkStateWatch::Record {
  std::set<std::string> keys;
  RunLoopRef loop;
  NetworkState::ChangeCallback callback;
  // Posted calls go through the gate, so closing it also stops those still queued.
  CallbackGate gate;
};

NetworkStateWatch& NetworkStateWatch::operator=(NetworkStateWatch&& other) noexcept {
  if (this != &other) {
    // The watch held so far must be closed first: calls already posted share its record and would
    // still run its callback.
    cancel();
    record_ = std::move(other.record_);
  }
  return *this;
}

void NetworkStateWatch::cancel() {
  if (!record_) return;
  // Releasing the record alone would not be enough, since a posted call keeps its own reference to
  // it.
  record_->gate.close();
  record_.reset();
}

NetworkState::~NetworkState() = default;

std::optional<Value> NetworkState::copyValue(const std::string& key) const {
  MutexLock lock(mutex_);
  auto found = current_.entries.find(key);
  if (found == current_.entries.end()) return std::nullopt;
  return found->second;
}

std::vector<NetworkInterface> NetworkState::copyAllInterfaces() const {
  MutexLock lock(mutex_);
  return current_.interfaces;
}

std::optional<WirelessState> NetworkState::wirelessState(const std::string& bsdName) const {
  MutexLock lock(mutex_);
  auto found = current_.wireless.find(bsdName);
  if (found == current_.wireless.end()) return std::nullopt;
  return found->second;
}

// The callback is not told the present state, only later changes. A caller that needs a starting
// value should read it after this returns; reading it before could miss a change in between.
NetworkStateWatch NetworkState::watch(std::vector<std::string> keys, RunLoop& loop, ChangeCallback changed) {
  auto record = std::make_shared<NetworkStateWatch::Record>();
  record->keys.insert(keys.begin(), keys.end());
  record->loop = loop.ref();
  record->callback = std::move(changed);
  // The record is filled before the lock is taken, as no other thread can see it until it is in
  // the list.
  MutexLock lock(mutex_);
  watches_.push_back(record);
  return NetworkStateWatch(std::move(record));
}

void NetworkState::publish(NetworkSnapshot snapshot) {
  // Strong references keep each chosen record alive between the lock's release and the post.
  std::vector<std::pair<std::shared_ptr<NetworkStateWatch::Record>, std::vector<std::string>>> calls;
  {
    MutexLock lock(mutex_);
    // Has to run before the move replaces the old entries. Only entries are compared: a change of
    // just a hardware address or of wireless details is stored but reported to nobody.
    const auto changed = changedKeys(current_.entries, snapshot.entries);
    current_ = std::move(snapshot);
    // Done ahead of the early return, so dead watches are dropped even when nothing changed.
    std::erase_if(watches_, [](const auto& weak) { return weak.expired(); });
    if (changed.empty()) return;
    for (const auto& weak : watches_) {
      auto record = weak.lock();
      // A handle can be dropped on another thread without this mutex, so a record may expire even
      // after the pruning above.
      if (!record) continue;
      std::vector<std::string> seen;
      std::copy_if(changed.begin(), changed.end(), std::back_inserter(seen),
                   [&](const std::string& key) { return record->keys.count(key) != 0; });
      if (!seen.empty()) calls.emplace_back(std::move(record), std::move(seen));
    }
  }
  // Posted outside the lock: a callback may read the store at once.
  for (auto& [record, keys] : calls) {
    // The gate is consulted when the call runs, not when it is posted, so a cancel in between
    // still takes effect.
    record->loop.post(
        [record = record, keys = std::move(keys)] { record->gate.run([&] { record->callback(keys); }); });
  }
}

}  // namespace platform
