// The catalogue's package, contents and description documents: file lists
// and descriptions.
#include <algorithm>
#include <iterator>

#include "updatelib/bramble/retailer/countrycode.h"
#include "updatelib/bramble/retailer/decode_document_handlers.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/package_document_handlers.h"
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"
#include "updatelib/crypto/MD5_generator.h"
#include "updatelib/crypto/hash_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

// Parses "<file>.xml" through the source with its digest; on a mismatch
// tells the source and throws crypto::hash_exception with the given text.
void parse_checked(const bramble::file_to_sync& file, XML_handler& handler,
                   const bramble::package_source& source, const std::wstring& error_name) {
  bramble::shared_ptr<std::istream> stream = file.XML_stream(source);
  const crypto::MD5_generator digest;
  XML_parser parser(handler, &digest);
  // The digest is complete only when the whole document has been parsed, so on a mismatch the
  // handler has already filled its results. Callers must not use them after the throw.
  if (parser.read_and_parse_stream(*stream) != file.MD5()) {
    // Lets go of the stream before the source is told, so this function no longer holds the file
    // open while the source deals with it.
    stream = bramble::shared_ptr<std::istream>();
    source.mark_bad_file(bramble::file_location(file.XML_file_name()));
    throw crypto::hash_exception(error_name);
  }
}

}  // namespace

void local_catalogue::parse_sub_packages(bramble::file_to_sync_list& work_list,
                                         bramble::file_to_sync_list& contents,
                                         const bramble::filter_list& exclusions,
                                         const bramble::filter_list& inclusions) const {
  // Breadth first: packages found on the way join the end of the list that
  // is being walked (list iterators stay valid while it grows).
  for (auto package = work_list.begin(); package != work_list.end(); ++package) {
    // Starts empty for each package and stays so when the package names no contents document; such
    // a package adds only its sub-packages.
    std::wstring contents_name;
    package_handler handler(contents_name, work_list, exclusions, inclusions);
    parse_checked(*package, handler, *source_, package->XML_file_name());
    if (!contents_name.empty()) contents.emplace_back(contents_name, 0);
  }
}

void local_catalogue::parse_contents(const bramble::file_to_sync_list& contents,
                                     bramble::file_to_sync_list& payload) const {
  for (const auto& document : contents) {
    // Collected per document, so entries join the payload only after that document's digest has
    // matched.
    bramble::file_to_sync_list files;
    contents_handler handler(files);
    parse_checked(document, handler, *source_, document.base_name());
    payload.splice(payload.end(), files);
  }
}

void local_catalogue::list_package(const std::wstring& package_name, bramble::file_to_sync_list& metadata,
                                   bramble::file_to_sync_list* payload,
                                   const bramble::filter_list& exclusions,
                                   const bramble::filter_list& inclusions) const {
  // The walk starts from this single element and leaves the package followed by its sub-packages.
  // If P has contents p1 and sub-package A has contents a1, the work list ends as P, A and the
  // metadata gains p1, a1, A. The metadata is touched only at the end, so a failed parse leaves it
  // as it was, while the payload may already hold files of earlier documents.
  bramble::file_to_sync_list work_list{bramble::file_to_sync(package_name, 0)};
  bramble::file_to_sync_list contents;
  parse_sub_packages(work_list, contents, exclusions, inclusions);
  if (payload != nullptr) parse_contents(contents, *payload);
  work_list.pop_front();  // the package itself
  metadata.splice(metadata.end(), contents);
  metadata.splice(metadata.end(), work_list);
}

void local_catalogue::package_file_list(const std::wstring& package_name,
                                        bramble::file_to_sync_list& metadata,
                                        bramble::file_to_sync_list& payload,
                                        const bramble::filter_list& exclusions,
                                        const bramble::filter_list& inclusions) const {
  list_package(package_name, metadata, &payload, exclusions, inclusions);
}

void local_catalogue::package_file_list(const std::wstring& package_name,
                                        bramble::file_to_sync_list& metadata,
                                        const bramble::filter_list& exclusions,
                                        const bramble::filter_list& inclusions) const {
  list_package(package_name, metadata, nullptr, exclusions, inclusions);
}

