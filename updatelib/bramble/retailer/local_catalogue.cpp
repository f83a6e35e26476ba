/*
 * Loads a catalogue in two stages. Construction parses the top-level document for the names of the
 * catalogue, signature and dictionary documents; read_catalogue_document later checks the
 * signature and fills the map from entry to rigid name. product_entry, rigid_names and
 * last_published start that second stage themselves, while product_name and the two state methods
 * answer from what is already held.
 */
#include "updatelib/bramble/retailer/local_catalogue.h"

#include <sstream>

#include "updatelib/bramble/retailer/catalogue_document_handlers.h"
#include "updatelib/bramble/retailer/catalogue_signature.h"
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/xmlcpp/XML_parser.h"

std::wstring top_level_document_name(const std::wstring& file_name) {
  std::wstring name = L"catalogue/" + file_name;
  if (file_name.find(L".xml") == std::wstring::npos) name += L".xml";
  return name;
}

local_catalogue::local_catalogue(const local_package_source* source, const std::wstring& file_name,
                                 const std::wstring& catalogue_name)
    : source_(source), file_name_(file_name), catalogue_name_(catalogue_name) {
  const bramble::shared_ptr<std::istream> stream =
      source_->read_stream(bramble::file_location(top_level_document_name(file_name_)));
  if (!bramble::stream_ok(stream)) throw bramble::catalogue_exception(file_name_);
  std::optional<std::string> text = bramble::read_stream_text(*stream, top_level_document_name(file_name_));
  if (!text || text->empty()) throw bramble::catalogue_exception(file_name_);
  // Kept whole because write_to gives this text back later.
  top_level_text_ = std::move(*text);

  // The top-level name is not derived from the content: nothing to compare.
  top_level_catalogue_handler handler;
  XML_parser parser(handler, nullptr);
  std::istringstream document(top_level_text_);
  parser.read_and_parse_stream(document);
  catalogue_document_ = handler.catalogue_file_name();
  signature_document_ = handler.signature_file_name();
  dictionary_document_ = handler.dictionary_file_name();
}

void local_catalogue::read_catalogue_document() const {
  // A filled map is the only sign that the document was read, so a catalogue without products is
  // verified and parsed again at the next call.
  if (!rigid_names_.empty()) return;
  if (catalogue_document_.empty() || signature_document_.empty())
    throw bramble::catalogue_exception(file_name_);
  verify_catalogue_signature(*source_, catalogue_document_, signature_document_, source_->signature_memo());

  // Parsed into a local map first: if parsing throws midway, a partly filled member would pass the
  // check above as complete.
  std::map<std::wstring, std::wstring> products;
  catalogue_handler handler(products);
  read_and_parse_cdn_file(catalogue_document_, handler, *source_);
  rigid_names_ = std::move(products);
  // A name in the signed document replaces the one from the top-level document; an empty one
  // leaves it.
  if (!handler.dictionary_file_name().empty()) dictionary_document_ = handler.dictionary_file_name();
  if (!handler.last_modified().empty()) last_modified_ = handler.last_modified();
}

std::wstring local_catalogue::product_name(const std::wstring& entry) const {
  const auto found = rigid_names_.find(entry);
  return found != rigid_names_.end() && !found->second.empty() ? found->second : entry;
}

std::wstring local_catalogue::product_entry(const std::wstring& rigid_name) const {
  read_catalogue_document();
  // The map is keyed by entry, so this is a linear search; if two entries share a rigid name, the
  // lower key wins.
  for (const auto& [entry, name] : rigid_names_) {
    if (name == rigid_name) return entry;
  }
  throw bramble::missing_product_exception(rigid_name);
}

void local_catalogue::rigid_names(bramble::name_list& out) const {
  read_catalogue_document();
  for (const auto& product : rigid_names_) out.push_back(product.second);
}

std::wstring local_catalogue::contents_state() const { return catalogue_document_.substr(0, 32); }

// The result can change once read_catalogue_document has run, as that may replace the name. Names
// shorter than 32 characters come back whole.
std::wstring local_catalogue::dictionary_state() const { return dictionary_document_.substr(0, 32); }

std::string local_catalogue::last_published() const {
  read_catalogue_document();
  return last_modified_;
}

bool local_catalogue::write_to(std::ostream& out) const {
  out << top_level_text_;
  return out.good();
}
