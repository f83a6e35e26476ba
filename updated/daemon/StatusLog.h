#pragma once

#include <string>

#include "platform/asl/Asl.h"
#include "platform/text/Localization.h"
#include "updated/daemon/Preferences.h"
#include "updated/protocol/FRSocketMessage.h"

namespace refresh {

inline constexpr const char* kRefreshBundle = "/Library/Quarix Anti-Virus/QuarixRefresh.app";
inline constexpr const char* kLoggingLanguageFile = "/var/log/DIDI.custom";

// The logging language: the word after "LANGUAGE=" at the start of the file
// (letters, digits, "-" and "_", at most 32), else "en".
std::string loggingLanguage();
// A language's table of the daemon's bundle; empty when it has none.
platform::text::StringTable loadStringTable(const std::string& language);
// The bundle's version text, empty when absent.
std::string bundleVersion();

// The two texts of a status line: for the log server (localized) and for
// the system log (English), with the system-log level.
struct StatusLine {
  std::string serverText;
  std::string syslogText;
  int syslogLevel = platform::ASL_LEVEL_NOTICE;
};

// The status lines of the daemon's terminal states, the header and how they
// leave: to the log server, and when the preferences ask, to the system log.
// Main thread, but `sendToLogServer` may come from any thread.
class StatusLog {
 public:
  explicit StatusLog(const UpdatePreferences& prefs);
  ~StatusLog();
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;

  void init();
  void update();
  void destroy();

  // The line of a terminal state; nothing for the states that have none.
  std::optional<StatusLine> statusLine(const frprotocol::FRStatusRecord& status) const;
  void logStatus(const frprotocol::FRStatusRecord& status);
  // One record to the log server; nothing for an empty text.
  static void sendToLogServer(const std::string& text);
  void syslog(const std::string& text, int level);

  // For tests: replace the tables.
  void setTables(platform::text::StringTable localized, platform::text::StringTable english);

 private:
  std::string localized(const std::string& key) const;
  std::string english(const std::string& key) const;
  void header();

  const UpdatePreferences& prefs_;
  bool logToSyslog_ = false;
  platform::text::StringTable stringTable_;
  platform::text::StringTable englishTable_;
  std::string version_;
  platform::aslclient asl_ = nullptr;
  platform::aslclient classic_ = nullptr;
};

}  // namespace refresh
