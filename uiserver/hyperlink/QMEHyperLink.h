#pragma once

#include <string>
#include <string_view>

// The web addresses the user-interface server links to: the maker's home
// page and a threat's description. Both are install settings of the group
// "uiserver": "HomeLink" and "ThreatDescriptionLink", the latter a template
// whose "{name}" is replaced by the threat name, percent-encoded down to
// the unreserved characters, so the address never holds a space, a quote,
// "<", ">", "&" or "#" taken from the name.
class QMEHyperLink {
 public:
  static std::string homeLink();
  static std::string threatDescriptionLink(std::string_view threatName);
};

inline constexpr const char* kDefaultHomeLink = "https://www.quarix.com/";
inline constexpr const char* kDefaultThreatDescriptionLink = "https://www.quarix.com/threats/?name={name}";
