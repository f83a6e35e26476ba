#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/setup/SetupStrings.h"
#include "platform/text/AttributedText.h"

// What the installer wizard shows for a run state: the summary's title and
// explanation in the language of `strings`, the knowledge-base link of a
// state that has one, and how a progress value reaches the bar.
namespace setup {

std::string titleForState(int state, const SetupStrings& strings = SetupStrings());
std::string explanationForState(int state, const SetupStrings& strings = SetupStrings());

// The article behind state 26 (missing support files): install settings
// "installer" / "KnowledgeBaseLink" and "KnowledgeBaseLinkText".
inline constexpr const char kDefaultKnowledgeBaseLink[] = "https://www.quarix.com/support/kb/setup-components";
inline constexpr const char kDefaultKnowledgeBaseLinkText[] = "QuarixSetup Components folder is missing files";
std::optional<platform::text::AttributedText> kbaForState(int state, const SetupStrings& strings = SetupStrings());

// The whole text as one link run to the address.
platform::text::AttributedText hyperlinkFromString(const std::string& text, const std::string& url);

// The summary explanation: the state's explanation, and for a state with an
// article an empty line, "Further information is available in " and the link.
platform::text::AttributedText summaryExplanation(int state, const SetupStrings& strings = SetupStrings());

struct ProgressDisplay {
  bool indeterminate = false;
  double value = 0;
};
// Above 100 the bar is indeterminate; otherwise it shows the value clamped
// to 0-100 (a negative value from the deployer would show an empty bar
// drawn backwards).
ProgressDisplay progressDisplay(std::int64_t progress);

}  // namespace setup
