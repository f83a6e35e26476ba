/*
 * Checks local_catalogue against small warehouses that a builder writes into a temporary folder,
 * so expected names and digests come from the built result instead of being typed in. A typical
 * test builds a model, opens a catalogue over the fixture's source, queries it and compares. The
 * build has to come first, because constructing a catalogue already reads its top-level document.
 * The table of damaged warehouses near the end uses the same path: build with a row's defects,
 * damage the files, query, then check the exception, the files reported bad and how the same
 * object behaves on a second try.
 */
#include "updatelib/bramble/retailer/local_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/file_stream_source.h"
#include "updatelib/bramble/retailer/package_source_test_support.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/warehouse_test_support.h"
#include "updatelib/crypto/hash_exception.h"
#include "updatelib/xmlcpp/XML_exception.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;
using bramble::shared_ptr;
using brambletest::W;
using utils::NarrowToWide;
using utils::WideToNarrow;

// Keeps order and repeats, so comparing the result with an expected vector checks the sequence and
// not just which files are present.
std::vector<std::string> names_of(const bramble::file_to_sync_list& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(WideToNarrow(file.base_name()));
  return names;
}

// Takes the names by value, so the caller's vector stays as it was and can be used again: {"a",
// "b"} with ".xml" gives {"a.xml", "b.xml"}.
std::vector<std::string> with(std::vector<std::string> names, const std::string& extension) {
  for (auto& name : names) name += extension;
  return names;
}

// Joins in order and drops no repeats. The left side is a copy, so chains of + leave the named
// vectors untouched.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The escaped ampersand in the long label has to come back decoded: the attribute test looks up
// "Apple Mac & more".
const char* const kPlatforms =
    "<Dictionary><Lang>en</Lang><Labels><Platform>"
    "<Label token=\"mac\"><Short>Mac</Short><Long>Apple Mac &amp; more</Long></Label>"
    "</Platform></Labels></Dictionary>";
// Second in the model's dictionary list, so tests reach it by position, and the row that edits a
// dictionary damages this one. It is German while the first is English, which lets lookups in the
// wrong language be tried.
const char* const kLines =
    "<Dictionary><Lang>de</Lang><Labels><Line>"
    "<Label token=\"QAV\"><Short>Virenschutz</Short></Label>"
    "</Line></Labels></Dictionary>";

// The product line most tests read: an anti-virus whose version 5 includes
// the engine's version 1 as a sub-package, next to a sub-package of its own.
wb::Catalogue standard_catalogue() {
  wb::Version engine;
  engine.major = 1;
  engine.label = "4.2";
  // No size is given here, unlike the files of version 5 below. The file list test expects 12, the
  // length of "engine bytes".
  engine.package.contents = {{{{"engine.bin", "engine bytes"}}}};
  engine.attributes = wb::simpleAttribute("Platform", {"mac"});
  // Has a default text and a French one but none for "uk", so a description query has to fall back
  // to "the engine".
  engine.description = wb::Description{"the engine", {{"fr", "le moteur"}}};

  // Version 3 has neither attributes nor a description, so its attributes name must come back
  // empty. The description test adds an English text to it.
  wb::Version old_av;
  old_av.major = 3;
  old_av.label = "9.3";
  old_av.package.contents = {{{{"old.txt", "old"}}}};

  wb::Version av;
  av.major = 5;
  av.minor = 2;
  av.label = "9.5";
  av.updated = "2016-01-02T03:04:05Z";
  wb::Contents main_contents;
  // The last field is the size as text. It agrees with the content here, 7 for "read me", and in
  // the directory below, 10 for "anti-virus".
  main_contents.files = {{"readme.txt", "read me", "2015-03-07T09:05:01", std::string("7")}};
  main_contents.directories = {
      {"bin", {{"av", "anti-virus", "2015-03-07T09:05:01", std::string("10")}}, {}}};
  av.package.contents = {main_contents};
  wb::SubPackage own;
  own.path = "extras";
  // The size text is empty although the content has five characters. The file list must then
  // report 0, which shows that it does not measure the file.
  own.package.contents = {{{{"extra.txt", "extra", "2015-03-07T09:05:01", std::string("")}}}};
  wb::SubPackage included;
  // Points at the engine by product name and major number instead of holding contents, so the
  // expected lists name the engine version's own package document here.
  included.product = wb::VersionRef{"Engine", 1};
  av.package.subpackages = {own, included};
  // The engine has mac alone and this version mac and linux, so merging the attributes of all
  // versions must yield mac once.
  av.attributes = wb::simpleAttribute("Platform", {"mac", "linux"}) + wb::simpleAttribute("Role", {"client"});
  // The default, "uk" and "en" texts all differ, so the description test can tell which one was
  // picked.
  av.description = wb::Description{"an anti-virus", {{"uk", "anti-virus for the UK"}, {"en", "anti-virus"}}};

  wb::Version beta;  // major 0: found by 0, never the latest
  beta.major = 0;
  beta.label = "10.0b";
  beta.package.contents = {{{{"beta.txt", "beta"}}}};

  wb::Catalogue catalogue;
  // Tests index the built versions by this order: versions[0] is major 3, versions[1] major 5 and
  // versions[2] major 0. With 0 at the end, a lookup of the latest that just took the last version
  // would be caught.
  catalogue.products = {{"Engine", {engine}}, {"QAV", {old_av, av, beta}}};
  catalogue.dictionaries = {kPlatforms, kLines};
  return catalogue;
}

