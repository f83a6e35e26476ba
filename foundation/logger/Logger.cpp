#include "foundation/logger/Logger.h"

#include <pthread.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "platform/core/Mutex.h"

namespace {

struct LoggerRecord {
  platform::aslclient client = nullptr;
  uint32_t useCount = 0;
};

// Only the creation of the key takes the mutex. The flag is set, with
// release order, after the key is written, so a thread that reads it set
// (acquire) sees the key; every later call reads the flag alone.
pthread_key_t loggerKey;
std::atomic<int> loggerKeyExists{0};
platform::Mutex loggerKeyMutex;

// A thread that ends with opens outstanding (or that only ever took the
// fallback client) would otherwise leave its client and record behind for
// good: a daemon with a thread per session or connection would grow without
// bound. Nothing else can reach them once the thread is gone.
void releaseRecord(void* value) {
  auto* record = static_cast<LoggerRecord*>(value);
  if (record == nullptr) return;
  platform::asl_close(record->client);
  delete record;
}

bool keyExists() { return loggerKeyExists.load(std::memory_order_acquire) != 0; }

void ensureKey() {
  if (keyExists()) return;
  platform::MutexLock lock(loggerKeyMutex);
  if (loggerKeyExists.load(std::memory_order_relaxed) == 0 &&
      pthread_key_create(&loggerKey, releaseRecord) == 0)
    loggerKeyExists.store(1, std::memory_order_release);
}

LoggerRecord* currentRecord() {
  if (!keyExists()) return nullptr;
  return static_cast<LoggerRecord*>(pthread_getspecific(loggerKey));
}

}  // namespace

void quarixlogger_open(const char* ident, const char* facility) {
  ensureKey();
  if (!keyExists()) return;
  if (LoggerRecord* record = currentRecord()) {
    ++record->useCount;
    return;
  }
  auto* record = new (std::nothrow) LoggerRecord;
  if (record == nullptr) return;
  record->client = platform::asl_open(ident, facility, 0);
  record->useCount = 1;
  if (pthread_setspecific(loggerKey, record) != 0) {
    platform::asl_close(record->client);
    delete record;
  }
}

platform::aslclient quarixlogger_getclient() {
  LoggerRecord* record = currentRecord();
  if (record == nullptr) {
    quarixlogger_open("<no asl_client>", "com.quarix.logger");
    record = currentRecord();
  }
  return record ? record->client : nullptr;
}

void quarixlogger_close() {
  LoggerRecord* record = currentRecord();
  if (record == nullptr) return;
  if (--record->useCount > 0) return;
  // A client the platform refused to open keeps its record (nothing to free).
  if (record->client == nullptr) return;
  platform::asl_close(record->client);
  delete record;
  pthread_setspecific(loggerKey, nullptr);
}

const char* quarix_srcbasename(const char* path) {
  if (path == nullptr) return "";
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/') last = p + 1;
  return last;
}

void quarix_log(int level, const char* file, unsigned line, const char* format, ...) {
  platform::aslclient client = quarixlogger_getclient();
  if (client == nullptr || format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length >= 0) {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    platform::asl_log(client, nullptr, level, "[%s:%u] %s", quarix_srcbasename(file), line, text.c_str());
  }
  va_end(args);
}
