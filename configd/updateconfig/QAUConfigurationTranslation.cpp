/*
 * Carries credentials from the managed updater file to the form the update domain stores. The
 * file's text is decrypted to XML, the XML is searched for the Mac section, and each user name and
 * password found there is encrypted again on its own. Both public steps take an optional text and
 * answer nothing for a missing one, so the result of the first can go straight into the second.
 */
#include "configd/updateconfig/QAUConfigurationTranslation.h"

#include "configd/credentialcoder/CredentialCoder.h"
#include "foundation/extensions/StringExtensions.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/AtomicFile.h"
#include "platform/xml/Parser.h"

namespace {

// One row names a result key and the place of its two attributes. "PrimaryServerProxyCredentials",
// for example, reads ProxyUserName and ProxyUserPassword from the proxy element in
// primary_location.
struct Location {
  const char* key;
  const char* location;
  const char* element;
  const char* userAttribute;
  const char* passwordAttribute;
};

// In the order the entries are made.
constexpr Location kLocations[] = {
    {"PrimaryServerCredentials", "primary_location", "server", "UserName", "UserPassword"},
    {"SecondaryServerCredentials", "secondary_location", "server", "UserName", "UserPassword"},
    {"PrimaryServerProxyCredentials", "primary_location", "proxy", "ProxyUserName", "ProxyUserPassword"},
    {"SecondaryServerProxyCredentials", "secondary_location", "proxy", "ProxyUserName", "ProxyUserPassword"},
};

// Accepts a null parent so that look-ups can be nested: a missing location ends as a null element,
// for which getEncryptAttribute answers nothing.
const platform::xml::Node* firstChild(const platform::xml::Node* parent, const char* name) {
  if (!parent) return nullptr;
  auto children = parent->childElements("", name);
  return children.empty() ? nullptr : children.front();
}

}  // namespace

std::optional<std::string> QAUConfigurationTranslation::decryptQPAEncryptedFile(
    const std::optional<std::string>& path) {
  if (foundation::NSStringExtensions::isNilOrWhiteSpace(path)) return std::nullopt;
  auto bytes = platform::plist::readWholeFile(platform::systemPath(*path));
  if (!bytes) return std::nullopt;
  return credentialcoder::decryptString(std::string(bytes->begin(), bytes->end()));
}

std::optional<platform::Dictionary> QAUConfigurationTranslation::qauCredentialsFromXMLConfig(
    const std::optional<std::string>& xml) {
  if (foundation::NSStringExtensions::isNilOrWhiteSpace(xml)) return std::nullopt;
  auto root = platform::xml::parseDocument(*xml);
  if (!root) return std::nullopt;
  root->addNamespace(kQAUConfigurationNamespacePrefix, kQAUConfigurationNamespaceURI);
  const platform::xml::Node* config = nullptr;
  // Looks at direct children of the root only, and the first match wins.
  for (const platform::xml::Node* candidate : root->childElements("", "AUConfig")) {
    if (candidate->attributeValue("platform") == "MacOSX") {
      config = candidate;
      break;
    }
  }
  if (!config) return std::nullopt;
  // From here on the answer is a dictionary, even if it stays empty: a Mac section without usable
  // credentials differs from no section.
  platform::Dictionary credentials;
  for (const Location& location : kLocations) {
    const platform::xml::Node* element = firstChild(firstChild(config, location.location), location.element);
    auto user = getEncryptAttribute(location.userAttribute, element);
    auto password = getEncryptAttribute(location.passwordAttribute, element);
    // A pair is taken whole or not at all, so a user name without a password leaves no entry.
    if (!user || !password) continue;
    credentials.set(location.key, platform::Dictionary{{"CredentialsUserName", platform::Value(*user)},
                                                       {"CredentialsPassword", platform::Value(*password)}});
  }
  return credentials;
}

// Blankness is judged on the plain value, before it is encrypted.
std::optional<std::string> QAUConfigurationTranslation::getEncryptAttribute(
    const std::string& attribute, const platform::xml::Node* element) {
  if (!element) return std::nullopt;
  auto value = element->attributeValue(attribute);
  if (foundation::NSStringExtensions::isNilOrWhiteSpace(value)) return std::nullopt;
  return credentialcoder::encryptString(*value);
}
