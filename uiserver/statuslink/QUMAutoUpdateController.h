#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "updated/protocol/FRSocketMessage.h"

// The target of the menu's "Update Now" and "Cancel Update": one short
// connection to the update daemon per question or command, on the main
// thread. Every socket operation has a deadline, so a daemon that accepts
// and never answers costs the menu two seconds, never the tray.
namespace uiserver {

// What a state allows, one row per state of the update daemon.
struct FRStateTraits {
  bool usable;       // an update may start
  bool cancellable;  // an update may be cancelled
  bool updating;     // an update runs
};
// The row of a state; the table compares unsigned, so a negative state
// counts as above every bound.
FRStateTraits frStateTraits(std::int32_t state);

// Shows the modal error alert with the (localised) message.
using FRAlertPort = std::function<void(const std::string& message)>;

class QUMAutoUpdateController {
 public:
  static constexpr std::chrono::seconds kDefaultDeadline{2};

  // `displayAUWindow` posts the notification that opens the monitor window.
  QUMAutoUpdateController(FRAlertPort alert, std::function<void()> displayAUWindow,
                          std::chrono::milliseconds deadline = kDefaultDeadline);
  ~QUMAutoUpdateController();
  QUMAutoUpdateController(const QUMAutoUpdateController&) = delete;
  QUMAutoUpdateController& operator=(const QUMAutoUpdateController&) = delete;

  void startUpdate();
  void cancelUpdate();
  // "Update Now" and "Cancel Update" as the menu validates them.
  bool validateUpdateNow();
  bool validateCancelUpdate();

  bool isUpdateAvailable();
  bool isCancelAvailable();
  bool isUpdating();
  bool manualStart() const { return manualStart_; }

 private:
  bool connectToUpdateDaemon();
  void disconnectFromUpdateDaemon();
  std::int32_t daemonState();
  bool sendMessage(const frprotocol::FRSocketMessage& message);
  bool getReply(frprotocol::FRSocketMessage& reply);
  bool request(std::int32_t command);
  bool withState(bool FRStateTraits::*trait);
  std::chrono::steady_clock::time_point deadline() const;

  FRAlertPort alert_;
  std::function<void()> displayAUWindow_;
  std::chrono::milliseconds timeout_;
  platform::UniqueFd updateSocket_;
  // Set by this process's first accepted update and kept: nothing clears it.
  bool manualStart_ = false;
};

}  // namespace uiserver