void local_catalogue::package_file_list(const std::wstring& rigid_name, int major,
                                        bramble::file_to_sync_list& files,
                                        const bramble::filter_list& exclusions,
                                        const bramble::filter_list& inclusions) const {
  // Comes first because it also reads the catalogue document, which may change the dictionary
  // document's name used at the end.
  const std::wstring entry = product_entry(rigid_name);
  bramble::package_version version(0, 0);
  std::wstring attributes_name;
  const std::wstring package_name = version_entry(entry, version, attributes_name, major);

  // Local lists keep the caller's list untouched if reading a package or contents document throws.
  bramble::file_to_sync_list metadata;
  bramble::file_to_sync_list payload;
  package_file_list(package_name, metadata, payload, exclusions, inclusions);

  // The gathered names have no extension yet: payload files get "dat" and metadata documents
  // "xml". The catalogue, signature and dictionary names further down are used as they stand.
  std::transform(payload.begin(), payload.end(), std::back_inserter(files), add_extension(L"dat"));
  std::transform(metadata.begin(), metadata.end(), std::back_inserter(files), add_extension(L"xml"));
  files.emplace_back(package_name + L".xml", 0);
  // For rigid name "P" and entry "e1" this adds "P/e1.xml".
  files.emplace_back(rigid_name + L"/" + entry + L".xml", 0);
  if (!attributes_name.empty()) files.emplace_back(attributes_name + L".xml", 0);
  files.emplace_back(catalogue_document_, 0);
  files.emplace_back(signature_document_, 0);
  if (!dictionary_document_.empty()) {
    files.emplace_back(dictionary_document_, 0);
    // Reads the dictionary catalogue document again; if that throws, the list already holds
    // everything added above.
    for (const auto& name : dictionary_document_names()) files.emplace_back(name, 0);
  }
}

std::string local_catalogue::description(const std::wstring& entry, int major) const {
  // An unknown version is an error, but a known version without a description document gives an
  // empty text and reads nothing more.
  const version_info* version = get_version(read_versions_for(entry), major);
  if (version == nullptr) throw bramble::version_exception(major, product_name(entry));
  if (version->description_name.empty()) return {};

  description_handler handler;
  read_and_parse_md5(version->description_name, handler, *source_);
  const auto& texts = handler.texts();
  // The text for the current country code wins, then "default"; with neither, the description is
  // empty.
  for (const auto& language : {bramble::countrycode::Instance().name(), std::wstring(L"default")}) {
    if (const auto text = texts.find(language); text != texts.end()) return text->second;
  }
  return {};
}

void local_catalogue::decode_file_list(const std::wstring& package_name, const std::wstring& decode_directory,
                                       bramble::contents_list& out, const bramble::filter_list& exclusions,
                                       const bramble::filter_list& inclusions) const {
  const bramble::path operation(decode_directory);
  // Breadth first: sub-packages join the end of the work list as their
  // parents are read. Every entry must land below the decode directory; one
  // that does not stops the list before anything is decoded.
  std::list<decode_pair> work{decode_pair(operation, package_name)};
  while (!work.empty()) {
    // A copy, so the pair does not depend on the list that the handler appends to. The element
    // itself leaves the list at the end of the pass.
    const decode_pair package = work.front();
    // Checked before the package's document is read, so a directory outside the operation's stops
    // the walk without reading that package.
    check_decode_directory(operation, package.first);
    decode_pair contents;
    decode_package_handler handler(package.first, contents, work, exclusions, inclusions);
    read_and_parse_md5(package.second, handler, *source_);
    // A package may hold nothing but sub-packages; the handler has then queued them and there are
    // no entries to add.
    if (!contents.second.empty()) {
      // Entries are held apart until each one has passed its check, so a document with a failing
      // entry adds none. Those of packages handled earlier are already in the caller's list.
      bramble::contents_list entries;
      decode_contents_handler entry_handler(contents.first, entries);
      read_and_parse_md5(contents.second, entry_handler, *source_);
      for (const auto& entry : entries) check_decode_entry(operation, entry);
      out.splice(out.end(), entries);
    }
    work.pop_front();
  }
}

void local_catalogue::sub_packages(const std::wstring& package_name, const std::wstring& decode_directory,
                                   bramble::sub_package_list& out, const bramble::filter_list& exclusions,
                                   const bramble::filter_list& inclusions) const {
  const bramble::path operation(decode_directory);
  decode_pair contents;
  // Takes the place of the work list in decode_file_list but is not walked, so only direct
  // sub-packages are reported. The contents pair is there because the handler needs one; it is not
  // read afterwards.
  bramble::sub_package_list found;
  decode_package_handler handler(operation, contents, found, exclusions, inclusions);
  read_and_parse_md5(package_name, handler, *source_);
  // Every directory is checked before the splice, so the caller's list gains all the sub-packages
  // or, on a failure, none.
  for (const auto& sub_package : found) check_decode_directory(operation, sub_package.first);
  out.splice(out.end(), found);
}
