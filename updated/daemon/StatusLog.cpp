/*
 * Turns status records into readable log entries and delivers them to the log server and, if the
 * preferences ask for it, to the system log. init() loads the string tables and the version, then
 * writes a header; after that logStatus() formats each record through statusLine(). The log server
 * gets text in the configured language, the system log gets English. Delivery is best effort: a
 * failure is not reported to the caller.
 */
#include "updated/daemon/StatusLog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Calendar.h"
#include "updated/daemon/LineFormat.h"

namespace refresh {

namespace fp = frprotocol;

// Only the first line counts, and the word ends at the first character outside the allowed set:
// "LANGUAGE=de_DE.UTF-8" gives "de_DE". The word becomes part of a path in loadStringTable, so
// slashes and dots must not get through.
std::string loggingLanguage() {
  std::ifstream in(platform::systemPath(kLoggingLanguageFile));
  std::string line;
  if (!in || !std::getline(in, line)) return "en";
  constexpr std::string_view prefix = "LANGUAGE=";
  if (line.rfind(prefix, 0) != 0) return "en";
  std::string word;
  for (std::size_t i = prefix.size(); i < line.size(); ++i) {
    const char c = line[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_';
    if (!allowed) break;
    word += c;
  }
  // A longer word, or none, names no language the bundle could have.
  if (word.empty() || word.size() > 32) return "en";
  return word;
}

// An unreadable file or one that is no dictionary gives an empty table, which init() replaces by
// the English one. Entries that are not text are left out.
platform::text::StringTable loadStringTable(const std::string& language) {
  platform::text::StringTable table;
  const auto value = platform::plist::read(platform::systemPath(kRefreshBundle) + "/Contents/Resources/" +
                                           language + ".lproj/Localizable.strings");
  if (!value || !value->isDictionary()) return table;
  for (const auto& [key, text] : value->dictionaryValue()) {
    if (text.isString()) table.emplace(key, text.stringValue());
  }
  return table;
}

std::string bundleVersion() {
  const auto info = platform::plist::read(platform::systemPath(kRefreshBundle) + "/Contents/Info.plist");
  if (!info || !info->isDictionary()) return "";
  const platform::Value* v = info->find("CFBundleShortVersionString");
  return v && v->isString() ? v->stringValue() : "";
}

StatusLog::StatusLog(const UpdatePreferences& prefs) : prefs_(prefs) {}

StatusLog::~StatusLog() { destroy(); }

// The connections, the tables and the version have to be ready before header(), which uses all of
// them.
void StatusLog::init() {
  logToSyslog_ = prefs_.get().logIntoSyslog;
  asl_ = platform::asl_open(fp::kAutoUpdateComponent, fp::kAutoUpdateComponent, 0);
  classic_ = platform::asl_open("QuarixRefresh", "daemon", 0);
  const std::string language = loggingLanguage();
  englishTable_ = loadStringTable("en");
  stringTable_ = language == "en" ? englishTable_ : loadStringTable(language);
  if (stringTable_.empty()) stringTable_ = englishTable_;
  version_ = bundleVersion();
  header();
}

// Only the system log switch follows a change of the preferences; language, tables and version
// stay as init() loaded them.
void StatusLog::update() { logToSyslog_ = prefs_.get().logIntoSyslog; }

void StatusLog::destroy() {
  if (asl_) platform::asl_close(asl_);
  if (classic_) platform::asl_close(classic_);
  // Cleared so that the destructor closes nothing again after an explicit destroy().
  asl_ = classic_ = nullptr;
}

void StatusLog::setTables(platform::text::StringTable localized, platform::text::StringTable english) {
  stringTable_ = std::move(localized);
  englishTable_ = std::move(english);
}

// The keys are themselves the English texts and formats, so a missing entry, or even an empty
// table, still gives a usable line.
std::string StatusLog::localized(const std::string& key) const {
  const auto it = stringTable_.find(key);
  return it == stringTable_.end() ? key : it->second;
}

std::string StatusLog::english(const std::string& key) const {
  const auto it = englishTable_.find(key);
  return it == englishTable_.end() ? key : it->second;
}

void StatusLog::header() {
  constexpr const char* kNotice = "Copyright Quarix Software. All rights reserved.";
  const std::string text =
      formatLine(localized("%1$@\n%2$@\n%3$@\n\n"),
                 {localized("Quarix AutoUpdate"), formatLine(localized("Version %@"), {version_}), localized(kNotice)});
  sendToLogServer(text);
  // The system log gets its own one-line English form instead of the multi-line text above.
  if (logToSyslog_) {
    syslog(formatLine(english("%1$@. %2$@"), {formatLine(english("Version %@"), {version_}), english(kNotice)}),
           platform::ASL_LEVEL_NOTICE);
  }
}

namespace {

constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// The server text's format by state and server kind, nothing when none.
const char* serverFormat(std::int32_t state, std::int32_t type) {
  // Types 0 to 2 are the primary server and 3 to 5 the secondary, with the same three kinds in the
  // same order: type 4 is kind 1, a file server. These are the status record's numbers, which
  // differ from PreferenceServerType.
  const int kind = type == 0 || type == 3 ? 0 : type == 1 || type == 4 ? 1 : type == 2 || type == 5 ? 2 : -1;
  if (kind < 0) return nullptr;
  // The third format has no place for a location, so the URL that statusLine() passes along does
  // not appear in it.
  static constexpr const char* kChecked[] = {"Checked %1$@ server %2$s", "Checked %1$@ file server %2$s",
                                             "Checked %@ server"};
  static constexpr const char* kContact[] = {"Could not contact %1$@ server %2$s",
                                             "Could not contact %1$@ file server %2$s",
                                             "Could not contact %@ server"};
  static constexpr const char* kCheck[] = {"Could not check %1$@ server %2$s",
                                           "Could not check %1$@ file server %2$s", "Could not check %@ server"};
  switch (state) {
    case 0:
    case 1:
    case 12:
      return kChecked[kind];
    case 6:
    case 7:
    case 10:
      return kContact[kind];
    case 9:
      return kCheck[kind];
    case 8:
      return "Could not update Quarix Anti-Virus";
    default:
      return nullptr;
  }
}

// The texts returned are also lookup keys for the string tables; one reworded here no longer finds
// its translation.
std::string resultText(const fp::FRStatusRecord& status) {
  switch (status.state) {
    case 0:
      return "Quarix Anti-Virus is up to date";
    case 1:
      return "Quarix Anti-Virus was updated";
    case 12:
      return "Update was cancelled";
    default: {
      const char* text = fp::frCauseResult(status.state, fp::frCause(status));
      return text ? text : "Unexpected error occured";
    }
  }
}

}  // namespace

std::optional<StatusLine> StatusLog::statusLine(const fp::FRStatusRecord& status) const {
  const std::int32_t s = status.state;
  if (!(s == 0 || s == 1 || s == 12 || (s >= 6 && s <= 10))) return std::nullopt;
  const platform::LocalTimeParts when = platform::localTime(static_cast<std::time_t>(status.time));
  // Months count from 1, so December, 12, reads index 11.
  const std::string month = localized(kMonths[(when.month - 1) % 12]);
  const std::string timeText =
      formatLine(localized("at %1$02d:%2$02d on %3$02d %4$@ %5$04d"),
                 {when.hour, when.minute, when.day, month, when.year});
  const char* format = serverFormat(s, status.server.type);
  const std::string word = status.server.type <= 2 ? "primary" : "secondary";
  const std::string url(fp::frText(status.server.url));
  // Takes the table as a parameter so that the format and the word "primary" or "secondary" come
  // from the same language. Without a format the text is empty and the rest of the line is still
  // written.
  const auto serverText = [&](auto table) {
    return format ? formatLine(table(format), {table(word), url}) : std::string();
  };
  const bool info = s == 0 || s == 1 || s == 12;
  const std::string kind = info ? "Info:" : "Error:";
  const std::string result = resultText(status);
  StatusLine line;
  const auto loc = [this](const std::string& k) { return localized(k); };
  const auto eng = [this](const std::string& k) { return english(k); };
  line.serverText =
      formatLine(localized("%1$@\t%2$@ %3$@\n\t%4$@\n\n"), {localized(kind), serverText(loc), timeText, localized(result)});
  // The time is left out here, and only errors carry a prefix, because information is told apart
  // by its level.
  line.syslogText = formatLine(english(info ? "%1$@: %2$@" : "Error: %1$@: %2$@"), {serverText(eng), english(result)});
  line.syslogLevel = info ? platform::ASL_LEVEL_NOTICE : platform::ASL_LEVEL_ERR;
  return line;
}

void StatusLog::logStatus(const fp::FRStatusRecord& status) {
  const std::optional<StatusLine> line = statusLine(status);
  if (!line) return;
  sendToLogServer(line->serverText);
  if (logToSyslog_) syslog(line->syslogText, line->syslogLevel);
}

// Writes one entry for each line and skips empty ones, so "a\n\nb" gives two entries. The first
// failing write drops the remaining lines. The text goes through "%s" so that a percent sign in a
// URL is not taken as a format.
void StatusLog::syslog(const std::string& text, int level) {
  if (!asl_) {
    if (classic_) platform::asl_log(classic_, nullptr, platform::ASL_LEVEL_ERR, "%s", "fr_log_syslog: ASL connection not initialised");
    return;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further newline the end is the text's size, and the next start lies beyond it,
    // which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start && platform::asl_log(asl_, nullptr, level, "%s", text.substr(start, end - start).c_str()) != 0) {
      return;
    }
    start = end + 1;
  }
}

// Sends one fixed-size record over a new connection. Every early return drops the record silently,
// and the descriptor closes with its owner.
void StatusLog::sendToLogServer(const std::string& text) {
  if (text.empty()) return;
  fp::ServerLogMessage message{};
  message.kind = fp::kServerLogKind;
  message.version = fp::kServerLogVersion;
  std::strncpy(message.component, fp::kAutoUpdateComponent, sizeof(message.component) - 1);
  // Leaves room for the closing zero. If the cut falls between the two bytes of an "ä" (C3 A4),
  // text[n] is the continuation byte A4, so n steps back once and the whole character is left out.
  std::size_t n = std::min(text.size(), sizeof(message.text) - 1);
  // Never cut a character in two.
  while (n < text.size() && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(message.text, text.data(), n);
  // The time of sending; the status's own time stands in the text.
  message.time = static_cast<std::int32_t>(std::time(nullptr));
  message.componentCode = fp::kAutoUpdateComponentCode;

  // A log server that is slow or absent costs nothing: the record goes at
  // once or not at all.
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = fp::frLogServerSocketPath();
  // A path that would leave no room for the closing zero is not used, because cutting it would
  // name a different socket.
  if (path.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
  ::send(fd.get(), &message, sizeof(message), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd.get(), SHUT_RDWR);
}

}  // namespace refresh
