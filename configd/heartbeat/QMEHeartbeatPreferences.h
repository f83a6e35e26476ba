#pragma once

#include <optional>
#include <string>

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/core/Mutex.h"
#include "support/keychain/QGCKeychain.h"

// The heartbeat feature's preference domain: its destination, intervals and
// message-trail flag, and the certificates it relies on. Seven command keys
// set through `setObject` install or remove certificates and key pairs in
// the heartbeat's keychain and record the outcome in the domain's
// certificate settings; the outside heartbeat daemon only reads them.
//
// Threads: as the base class. Commands run one at a time (the command lock,
// always taken before the settings lock); every setting they store goes
// through the base class's writing path with the command's sender.
class QMEHeartbeatPreferences : public QAVGlobalSettings {
 public:
  platform::Dictionary defaults() override;

  // Runs the command of a command key given a value of its class; every
  // other call is the base class's.
  void setObject(const platform::Value& value, const std::string& key,
                 const platform::Value& sender) override;

  // The commands: the value as the command key carries it, and the sender.
  void setCACertificates(const platform::Array& pemTexts, const platform::Value& sender)
      QX_EXCLUDES(commandLock_);
  void setUTMCertificates(const platform::Dictionary& pemTexts, const platform::Value& sender)
      QX_EXCLUDES(commandLock_);
  void setEPCertificates(const platform::Dictionary& pemTexts, const platform::Value& sender)
      QX_EXCLUDES(commandLock_);
  void createCSR(const std::string& keyLabel, const platform::Value& sender) QX_EXCLUDES(commandLock_);
  void removeKeyPair(const std::string& keyLabel, const platform::Value& sender) QX_EXCLUDES(commandLock_);
  void removeCACertificate(const std::string& commonName, const platform::Value& sender)
      QX_EXCLUDES(commandLock_);
  void removeUTMCertificate(const std::string& certificateId, const platform::Value& sender)
      QX_EXCLUDES(commandLock_);

 protected:
  friend class QAVGlobalSettings;  // create<QMEHeartbeatPreferences>(...)
  QMEHeartbeatPreferences(std::string serviceName, std::string identifier,
                          std::optional<std::string> serviceStartNotificationName = std::nullopt,
                          support::QGCKeychain keychain = {});

 private:
  // Stores through the base class's writing path.
  void store(const char* key, platform::Value value, const platform::Value& sender);

  const support::QGCKeychain keychain_;
  platform::Mutex commandLock_;
};
