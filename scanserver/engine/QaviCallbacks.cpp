/*
 * The engine calls these functions through two tables, one for each kind of object, and each
 * object starts with a pointer to its table. Notify callbacks check their object and arguments and
 * then let the abort flag override the normal answer. Stream calls work on a borrowed descriptor
 * at a position kept in the object, so reads, writes and seeks share that position. Both objects
 * are allocated with malloc, start with a count of 1 and are freed by the Release that brings the
 * count to 0.
 */
#include "scanserver/engine/QaviCallbacks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"

namespace {

// ---- notify object ---------------------------------------------------------

CIQaviNotify* checkedNotify(void* self) {
  // The tag tells a notify object from another record passed by mistake. It is read through the
  // pointer, so self must be null or point to readable memory.
  auto* n = static_cast<CIQaviNotify*>(self);
  return n && n->iid == QUARIX_IID_SWEEPNOTIFY3 ? n : nullptr;
}

QAVI_RESULT goOn(const CIQaviNotify* n, QAVI_RESULT answer) {
  // Relaxed order is enough because the flag publishes no other data. Callers check their
  // arguments first, so a bad call answers invalid even after an abort.
  return n->abortFlag.load(std::memory_order_relaxed) ? QAVI_NOTIFY_STOP : answer;
}

uint32_t notifyAddRef(void* self) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n) return static_cast<uint32_t>(QAVI_E_INVALIDARG);
  // Errors share the return value with the count. Stopping at 0x7FFFFFFF keeps every valid count
  // non-negative as a signed number, which notifyQueryInterface relies on to spot a failure.
  if (n->refCount >= 0x7FFFFFFF) return static_cast<uint32_t>(QAVI_E_UNEXPECTED);
  return ++n->refCount;
}

uint32_t notifyRelease(void* self) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n) return static_cast<uint32_t>(QAVI_E_INVALIDARG);
  // A count already at 0 means the object was freed or never counted: free nothing.
  if (n->refCount == 0) return static_cast<uint32_t>(QAVI_E_UNEXPECTED);
  if (--n->refCount != 0) return n->refCount;
  // The object was built by placement new in malloc memory, so it is destroyed and freed in two
  // steps; delete would not match the allocation.
  n->~CIQaviNotify();
  std::free(n);
  return 0;
}

QAVI_RESULT notifyQueryInterface(void* self, const QaviGuid* iid, void** out) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n || !iid || !out) return QAVI_E_INVALIDARG;
  // An unsupported interface leaves the caller's out pointer as it was, whereas a failed AddRef
  // below sets it to null.
  if (!(*iid == IID_IUnknown) && !(*iid == n->iid)) return QAVI_E_NOINTERFACE;
  if (static_cast<int32_t>(notifyAddRef(n)) < 0) {
    *out = nullptr;
    return QAVI_E_UNEXPECTED;
  }
  *out = n;
  return QAVI_S_OK;
}

QAVI_RESULT onFileFound(void* self, void* context, const char* name) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n || !context || !name) return QAVI_E_INVALIDARG;
  return goOn(n, QAVI_NOTIFY_CONTINUE);
}

QAVI_RESULT onVirusFound(void* self, void* context, const QaviGuid* iid, void* result) {
  CIQaviNotify* n = checkedNotify(self);
  // The identifier must name the results interface. The result itself is only tested for null and
  // never read here.
  if (!n || !context || !iid || !result || !(*iid == QUARIX_IID_SWEEPRESULTS)) return QAVI_E_INVALIDARG;
  return goOn(n, QAVI_NOTIFY_CONTINUE_THREAT);
}

QAVI_RESULT onErrorFound(void* self, void* context, const QaviGuid* iid, void* error) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n || !context || !iid || !error || !(*iid == QUARIX_IID_SWEEPERROR)) return QAVI_E_INVALIDARG;
  return goOn(n, QAVI_NOTIFY_CONTINUE);
}

QAVI_RESULT okToContinue(void* self, void* context, uint64_t, uint64_t, const char* name) {
  CIQaviNotify* n = checkedNotify(self);
  if (!n || !context || !name) return QAVI_E_INVALIDARG;
  return goOn(n, QAVI_NOTIFY_CONTINUE);
}

// These two check nothing but the object's presence.
QAVI_RESULT onClassification(void* self, void*, uint32_t) {
  auto* n = static_cast<CIQaviNotify*>(self);
  // A missing object has no flag to ask, so the answer is to go on instead of an invalid argument.
  return n ? goOn(n, QAVI_NOTIFY_CONTINUE) : QAVI_NOTIFY_CONTINUE;
}

