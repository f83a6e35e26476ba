#pragma once

// Publishes the engine version dictionary of the data load into the common
// settings under "QAVIVersion" (again whenever the configuration daemon
// restarts), answers it to the on-access conductor, and sends the version
// banner to the quarantine and report service, every 0.5 s until the
// service takes it.
//
// Made and used on the main loop's thread; the settings client's delegate
// call comes on the thread that delivers the start notification.

#include <memory>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "scanserver/version/QMEQaviVersionInfoProvider.h"

inline constexpr const char* kQAVIVersionKey = "QAVIVersion";
inline constexpr const char* kScanServerSender = "com.quarix.component.server";
// The cloud edition's product identifier: install setting
// "product"/"CloudManagedEditionProductID" (the one the configuration daemon reads).
inline constexpr const char* kCloudEditionProductSetting = "CloudManagedEditionProductID";
inline constexpr const char* kDefaultCloudEditionProduct = "4FA4B4A1-DB40-456C-9FD5-9ABA2BCF9087";

class QMEQAVIVersion : public QAVGlobalSettingsClientDelegate,
                       public QMEQaviVersionInfoProvider,
                       public std::enable_shared_from_this<QMEQAVIVersion> {
 public:
  // `initWithVersionInfo:`: publishes a non-empty dictionary at once; with
  // an empty one nothing happens (no settings client, no client helper).
  static std::shared_ptr<QMEQAVIVersion> create(platform::Dictionary versionInfo,
                                                platform::RunLoop& mainLoop = platform::RunLoop::main());
  struct Token {
   private:
    friend class QMEQAVIVersion;
    Token() = default;
  };
  QMEQAVIVersion(Token, platform::Dictionary versionInfo, platform::RunLoop& mainLoop);
  ~QMEQAVIVersion() override;

  void globalSettingsServerDidRestart(QAVGlobalSettingsClient& client) override;
  platform::Dictionary qaviVersionInfo() override { return versionInfo_; }
  // Builds the banner and sends it; on a failure tries again 0.5 s later on the main loop.
  void logQaviInfo();

  QAVGlobalSettingsClient* commonSettings() const { return commonSettings_.get(); }
  foundation::QMEXPCClientHelper* clientHelper() const { return clientHelper_.get(); }

 private:
  void start();
  void publish();

  const platform::Dictionary versionInfo_;
  platform::RunLoopRef mainLoop_;
  std::unique_ptr<QAVGlobalSettingsClient> commonSettings_;
  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
};

// The banner for the settings' version dictionary (product information and
// "QAVIVersion").
std::string qaviVersionBanner(const platform::Value& versionDictionary);
