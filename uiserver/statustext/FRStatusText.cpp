/*
 * Picks the text by the record's state: a fixed sentence, one with file counts, or one that names
 * the server as primary or secondary, with its address where the format has one. The English text
 * serves as the key into the string table, and the arguments are filled in only after the lookup,
 * so a translated format decides their order. Causes come from a table indexed by state and cause,
 * with a general text for whatever the table lacks. The code keeps no state of its own besides the
 * constant tables.
 */
#include "uiserver/statustext/FRStatusText.h"

#include "platform/codec/Utf8.h"
#include "platform/text/Format.h"
#include "platform/text/Localization.h"

using platform::text::FormatArgument;
using platform::text::formatString;
using platform::text::localizedString;

namespace {

// The server address as text: up to the first NUL or the field's end, bad
// UTF-8 replaced.
std::string urlOf(const frprotocol::FRStatusRecord& status) {
  return platform::wellFormedUtf8(frprotocol::frText(status.server.url));
}

std::string word(bool primary) { return localizedString(primary ? "primary" : "secondary"); }

std::string withWord(const char* format, bool primary) {
  return formatString(localizedString(format), {word(primary)});
}

std::string withWordAndUrl(const char* format, bool primary, const frprotocol::FRStatusRecord& status) {
  // The word is argument 1 and the address argument 2, and the formats refer to them by these
  // positions.
  return formatString(localizedString(format), {word(primary), urlOf(status)});
}

std::string counted(const char* format, const frprotocol::FRStatusRecord& status) {
  const auto& transfer = status.information.download;
  // Both counts are passed even if the format uses neither, as with "Downloading…" for state 16.
  return formatString(localizedString(format), {static_cast<std::int64_t>(transfer.file),
                                                static_cast<std::int64_t>(transfer.files)});
}

// The texts of a state that names the server by its kind: an HTTP server
// and a file server by address, the vendor service never.
struct ServerTexts {
  // The first two formats take the word and the address, the vendor format only the word.
  const char* server;
  const char* fileServer;
  const char* vendor;
};

constexpr ServerTexts kChecking = {"Checking %1$@ server %2$s…", "Checking %1$@ file server %2$s…",
                                   "Checking %@ server…"};
constexpr ServerTexts kCheckError = {"Could not check %1$@ server %2$s", "Could not check %1$@ file server %2$s",
                                     "Could not check %@ server"};

// Types 0 to 2 are the primary server's kinds, 3 to 5 the secondary's; any
// other counts as the primary file server.
std::string byServerType(const ServerTexts& texts, const frprotocol::FRStatusRecord& s) {
  const std::int32_t type = s.server.type;
  // Has to come before the arithmetic: 7 % 3 is 1 and would give the secondary file server, and -1
  // % 3 is -1 and would give the vendor text. In range, type 4 is not below 3 and leaves remainder
  // 1, so it is the secondary file server.
  if (type < 0 || type > 5) return withWordAndUrl(texts.fileServer, true, s);
  const bool primary = type < 3;
  switch (type % 3) {
    case 0: return withWordAndUrl(texts.server, primary, s);
    case 1: return withWordAndUrl(texts.fileServer, primary, s);
    default: return withWord(texts.vendor, primary);
  }
}

std::string downloadError(const frprotocol::FRStatusRecord& s) {
  switch (s.server.type) {
    case 2: return withWord("Could not contact %@ server", true);
    case 5: return withWord("Could not contact %@ server", false);
    case 0: return withWordAndUrl("Could not contact %1$@ server %2$s", true, s);
    // Types 1, 3 and 4 end here together with unknown ones, so an unknown type reads as secondary,
    // whereas byServerType takes it as primary.
    default: return withWordAndUrl("Could not contact %1$@ server %2$s", false, s);
  }
}

// The causes by state, 6 to 10; an empty slot has no text of its own.
constexpr const char* kCauses[5][11] = {
    {"Authentication Error", "Proxy Error", "Timeout Error", "Connect Error", "HTTP Error", "Web CID Error",
     "Download Error", "Local Error", "URL Error", "Proxy Connect Error", "Undefined Error"},
    {"File Error", "Remote Error", "CID Error", "Copy Error"},
    {"Installer Error", "Verify Error", "Local CID Error", "Install Error", "Update Error"},
    {"Wrong Product Error", "Corruption Error", "Disk Error"},
    {"Login Error", "Not Found Error", "Mount Error", "Bad URL Error"},
};

}  // namespace

std::string FRState2String(const frprotocol::FRStatusRecord* status) {
  if (!status) return {};
  const auto& s = *status;
  switch (s.state) {
    case 0: return localizedString("Quarix Anti-Virus is up to date");
    case 1: return localizedString("Quarix Anti-Virus has been updated");
    case 2: return counted("Downloading %1$d of %2$d files", s);
    case 3: return counted("Copying %1$d of %2$d files", s);
    case 4: return byServerType(kChecking, s);
    case 5: return localizedString("Updating Quarix Anti-Virus…");
    case 6: return downloadError(s);
    // Only type 1 reads as primary here, while in state 10 only type 4 reads as secondary. Type 0
    // is therefore "secondary" in state 7 and "primary" in state 10.
    case 7: return withWordAndUrl("Could not contact %1$@ file server %2$s", s.server.type == 1, s);
    case 8: return localizedString("Could not update Quarix Anti-Virus");
    case 9: return byServerType(kCheckError, s);
    case 10: return withWordAndUrl("Could not contact %1$@ file server %2$s", s.server.type != 4, s);
    case 11: return localizedString("Cancelling update…");
    case 12: return localizedString("Update has been cancelled");
    case 14: return localizedString("Quarix AutoUpdate is not running");
    case 15: return localizedString("Quarix AutoUpdate is not configured");
    case 16: return counted("Downloading…", s);
    case 19: return localizedString("Preparing download, this may take several minutes…");
    // States 13, 17 and 18 and those outside 0 to 19 have no text; the result is empty, as for a
    // null record.
    default: return {};
  }
}

std::string FRCause2String(const frprotocol::FRStatusRecord* status) {
  // The bounds keep the row index, state minus 6, within 0 to 4.
  if (status && status->state >= 6 && status->state <= 10) {
    const std::int32_t cause = frprotocol::frCause(*status);
    if (cause >= 0 && cause < 11) {
      // Slots without an initializer are null pointers. State 7 with cause 4 reads row 1, slot 4,
      // finds null and falls through to the general text.
      if (const char* text = kCauses[status->state - 6][cause]) return localizedString(text);
    }
  }
  return localizedString("Error occurred");
}