// A warehouse and an installed certificates folder, read through a local
// package source that remembers which files it was told are bad.
class CatalogueTest : public ::testing::Test {
 protected:
  // The builder writes to the same folder that the stream source reads, so a later build, edit or
  // rename is seen the next time a document is read from disk.
  CatalogueTest()
      : builder_(dir_.path() / "warehouse"),
        streams_(
            new file_stream_source(W((dir_.path() / "warehouse").string()), L"", open_read_stream, nullptr)),
        source_(streams_) {}

  // Uses one name both for the file and for display; TopLevelDocumentNames sets them apart. Throws
  // if the top-level document is absent. The catalogue gets a pointer to source_, a fixture member
  // that outlives any catalogue local to a test.
  std::unique_ptr<local_catalogue> open(const std::string& name = "main") {
    return std::make_unique<local_catalogue>(&source_, W(name), W(name));
  }

  // Members are initialised in the order declared here: certs_ and builder_ need the path of dir_,
  // and source_ needs streams_. Destruction runs the other way, so dir_ goes last.
  testkit::TempDir dir_;
  // Tests change which signers are accepted by rewriting this folder, and they may do so while a
  // catalogue is already open.
  fs::path certs_ = dir_.path() / "certs";
  brambletest::installed_certificates installed_{certs_};
  wb::WarehouseBuilder builder_;
  shared_ptr<stream_source> streams_;
  brambletest::plain_local_source source_;
};

TEST_F(CatalogueTest, ProductsAndVersionsOfAGeneratedWarehouse) {
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue());
  const auto catalogue = open();
  const wb::BuiltProduct& av = built.product("QAV");

  EXPECT_EQ(catalogue->name(), L"main");
  // A state is the first 32 characters of the document's name, the length of an MD5 digest in hex;
  // the rest of the name is left out.
  EXPECT_EQ(catalogue->contents_state(), W(built.catalogueDocument.substr(0, 32)));
  EXPECT_EQ(catalogue->dictionary_state(), W(built.dictionaryCatalogue.substr(0, 32)));
  EXPECT_EQ(catalogue->product_entry(L"QAV"), W(av.entry));
  EXPECT_EQ(catalogue->product_entry(L"Engine"), W(built.product("Engine").entry));
  EXPECT_EQ(catalogue->last_published(), "2015-03-07T09:05:01Z");

  // Rigid names come in entry order.
  bramble::name_list names;
  catalogue->rigid_names(names);
  std::vector<std::wstring> expected = {L"Engine", L"QAV"};
  // Entry names are built from digests, so which product sorts first is not known in advance. The
  // expected pair is put in order by comparing the built entries.
  if (built.product("QAV").entry < built.product("Engine").entry) std::swap(expected[0], expected[1]);
  EXPECT_EQ(std::vector<std::wstring>(names.begin(), names.end()), expected);

  bramble::major_list majors;
  catalogue->available_versions(W(av.entry), majors);
  // The majors come in the order of the version list and are not sorted, so 0 stays at the end.
  EXPECT_EQ(std::vector<int>(majors.begin(), majors.end()), (std::vector<int>{3, 5, 0}));

  bramble::package_version version;
  std::wstring attributes;
  // -1 asks for the latest version. The last one in the list has major 0 and is passed over, which
  // leaves 5.
  EXPECT_EQ(catalogue->version_entry(W(av.entry), version, attributes, -1), W(av.versions[1].packageName));
  EXPECT_EQ(version, bramble::package_version(5u, 2u));
  EXPECT_EQ(version.label, L"9.5");
  EXPECT_EQ(attributes, W(av.versions[1].attributesName));
  EXPECT_EQ(catalogue->version_entry(W(av.entry), version, attributes, 3), W(av.versions[0].packageName));
  // The string still held version 5's attributes name from the earlier call, so this shows that it
  // is cleared, not merely left alone, for a version without attributes.
  EXPECT_EQ(attributes, L"");
  EXPECT_EQ(catalogue->version_entry(W(av.entry), version, attributes, 0), W(av.versions[2].packageName));

  // A package name leads back to the product and the version label. A contents document's name is
  // no version entry and gives a default key, not an exception.
  EXPECT_EQ(catalogue->key_from_version_entry(W(av.versions[1].packageName)),
            bramble::qddsv2_product_key(L"QAV", L"9.5", L"", L""));
  EXPECT_EQ(catalogue->key_from_version_entry(W(av.versions[1].contentsNames[0])),
            bramble::qddsv2_product_key());

  try {
    catalogue->product_entry(L"qav");
    FAIL() << "a rigid name is matched exactly";
  } catch (const bramble::missing_product_exception& e) {
    EXPECT_STREQ(e.what(), "Couldn't find product qav");
  }
  // The call passes the entry, yet the message has to name the product, so the entry must be
  // mapped back to its rigid name.
  try {
    catalogue->version_entry(W(av.entry), version, attributes, 4);
    FAIL() << "there is no version 4";
  } catch (const bramble::version_exception& e) {
    EXPECT_STREQ(e.what(), "Can't find version 4 of QAV");
  }
}

