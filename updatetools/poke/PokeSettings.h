#pragma once

#include <chrono>

namespace poke {

// The tool's pauses and limits, install settings of the group "poke" so that
// tests shorten them: "ConnectPauseMs" (5000), "ConnectAttempts" (18),
// "SocketTimeoutMs" (60000, every send and receive, and the wait for a
// secondary server after an error).
struct PokeSettings {
  std::chrono::milliseconds connectPause{5000};
  int connectAttempts = 18;
  std::chrono::milliseconds socketTimeout{60000};

  static PokeSettings load();
};

}  // namespace poke
