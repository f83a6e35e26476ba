/*
 * Gives the clean client's tests scripted peers and a place to gather what comes back. The
 * scripted scan client and the reply callbacks write to an event list the test passes in, so the
 * order of steps can be checked across objects. Replies are stored under a mutex by whichever
 * thread delivers them, and the waits watch how many have been stored. The other helpers start the
 * outside processes and build scan result dictionaries.
 */
#include "scanserver/cleanclient/CleanClientTestSupport.h"

#include "platform/json/Json.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace cleanclienttest {

std::unique_ptr<QMECleanProxy> makeProxy(double timeout) {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  return std::make_unique<QMECleanProxy>(timeout, std::move(helper));
}

void ScriptedScanClient::configure(const Dictionary& configuration) {
  events_->add("configure " + platform::json::toJsonText(Value(configuration)));
}

std::optional<Dictionary> ScriptedScanClient::scan(const std::string& path) {
  events_->add("scan " + path);
  // An empty script answers each path with nothing, as a rescan without a result would.
  return script_ ? script_(path) : std::nullopt;
}

cleanclient::QMEScanClientFactory ScriptedScanClient::factory(std::shared_ptr<Events> events, Script script) {
  // The factory keeps its own copies, so it can outlive the caller's variables; its clients share
  // one event list.
  return [events, script] {
    events->add("made");
    return std::make_unique<ScriptedScanClient>(events, script);
  };
}

QMECleanReply Replies::reply(std::string tag, std::shared_ptr<Events> events) {
  // Held weakly so that a late reply does not keep the recorder alive; its answer is then dropped.
  // This needs a recorder owned by a shared_ptr, as create() makes it.
  std::weak_ptr<Replies> weak = weak_from_this();
  return [weak, tag, events](std::optional<std::vector<std::string>> lines, std::optional<Dictionary> record,
                             std::optional<std::string> path) {
    // Added before the answer is stored: once waitFor has counted a reply, its event is already in
    // the list.
    if (events && !tag.empty()) events->add("reply " + tag);
    auto self = weak.lock();
    if (!self) return;
    MutexLock lock(self->mutex_);
    self->answers_.push_back(
        Answer{std::move(lines), std::move(record), std::move(path), std::this_thread::get_id()});
    self->changed_.notifyAll();
  };
}

bool Replies::waitFor(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  MutexLock lock(mutex_);
  // Wake-ups may come early or for an earlier reply, so the count decides. It is read again after
  // a timeout to accept a reply that arrived right at the deadline.
  while (answers_.size() < count)
    if (!changed_.waitUntil(mutex_, deadline) && answers_.size() < count) return false;
  return true;
}

bool Replies::waitFor(std::size_t wanted, cleand::CleanDaemonProcess& cleand) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Polls without holding the mutex while draining, so replies can be stored in the meantime.
  while (count() < wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    cleand.drain(std::chrono::milliseconds(10));
  }
  return true;
}

std::size_t Replies::count() const {
  MutexLock lock(mutex_);
  return answers_.size();
}

std::vector<Answer> Replies::answers() const {
  MutexLock lock(mutex_);
  return answers_;
}

Answer Replies::last() const {
  MutexLock lock(mutex_);
  // With no replies this looks like an answer of three nothings, except that its thread id is the
  // default one.
  return answers_.empty() ? Answer{} : answers_.back();
}

StandIns::StandIns(bool start) {
  manager.waitReady();
  if (start) startCleanDaemon();
}

cleand::CleanDaemonProcess& StandIns::startCleanDaemon() {
  // A second call destroys the previous process object before the new one is made.
  cleand.emplace();
  cleand->waitReady();
  return *cleand;
}

Dictionary cleanupData(const std::string& path, std::uint64_t offset, std::uint32_t length) {
  return Dictionary{{"CleanupXML", Value("<cleanup version=\"1\"><threat name=\"Quarix-Test-Disinfectable\"/>"
                                         "<file path=\"" +
                                         path + "\"/><remove offset=\"" + std::to_string(offset) +
                                         "\" length=\"" + std::to_string(length) + "\"/></cleanup>")},
                    {"CleanupModule", Value("quarix-marker")},
                    {"CleanupFunction", Value("remove-range")}};
}

// Class 4 gets subtype 12 and a long name; other classes get 0 and an empty text. Without clean-up
// data the key still exists, holding an empty dictionary.
Dictionary threatRecord(const std::string& name, int threatClass, bool disinfect, Dictionary cleanup) {
  return Dictionary{{"ScanResult", Value(4)},
                    {"ScanThreat", Value(name)},
                    {"ScanThreatMulti", Value(0)},
                    {"ScanThreatFullscan", Value(0)},
                    {"ScanThreatClass", Value(threatClass)},
                    {"ScanThreatSubtype", Value(threatClass == 4 ? 12 : 0)},
                    {"ScanThreatDisinfect", Value(disinfect ? 1 : 0)},
                    {"ScanThreatLongname", Value(threatClass == 4 ? "PUA.Adware.QuarixTest" : "")},
                    {"scanCleanup", Value(std::move(cleanup))}};
}

Dictionary issueRecord(int code, const std::string& text) {
  return Dictionary{{"ScanResult", Value(code)}, {"ScanThreat", Value(text)}};
}

}  // namespace cleanclienttest