// Which version a major roll-out number selects, from version lists written
// by hand.
TEST_F(CatalogueTest, VersionChoices) {
  // The label also serves as file name and content, so two versions with the same major still have
  // different packages.
  const auto version = [](int major, const char* label) {
    wb::Version v;
    v.major = major;
    v.label = label;
    v.package.contents = {{{{label, label}}}};
    return v;
  };
  wb::Version no_major = version(7, "no-major");
  // Without the attribute the version counts as major 0 and its 7 is lost: asking for 0 finds it,
  // while asking for the latest finds nothing.
  no_major.writeMajor = false;
  wb::Version no_roll_out = version(8, "no-roll-out");
  // A version without this element is not listed at all, so the product offers only major 1 and a
  // request for 8 fails.
  no_roll_out.writeRollOut = false;

  wb::Catalogue model;
  model.products = {
      {"Latest-is-last-non-zero", {version(3, "a"), version(5, "b"), version(0, "c")}},
      {"Latest-is-not-the-highest", {version(5, "a"), version(3, "b")}},
      {"Same-major-twice", {version(2, "a"), version(2, "b")}},
      {"Without-majorRollOut", {no_major}},
      {"Without-rollOut", {version(1, "a"), no_roll_out}},
      {"Empty", {}},
  };
  builder_.build(model);
  const auto catalogue = open();

  struct choice {
    const wchar_t* product;
    int major;
    const wchar_t* label;  // null: none
    // What available_versions must return, in list order and with repeats.
    std::vector<int> available;
  };
  // Two rules meet here. For -1 the last version with a non-zero major wins, so the list 5, 3
  // gives "b", the label of 3. For a given number the first match wins, so the list 2, 2 gives
  // "a".
  const choice choices[] = {
      {L"Latest-is-last-non-zero", -1, L"b", {3, 5, 0}},
      {L"Latest-is-not-the-highest", -1, L"b", {5, 3}},
      {L"Same-major-twice", 2, L"a", {2, 2}},
      {L"Without-majorRollOut", 0, L"no-major", {0}},
      {L"Without-majorRollOut", -1, nullptr, {0}},
      {L"Without-rollOut", 8, nullptr, {1}},
      {L"Empty", -1, nullptr, {}},
  };
  for (const auto& c : choices) {
    SCOPED_TRACE(WideToNarrow(c.product) + " " + std::to_string(c.major));
    const std::wstring entry = catalogue->product_entry(c.product);
    bramble::major_list majors;
    catalogue->available_versions(entry, majors);
    EXPECT_EQ(std::vector<int>(majors.begin(), majors.end()), c.available);
    bramble::package_version found;
    std::wstring attributes;
    if (c.label != nullptr) {
      catalogue->version_entry(entry, found, attributes, c.major);
      EXPECT_EQ(found.label, c.label);
    } else {
      try {
        catalogue->version_entry(entry, found, attributes, c.major);
        // Unlike FAIL, this does not return from the test, so the remaining rows still run after a
        // wrong one.
        ADD_FAILURE() << "found " << WideToNarrow(found.label);
      } catch (const bramble::version_exception& e) {
        // The right side is a std::string, so the texts are compared and not the pointers. A
        // failed search for the latest prints the number as -1.
        EXPECT_EQ(e.what(),
                  "Can't find version " + std::to_string(c.major) + " of " + WideToNarrow(c.product));
      }
    }
  }
}

TEST_F(CatalogueTest, ReleasesCarryTheVersionsAttributesAndIncludedProducts) {
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue());
  const auto catalogue = open();

  bramble::product_release_list releases;
  catalogue->get_all_product_releases(releases);
  ASSERT_EQ(releases.size(), 4u);  // Engine 1 and QAV 3, 5, 0

  // This key finds a release by name and major number. The included products are keyed by name and
  // label, which is why the engine appears below as 4.2 and not as 1.
  const auto release = bramble::release_for_version(releases, bramble::qddsv1_product_key(L"QAV", 5));
  ASSERT_TRUE(release);
  const bramble::attribute_set& set = *release->attributes();
  // The model sets only Platform and Role as attributes of this version. Line, Version,
  // MajorVersion and PublicationTime must follow from its product name, label, major number and
  // update time.
  EXPECT_EQ(set.value_by_name("Line"), "QAV");
  EXPECT_EQ(set.value_by_name("Version"), "9.5");
  EXPECT_EQ(set.value_by_name("MajorVersion"), "5");
  EXPECT_EQ(set.value_by_name("PublicationTime"), "2016-01-02T03:04:05Z");
  EXPECT_EQ(set.value_by_name("Role"), "client");
  EXPECT_EQ(set.attribute_by_name("Platform").values().size(), 2u);
  // Of its two sub-packages only the engine's is a product version.
  EXPECT_EQ(release->included_products(),
            bramble::product_release::key_list{bramble::qddsv2_product_key(L"Engine", L"4.2", L"", L"")});

  // A version whose attributes document fails to read is skipped; the rest
  // stay. A new source: this one keeps the documents it has checked.
  builder_.edit(built.product("QAV").versions[1].attributesName + ".xml");
  brambletest::plain_local_source fresh_source(streams_);
  local_catalogue fresh(&fresh_source, L"main", L"main");
  bramble::product_release_list fewer;
  fresh.get_all_product_releases(fewer);
  // Engine 1 and QAV 3 and 0 remain: one unreadable attributes document costs one release and
  // raises no exception.
  EXPECT_EQ(fewer.size(), 3u);
  EXPECT_FALSE(bramble::release_for_version(fewer, bramble::qddsv1_product_key(L"QAV", 5)));
}

TEST_F(CatalogueTest, AllAttributesMergeEveryVersionAndHoldTheDictionaries) {
  builder_.build(standard_catalogue());
  // The catalogue is a temporary that is gone after this statement, so the set has to stay usable
  // without it.
  const shared_ptr<bramble::attribute_set> all = open()->get_all_attributes();
  // A cast to a reference throws std::bad_cast if the set has another type, so the test cannot go
  // on with a wrong object.
  const auto& set = dynamic_cast<const bramble::local_attribute_set&>(*all);

  const auto texts = [&](const char* name) {
    bramble::product_attribute::value_vector values;
    set.attribute_by_name(name).copy_values(values);
    std::vector<std::string> out;
    for (const auto& value : values) out.push_back(value->to_string());
    return out;
  };
  // Values come out sorted and once each: majors 1 from the engine and 3, 5, 0 from the anti-virus
  // give 0, 1, 3, 5.
  EXPECT_EQ(texts("Line"), (std::vector<std::string>{"Engine", "QAV"}));
  EXPECT_EQ(texts("MajorVersion"), (std::vector<std::string>{"0", "1", "3", "5"}));
  EXPECT_EQ(texts("Platform"), (std::vector<std::string>{"linux", "mac"}));

  ASSERT_EQ(set.dictionaries().size(), 2u);
  EXPECT_EQ(set.dictionaries().front()->lookup_long("Platform", "mac", "en"), "Apple Mac & more");
  EXPECT_EQ(set.dictionaries().back()->lookup_short("Line", "QAV", "de"), "Virenschutz");
}