QAVI_RESULT onStreamFound(void* self, void*, const char*) {
  auto* n = static_cast<CIQaviNotify*>(self);
  return n ? goOn(n, QAVI_NOTIFY_CONTINUE) : QAVI_NOTIFY_CONTINUE;
}

// ---- stream object ---------------------------------------------------------

CIQaviStream2* checkedStream(void* self) {
  auto* s = static_cast<CIQaviStream2*>(self);
  if (!s) return nullptr;
  // The record is packed, so its tag is copied to an aligned local before the comparison, which
  // may take its operands by reference.
  const QaviGuid tag = s->iid;
  return tag == QUARIX_IID_QAVISTREAM2 ? s : nullptr;
}

uint32_t streamAddRef(void* self) {
  CIQaviStream2* s = checkedStream(self);
  if (!s) return static_cast<uint32_t>(QAVI_E_INVALIDARG);
  // Going past this value would wrap the count to 0 and make a live object look released.
  if (s->refCount == 0xFFFFFFFF) return static_cast<uint32_t>(QAVI_E_UNEXPECTED);
  return ++s->refCount;
}

uint32_t streamRelease(void* self) {
  CIQaviStream2* s = checkedStream(self);
  if (!s) return static_cast<uint32_t>(QAVI_E_INVALIDARG);
  if (s->refCount == 0) return static_cast<uint32_t>(QAVI_E_UNEXPECTED);
  if (--s->refCount != 0) return s->refCount;
  // The fields are plain data, so no destructor is run. The descriptor stays open because it
  // belongs to whoever supplied it.
  std::free(s);
  return 0;
}

QAVI_RESULT streamQueryInterface(void* self, const QaviGuid* iid, void** out) {
  CIQaviStream2* s = checkedStream(self);
  if (!s || !iid || !out) return QAVI_E_INVALIDARG;
  if (!(*iid == IID_IUnknown) && !(*iid == QUARIX_IID_QAVISTREAM2)) return QAVI_E_NOINTERFACE;
  ++s->refCount;
  *out = s;
  return QAVI_S_OK;
}

// Reads or writes at the stream's position, which moves by the count.
QAVI_RESULT transfer(void* self, void* buffer, uint32_t size, uint32_t* count, bool write) {
  auto* s = static_cast<CIQaviStream2*>(self);
  // Only null is checked here, not the type tag. A null buffer is accepted when there is nothing
  // to transfer.
  if (!s || (!buffer && size > 0)) return QAVI_E_INVALIDARG;
  ssize_t n;
  do {
    // pread and pwrite take the offset as an argument and leave the descriptor's own offset alone.
    // A call interrupted by a signal is repeated at the same position.
    const off_t at = static_cast<off_t>(s->position);
    n = write ? ::pwrite(s->fd, buffer, size, at) : ::pread(s->fd, buffer, size, at);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // errno is saved first because the calls that build and write the message may change it.
    const int error = errno;
    quarix_diagnostics("qavi",
                       write ? "Failed to write to stream (%d): %s" : "Failed to read from stream (%d): %s",
                       error, std::strerror(error));
    return write ? QAVI_E_STREAM_WRITE : QAVI_E_STREAM_READ;
  }
  // The position moves by the bytes really transferred, which can be fewer than asked for. A read
  // at the end of the file succeeds with a count of 0.
  s->position = s->position + static_cast<uint64_t>(n);
  if (count) *count = static_cast<uint32_t>(n);
  return QAVI_S_OK;
}

QAVI_RESULT readStream(void* self, void* buffer, uint32_t size, uint32_t* count) {
  return transfer(self, buffer, size, count, false);
}

QAVI_RESULT writeStream(void* self, const void* buffer, uint32_t size, uint32_t* count) {
  // The cast only fits the shared signature; with write set, the buffer is passed to pwrite and
  // never modified.
  return transfer(self, const_cast<void*>(buffer), size, count, true);
}

