/*
 * Gives three engine results a sentence of their own; any other value gets a generic one with its
 * code in hex.
 */
#include "scanserver/inspectd/EngineFailureText.h"

#include <cstdio>

std::string engineFailureText(QAVI_RESULT result) {
  switch (static_cast<std::uint32_t>(result)) {
    case 0x80040220:
      return "The main virus data file is missing";
    case 0x8004022D:
      return "At least one virus data file is missing";
    case 0x8004022F:
      return "The virus data is corrupt";
    default: {
      // The text takes 56 characters plus the terminator, so nothing is cut off.
      char text[64];
      std::snprintf(text, sizeof text, "Unable to initialise virus detection engine [0x%08x]",
                    static_cast<unsigned>(result));
      return text;
    }
  }
}
