/*
 * Fills the About panel's options from the version dictionary and the localized strings. The
 * product identifier selects a pair of string keys, the versions are formatted into those strings,
 * and the credits get a styled link appended. Lookups pass null pointers along, so a missing
 * dictionary or entry ends as empty text instead of a failure.
 */
#include "uiserver/launcher/QUMAboutPanelInfo.h"

#include "configd/settings/ProductIdentifiers.h"
#include "platform/text/Format.h"
#include "platform/text/Localization.h"
#include "uiserver/hyperlink/QMEHyperLink.h"

namespace uiserver {

namespace {

using platform::text::AttributedText;
using platform::text::localizedString;

// Holds keys for the localized strings, not the text shown; they point at literals and need no
// freeing.
struct EditionKeys {
  const char* name;
  const char* version;
};

EditionKeys editionKeys(const std::string& product) {
  using configd::Edition;
  // An unrecognized product gives an empty optional, which equals none of the editions compared
  // below and so falls through to the UNKNOWN keys.
  const std::optional<Edition> edition = configd::editionOfProduct(product);
  if (edition == Edition::Home) return {"About Panel Product Name HE", "About Panel Version HE"};
  if (edition == Edition::CloudManaged) return {"About Panel Product Name SAAS", "About Panel Version SAAS"};
  if (edition == Edition::OnPremiseManaged || edition == Edition::OnPremiseStandalone)
    return {"About Panel Product Name OPM", "About Panel Version OPM"};
  return {"About Panel Product Name UNKNOWN", "About Panel Version UNKNOWN"};
}

// A missing entry shows as empty text (or 0 for the count).
std::string text(const platform::Value* value) {
  return value && value->isString() ? *value->asString() : std::string();
}

// Returns null both for a missing key and for a value that is no dictionary; `text` accepts that
// null, so the two can be nested without checks.
const platform::Value* entry(const platform::Value& dictionary, std::string_view key) {
  const platform::Dictionary* map = dictionary.asDictionary();
  return map ? map->find(key) : nullptr;
}

const std::string kSmallFont = "System 11";

}  // namespace

platform::ui::AboutPanelOptions QUMAboutPanelInfo::aboutPanelInfo(bool showBuild, const platform::Value& versions,
                                                                  const platform::ui::ImageLibrary& images) {
  const EditionKeys keys = editionKeys(text(entry(versions, "Product")));
  platform::ui::AboutPanelOptions options;
  options.applicationName = localizedString(keys.name);
  options.applicationVersion =
      platform::text::formatString(localizedString(keys.version), {text(entry(versions, "ProductVersion"))});
  options.version = showBuild ? text(entry(versions, "ChangeListNumber")) : std::string();

  const platform::Value* engine = entry(versions, "QAVIVersion");
  const platform::Value* count = entry(versions, "ThreatCount");
  // The count starts from 0 when the entry is missing, so the credits still have a number to
  // format.
  const std::int64_t threats = count ? count->int64Value() : 0;
  const std::string credits = platform::text::formatString(
      localizedString("About Panel Credits"),
      {engine ? text(entry(*engine, "EngineVersion")) : std::string(),
       engine ? text(entry(*engine, "DataVersion")) : std::string(), threats});
  const platform::text::Attributes plain{{std::string(platform::text::kFontAttribute), kSmallFont},
                                         {std::string(platform::text::kParagraphStyleAttribute), "center"}};
  options.credits = AttributedText(credits, plain);

  // Gives " Quarix \n", nine characters; the leading space keeps the name apart from the credits
  // before it.
  const std::string line = platform::text::formatString(" %@ \n", {std::string("Quarix")});
  AttributedText link(line, plain);
  const platform::text::Range whole{0, link.length()};
  link.addAttribute("color", "blue", whole);
  link.addAttribute("underline", "single", whole);
  // The link starts at index 1, past the leading space, and leaves out the newline: for nine
  // characters the range is {1, 7}. Colour and underline cover the whole line.
  link.addAttribute(platform::text::kLinkAttribute, QMEHyperLink::homeLink(), {1, line.size() - 2});
  options.credits.append(link);
  options.applicationIcon = images.imageNamed(kAboutPanelIconName);
  return options;
}

}  // namespace uiserver
