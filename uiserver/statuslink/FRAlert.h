#pragma once

#include "platform/ui/Application.h"
#include "uiserver/statuslink/QUMAutoUpdateController.h"

namespace uiserver {

// The update commands' alerts as application-modal alerts titled
// "Quarix AutoUpdate Error" with the one button "OK".
FRAlertPort applicationAlertPort(platform::ui::Application& application);

}  // namespace uiserver
