/*
 * Reads the settings anew on each call, so a changed setting shows in the next link without a
 * restart.
 */
#include "uiserver/hyperlink/QMEHyperLink.h"

#include "platform/codec/Url.h"
#include "platform/settings/InstallSettings.h"

std::string QMEHyperLink::homeLink() { return platform::installSetting("uiserver", "HomeLink", kDefaultHomeLink); }

std::string QMEHyperLink::threatDescriptionLink(std::string_view threatName) {
  std::string link = platform::installSetting("uiserver", "ThreatDescriptionLink", kDefaultThreatDescriptionLink);
  const std::string name = platform::percentEncodeUnreserved(threatName);
  // An empty name just removes the placeholder, and the search then goes on from the same
  // position.
  static constexpr std::string_view kPlaceholder = "{name}";
  // Every placeholder, left to right; the inserted name holds no brace.
  for (size_t at = link.find(kPlaceholder); at != std::string::npos; at = link.find(kPlaceholder, at + name.size()))
    link.replace(at, kPlaceholder.size(), name);
  return link;
}
