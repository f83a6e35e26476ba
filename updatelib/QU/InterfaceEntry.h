#pragma once

// What every entry point of the flat interface does around its work: the
// null-handle answer, the entry reset, texts in, issued texts out, and
// nothing thrown past the interface.

#include <optional>
#include <string>

#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"

namespace QU {

// Last error 0 and the error details emptied.
inline void functionEntry(Handle& session) {
  session.setLastError(0);
  session.setErrorDetails(std::string());
}
inline void productFunctionEntry(PHandle& product) { functionEntry(*product.session()); }

namespace entry {

enum class Reset { Yes, No };

// A required text: neither null nor empty.
inline bool given(const char* text) { return text != nullptr && *text != '\0'; }
// An optional text: null is the empty text.
inline std::string optional(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

inline Handle* sessionOf(void* handle) { return static_cast<Handle*>(handle); }
inline PHandle* productOf(void* handle) { return static_cast<PHandle*>(handle); }

// A call answering a QU_Result: 2 for a null session, 15 for anything thrown.
template <class Body>
QU_Result sessionResult(void* handle, Body&& body) {
  Handle* session = sessionOf(handle);
  if (session == nullptr) return 2;
  try {
    functionEntry(*session);
    return body(*session);
  } catch (...) {
    return 15;
  }
}

template <class Body>
QU_Result productResult(void* handle, Body&& body) {
  PHandle* product = productOf(handle);
  if (product == nullptr) return 2;
  try {
    productFunctionEntry(*product);
    return body(*product);
  } catch (...) {
    return 15;
  }
}

// A call answering a text: the body's text issued by the session, or null
// (the body set the last error); null and 15 for anything thrown.
template <class Body>
char* issue(Handle& session, Body&& body) {
  try {
    const std::optional<std::string> text = body();
    return text ? session.createString(*text) : nullptr;
  } catch (...) {
    session.setLastError(15);
    return nullptr;
  }
}

template <class Body>
char* sessionText(void* handle, Reset reset, Body&& body) {
  Handle* session = sessionOf(handle);
  if (session == nullptr) return nullptr;
  if (reset == Reset::Yes) functionEntry(*session);
  return issue(*session, [&] { return body(*session); });
}

template <class Body>
char* productText(void* handle, Body&& body) {
  PHandle* product = productOf(handle);
  if (product == nullptr) return nullptr;
  productFunctionEntry(*product);
  return issue(*product->session(), [&] { return body(*product); });
}

// A call answering a product handle; null and 15 for anything thrown.
template <class Body>
void* sessionProduct(void* handle, Reset reset, Body&& body) {
  Handle* session = sessionOf(handle);
  if (session == nullptr) return nullptr;
  try {
    if (reset == Reset::Yes) functionEntry(*session);
    return body(*session);
  } catch (...) {
    session->setLastError(15);
    return nullptr;
  }
}

}  // namespace entry
}  // namespace QU