TEST_F(CatalogueTest, DictionariesThroughTheCatalogue) {
  builder_.build(standard_catalogue());
  const auto catalogue = open();
  bramble::dictionary_list dictionaries;
  catalogue->get_all_dictionaries(dictionaries);
  catalogue->get_all_dictionaries(dictionaries);  // appended to, read anew
  ASSERT_EQ(dictionaries.size(), 4u);
  // Each call adds two dictionaries, so the third element is the first document of the second
  // call. It must be a new object, not the one handed out before.
  EXPECT_NE(dictionaries.front().get(), (*std::next(dictionaries.begin(), 2)).get());
  EXPECT_EQ(dictionaries.front()->lookup_short("Platform", "mac", "en"), "Mac");
  // The first dictionary is English only. A lookup in another language gives an empty string,
  // neither the English text nor an exception.
  EXPECT_EQ(dictionaries.front()->lookup_short("Platform", "mac", "de"), "");
  EXPECT_EQ((*std::next(dictionaries.begin()))->lookup_short("Line", "QAV", "de"), "Virenschutz");
}

// A dictionary stored under its own digest that is not well formed: the
// reader's error, the file is not condemned, and the dictionaries read before
// it stay in the list.
TEST_F(CatalogueTest, AWellNamedDocumentThatIsNoXmlIsNotMarkedBad) {
  wb::Catalogue model = standard_catalogue();
  // The text breaks off inside an element, but the builder names the file after this very content.
  // The checksum therefore matches and only the parser can object.
  model.dictionaries.push_back("<Dictionary><Lang>en");
  builder_.build(model);
  bramble::dictionary_list dictionaries;
  EXPECT_THROW(open()->get_all_dictionaries(dictionaries), XML_exception);
  EXPECT_EQ(dictionaries.size(), 2u);
  EXPECT_TRUE(source_.marked_bad.empty());
}

// The dictionary catalogue named by the catalogue document replaces the one
// the top-level document names, once the catalogue document has been read.
TEST_F(CatalogueTest, DictionaryStateFollowsTheCatalogueDocument) {
  wb::Catalogue model = standard_catalogue();
  // Leaves the reference out of the top-level document, so the state stays empty until some query
  // has read the catalogue document.
  model.dictionaryReference = wb::DictionaryReference::Catalogue;
  const wb::BuiltCatalogue built = builder_.build(model);
  const auto catalogue = open();
  EXPECT_EQ(catalogue->dictionary_state(), L"");
  // Called for its side effect: answering it requires the catalogue document, and reading that
  // fills in the dictionary state.
  catalogue->last_published();
  EXPECT_EQ(catalogue->dictionary_state(), W(built.dictionaryCatalogue.substr(0, 32)));
}

// The three file lists, in their order: contents documents before
// sub-packages (breadth first), payload in document order, and for the
// rigid-name form everything a warehouse must hold, with extensions.
TEST_F(CatalogueTest, PackageFileListsInTheirOrder) {
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue());
  const auto catalogue = open();
  const wb::BuiltVersion& av = built.product("QAV").versions[1];
  const wb::BuiltVersion& engine = built.product("Engine").versions[0];
  // The own sub-package first, then the included engine.
  const std::vector<std::string> contents = {av.contentsNames[0], av.contentsNames[1],
                                             engine.contentsNames[0]};
  const std::vector<std::string> subpackages = {av.subpackageNames[0], engine.packageName};
  // In order: readme.txt, then av from the bin directory, then extra.txt of the version's own
  // sub-package, then engine.bin. The sizes 7, 10, 0 and 12 below follow the same order.
  const std::vector<std::string> payload = {av.payloadNames[0], av.payloadNames[1], av.payloadNames[2],
                                            engine.payloadNames[0]};

  bramble::file_to_sync_list metadata;
  bramble::file_to_sync_list files;
  catalogue->package_file_list(W(av.packageName), metadata, files, {}, {});
  EXPECT_EQ(names_of(metadata), contents + subpackages);
  EXPECT_EQ(names_of(files), payload);
  // Sizes come from the contents document: leading digits, none give 0.
  std::vector<std::uint64_t> sizes;
  for (const auto& file : files) sizes.push_back(file.size());
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{7, 10, 0, 12}));

  bramble::file_to_sync_list only_metadata;
  // The overload without a payload list must give the same metadata in the same order.
  catalogue->package_file_list(W(av.packageName), only_metadata, {}, {});
  EXPECT_EQ(names_of(only_metadata), contents + subpackages);

  bramble::file_to_sync_list everything;
  catalogue->package_file_list(L"QAV", 5, everything, {}, {});
  // The documents that lead to the package, from the package document up to the dictionary
  // catalogue. The engine's version list and attributes document are not expected, although its
  // package is included.
  const std::vector<std::string> own_documents = {
      av.packageName + ".xml", built.product("QAV").versionList, av.attributesName + ".xml",
      built.catalogueDocument, built.signatureDocument,          built.dictionaryCatalogue};
  EXPECT_EQ(names_of(everything), with(payload, ".dat") + with(contents + subpackages, ".xml") +
                                      own_documents + built.dictionaryDocuments);
  // The first file is readme.txt with its size from the contents document. The last is a
  // dictionary document, which is listed with size 0.
  EXPECT_EQ(everything.front().size(), 7u);
  EXPECT_EQ(everything.back().size(), 0u);

  EXPECT_THROW(catalogue->package_file_list(L"QAV", 4, everything, {}, {}), bramble::version_exception);
  EXPECT_THROW(catalogue->package_file_list(L"None", 1, everything, {}, {}),
               bramble::missing_product_exception);
}

