/*
 * Cuts a name to what pthread_setname_np accepts before setting it; a longer one would fail with
 * ERANGE.
 */
#include "platform/system/ThreadName.h"

#include <pthread.h>

namespace platform {

void nameCurrentThread(const std::string& name) {
  constexpr std::size_t kLimit = 15;
  const std::string kept = name.size() > kLimit ? name.substr(name.size() - kLimit) : name;
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

}  // namespace platform
