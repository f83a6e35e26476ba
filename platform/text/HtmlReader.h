#pragma once

#include <string_view>

#include "platform/text/AttributedText.h"

// A small reader of HTML fragments into attributed text: anchors become text
// carrying the link attribute (their href), <br> and </p> become line ends,
// character references are decoded, other tags are dropped and white space
// collapses as a browser shows it.
namespace platform::text {

AttributedText readHtml(std::string_view html);

}  // namespace platform::text
