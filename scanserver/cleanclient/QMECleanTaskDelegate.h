#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/vvf/QuarixVVF.h"
#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

// What a clean task asks of the clean client that owns it.
class QMECleanTaskDelegate {
 public:
  virtual ~QMECleanTaskDelegate() = default;
  virtual const foundation::QuarixVVF& vvfScanner() const = 0;
  // The move folder, standardised and with symbolic links resolved.
  virtual std::string moveDestination() const = 0;
  // A fresh scan of the path: its record (empty when clean), or nothing.
  virtual std::optional<platform::Dictionary> scan(const std::string& path) = 0;
  virtual platform::Dictionary configuration() const = 0;
  virtual platform::Dictionary scanConfiguration() const = 0;
  // The user whose file-system rights moves and deletes run with; nothing:
  // the clean daemon's own.
  virtual std::optional<CleanDOwner> fileOwner() const { return std::nullopt; }
};

// The caller's reply to one result: log lines for the user-visible log, the
// threat record as the task left it and the file's final path; each may be
// nothing.
using QMECleanReply =
    std::function<void(std::optional<std::vector<std::string>> logLines,
                       std::optional<platform::Dictionary> record, std::optional<std::string> path)>;