QAVI_RESULT seekStream(void* self, uint32_t offsetLow, uint32_t offsetHigh, uint32_t origin, uint32_t* newLow,
                       uint32_t* newHigh) {
  auto* s = static_cast<CIQaviStream2*>(self);
  if (!s) return QAVI_E_INVALIDARG;
  // The two halves form one signed 64-bit offset: low 0xFFFFFFFC with high 0xFFFFFFFF is -4. From
  // origin 2 with a length of 20 this gives position 16.
  const int64_t offset = static_cast<int64_t>(uint64_t(offsetHigh) << 32 | offsetLow);
  uint64_t base = 0;
  switch (origin) {
    case 0:
      break;
    case 1:
      base = s->position;
      break;
    case 2:
      base = s->length;
      break;
    default:
      return QAVI_E_INVALIDARG;
  }
  int64_t target = 0;
  // A sum that overflows or falls before the start is refused with the position unchanged. A
  // target beyond the length is allowed.
  if (__builtin_add_overflow(static_cast<int64_t>(base), offset, &target) || target < 0) {
    quarix_diagnostics("qavi debug", "Failed to seek (%d): %s fd %d offset %ld filesize %ld", EINVAL,
                       std::strerror(EINVAL), static_cast<int>(s->fd), static_cast<long>(offset),
                       static_cast<long>(s->length));
    return QAVI_E_STREAM_SEEK;
  }
  s->position = static_cast<uint64_t>(target);
  if (newLow) *newLow = static_cast<uint32_t>(target);
  if (newHigh) *newHigh = static_cast<uint32_t>(static_cast<uint64_t>(target) >> 32);
  return QAVI_S_OK;
}

QAVI_RESULT getLength(void* self, uint32_t* low, uint32_t* high) {
  auto* s = static_cast<CIQaviStream2*>(self);
  if (!s) return QAVI_E_INVALIDARG;
  const uint64_t length = s->length;
  if (low) *low = static_cast<uint32_t>(length);
  if (high) *high = static_cast<uint32_t>(length >> 32);
  return QAVI_S_OK;
}

QAVI_RESULT truncateStream(void* self, uint32_t low, uint32_t high) {
  auto* s = static_cast<CIQaviStream2*>(self);
  if (!s) return QAVI_E_INVALIDARG;
  // The size is joined from two halves as in seekStream. The stream's position is left where it
  // was.
  if (::ftruncate(s->fd, static_cast<off_t>(uint64_t(high) << 32 | low)) != 0) {
    const int error = errno;
    quarix_diagnostics("qavi", "Failed to truncate stream (%d): %s", error, std::strerror(error));
    return QAVI_E_STREAM_TRUNCATE;
  }
  return QAVI_S_OK;
}

}  // namespace

// The entries are matched to the table's fields by position, so their order must follow the
// declaration. The last two slots hold no function.
const CIQaviNotifyVtbl CIQaviNotifyVtbl_Instance = {
    notifyQueryInterface, notifyAddRef,     notifyRelease, onFileFound, onVirusFound, onErrorFound,
    okToContinue,         onClassification, onStreamFound, nullptr,     nullptr};

const CIQaviStream2Vtbl CIQaviStream2Vtbl_Instance = {
    streamQueryInterface, streamAddRef, streamRelease, readStream,
    writeStream,          seekStream,   getLength,     truncateStream};

CIQaviNotify* new_CIQaviNotify() {
  void* memory = std::malloc(sizeof(CIQaviNotify));
  if (!memory) {
    // errno is read before perror can change it, and ENOMEM stands in for 0 so that the process
    // cannot exit with a success status.
    const int error = errno ? errno : ENOMEM;
    std::perror("new_CIQaviNotify malloc");
    std::exit(error);
  }
  // A C-style record the engine counts: it is freed by its last Release.
  auto* n = new (memory) CIQaviNotify{&CIQaviNotifyVtbl_Instance, QUARIX_IID_SWEEPNOTIFY3, 1, {0}};
  return n;
}

CIQaviStream2* new_CIQaviStream() {
  auto* s = static_cast<CIQaviStream2*>(std::malloc(sizeof(CIQaviStream2)));
  if (!s) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "couldt not allocate QAVI stream buffer");
    return nullptr;
  }
  // malloc leaves the memory uninitialised, so every field is set here; a field added to the
  // record needs a line of its own.
  s->lpVtbl = &CIQaviStream2Vtbl_Instance;
  s->refCount = 1;
  s->iid = QUARIX_IID_QAVISTREAM2;
  s->position = 0;
  s->length = 0;
  // Until the caller sets a descriptor, reads and writes fail with their stream error codes. The
  // caller also has to set the length, or seeks from the end start at 0.
  s->fd = -1;
  return s;
}
