/*
 * Loads subtype names from the type file into a map from id to names by language, and answers
 * lookups from that map. The constructor reads the file at the system path; further calls of
 * initWithPath() add to the same map. Lookups only read it and fall back from the wanted language
 * to English and then to the id.
 */
#include "foundation/vvf/QuarixVVF.h"

#include <array>

#include "platform/core/SystemPath.h"
#include "platform/xml/Parser.h"

#ifndef QUARIX_VVF_TYPE_NAMESPACE
#define QUARIX_VVF_TYPE_NAMESPACE "http://www.quarix.com/vdl/typesandsubtype"
#endif

namespace foundation {
namespace {

constexpr std::array<std::string_view, 5> kLanguages = {"en", "de", "es", "fr", "ja"};

bool isKeptLanguage(std::string_view language) {
  for (auto kept : kLanguages) {
    if (kept == language) return true;
  }
  return false;
}

}  // namespace

std::string_view QuarixVVF::typeNamespace() { return QUARIX_VVF_TYPE_NAMESPACE; }

const QuarixVVF& QuarixVVF::vvfScanner() {
  // Initialized once even if several threads get here together; a file changed afterwards is not
  // read again.
  static const QuarixVVF shared;
  return shared;
}

QuarixVVF::QuarixVVF() { initWithPath(platform::systemPath(kVVFPath)); }

void QuarixVVF::initWithPath(const std::filesystem::path& path) {
  auto document = platform::xml::parseFile(path);
  if (!document) return;
  const std::string_view ns = typeNamespace();
  for (const platform::xml::Node* subtype : document->descendantsWithLocalName("subtype")) {
    // A subtype needs its id as key; one without an id cannot be looked up.
    auto id = subtype->attributeValue("id");
    if (!id) continue;
    Names names;
    for (const platform::xml::Node* list : subtype->childElements(ns, "mlnames")) {
      for (const platform::xml::Node* name : list->childElements(ns, "mlname")) {
        auto language = name->attributeValue("xml:lang");
        // A later name for the same language wins, and a subtype with no kept language ends up
        // with an empty set.
        if (language && isKeptLanguage(*language)) names.insert_or_assign(*language, name->stringValue());
      }
    }
    // Replaces the whole set of a repeated id without merging, so languages found only in the
    // earlier entry are lost.
    appNames_.insert_or_assign(*id, std::move(names));
  }
}

std::string QuarixVVF::findTranslationForSubtype(std::string_view subtypeId,
                                                 std::string_view language) const {
  auto entry = appNames_.find(subtypeId);
  if (entry != appNames_.end()) {
    if (auto name = entry->second.find(language); name != entry->second.end()) return name->second;
    if (auto name = entry->second.find(std::string_view("en")); name != entry->second.end())
      return name->second;
  }
  return "ID:" + std::string(subtypeId);
}

}  // namespace foundation