TEST_F(CatalogueTest, ContentsElementsAreChosenByTheFilterLists) {
  wb::Version version;
  wb::Contents documentation;
  documentation.files = {{"manual.txt", "manual"}};
  documentation.exclude = "docs";
  documentation.include = "want-docs";
  version.package.contents = {documentation};
  wb::Catalogue model;
  model.products = {{"QAV", {version}}};
  // Copied out, because the built catalogue it belongs to is a temporary that ends with this
  // statement.
  const wb::BuiltVersion built = builder_.build(model).product("QAV").versions[0];
  const auto catalogue = open();

  struct filters {
    bramble::filter_list exclusions;
    bramble::filter_list inclusions;
    bool taken;
  };
  // The contents element is dropped when its exclude word is among the exclusions, unless its
  // include word is among the inclusions. So "docs" alone drops it, "docs" with "want-docs" keeps
  // it, and "DOCS" keeps it because case counts.
  const filters cases[] = {
      {{}, {}, true},         {{L"docs"}, {}, false}, {{L"docs"}, {L"want-docs"}, true},
      {{L"other"}, {}, true}, {{L"DOCS"}, {}, true},
  };
  for (const auto& c : cases) {
    bramble::file_to_sync_list metadata;
    bramble::file_to_sync_list payload;
    catalogue->package_file_list(W(built.packageName), metadata, payload, c.exclusions, c.inclusions);
    EXPECT_EQ(payload.size(), c.taken ? 1u : 0u);
    // A dropped element takes its contents document along, so the metadata list is empty too.
    EXPECT_EQ(metadata.size(), c.taken ? 1u : 0u);
  }
}

TEST_F(CatalogueTest, DescriptionsChooseTheCountryThenTheDefault) {
  wb::Catalogue model = standard_catalogue();
  // The last product is QAV and its first version is major 3. With no default text and only an
  // English one, nothing is left to choose.
  model.products.back().versions[0].description = wb::Description{std::nullopt, {{"en", "only English"}}};
  const wb::BuiltCatalogue built = builder_.build(model);
  const auto catalogue = open();
  const std::wstring av = catalogue->product_entry(L"QAV");
  EXPECT_EQ(av, W(built.product("QAV").entry));
  // The "uk" text is preferred to both the default text and the English one.
  EXPECT_EQ(catalogue->description(av, 5), "anti-virus for the UK");
  EXPECT_EQ(catalogue->description(catalogue->product_entry(L"Engine"), 1), "the engine");
  EXPECT_EQ(catalogue->description(av, 3), "");  // neither "uk" nor a default
  EXPECT_EQ(catalogue->description(av, 0), "");  // no description document
  // A missing version is an error, while a missing description just gives an empty string.
  EXPECT_THROW(catalogue->description(av, 9), bramble::version_exception);
}

TEST_F(CatalogueTest, TopLevelDocumentNames) {
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue());
  const std::string top_level = builder_.read(built.topLevel);
  // A copy of the good document under a name that does not end in .xml, so that opening it shows
  // which file was really read.
  builder_.write("catalogue/backup.xml.old", top_level);

  struct naming {
    const char* file_name;
    const char* document;
  };
  // Only the first name gains .xml. The others are taken as they stand, so backup.xml.old does not
  // become backup.xml.old.xml.
  const naming names[] = {{"main", "catalogue/main.xml"},
                          {"main.xml", "catalogue/main.xml"},
                          {"backup.xml.old", "catalogue/backup.xml.old"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.file_name);
    EXPECT_EQ(top_level_document_name(W(n.file_name)), W(n.document));
    local_catalogue catalogue(&source_, W(n.file_name), L"shown");
    EXPECT_EQ(catalogue.name(), L"shown");
    std::ostringstream copy;
    EXPECT_TRUE(catalogue.write_to(copy));
    EXPECT_EQ(copy.str(), top_level);
  }
  std::ostringstream broken;
  // A stream that is already bad takes no output, and write_to must report this by returning
  // false.
  broken.setstate(std::ios::badbit);
  EXPECT_FALSE(open()->write_to(broken));

  try {
    open("absent");
    FAIL() << "there is no catalogue/absent.xml";
  } catch (const bramble::catalogue_exception& e) {
    EXPECT_STREQ(e.what(), "Couldn't create catalogue absent");
  }
  // The file exists but its elements are never closed. The parser's error passes through the
  // constructor, while an absent file is reported as a catalogue_exception.
  builder_.write("catalogue/broken.xml", "<catalogue><file>");
  EXPECT_THROW(open("broken"), XML_exception);
}

