#pragma once

// The engine's side of the object convention: every object the engine hands
// out derives from Object (reference count, QueryInterface) and shows itself
// through one or more faces, records whose first field is the table the
// caller sees and whose second leads back to the object.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/engine/Qavi.h"

namespace qavi {

class Object;

struct Face {
  const void* lpVtbl;
  Object* object;
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  uint32_t addRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release() {
    const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;  // the object owns itself: the last Release ends it
    return left;
  }
  // The face for the identifier, with a reference taken, or null.
  virtual void* face(const QaviGuid& iid) = 0;

  QAVI_RESULT query(const QaviGuid* iid, void** out) {
    if (!iid || !out) return QAVI_E_POINTER;
    void* f = face(*iid);
    if (!f) {
      *out = nullptr;
      return QAVI_E_NOINTERFACE;
    }
    addRef();
    *out = f;
    return QAVI_S_OK;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

template <class T>
T* objectOf(void* self) {
  return self ? static_cast<T*>(static_cast<Face*>(self)->object) : nullptr;
}

inline QAVI_RESULT faceQueryInterface(void* self, const QaviGuid* iid, void** out) {
  if (!self) return QAVI_E_POINTER;
  return static_cast<Face*>(self)->object->query(iid, out);
}
inline uint32_t faceAddRef(void* self) { return self ? static_cast<Face*>(self)->object->addRef() : 0; }
inline uint32_t faceRelease(void* self) { return self ? static_cast<Face*>(self)->object->release() : 0; }
inline QAVI_RESULT notImplemented(void*) { return QAVI_E_NOTIMPL; }

// Copies text with its terminator into a caller's buffer: the length (without
// terminator) into `length` when given; QAVI_E_BUFFER_TOO_SMALL when it does
// not fit (a buffer of size 0 only asks for the length).
inline QAVI_RESULT copyText(std::string_view text, uint32_t size, char* buffer, uint32_t* length) {
  if (length) *length = static_cast<uint32_t>(text.size());
  if (!buffer || size == 0) return buffer || length ? QAVI_S_OK : QAVI_E_POINTER;
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return QAVI_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return QAVI_S_OK;
}

inline void releaseFace(void* face) {
  if (face) faceRelease(face);
}

}  // namespace qavi
