// The catalogue's dictionaries, read anew at every call.
#include "updatelib/bramble/retailer/dictionary_XML_handler.h"
#include "updatelib/bramble/retailer/dictionary_catalogue_handler.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"

std::list<std::wstring> local_catalogue::dictionary_document_names() const {
  std::list<std::wstring> names;
  dictionary_catalogue_handler handler(names);
  read_and_parse_cdn_file(dictionary_document_, handler, *source_);
  return names;
}

void local_catalogue::load_dictionaries(bramble::dictionary_list& out) const {
  for (const auto& name : dictionary_document_names()) {
    // The handler fills the object through a raw pointer while the shared pointer owns it. It
    // joins the list only after its document has parsed, so a failure leaves the earlier
    // dictionaries in the list but no half-filled one.
    bramble::shared_ptr<mapped_dictionary> dictionary(new mapped_dictionary());
    dictionary_XML_handler handler(dictionary.get());
    read_and_parse_cdn_file(name, handler, *source_);
    out.push_back(dictionary);
  }
}

void local_catalogue::get_all_dictionaries(bramble::dictionary_list& out) const {
  // Must come before the test below, because the catalogue document may supply or replace the
  // dictionary document's name.
  read_catalogue_document();
  // A catalogue that names no dictionary catalogue has no dictionaries.
  if (dictionary_document_.empty()) return;
  load_dictionaries(out);
}
