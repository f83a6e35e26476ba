/*
 * Stores dictionary texts in one ordered map keyed by language, attribute and value, and prints
 * that map as XML. Both lookups go through find, so a missing entry and an entry whose text was
 * never set look the same to a caller: an empty string. The add methods each write one half of the
 * stored pair, and printing combines the two stream operators for key and texts.
 */
#include "updatelib/bramble/retailer/dictionary.h"

std::ostream& mapped_dictionary_key::print_it(std::ostream& out) const {
  return out << "language=\"" << language << "\" attribute=\"" << attribute << "\" value=\"" << value << '"';
}

std::ostream& operator<<(std::ostream& out, const mapped_dictionary_key& key) { return key.print_it(out); }

std::ostream& operator<<(std::ostream& out, const dictionary_texts& texts) {
  if (!texts.first.empty()) out << "<short>" << texts.first << "</short>";
  if (!texts.second.empty()) out << "<long>" << texts.second << "</long>";
  return out;
}

// The result points into the map and holds as long as the entry does. Null means no entry, unlike
// an entry with two empty texts.
const dictionary_texts* mapped_dictionary::find(const std::string& attribute, const std::string& value,
                                                const std::string& language) const {
  // The key takes the language first although it is the last parameter here; all three are
  // strings, so a swapped order would compile and find nothing.
  const auto entry = entries_.find(mapped_dictionary_key{language, attribute, value});
  return entry == entries_.end() ? nullptr : &entry->second;
}

std::string mapped_dictionary::lookup_short(const std::string& attribute, const std::string& value,
                                            const std::string& language) const {
  const auto* texts = find(attribute, value, language);
  return texts ? texts->first : std::string();
}

std::string mapped_dictionary::lookup_long(const std::string& attribute, const std::string& value,
                                           const std::string& language) const {
  const auto* texts = find(attribute, value, language);
  return texts ? texts->second : std::string();
}

std::ostream& mapped_dictionary::write_to_stream_as_XML(std::ostream& out) const {
  out << "<dictionary>";
  for (const auto& [key, texts] : entries_)
    out << "<dictionary_entry " << key << '>' << texts << "</dictionary_entry>";
  return out << "</dictionary>";
}

void mapped_dictionary::add_short_entry(const std::string& language, const std::string& attribute,
                                        const std::string& value, const std::string& text) {
  // operator[] creates a pair of empty strings for a new key, so even an empty text adds an entry.
  entries_[mapped_dictionary_key{language, attribute, value}].first = text;
}

void mapped_dictionary::add_long_entry(const std::string& language, const std::string& attribute,
                                       const std::string& value, const std::string& text) {
  entries_[mapped_dictionary_key{language, attribute, value}].second = text;
}
