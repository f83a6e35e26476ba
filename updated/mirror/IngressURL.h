#pragma once

#include <string>

// The product's web links (home page, threat description, help keyword) in
// the user's language. The link host and domain are install settings.
namespace refresh::mirror::QUMIngressURL {

std::string replacementString();  // "_??_"
std::string homeFormatString();
std::string threatFormatString();
// The language of the locale (LC_ALL, LC_MESSAGES, LANG), as one of the five.
std::string languageCode();
// The first language of a list as one of "en", "fr", "de", "ja", "es".
std::string languageCodeFor(const std::string& language);
std::string replaceLinkLanguage(const std::string& form);
std::string quarixHome();
std::string productIdentifier();
std::string keywordURL(const std::string& keyword);
std::string homeEditionInstallerHelpURLString();
std::string stringWithOriginal(const std::string& original, const std::string& replacing, const std::string& with);
std::string quarixThreatDescription(const std::string& threatName);

}  // namespace refresh::mirror::QUMIngressURL
