#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/Value.h"

// The synchronous scanner the clean client rescans files with after a clean or
// a move. The library has none of its own: each program that links it
// registers its implementation at start-up (the scan daemon scans in its own
// process, the scan agent through the scanner service); each implementation,
// named `QMEScanClient` in its program, derives from this one.
namespace cleanclient {

class QMEScanClient {
 public:
  virtual ~QMEScanClient() = default;
  // `configure:` with a scan-session configuration; it applies to the scans
  // that follow.
  virtual void configure(const platform::Dictionary& configuration) = 0;
  // `scan:`: the scan result record of the file (empty when it is clean; the
  // scan agent's may hold only "error"), or nothing when the file cannot be
  // opened or examined. Blocks until the answer is there.
  virtual std::optional<platform::Dictionary> scan(const std::string& path) = 0;
};

// `init`: makes a new scan client.
using QMEScanClientFactory = std::function<std::unique_ptr<QMEScanClient>()>;

// Registers the program's scan clients (at start-up, before the first clean
// client rescans); a later registration replaces it. Any thread.
void registerScanClientFactory(QMEScanClientFactory factory);
// The registered factory; empty when the program registered none.
QMEScanClientFactory registeredScanClientFactory();

}  // namespace cleanclient
