/*
 * Builds web links from fixed forms, the configured host or domain, the edition and the user's
 * language. Forms carry a marker that replaceLinkLanguage swaps for the language code, while
 * keyword links put the code in directly. The environment is read again at each call, so a changed
 * locale shows in the next link.
 */
#include "updated/mirror/IngressURL.h"

#include <cstdlib>

#include "platform/codec/Url.h"
#include "platform/settings/ProductEdition.h"
#include "updated/mirror/MirrorSettings.h"

namespace refresh::mirror::QUMIngressURL {
namespace {

constexpr const char* kLanguages[] = {"en", "fr", "de", "ja", "es"};

struct LanguageName {
  const char* name;
  const char* code;
};
constexpr LanguageName kLanguageNames[] = {
    {"English", "en"}, {"German", "de"}, {"French", "fr"}, {"Spanish", "es"}, {"Japanese", "ja"}};

}  // namespace

std::string replacementString() { return "_??_"; }

std::string homeFormatString() { return "http://" + linkHost() + "/k/" + replacementString() + "/home"; }

std::string threatFormatString() { return "http://" + linkHost() + "/t/" + replacementString() + "/"; }

// Codes are tried before names and both matches are exact, so "German" gives "de" but "FR" falls
// through to "en".
std::string languageCodeFor(const std::string& language) {
  for (const char* code : kLanguages)
    if (language == code) return language;
  for (const LanguageName& entry : kLanguageNames)
    if (language == entry.name) return entry.code;
  return "en";
}

std::string languageCode() {
  std::string locale;
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  // "fr_CH.UTF-8@euro" speaks "fr".
  return languageCodeFor(locale.substr(0, locale.find_first_of("_.@")));
}

std::string replaceLinkLanguage(const std::string& form) {
  const std::string marker = replacementString();
  // Only the first marker is replaced; a form without one comes back unchanged.
  const auto at = form.find(marker);
  if (at == std::string::npos) return form;
  return form.substr(0, at) + languageCode() + form.substr(at + marker.size());
}

std::string quarixHome() { return replaceLinkLanguage(homeFormatString()); }

std::string productIdentifier() { return platform::isHomeEdition() ? "qavmac7-20c" : "qavmac7-20"; }

std::string keywordURL(const std::string& keyword) {
  return "http://" + productIdentifier() + "." + linkDomain() + "/k/" + languageCode() + "/" + keyword;
}

std::string homeEditionInstallerHelpURLString() { return keywordURL("qavmac.home.install.error"); }

std::string stringWithOriginal(const std::string& original, const std::string& replacing, const std::string& with) {
  // An empty search text would match everywhere without moving the loop below forward, so it is
  // turned away here.
  if (replacing.empty() || original.find(replacing) == std::string::npos) return original;
  std::string out;
  std::size_t from = 0;
  // The search goes on behind each match in the original, so inserted text is never searched
  // again, even when it contains the searched text.
  for (std::size_t at; (at = original.find(replacing, from)) != std::string::npos; from = at + replacing.size())
    out += original.substr(from, at - from) + with;
  return out + original.substr(from);
}

// Slashes that path escaping leaves in place become "%2F", which keeps the whole name in one path
// segment.
std::string quarixThreatDescription(const std::string& threatName) {
  return replaceLinkLanguage(threatFormatString()) +
         stringWithOriginal(platform::escapeUrlPath(threatName), "/", "%2F");
}

}  // namespace refresh::mirror::QUMIngressURL
