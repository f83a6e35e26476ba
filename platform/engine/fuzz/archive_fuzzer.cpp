// Feeds arbitrary bytes to the archive readers as a buffer sweep would, with
// every format switched on and auto-stop limits, so a crafted archive can
// cost only bounded time and memory.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/engine/Archives.h"

namespace {

const qavi::ThreatData& data() {
  static const qavi::ThreatData* d = [] {
    static qavi::ThreatData data;
    data.signatures.push_back({"Fuzz-Marker", 1, 0, 0, 0, "QUARIX-FUZZ-MARKER", ""});
    data.signatures.push_back({"Fuzz-Short", 1, 0, 0, 0, "PK\x03\x04", ""});
    qavi::buildMatchers(data);
    return &data;
  }();
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  qavi::Options options;
  options.set("EnableAutoStop", 3, "1");
  options.set("FullSweep", 3, "1");
  options.set(kQaviOptionMaxExpandedBytes, 3, "16777216");
  qavi::SweepHooks hooks(nullptr, nullptr, "");
  qavi::DetectionSink sink(options, hooks);
  qavi::SweepContext context(data(), options, hooks, sink, size);
  if (qavi::isZipStart(bytes, size)) {
    qavi::sweepZipBytes(std::string_view(reinterpret_cast<const char*>(bytes), size), context, "", 0);
  } else {
    auto content = qavi::makeContentSink(context, "", 0);
    // In two pieces, so state carried between writes is exercised too.
    const size_t half = size / 2;
    if (content->write(bytes, half) && content->write(bytes + half, size - half)) content->finish();
  }
  return 0;
}