// The catalogue document is read and checked once while it lists a product,
// each version list once: after a rebind to an empty source those answers
// still come, while package documents are read anew and fail.
TEST_F(CatalogueTest, CachedAnswersSurviveARebind) {
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue());
  const auto catalogue = open();
  // These two queries make the catalogue read its catalogue document and QAV's version list.
  // Without them the queries after the rebind would have nothing to answer from.
  const std::wstring entry = catalogue->product_entry(L"QAV");
  bramble::major_list majors;
  catalogue->available_versions(entry, majors);

  testkit::TempDir empty;
  brambletest::plain_local_source nothing(shared_ptr<stream_source>(
      new file_stream_source(W(empty.path().string()), L"", open_read_stream, nullptr)));
  catalogue->rebind(&nothing);
  EXPECT_EQ(catalogue->product_entry(L"QAV"), entry);
  bramble::package_version version;
  std::wstring attributes;
  EXPECT_EQ(catalogue->version_entry(entry, version, attributes, 5),
            W(built.product("QAV").versions[1].packageName));
  bramble::file_to_sync_list files;
  EXPECT_THROW(catalogue->package_file_list(L"QAV", 5, files, {}, {}), bramble::stream_exception);
}

// Two entries under one rigid name: the entry that sorts first answers, the
// name is listed twice, and the version list read first serves both.
TEST_F(CatalogueTest, TwoEntriesWithOneRigidName) {
  wb::Version one;
  one.label = "one";
  one.package.contents = {{{{"one", "one"}}}};
  wb::Version two = one;
  two.label = "two";
  two.package.contents = {{{{"two", "two"}}}};
  wb::Catalogue model;
  model.products = {{"QAV", {one}, "x001"}, {"QAV", {two}, "x002"}};
  const wb::BuiltCatalogue built = builder_.build(model);
  const auto catalogue = open();

  // The digests decide which entry sorts first, so the test works it out instead of assuming that
  // "one" leads.
  const std::string first = std::min(built.products[0].entry, built.products[1].entry);
  const std::string second = std::max(built.products[0].entry, built.products[1].entry);
  EXPECT_EQ(catalogue->product_entry(L"QAV"), W(first));
  bramble::name_list names;
  catalogue->rigid_names(names);
  EXPECT_EQ(names, (bramble::name_list{L"QAV", L"QAV"}));

  bramble::package_version version;
  std::wstring attributes;
  catalogue->version_entry(W(first), version, attributes, 1);
  // Copied before the next call overwrites version. The order of the two calls matters: the list
  // read for the first entry also answers for the second, although the second product was built
  // with another label.
  const std::wstring first_label = version.label;
  catalogue->version_entry(W(second), version, attributes, 1);
  EXPECT_EQ(version.label, first_label);
}

// An entry the catalogue document does not know names its own folder.
TEST_F(CatalogueTest, AnUnknownEntryReadsItsVersionListUnderItsOwnName) {
  builder_.build(standard_catalogue());
  const std::string list =
      "<versions><version><rollOut majorRollOut=\"2\" minorRollOut=\"1\" version-id=\"stray\">"
      "<md5 extent=\"x001\">00000000000000000000000000000000</md5></rollOut></version></versions>";
  // An entry is the digest of its version list followed by an extent, and it names both the folder
  // and the file. The digest has to be computed from this exact text or the checksum would not
  // match.
  const std::string entry = wb::md5Hex(list) + "x001";
  builder_.write(entry + "/" + entry + ".xml", list);
  const auto catalogue = open();
  bramble::package_version version;
  std::wstring attributes;
  // The package name is the text of the md5 element with the extent appended. No package document
  // of that name was written, and this answer does not need one.
  EXPECT_EQ(catalogue->version_entry(W(entry), version, attributes, 2),
            L"00000000000000000000000000000000x001");
  EXPECT_EQ(version.label, L"stray");
  bramble::name_list names;
  catalogue->rigid_names(names);
  // Reading a stray entry does not add it to the catalogue: the names are still those of the two
  // built products.
  EXPECT_EQ(names.size(), 2u);
}

// Reading the state needs no catalogue document; a catalogue document
// without products is read and checked again by every query that needs it.
TEST_F(CatalogueTest, StateWithoutReadingAndACatalogueWithoutProducts) {
  const wb::BuiltCatalogue built = builder_.build(wb::Catalogue{});
  // With the catalogue document moved away, the state can only come from the top-level document.
  fs::rename(builder_.root() / built.catalogueDocument, dir_.path() / "aside.xml");
  const auto catalogue = open();
  EXPECT_EQ(catalogue->contents_state(), W(built.catalogueDocument.substr(0, 32)));
  EXPECT_THROW(catalogue->product_entry(L"QAV"), bramble::stream_exception);

  // Once the file is back, the same object reads it. The exception changes from a stream error to
  // a missing product, so the earlier failure was not remembered.
  fs::rename(dir_.path() / "aside.xml", builder_.root() / built.catalogueDocument);
  EXPECT_THROW(catalogue->product_entry(L"QAV"), bramble::missing_product_exception);
  bramble::name_list names;
  catalogue->rigid_names(names);
  EXPECT_TRUE(names.empty());
  // Rewrites the certificates with a foreign root, under which the signature's chain no longer
  // verifies. The next query throws only because it checks the document again.
  wb::writeCertificates(certs_, {true, &certfixtures::sharedPki().foreignRoot});
  EXPECT_THROW(catalogue->product_entry(L"QAV"), bramble::detailed_exception);
}

