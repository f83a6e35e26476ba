/*
 * Routes each formatted log line to a serial queue picked by name from one table. Table lookups
 * and changes run as blocks on the control queue while the caller waits, so picking a queue and
 * queueing the line on it form one step that no open or close can split. The write to the system
 * log happens later, on the picked queue. The first open in the process also makes the process
 * default queue, which serves threads without a work queue of their own.
 */
#include "configd/networkstatus/quarixlogger2.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "foundation/logger/Logger.h"
#include "platform/runloop/Once.h"
#include "platform/runloop/SerialQueue.h"

namespace {

constexpr const char* kFacility = "com.quarix.deskguard";
constexpr const char* kControlQueueName = "com.quarix.logger2.default";
constexpr const char* kProcessDefaultQueueName = "com.quarix.logger2.default.process";
constexpr const char* kWorkQueuePrefix = "com.quarix.logger2.workqueue";

// A serial queue with its system-log client as context. Releasing it runs
// the lines already queued, then closes the client.
class LogQueue {
 public:
  LogQueue(const std::string& label, const char* identity)
      : client_(platform::asl_open(identity, kFacility, 0)),
        queue_(std::make_unique<platform::SerialQueue>(label)) {}
  ~LogQueue() {
    // The queue must go first: its pending blocks hold the bare client handle and would otherwise
    // log through a closed client.
    queue_.reset();
    platform::asl_close(client_);
  }
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  void write(int level, std::string message) {
    queue_->async([client = client_, level, message = std::move(message)] {
      // The text is passed as an argument, not as the format, so a percent sign in a finished
      // message such as "50% done" is not interpreted again.
      platform::asl_log(client, nullptr, level, "%s", message.c_str());
    });
  }
  platform::SerialQueue& queue() { return *queue_; }

 private:
  platform::aslclient client_;
  std::unique_ptr<platform::SerialQueue> queue_;
};

// The table holds queues under their names and use counts under the work
// queue's name followed by ".count". Only the control queue touches it.
using TableEntry = std::variant<std::shared_ptr<LogQueue>, uint32_t>;

// Members are destroyed in reverse order, so the table releases its queues before the control
// queue goes.
struct Module {
  LogQueue control{kControlQueueName, "<no sender name>"};
  std::unordered_map<std::string, TableEntry> table;

