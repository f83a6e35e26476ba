#pragma once

#include <optional>
#include <string>

#include "platform/value/Value.h"
#include "platform/xml/Node.h"

// The managed updater configuration that the remote-management agent leaves
// in "/Library/Caches/com.quarix.kma/qauconfig.xml" (the XML as one
// stored-credential text), turned into the credential write values of the
// update domain. Class operations only, no state.
inline constexpr const char* kQAUConfigurationFilePath = "/Library/Caches/com.quarix.kma/qauconfig.xml";

// The management console's configuration namespace, declared on the root
// before the look-ups (which use no prefix).
inline constexpr const char* kQAUConfigurationNamespacePrefix = "qmc";
inline constexpr const char* kQAUConfigurationNamespaceURI = "urn:quarix:management-console:configuration";

class QAUConfigurationTranslation {
 public:
  // The decoded text of the file at the system path; nothing for a blank
  // path or a file that is missing or unreadable.
  static std::optional<std::string> decryptQPAEncryptedFile(const std::optional<std::string>& path);
  // {"PrimaryServerCredentials": {...}, ...} from the XML; nothing for blank
  // text, text that does not parse (malformed XML is not tidied) or no
  // "AUConfig" element for "MacOSX".
  static std::optional<platform::Dictionary> qauCredentialsFromXMLConfig(
      const std::optional<std::string>& xml);
  // The attribute's value as stored-credential text; nothing when the element
  // or the attribute is missing or the value blank.
  static std::optional<std::string> getEncryptAttribute(const std::string& attribute,
                                                        const platform::xml::Node* element);
};