// A warehouse damaged in one way per row: what the query that first needs
// the damaged document throws, and whether the source was told the document
// is bad. After the failure nothing is kept: once the damage is repaired the
// same catalogue object answers.
struct tamper_case {
  const char* name;
  // Defects that have to be in place while the warehouse is written or signed, such as another
  // signer or an omitted element.
  std::function<void(wb::Tamper&, wb::Signing&)> build;
  // Damage after building: the built names and the builder.
  std::function<void(const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path& certs)> damage;
  // The choice of query matters: an edited package document, for instance, goes unnoticed until a
  // file list is asked for.
  std::function<void(const local_catalogue&)> query;
  // With none the query must pass. The signature and chain kinds share one exception type and are
  // told apart by message; at_construction means that no catalogue object ever exists.
  enum { none, checksum, signature, chain, catalogue, at_construction } failure;
  // In a checksum row this is a key such as "version list", which named() turns into the file name
  // expected at the end of the message.
  const char* text;        // the message, or for a chain failure the "Error Explanation"
  const char* marked_bad;  // the damaged file's name (from the built catalogue); null when none
  bool repairable;         // rebuilding the good warehouse lets the query pass
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const tamper_case& c, std::ostream* out) { *out << c.name; }

// The rows store addresses of identities inside the returned object, so it has to live as long as
// the table does.
const certfixtures::StandardPki& pki() { return certfixtures::sharedPki(); }

// Needs only the catalogue document and its signature, so the rows about signers, certificates and
// revocation lists use it.
void product_entry(const local_catalogue& c) { c.product_entry(L"QAV"); }
void versions(const local_catalogue& c) {
  bramble::major_list majors;
  c.available_versions(c.product_entry(L"QAV"), majors);
}
// Reaches furthest: it finds the product and the version, then reads the package and contents
// documents.
void file_list(const local_catalogue& c) {
  bramble::file_to_sync_list files;
  c.package_file_list(L"QAV", 5, files, {}, {});
}
void dictionaries(const local_catalogue& c) {
  bramble::dictionary_list out;
  c.get_all_dictionaries(out);
}

// Defined above the table on purpose. Objects in one file are initialised in order of definition,
// and the rows copy these functions while the table is being initialised.
const std::function<void(wb::Tamper&, wb::Signing&)> as_built = [](wb::Tamper&, wb::Signing&) {};
const std::function<void(const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path&)> undamaged =
    [](const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path&) {};

// Captures its argument by value, because the returned function runs inside a test, long after
// this call has ended.
std::function<void(const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path&)> lists(
    wb::RevocationLists lists) {
  return [lists](const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path& certs) {
    wb::writeCertificates(certs, {true, nullptr, lists});
  };
}

// The vector is copied into the function, but the identities are kept as pointers. An empty chain
// means that the signer comes without intermediates.
std::function<void(wb::Tamper&, wb::Signing&)> signed_by(const certfixtures::Identity* signer,
                                                         std::vector<const certfixtures::Identity*> chain) {
  return [signer, chain](wb::Tamper&, wb::Signing& signing) {
    signing.signer = signer;
    signing.intermediates = chain;
  };
}

// Digests are not known when the table is written, so rows use keys that are resolved against the
// built result. The package and contents keys mean QAV version 5, the one file_list asks for. A
// key not listed here comes back unchanged.
std::string named(const wb::BuiltCatalogue& built, const char* which) {
  const std::string w = which;
  const wb::BuiltVersion& av = built.product("QAV").versions[1];
  if (w == "catalogue") return built.catalogueDocument;
  if (w == "version list") return built.product("QAV").versionList;
  if (w == "package") return av.packageName + ".xml";
  if (w == "contents") return av.contentsNames[0] + ".xml";
  if (w == "dictionary") return built.dictionaryDocuments[1];
  return w;
}

// The key is resolved when the function runs, since only then is there a built catalogue to take
// the name from.
std::function<void(const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path&)> edited(
    const char* which) {
  return [which](const wb::BuiltCatalogue& built, wb::WarehouseBuilder& builder, const fs::path&) {
    builder.edit(named(built, which));
  };
}

// Rows with a false last field have their defect set through the build step. Rebuilding with the
// same settings brings it back, so those rows must fail twice. The rows that expect no failure
// never get as far as the repair.
const tamper_case tamper_cases[] = {
    {"catalogue document edited", as_built, edited("catalogue"), product_entry, tamper_case::checksum,
     "catalogue", "catalogue", true},
    {"edited catalogue stored under its new digest",
     [](wb::Tamper& t, wb::Signing&) { t.catalogueEditedAfterSigning = true; }, undamaged, product_entry,
     tamper_case::signature, "Bad catalogue signature.", nullptr, false},
    {"signer under the foreign root", signed_by(&pki().foreignSigner, {}), undamaged, product_entry,
     tamper_case::chain, "unable to get local issuer certificate", nullptr, false},
    {"revoked signer, both lists", signed_by(&pki().revokedSigner, {&pki().intermediate}), undamaged,
     product_entry, tamper_case::chain, "certificate revoked", nullptr, false},
    {"revoked signer, empty list file", signed_by(&pki().revokedSigner, {&pki().intermediate}),
     lists(wb::RevocationLists::Empty), product_entry, tamper_case::none, nullptr, nullptr, true},
    {"revoked signer, no list file", signed_by(&pki().revokedSigner, {&pki().intermediate}),
     lists(wb::RevocationLists::Missing), product_entry, tamper_case::none, nullptr, nullptr, true},
    {"the root's list alone", as_built, lists(wb::RevocationLists::RootOnly), product_entry,
     tamper_case::chain, "unable to get certificate CRL", nullptr, true},
    {"a list file that holds no list", as_built,
     [](const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path& certs) {
       wb::writeCertificates(certs, {true, nullptr, wb::RevocationLists::Missing});
       // The builder serves here as a plain file writer in the certificates folder. A list file
       // with content that is no list makes the chain fail for want of a list, whereas the rows
       // with an empty or missing file expect the query to pass.
       wb::WarehouseBuilder(certs).write("qx.crl", "not a list");
     },
     product_entry, tamper_case::chain, "unable to get certificate CRL", nullptr, true},
    {"a list file that cannot be read", as_built,
     [](const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path& certs) {
       wb::writeCertificates(certs, {true, nullptr, wb::RevocationLists::Missing});
       // A directory under the list's name is present but cannot be read as a file. It must count
       // like an unusable list and not like a missing one.
       fs::create_directory(certs / "qx.crl");
     },
     product_entry, tamper_case::chain, "unable to get certificate CRL", nullptr, true},
    {"root certificate missing", as_built,
     [](const wb::BuiltCatalogue&, wb::WarehouseBuilder&, const fs::path& certs) {
       wb::writeCertificates(certs, {false});
     },
     product_entry, tamper_case::chain, "unspecified certificate verification error", nullptr, true},
    {"version list edited", as_built, edited("version list"), versions, tamper_case::checksum, "version list",
     "version list", true},
    {"package document edited", as_built, edited("package"), file_list, tamper_case::checksum, "package",
     "package", true},
    {"contents document edited", as_built, edited("contents"), file_list, tamper_case::checksum, "contents",
     "contents", true},
    {"dictionary edited", as_built, edited("dictionary"), dictionaries, tamper_case::checksum, "dictionary",
     "dictionary", true},
    {"top-level document without file", [](wb::Tamper& t, wb::Signing&) { t.omitFile = true; }, undamaged,
     product_entry, tamper_case::catalogue, "Couldn't create catalogue main", nullptr, false},
    {"top-level document without sig", [](wb::Tamper& t, wb::Signing&) { t.omitSig = true; }, undamaged,
     dictionaries, tamper_case::catalogue, "Couldn't create catalogue main", nullptr, false},
    {"top-level document of zero bytes", [](wb::Tamper& t, wb::Signing&) { t.emptyTopLevel = true; },
     undamaged, product_entry, tamper_case::at_construction, "Couldn't create catalogue main", nullptr,
     false},
};

