#pragma once

#include <string>

namespace platform {

// Names the calling thread for debuggers and /proc. The kernel keeps 15
// characters; of a longer name the tail is kept, the telling part of
// reverse-domain labels.
void nameCurrentThread(const std::string& name);

}  // namespace platform
