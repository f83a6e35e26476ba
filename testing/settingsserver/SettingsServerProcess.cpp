/*
 * Launches the program at QUARIX_SETTINGS_SERVER_PATH; StandInProcess does everything else.
 */
#include "testing/settingsserver/SettingsServerProcess.h"

namespace settingsserver {

SettingsServerProcess::SettingsServerProcess(std::vector<std::string> arguments)
    : StandInProcess(QUARIX_SETTINGS_SERVER_PATH, std::move(arguments)) {}

}  // namespace settingsserver