// Each row gets a fixture of its own, so files reported bad in one row cannot show up in the next.
class TamperedWarehouseTest : public CatalogueTest, public ::testing::WithParamInterface<tamper_case> {};

TEST_P(TamperedWarehouseTest, FailsAndKeepsNothing) {
  const tamper_case& c = GetParam();
  wb::Tamper tamper;
  wb::Signing signing;
  c.build(tamper, signing);
  const wb::BuiltCatalogue built = builder_.build(standard_catalogue(), signing, tamper);
  // Runs after the build, because it needs the built names, and before the catalogue is opened, so
  // no good copy can have been read.
  c.damage(built, builder_, certs_);

  // Without a catalogue object there is nothing to query or repair, so these rows end here.
  if (c.failure == tamper_case::at_construction) {
    try {
      open();
      FAIL() << "constructed";
    } catch (const bramble::catalogue_exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    return;
  }
  const auto catalogue = open();
  // Used for the first try and again for rows that cannot be repaired. Each handler accepts only
  // its own kinds of failure; an exception of another type escapes and GoogleTest reports it.
  const auto fails_as_expected = [&] {
    try {
      c.query(*catalogue);
      EXPECT_EQ(c.failure, tamper_case::none) << "the query passed";
    } catch (const crypto::hash_exception& e) {
      EXPECT_EQ(c.failure, tamper_case::checksum);
      EXPECT_EQ(e.what(), "Checksum error: " + named(built, c.text));
    } catch (const bramble::detailed_exception& e) {
      // Returns from the lambda, not from the test, so the details are looked at only for the two
      // kinds of failure that should carry them.
      ASSERT_TRUE(c.failure == tamper_case::signature || c.failure == tamper_case::chain) << e.what();
      EXPECT_EQ(e.message(),
                c.failure == tamper_case::signature ? "Bad catalogue signature." : "Bad certificate chain.");
      if (c.failure == tamper_case::chain) {
        EXPECT_EQ(e.details().at("Error Explanation"), c.text);
      }
      EXPECT_EQ(e.wdetails().at("Catalogue"), W(built.catalogueDocument));
      EXPECT_EQ(e.wdetails().at("Signature"), W(built.signatureDocument));
    } catch (const bramble::catalogue_exception& e) {
      EXPECT_EQ(c.failure, tamper_case::catalogue);
      EXPECT_STREQ(e.what(), c.text);
    }
  };
  fails_as_expected();
  // Comparing with a one-element vector also checks that the file was reported once and that no
  // other file was.
  if (c.marked_bad != nullptr) {
    EXPECT_EQ(source_.marked_bad, std::vector<std::wstring>{W(named(built, c.marked_bad))});
  } else {
    EXPECT_TRUE(source_.marked_bad.empty());
  }
  if (c.failure == tamper_case::none) return;

  if (c.repairable) {
    // Writes the good documents again, and the next line restores the default certificates. The
    // query goes to the object that failed before, so it passes only if that object kept nothing
    // from the failed try.
    builder_.build(standard_catalogue(), signing, tamper);
    wb::writeCertificates(certs_);
    EXPECT_NO_THROW(c.query(*catalogue));
  } else {
    // The damage is still there, so a second try must fail in the same way and not answer from a
    // document that was read but rejected.
    fails_as_expected();
  }
}

// GoogleTest allows only letters, digits and underscores in these names, while the row names
// contain spaces, commas and an apostrophe, so they are converted first.
INSTANTIATE_TEST_SUITE_P(Rows, TamperedWarehouseTest, ::testing::ValuesIn(tamper_cases),
                         [](const ::testing::TestParamInfo<tamper_case>& info) {
                           return brambletest::row_name(info.param.name);
                         });

}  // namespace
