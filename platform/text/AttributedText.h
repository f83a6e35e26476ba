#pragma once

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Text with attributes over ranges (a link address, a font name, ...), for
// messages that mix plain text and links. Offsets and lengths count bytes of
// the UTF-8 text.
namespace platform::text {

struct Range {
  size_t location = 0;
  size_t length = 0;
  size_t end() const { return location + length; }
  bool operator==(const Range&) const = default;
};

// The location of a range that was not found.
inline constexpr size_t kNotFound = std::numeric_limits<size_t>::max();
inline constexpr Range kNotFoundRange{kNotFound, 0};

// Attribute names used by this system.
inline constexpr std::string_view kLinkAttribute = "link";
inline constexpr std::string_view kFontAttribute = "font";
inline constexpr std::string_view kParagraphStyleAttribute = "paragraphStyle";

using Attributes = std::map<std::string, std::string, std::less<>>;

class AttributedText {
 public:
  AttributedText() = default;
  explicit AttributedText(std::string text, Attributes attributes = {});

  const std::string& string() const { return text_; }
  size_t length() const { return text_.size(); }

  void append(const AttributedText& other);
  void append(std::string_view plain, const Attributes& attributes = {});
  // Sets one attribute over a range (clipped to the text).
  void addAttribute(std::string_view name, std::string_view value, Range range);
  // Removes one attribute over a range.
  void removeAttribute(std::string_view name, Range range);
  // The attributes in effect at a byte offset (empty past the end).
  Attributes attributesAt(size_t offset) const;
  std::optional<std::string> attributeAt(std::string_view name, size_t offset) const;

  struct Run {
    Range range;
    Attributes attributes;
    bool operator==(const Run&) const = default;
  };
  // Maximal runs of equal attributes, in order, covering the whole text.
  const std::vector<Run>& runs() const { return runs_; }

  bool operator==(const AttributedText&) const = default;

 private:
  // Splits the run list so a boundary falls at `offset`.
  void splitAt(size_t offset);
  void merge();
  // Applies a change to the attributes of every run inside the range (clipped).
  template <class Change>
  void changeRuns(Range range, Change change);

  std::string text_;
  std::vector<Run> runs_;
};

}  // namespace platform::text
