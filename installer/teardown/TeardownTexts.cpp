/*
 * Turns a run state number into the wizard's wording, with the English text as the key for the
 * localised string.
 */
#include "installer/teardown/TeardownTexts.h"

#include "platform/text/Localization.h"

namespace teardown {

namespace {

const char* englishTitle(int state) {
  switch (state) {
    case 0: return "The removal was successful.";
    case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 21:
      return "The removal failed.";
    case 11: case 22: return "Preparing";
    case 12: return "Restoring";
    case 13: return "Fixing";
    case 14: return "Downloading";
    case 16: return "Validating";
    case 17: return "Running executables";
    case 19: return "Stopping services";
    case 20: return "Removing";
    default: return "Unknown state";
  }
}

}  // namespace

std::string titleForState(int state) { return platform::text::localizedString(englishTitle(state)); }

std::string explanationForState(int state) {
  // State 3 lies in this range but has no title of its own, so it shows this explanation under
  // "Unknown state". States outside the range get an empty text.
  if ((state >= 1 && state <= 10) || state == 21)
    return platform::text::localizedString("The software was not successfully removed.");
  return {};
}

}  // namespace teardown
