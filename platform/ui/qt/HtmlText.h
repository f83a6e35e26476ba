#pragma once

#include <string>

#include "platform/text/AttributedText.h"

namespace platform::ui::qt {

// Attributed text as the rich-text markup Qt's labels show: every run's
// text escaped (so markup in it is shown as written), line breaks kept, a
// link run as an anchor whose address is escaped too, a font run in its
// size and weight. Nothing of the text can open or close an element.
std::string attributedToHtml(const text::AttributedText& text);

// "&", "<", ">", '"' and "'" as entities.
std::string escapeHtml(const std::string& text);

}  // namespace platform::ui::qt
