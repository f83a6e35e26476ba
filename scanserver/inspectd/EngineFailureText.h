#pragma once

#include <string>

#include "platform/engine/Qavi.h"

// What the scan daemon tells the quarantine and report service when the
// engine's first initialisation (with the threat data) fails.
std::string engineFailureText(QAVI_RESULT result);
