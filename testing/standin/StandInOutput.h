#pragma once

#include <string>

namespace testkit {

// Writes one line of a stand-in's report to its standard output, flushed,
// whole even when several threads report at once.
void say(const std::string& line);

}  // namespace testkit
