#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updated/protocol/FRSocketMessage.h"

// What QuarixPoke prints for each status record and what it does next: pure
// functions over the record, so every state and cause is tested without a
// daemon.
namespace poke {

// The printer's memory across records.
struct PrinterMemory {
  bool single = false;       // a progress line was printed last: a line break is owed
  int last = -1;             // the last progress step printed
  bool displayOnce = false;  // "Downloading..." was printed
};

enum class Next {
  GoOn,              // keep following
  Stop,              // the update has ended: exit with `exitStatus`
  AwaitSecondary,    // an error, but the daemon tries a secondary server next:
                     // keep following for a while, else exit with `exitStatus`
};

struct Printed {
  std::string out;  // standard output
  std::string err;  // standard error
  Next next = Next::GoOn;
  int exitStatus = 0;
};

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUpdateFailed = 2;
inline constexpr int kExitUnknownCause = 22;

// The percentage `current` of `total`, capped at 100 (0 for a `total` of 0),
// cut to a multiple of 10.
int progressStep(std::uint32_t total, std::uint32_t current);

// Prints `record`; `hasSecondary` is asked only where an error may be followed
// by a secondary server.
Printed outputStatus(const frprotocol::FRStatusRecord& record, PrinterMemory& memory,
                     const std::function<bool()>& hasSecondary);

// What the first answer of the daemon leads to.
enum class FirstAnswer { Print, RequestUpdate, NotConfigured };
FirstAnswer firstAnswer(std::int32_t state);

// Whether a status answer is printed, given the state stored before it.
bool printsAnswer(std::int32_t storedState, std::int32_t answeredState);

}  // namespace poke
