#include "updatelib/bramble/retailer/shared_ptr.h"

namespace bramble {
namespace {
bool good_enough(const std::ios* stream) { return stream != nullptr && !stream->fail(); }
}  // namespace

// fail() covers both the fail and the bad bit.
bool stream_ok(const shared_ptr<std::istream>& stream) { return good_enough(stream.get()); }
bool stream_ok(const shared_ptr<std::ostream>& stream) { return good_enough(stream.get()); }

}  // namespace bramble
