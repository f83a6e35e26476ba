/*
 * Keeps a text together with runs that cover it in order and without gaps. A change to a range
 * cuts the runs at both ends, edits those inside and then merges equal neighbours. Because the
 * list is merged after each change, equal texts with equal attributes compare equal however they
 * were built.
 */
#include "platform/text/AttributedText.h"

#include <algorithm>

namespace platform::text {

AttributedText::AttributedText(std::string text, Attributes attributes) : text_(std::move(text)) {
  // An empty text has no run at all, since merge() would drop one of length 0.
  if (!text_.empty()) runs_.push_back({{0, text_.size()}, std::move(attributes)});
}

void AttributedText::append(const AttributedText& other) {
  // The other text's runs count from 0 and move behind ours: after 5 bytes, {0, 3} becomes {5, 3}.
  size_t base = text_.size();
  text_ += other.text_;
  for (const Run& run : other.runs_) {
    runs_.push_back({{base + run.range.location, run.range.length}, run.attributes});
  }
  merge();
}

void AttributedText::append(std::string_view plain, const Attributes& attributes) {
  append(AttributedText(std::string(plain), attributes));
}

void AttributedText::splitAt(size_t offset) {
  for (size_t i = 0; i < runs_.size(); ++i) {
    Run& run = runs_[i];
    // Both comparisons are strict, as an offset on a boundary needs no cut. {0, 10} cut at 4 gives
    // {0, 4} and {4, 6}.
    if (offset > run.range.location && offset < run.range.end()) {
      Run tail{{offset, run.range.end() - offset}, run.attributes};
      run.range.length = offset - run.range.location;
      // The insertion invalidates `run`, so the tail is built and the length shortened before it.
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return;
    }
  }
}

void AttributedText::merge() {
  std::vector<Run> merged;
  for (Run& run : runs_) {
    if (run.range.length == 0) continue;
    // Runs leave no gaps, so adding the lengths is enough to join two neighbours.
    if (!merged.empty() && merged.back().attributes == run.attributes) {
      merged.back().range.length += run.range.length;
    } else {
      merged.push_back(std::move(run));
    }
  }
  runs_ = std::move(merged);
}

template <class Change>
void AttributedText::changeRuns(Range range, Change change) {
  size_t start = std::min(range.location, text_.size());
  // The length is clipped before the addition, so a huge one cannot wrap round: location 6 with
  // the largest length in 11 bytes ends at 11.
  size_t end = std::min(range.location + std::min(range.length, text_.size()), text_.size());
  if (start >= end) return;
  splitAt(start);
  splitAt(end);
  for (Run& run : runs_) {
    // After the two cuts no run straddles an end of the range.
    if (run.range.location >= start && run.range.end() <= end) change(run.attributes);
  }
  merge();
}

void AttributedText::addAttribute(std::string_view name, std::string_view value, Range range) {
  changeRuns(range, [&](Attributes& attributes) {
    attributes.insert_or_assign(std::string(name), std::string(value));
  });
}

void AttributedText::removeAttribute(std::string_view name, Range range) {
  changeRuns(range, [&](Attributes& attributes) {
    if (auto it = attributes.find(name); it != attributes.end()) attributes.erase(it);
  });
}

Attributes AttributedText::attributesAt(size_t offset) const {
  for (const Run& run : runs_) {
    if (offset >= run.range.location && offset < run.range.end()) return run.attributes;
  }
  return {};
}

std::optional<std::string> AttributedText::attributeAt(std::string_view name, size_t offset) const {
  Attributes attributes = attributesAt(offset);
  auto it = attributes.find(name);
  if (it == attributes.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::text
