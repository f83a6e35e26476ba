/*
 * Holds each option as text with a kind and a default, and turns it into a number or switch only
 * when it is read. Writes are checked against the kind first, so a stored number is decimal text.
 * A second map leads from an archive format to the option that switches it: "gzip" gives "GZip",
 * whose value "1" means on. The constructor fills both maps, and data loaded later can extend
 * them.
 */
#include "platform/engine/Options.h"

#include <arpa/inet.h>

#include <charconv>

#include "platform/engine/Com.h"

namespace qavi {
namespace {

// Accepts one optional minus sign and then 1 to 19 digits: "-12" passes, while "", "-", "+1" and
// "1 " do not.
bool isDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || text.size() > 19) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The parsed bytes are thrown away; the buffer has the 16 bytes an IPv6 address needs. A host name
// or an address with a port fails both parses.
bool isAddress(const char* text) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, text, buffer) == 1 || ::inet_pton(AF_INET6, text, buffer) == 1;
}

}  // namespace

Options::Options(const std::vector<vdl::ArchiveType>& archiveTypes) {
  // Written by the host at initialisation and by its standard option set.
  for (const char* name : {"OpenMacRf", "PEHandling", "DynamicDecompression", "Emulation", "HelpHandling",
                           "Hfs", "Dmg", "Xar", "Zip", "GZip", "Tar"})
    define(name, Kind::kNumber, "1");
  for (const char* name : {"AllowPartialVirusData", "ThreatAccumulation", "StorageReportAll",
                           "EnableAutoStop", "FullSweep", "ApplicationControl", "QXLLiveProtection",
                           "PuaDetection", "GrpArchiveUnpack", "GrpWebArchive", "GrpWebEncoding"})
    define(name, Kind::kNumber, "0");
  define("NamespaceSupport", Kind::kNumber, "0");
  // Archive limits of ours, applied with "EnableAutoStop" "1".
  define(kQaviOptionMaxExpansionRatio, Kind::kNumber, "250");
  // Stored as the text "536870912".
  define(kQaviOptionMaxExpandedBytes, Kind::kNumber, std::to_string(512ull << 20));
  define(kQaviOptionMaxMembers, Kind::kNumber, "10000");
  define(kQaviOptionMaxDepth, Kind::kNumber, "8");
  define(kQaviOptionLimitsAreThreats, Kind::kNumber, "0");
  // Live-lookup identity, servers and name servers.
  for (const char* name : {"QXLHexIDCustomer", "QXLHexIDMachine", "QXLServerList", "QXLTopLevelDomain"})
    define(name, Kind::kText, "");
  for (const char* name : {"QXLDNSIP1", "QXLDNSIP2", "QXLDNSIP3"}) define(name, Kind::kAddress, "");
  // Set before the data's types are added, so an entry of the data for the same format replaces
  // the option name here.
  formatOptions_ = {{"zip", "Zip"}, {"gzip", "GZip"}, {"tar", "Tar"}};
  addArchiveTypes(archiveTypes);
}

// Overwrites an existing entry together with its current value, so names that may already be known
// must be checked first.
void Options::define(std::string name, Kind kind, std::string defaultValue) {
  entries_[std::move(name)] = Entry{kind, defaultValue, defaultValue};
}

void Options::addArchiveTypes(const std::vector<vdl::ArchiveType>& archiveTypes) {
  for (const vdl::ArchiveType& t : archiveTypes) {
    // A name already known keeps the value the host gave it; only a new one starts as "1".
    if (!entries_.count(t.optionName)) define(t.optionName, Kind::kNumber, "1");
    formatOptions_[t.type] = t.optionName;
  }
}

void Options::setDefaults() {
  for (auto& [name, entry] : entries_) entry.value = entry.defaultValue;
}

// The type need only be one of the two known ones. What the value must look like depends on the
// entry's kind.
QAVI_RESULT Options::set(const char* name, uint32_t type, const char* value) {
  if (!name || !value) return QAVI_E_POINTER;
  if (type != kQaviValueNumber && type != kQaviValueText) return QAVI_E_INVALIDARG;
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) return QAVI_E_NOT_SUPPORTED;
  Entry& entry = it->second;
  switch (entry.kind) {
    case Kind::kNumber:
      if (!isDecimal(value)) return QAVI_E_INVALIDARG;
      break;
    case Kind::kText:
      break;
    // Empty text passes and clears the server. A refused value leaves the earlier one in place and
    // answers a success code.
    case Kind::kAddress:
      // Something that is no address is left out; the other servers still count.
      if (*value && !isAddress(value)) return QAVI_S_VALUE_IGNORED;
      break;
  }
  entry.value = value;
  return QAVI_S_OK;
}

QAVI_RESULT Options::get(const char* name, uint32_t type, uint32_t size, char* buffer,
                         uint32_t* length) const {
  if (!name) return QAVI_E_POINTER;
  if (type != kQaviValueNumber && type != kQaviValueText) return QAVI_E_INVALIDARG;
  auto it = entries_.find(std::string_view(name));
  if (it == entries_.end()) return QAVI_E_NOT_SUPPORTED;
  if (!buffer) return QAVI_E_POINTER;
  return copyText(it->second.value, size, buffer, length);
}

bool Options::flag(std::string_view name) const { return number(name) != 0; }

// Unknown names, empty text and negative numbers all give 0, so flag() reads "-1" as off.
uint64_t Options::number(std::string_view name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return 0;
  long long v = 0;
  const std::string& text = it->second.value;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

// A format without an option name counts as switched off.
bool Options::archiveEnabled(std::string_view format) const {
  auto it = formatOptions_.find(format);
  return it != formatOptions_.end() && flag(it->second);
}

}  // namespace qavi
