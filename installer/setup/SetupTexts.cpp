/*
 * Turns an installer state number into the text the wizard shows. The English wording is chosen
 * first and then serves as the key into the string tables, so changing a sentence here also means
 * changing its key in the tables. summaryExplanation joins the explanation and the optional link
 * into one attributed text. Nothing is kept between calls.
 */
#include "installer/setup/SetupTexts.h"

#include <algorithm>

#include "platform/settings/InstallSettings.h"

namespace setup {

namespace {

// States 23, 24 and 25 have no case and fall to the default, as do numbers outside 0 to 28.
const char* englishTitle(int state) {
  switch (state) {
    case 0: return "The installation was successful.";
    case 1: case 2: case 5: case 6: case 7: case 8: case 9: case 10: case 21: case 28:
      return "The installation failed.";
    case 3: return "An incompatible product is installed.";
    case 4: return "Insufficient disk space to install.";
    case 11: case 22: return "Preparing";
    case 12: return "Restoring";
    case 13: return "Fixing";
    case 14: return "Downloading";
    case 15: return "Installing";
    case 16: return "Validating";
    case 17: return "Running executables";
    case 18: return "Starting services";
    case 19: return "Stopping services";
    case 20: return "Removing";
    case 26: case 27: return "The installer cannot continue.";
    default: return "Unknown state";
  }
}

// An empty result means the state has no explanation. States 6 and 28 are such cases although
// their title reports a failure.
const char* englishExplanation(int state) {
  switch (state) {
    case 1: case 2: case 5: case 7: case 8: case 9: case 10: case 21:
      return "The software was not installed successfully. Remove the software and re-install.";
    case 3:
      return "This software cannot be installed over the existing installation. No changes were made to the "
             "existing installation.";
    case 4:
      return "The software was not installed successfully. Make the required space available on the system "
             "disk and re-install.";
    case 26:
      return "The QuarixSetup Components folder is missing required files. View install.log for more "
             "information.";
    case 27:
      return "The QuarixSetup Components folder may be damaged or corrupt. View install.log for more "
             "information.";
    default: return "";
  }
}

}  // namespace

std::string titleForState(int state, const SetupStrings& strings) { return strings(englishTitle(state)); }

std::string explanationForState(int state, const SetupStrings& strings) {
  const char* text = englishExplanation(state);
  // The empty text is not a key, so it skips the lookup.
  return *text ? strings(text) : std::string();
}

platform::text::AttributedText hyperlinkFromString(const std::string& text, const std::string& url) {
  platform::text::AttributedText link(text);
  link.addAttribute(platform::text::kLinkAttribute, url, {0, link.length()});
  return link;
}

std::optional<platform::text::AttributedText> kbaForState(int state, const SetupStrings& strings) {
  if (state != 26) return std::nullopt;
  // The link's text goes through the tables like other texts, while its address is used as the
  // setting gives it.
  return hyperlinkFromString(
      strings(platform::installSetting("installer", "KnowledgeBaseLinkText", kDefaultKnowledgeBaseLinkText)),
      platform::installSetting("installer", "KnowledgeBaseLink", kDefaultKnowledgeBaseLink));
}

platform::text::AttributedText summaryExplanation(int state, const SetupStrings& strings) {
  platform::text::AttributedText text(explanationForState(state, strings));
  if (auto link = kbaForState(state, strings)) {
    // The key ends in a space that parts the sentence from the link, so a table entry must carry
    // that space too. The link is appended separately to keep its attribute off this sentence.
    text.append("\n\n" + strings("Further information is available in "));
    text.append(*link);
  }
  return text;
}

ProgressDisplay progressDisplay(std::int64_t progress) {
  // 100 still shows a full bar; 101 gives an indeterminate one with value 0, and -5 gives an empty
  // one.
  if (progress >= 101) return {true, 0};
  return {false, static_cast<double>(std::clamp<std::int64_t>(progress, 0, 100))};
}

}  // namespace setup
