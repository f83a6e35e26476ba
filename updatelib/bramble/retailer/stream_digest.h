#pragma once

#include <istream>
#include <string>

#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {

// The MD5 digest text of the rest of the stream; empty when the pointer holds
// no stream, the stream has already failed or reading it breaks off.
std::wstring MD5_of_stream(const shared_ptr<std::istream>& stream);

}  // namespace bramble