  Module() { table.reserve(5); }
};

Module& module() {
  // Built on the first call; the language makes this initialization happen once even when threads
  // race for it.
  static Module instance;
  return instance;
}

platform::OnceFlag processDefaultOnce;

// Thread 4711 gets "com.quarix.logger2.workqueue.4711", and its use count is stored under that
// name plus ".count".
std::string workQueueName(unsigned long thread) {
  return std::string(kWorkQueuePrefix) + "." + std::to_string(thread);
}
std::string countKey(const std::string& queueName) { return queueName + ".count"; }

// On the control queue.
std::shared_ptr<LogQueue> queueNamed(Module& m, const std::string& name) {
  auto found = m.table.find(name);
  if (found == m.table.end()) return nullptr;
  // Gives null for an entry that holds a count instead of a queue, where std::get would throw.
  const auto* queue = std::get_if<std::shared_ptr<LogQueue>>(&found->second);
  return queue ? *queue : nullptr;
}

uint32_t countOf(Module& m, const std::string& queueName) {
  auto found = m.table.find(countKey(queueName));
  if (found == m.table.end()) return 0;
  const auto* count = std::get_if<uint32_t>(&found->second);
  return count ? *count : 0;
}

// Waits until the work has run, which is why callers may capture locals by reference. The work
// must not call this function again: on a serial queue the inner block could not start before the
// outer one ended.
void onControlQueue(const std::function<void(Module&)>& work) {
  Module& m = module();
  m.control.queue().sync([&] { work(m); });
}

std::string formatted(const char* format, va_list arguments) {
  if (format == nullptr) return {};
  va_list copy;
  va_copy(copy, arguments);
  // The first pass only measures, and it uses up its argument list, so it gets a copy and the
  // original stays for the second pass. "line %d" with 7 measures 6, the buffer gets 7 for the
  // terminator, and the resize drops it again. A null format or a failed measurement gives an
  // empty text.
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

void quarixlogger2_init_default() { module(); }

void quarixlogger2_process_default_open(const char* name) {
  // Only the first name in the process counts; later calls leave the default queue and its
  // identity alone.
  platform::callOnce(processDefaultOnce, [name] {
    const std::string identity = name ? name : "";
    onControlQueue([&](Module& m) {
      m.table[kProcessDefaultQueueName] =
          std::make_shared<LogQueue>(kProcessDefaultQueueName, identity.c_str());
    });
  });
}

void quarixlogger2_open(const char* name, unsigned long thread) {
  // Called before the block below, not within it, because it enters the control queue itself.
  quarixlogger2_process_default_open(name);
  const std::string queueName = workQueueName(thread);
  const std::string identity = name ? name : "";
  onControlQueue([&](Module& m) {
    if (queueNamed(m, queueName)) {
      // A further open only raises the count, say from 1 to 2; its name is ignored and the client
      // keeps the first one's identity.
      m.table[countKey(queueName)] = countOf(m, queueName) + 1;
      return;
    }
    m.table[queueName] = std::make_shared<LogQueue>(queueName, identity.c_str());
    m.table[countKey(queueName)] = uint32_t{1};
  });
}

void quarixlogger2_close(unsigned long thread) {
  const std::string queueName = workQueueName(thread);
  std::shared_ptr<LogQueue> released;
  onControlQueue([&](Module& m) {
    auto queue = queueNamed(m, queueName);
    // Closing a thread number that has no work queue does nothing.
    if (!queue) return;
    const uint32_t count = countOf(m, queueName);
    if (count > 1) {
      m.table[countKey(queueName)] = count - 1;
      return;
    }
    m.table.erase(queueName);
    m.table.erase(countKey(queueName));
    // With the table entry erased, this takes over the reference, so the queue outlives the block
    // and is released by the caller's thread.
    released = std::move(queue);
  });
  // Its pending lines are written and its client closed here, outside the
  // control queue, so other threads' logging does not wait for them.
  released.reset();
}

void quarixlogger2_vlog(unsigned long thread, int level, const char* format, va_list arguments) {
  // Formatted before anything is queued, because the arguments are valid only during the caller's
  // call.
  std::string message = formatted(format, arguments);
  const std::string queueName = workQueueName(thread);
  onControlQueue([&](Module& m) {
    auto queue = queueNamed(m, queueName);
    if (!queue) queue = queueNamed(m, kProcessDefaultQueueName);
    // Queued while the table still holds the queue, so a release after this
    // writes the line first.
    if (queue) {
      queue->write(level, std::move(message));
    } else {
      // This runs on the control queue itself; the write is asynchronous, so it just queues the
      // line behind the current block.
      m.control.write(level, std::move(message));
    }
  });
}

void quarixlogger2_log(unsigned long thread, int level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  quarixlogger2_vlog(thread, level, format, arguments);
  va_end(arguments);
}

const char* quarixlogger2_srcbasename(const char* path) { return quarix_srcbasename(path); }

void quarixlogger2_logging_error() {}

// The kernel may give an ended thread's number to a new one, so a thread should close its uses
// before it ends, or the new thread inherits the queue and count.
unsigned long quarixlogger2_thread_number() { return static_cast<unsigned long>(::gettid()); }

uint32_t quarixlogger2_use_count(unsigned long thread) {
  const std::string queueName = workQueueName(thread);
  uint32_t count = 0;
  onControlQueue([&](Module& m) { count = queueNamed(m, queueName) ? countOf(m, queueName) : 0; });
  return count;
}

void quarixlogger2_log_at(int level, const char* file, unsigned line, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string message = formatted(format, arguments);
  va_end(arguments);
  quarixlogger2_log(quarixlogger2_thread_number(), level, "[%s:%u] %s", quarixlogger2_srcbasename(file), line,
                    message.c_str());
}
