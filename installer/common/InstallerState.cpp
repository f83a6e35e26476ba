/*
 * Answers questions about a run state by bounds-checked lookup in the header's tables, with
 * out-of-range values getting 0 or the unknown name.
 */
#include "installer/common/InstallerState.h"

int isFailureState(int state) {
  if (state < 1 || state > installer::kLastState) return 0;
  return installer::kFailureStates[static_cast<std::size_t>(state - 1)];
}

int isRetryState(int state) { return state == installer::kRetryState ? 1 : 0; }

int isCompletionState(unsigned state) {
  if (state == 0) return 1;
  if (state > static_cast<unsigned>(installer::kLastState)) return 0;
  // State 21 reads bit 20, which is set; the check above keeps the shift below 32.
  return (installer::kCompletionMask >> (state - 1)) & 1u;
}

const char* getNameForState(int state) {
  // Negative values compare as unsigned, so they land above the table too.
  auto index = static_cast<unsigned>(state);
  if (index > static_cast<unsigned>(installer::kLastState)) return installer::kUnknownStateName;
  return installer::kStateNames[index];
}
