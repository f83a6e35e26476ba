/*
 * Keeps a property list of live-lookup identifiers and limits in step with the shared settings
 * object. The constructor just subscribes to changes, so a first file needs a direct call to
 * createConfiguration; later, a notification naming the customer identifier leads into the same
 * method. That method reads the file, compares its two identifiers with the settings and writes
 * the whole dictionary back, starting from defaultQXLDictionary when the disk holds no usable one.
 * Owner and mode are set on both sides of the write.
 */
#include "configd/qxl/QAVQXLConfiguration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/settings/LiveLookupSettings.h"
#include "platform/system/Users.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kCustomerIdentifierKey = "LiveProtectionCustomerID";
constexpr const char* kMachineIdentifierKey = "LiveProtectionMachineID";

// Only root gives files away: run by an ordinary user (a sandbox), the file
// keeps its owner and takes just the mode.
void giveToRootAndTheAdminGroup(const std::string& path, bool logFailure) {
  const bool giveAway = ::geteuid() == 0;
  // When chown fails, the || skips chmod, so errno still belongs to the failing call when the
  // message is built.
  if (((giveAway && ::chown(path.c_str(), 0, platform::adminGroupId()) != 0) ||
       ::chmod(path.c_str(), 0644) != 0) &&
      logFailure) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't give %s to root and the admin group with mode 0644: %s",
               path.c_str(), std::strerror(errno));
  }
}

}  // namespace

// The callback captures this. commonPreferences_ is declared before observer_, so it is set before
// a notification can reach the handler.
QAVQXLConfiguration::QAVQXLConfiguration(QAVGlobalSettings& commonPreferences, platform::Executor* executor)
    : commonPreferences_(&commonPreferences),
      observer_(platform::DistributedNotificationCenter::shared().addObserver(
          platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
          [this](const platform::Notification& notification) { handleGlobalSettingsDidChange(notification); },
          executor)) {}

void QAVQXLConfiguration::handleGlobalSettingsDidChange(const platform::Notification& notification) {
  const Value* key = notification.userInfo.find(QAVGlobalSettingsKeyModified);
  // A changed machine identifier starts no rewrite by itself; it reaches the file with the next
  // run of createConfiguration, which compares both identifiers.
  if (key && *key == Value(kCustomerIdentifierKey)) createConfiguration();
}

Dictionary QAVQXLConfiguration::defaultQXLDictionary() {
  Dictionary configuration;
  configuration.set(kQXLHexIDCustomerKey, commonPreferences_->stringForKey(kCustomerIdentifierKey));
  configuration.set(kQXLHexIDMachineKey, commonPreferences_->stringForKey(kMachineIdentifierKey));
  configuration.set(kQXLServerListKey, Value("00010203"));
  configuration.set(kQXLTopLevelDomainKey, Value(platform::liveLookupDomain()));
  configuration.set(kQXLTimeoutKey, Value(250));
  configuration.set(kQXLTTLFileKey, Value(60));
  configuration.set(kQXLMaxSessionsKey, Value(10));
  // An identifier the domain does not have is left out.
  for (const char* key : {kQXLHexIDCustomerKey, kQXLHexIDMachineKey}) {
    if (configuration.find(key)->isNull()) configuration.erase(key);
  }
  return configuration;
}

void QAVQXLConfiguration::createConfiguration() {
  const std::string path = platform::systemPath(kQAVQXLConfigurationPath);
  auto onDisk = platform::plist::read(path);
  Dictionary configuration;
  // A missing file, an unreadable one and one whose top level is not a dictionary all end in the
  // defaults.
  if (onDisk && onDisk->isDictionary()) {
    configuration = onDisk->dictionaryValue();
    const std::pair<const char*, const char*> identifiers[] = {{kCustomerIdentifierKey, kQXLHexIDCustomerKey},
                                                               {kMachineIdentifierKey, kQXLHexIDMachineKey}};
    for (const auto& [settingsKey, fileKey] : identifiers) {
      const Value current = commonPreferences_->stringForKey(settingsKey);
      const Value* written = configuration.find(fileKey);
      if (written && *written == current) continue;
      // A null setting removes the key, as the defaults do, so a reader finds the key absent and
      // not an empty value.
      if (current.isNull()) {
        configuration.erase(fileKey);
      } else {
        configuration.set(fileKey, current);
      }
    }
  } else {
    configuration = defaultQXLDictionary();
  }
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // The replacement takes the owner of the file it replaces: give that one
  // its owner first, so no reader ever finds the file with another.
  giveToRootAndTheAdminGroup(path, /*logFailure=*/false);
  if (!platform::plist::write(path, Value(std::move(configuration)), platform::plist::Format::Xml, 0644,
                              &error)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't write the live-lookup configuration %s: %s", path.c_str(),
               error.message().c_str());
    return;
  }
  // On a first run there was no file to prepare, so the earlier call failed quietly and this one
  // does the work. The file exists by now, which makes a failure worth logging.
  giveToRootAndTheAdminGroup(path, /*logFailure=*/true);
}
