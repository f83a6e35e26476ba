#pragma once

#include <optional>
#include <string_view>

#include "platform/text/AttributedText.h"

// Texts with links (the attributed-string class's extension).
namespace foundation::NSAtributedStringExtensions {

// Within the range of the text, the first "<a href" (any case) followed later
// by "</a>" (any case): the range from the start of the one to the end of the
// other. kNotFoundRange when there is none, when the range runs past the
// text's end, or for a nil text.
platform::text::Range rangeOfLink(std::optional<std::string_view> text, platform::text::Range range);

// The text with every link element rendered from its HTML (without font and
// paragraph attributes) and the rest as plain text; a link whose HTML gives no
// text stays as its source text.
platform::text::AttributedText attributedStringWithHyperLink(std::string_view text);

}  // namespace foundation::NSAtributedStringExtensions
