#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace bramble {

// Display texts, per language, for the values of product attributes.
class dictionary {
 public:
  virtual ~dictionary() = default;
  // The short or long text for (attribute, value, language); empty when the
  // dictionary has none.
  virtual std::string lookup_short(const std::string& attribute, const std::string& value,
                                   const std::string& language) const = 0;
  virtual std::string lookup_long(const std::string& attribute, const std::string& value,
                                  const std::string& language) const = 0;
  virtual std::ostream& write_to_stream_as_XML(std::ostream& out) const = 0;

 protected:
  dictionary() = default;
};

}  // namespace bramble

// Like local_catalogue and the document handlers, the in-memory dictionary
// and its reader live at global scope; bramble holds the interface.

// Language, attribute and value; ordered in that order, byte-wise.
struct mapped_dictionary_key {
  std::string language;
  std::string attribute;
  std::string value;

  // language="..." attribute="..." value="...", unescaped.
  std::ostream& print_it(std::ostream& out) const;
  auto operator<=>(const mapped_dictionary_key& other) const = default;
};

std::ostream& operator<<(std::ostream& out, const mapped_dictionary_key& key);

// The short and long texts of one entry.
using dictionary_texts = std::pair<std::string, std::string>;

// <short>..</short> and <long>..</long>, each only when its text is not empty.
std::ostream& operator<<(std::ostream& out, const dictionary_texts& texts);

// A dictionary held in memory, filled once by its document's reader.
class mapped_dictionary : public bramble::dictionary {
 public:
  mapped_dictionary() = default;

  std::string lookup_short(const std::string& attribute, const std::string& value,
                           const std::string& language) const override;
  std::string lookup_long(const std::string& attribute, const std::string& value,
                          const std::string& language) const override;
  // <dictionary><dictionary_entry key>texts</dictionary_entry>...</dictionary>
  // in key order, unescaped.
  std::ostream& write_to_stream_as_XML(std::ostream& out) const override;

  // Create the entry when absent and set one of its texts, keeping the other.
  void add_short_entry(const std::string& language, const std::string& attribute, const std::string& value,
                       const std::string& text);
  void add_long_entry(const std::string& language, const std::string& attribute, const std::string& value,
                      const std::string& text);
  std::int32_t entries() const { return static_cast<std::int32_t>(entries_.size()); }

 private:
  const dictionary_texts* find(const std::string& attribute, const std::string& value,
                               const std::string& language) const;

  std::map<mapped_dictionary_key, dictionary_texts> entries_;
};
