/*
 * Publishes the engine version dictionary to the common settings and sends a readable banner of it
 * to the quarantine service. create() builds the object and then starts it, which opens the
 * settings client and the service connection and publishes once. A restart of the settings server
 * publishes the same dictionary again. The banner is built from the settings' version dictionary,
 * not from the member, and a failed send schedules another attempt on the main loop. With an empty
 * dictionary neither client is made, and the other methods rely on that.
 */
#include "scanserver/version/QMEQAVIVersion.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

namespace {

constexpr const char* kNoticeLine =
    "Quarix Software Ltd. Protecting this Mac against viruses and unwanted software.";

// "%@" of a missing value.
std::string textOf(const platform::Value* value) {
  return value && !value->isNull() ? value->description() : "(null)";
}

// The release day ("2024-05-05", a date text) in the long date style.
std::string longDate(const platform::Value* value) {
  // sscanf must fill all three numbers; a missing, non-text or out-of-range value gives "(null)".
  // Only the rough limits 1 to 12 and 1 to 31 are checked, so "2024-02-31" passes and mktime
  // carries it over to March 2, 2024.
  int year = 0, month = 0, day = 0;
  if (!value || !value->isString() ||
      std::sscanf(value->asString()->c_str(), "%d-%d-%d", &year, &month, &day) != 3 || month < 1 ||
      month > 12 || day < 1 || day > 31)
    return "(null)";
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  // Noon keeps the day the same if mktime shifts the hour for daylight saving.
  parts.tm_hour = 12;
  std::mktime(&parts);
  char text[64];
  std::strftime(text, sizeof text, "%B %-d, %Y", &parts);
  return text;
}

}  // namespace

std::string qaviVersionBanner(const platform::Value& versionDictionary) {
  const platform::Value* product = versionDictionary.find("Product");
  const std::string cloud =
      platform::installSetting("product", kCloudEditionProductSetting, kDefaultCloudEditionProduct);
  const bool isCloud = product && product->isString() && *product->asString() == cloud;
  const platform::Value* engine = versionDictionary.find(kQAVIVersionKey);
  // Without an engine dictionary each field is null, which textOf and longDate both turn into
  // "(null)", so the banner keeps its shape.
  auto field = [&](const char* key) { return engine ? engine->find(key) : nullptr; };

  std::string banner = "\n";
  banner += isCloud ? "Quarix Cloud Endpoint" : "Quarix Anti-Virus";
  banner += "\nProduct Version: " + textOf(versionDictionary.find("ProductVersion"));
  banner += "\nEngine Version: " + textOf(field("EngineVersion"));
  banner +=
      "\nThreat Data Version " + textOf(field("DataVersion")) + ", " + longDate(field("DataReleaseDate"));
  banner += "\nIncludes detection for " + textOf(field("ThreatCount")) + " threats";
  banner += "\n" + std::string(kNoticeLine) + "\n\n";
  banner += "Using IDE files:\n";
  const platform::Value* files = field("IDEList");
  if (files && files->isArray()) {
    size_t column = 0;
    for (const platform::Value& file : files->arrayValue()) {
      if (column == 0) banner += "        ";
      char cell[256];
      // Names are right-aligned to 12 characters plus two spaces: "file0.vdb" has 9, so it gets 3
      // spaces in front. Longer names widen the column, and snprintf cuts a cell at 255
      // characters.
      std::snprintf(cell, sizeof cell, "%12s  ", file.description().c_str());
      banner += cell;
      // Eight names make a row. Resetting the column makes the next name, if there is one, begin
      // with a fresh indent.
      if (++column == 8) {
        banner += "\n";
        column = 0;
      }
    }
  }
  banner += "\n\n";
  return banner;
}

std::shared_ptr<QMEQAVIVersion> QMEQAVIVersion::create(platform::Dictionary versionInfo,
                                                       platform::RunLoop& mainLoop) {
  auto publisher = std::make_shared<QMEQAVIVersion>(Token{}, std::move(versionInfo), mainLoop);
  // Runs only once the object is complete, because start() hands it out as the settings client's
  // delegate.
  publisher->start();
  return publisher;
}

QMEQAVIVersion::QMEQAVIVersion(Token, platform::Dictionary versionInfo, platform::RunLoop& mainLoop)
    : versionInfo_(std::move(versionInfo)), mainLoop_(mainLoop.ref()) {}

QMEQAVIVersion::~QMEQAVIVersion() {
  if (clientHelper_) clientHelper_->disconnectService(kQuarantineServiceName);
}

void QMEQAVIVersion::start() {
  // Leaves both clients null, which logQaviInfo and the destructor test for.
  if (versionInfo_.empty()) return;
  commonSettings_ = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(this);
  clientHelper_ = foundation::QMEXPCClientHelper::create();
  publish();
  clientHelper_->connectService(kQuarantineServiceName, qmSessionInterface(),
                                [](const std::optional<platform::xpc::RemoteObjectProxy>&) {});
}

void QMEQAVIVersion::publish() {
  const platform::Value info(versionInfo_);
  commonSettings_->setObject(info, kQAVIVersionKey, platform::Value(kScanServerSender));
  quarix_diagnostics("Info", "[%s:%u] The engine version: %s", quarix_srcbasename(__FILE__), __LINE__,
                     info.description().c_str());
}

void QMEQAVIVersion::globalSettingsServerDidRestart(QAVGlobalSettingsClient&) {
  // The same test as in start(): with an empty dictionary there is no settings client for
  // publish() to use.
  if (!versionInfo_.empty()) publish();
}

void QMEQAVIVersion::logQaviInfo() {
  if (!clientHelper_) return;
  const std::string banner = qaviVersionBanner(
      QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr)->versionDictionary());
  // The retry holds only a weak pointer, so pending attempts do not keep the publisher alive and
  // end quietly once it is gone.
  std::weak_ptr<QMEQAVIVersion> weak = weak_from_this();
  const platform::RunLoopRef loop = mainLoop_;
  auto retry = [weak, loop](const std::string&) {
    // Half a second later, on the main loop (when it still exists).
    loop.post([weak] {
      // The delay is set from within the main loop, so the next attempt runs there too. It calls
      // the whole method again and so reads the settings afresh for a new banner.
      platform::RunLoop::current().postAfter(std::chrono::milliseconds(500), [weak] {
        if (auto self = weak.lock()) self->logQaviInfo();
      });
    });
  };
  if (auto proxy = clientHelper_->remoteObjectProxyForService(kQuarantineServiceName, retry))
    logOnAccess(*proxy, banner, false, [](bool) {});
}
