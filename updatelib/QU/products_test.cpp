// Product handles over a generated warehouse: the hand-out, matching, every
// product query key with its translations, what handles keep across
// metadata reads, and the warehouse metadata keys after remote and local reads.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "updatelib/QU/Metadata.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace qutest;

// Two dictionaries: German and English texts.
const char* const kGerman =
    "<Dictionary><Lang>de</Lang><Labels>"
    "<Name><Label token=\"Quarix AV\"><Short>QAV kurz</Short><Long>Quarix Virenschutz</Long></Label></Name>"
    "<Features><Label token=\"fa\"><Long>Funktion A</Long></Label></Features>"
    "</Labels></Dictionary>";
// Only the Name entry has a short text here, and "fa" has no entry. Read with the German
// dictionary, this fixes the fallback: a language without its own entry gets the English text, and
// a token that English lacks too is answered with an empty string.
const char* const kEnglish =
    "<Dictionary><Lang>en</Lang><Labels>"
    "<Name><Label token=\"Quarix AV\"><Short>QAV short</Short><Long>Quarix Anti-Virus</Long></Label></Name>"
    "<Features><Label token=\"fb\"><Long>Feature B</Long></Label></Features>"
    "<Line><Label token=\"QAV2\"><Long>Quarix Two</Long></Label></Line>"
    "<ReleaseTags><Label token=\"Beta\"><Long>Beta release</Long></Label></ReleaseTags>"
    "</Labels></Dictionary>";

// QAV 9.5 (major 5, minor 2) with every attribute a query reads, QAV 9.3
// (major 3) and an engine without attributes document.
wb::Catalogue catalogueModel() {
  // Values with several entries are listed out of order: features "fb" before "fa", platforms
  // "mac" before "linux", release tag 11 before 10. The queries answer them in ascending order, so
  // index 0 gives "fa", "linux" and "10". Putting them in order here would stop the rows from
  // checking that.
  wb::Version av;
  av.major = 5;
  av.minor = 2;
  av.label = "9.5";
  av.updated = "2016-01-02T03:04:05Z";
  av.package.contents = {{{{"av.txt", "anti-virus"}}}};
  av.attributes = wb::simpleAttribute("Name", {"Quarix AV"}, "Name") +
                  wb::simpleAttribute("DefaultHomeFolder", {"Quarix"}) +
                  wb::simpleAttribute("Features", {"fb", "fa"}, "Feature") +
                  wb::simpleAttribute("Roles", {"client"}, "Role") +
                  wb::simpleAttribute("TargetTypes", {"desktop"}, "TargetType") +
                  wb::simpleAttribute("Platforms", {"mac", "linux"}, "Platform") +
                  "<Attribute name=\"ReleaseTags\">"
                  "<ReleaseTag><BaseVersion>11</BaseVersion><Tag>stable</Tag><Label>Stable</Label></ReleaseTag>"
                  "<ReleaseTag><BaseVersion>10</BaseVersion><Tag>beta</Tag><Label>Beta</Label></ReleaseTag>"
                  "</Attribute>" +
                  wb::simpleAttribute("Lifestage", {"live"}, "Lifestage") +
                  wb::simpleAttribute("QAVLine", {"qav"}, "QAVLine") +
                  "<Attribute name=\"Resubscriptions\"><Resubscription><ProductLine>QAV2</ProductLine>"
                  "<BaseVersion>12</BaseVersion><FullVersion>12.0</FullVersion></Resubscription></Attribute>";
  // A copy of the newer release, so it keeps the same publication time and package contents. The
  // attributes string is replaced as a whole, which leaves this release with a name and nothing
  // else.
  wb::Version old = av;
  old.major = 3;
  old.minor = 0;
  old.label = "9.3";
  old.attributes = wb::simpleAttribute("Name", {"Quarix AV"}, "Name");
  // No attributes are set, so this release shows what a query answers when the value it reads is
  // missing altogether.
  wb::Version engine;
  engine.major = 1;
  engine.label = "4.2";
  engine.package.contents = {{{{"engine.bin", "engine"}}}};
  wb::Catalogue model;
  model.products = {{"QAV", {old, av}}, {"Engine", {engine}}};
  model.dictionaries = {kGerman, kEnglish};
  return model;
}

// A local repository holding the warehouse "main" and a customer file
// naming it, a session over it made through the interface.
class ProductsTest : public ::testing::Test {
 protected:
  // The warehouse and the customer file naming it must be on disk before a read, and the session
  // needs its certificate path and repository by then. No read is made here: some tests look at
  // the state before the first read, so each test reads when it needs to.
  ProductsTest() {
    wb::WarehouseBuilder(service_.repository()).build(catalogueModel());
    writeCustomerFile(wb::customerFileBody({.warehouseName = "main"}));
    session_ = QU_beginSession();
    QU_setCertificatePath(session_, service_.certificatesPath().c_str());
    QU_setLocalRepository(session_, service_.repository().c_str());
  }
  // The destructor body runs before the members are destroyed, so the session ends while the
  // service and its repository still exist.
  ~ProductsTest() override { QU_endSession(session_); }

  // Replaces whatever the file held. The temporary stream is closed at the end of the statement,
  // so the full text is on disk before the next read, and binary mode keeps the bytes equal to the
  // body that RawCustomerData is compared with.
  void writeCustomerFile(const std::string& body) {
    std::ofstream(service_.repository() / "catalogue" / "cf.qdds.local.xml", std::ios::binary) << body;
  }
  // The interface hands out untyped pointers. These casts hold only for a pointer of the matching
  // kind: the session from QU_beginSession here, a product handle below.
  QU::Handle& session() { return *static_cast<QU::Handle*>(session_); }
  static QU::PHandle& product(void* handle) { return *static_cast<QU::PHandle*>(handle); }

  // Keeps the two kinds of missing answer apart: no value means the interface returned null, while
  // an empty string is a real answer that had to be given back.
  std::optional<std::string> query(void* product, const char* key, int index = 0) {
    return taken(QU_queryProductMetadata(product, key, index));
  }
  std::optional<std::string> warehouseKey(const char* key) { return taken(QU_queryWarehouseMetadata(session_, key, 0)); }
  // An issued answer as text and given back, or nothing for null.
  std::optional<std::string> taken(char* answer) {
    // Nothing is given back for null, so no further call comes between the failed query and the
    // caller's look at the last error.
    if (answer == nullptr) return std::nullopt;
    // The text has to be copied before the answer is freed, as the returned string is used
    // afterwards.
    std::string text = answer;
    EXPECT_EQ(QU_freeString(session_, answer), 0);
    return text;
  }
  // The handed-out handle of that line and version.
  void* handOut(const std::string& line, const std::string& version) {
    // Runs until the hand-out returns null instead of stopping at the match, so it uses up the
    // releases on offer. A second call without a new read would find nothing, and a handle wanted
    // later has to be kept from the first call.
    void* found = nullptr;
    while (void* handle = QU_getProductRelease(session_))
      if (product(handle).rigidName() == line && product(handle).version() == version) found = handle;
    return found;
  }

  vendor_service service_;
  void* session_ = nullptr;
};

// The language is set on the session before the query; an empty one asks for the untranslated
// value.
struct QueryRow {
  const char* key;
  int index;
  const char* language;
  std::optional<std::string> answer;  // nothing: null with last error 15
};

// One handle serves the whole table. The language belongs to the session, not to the handle, so
// changing it between rows changes what the same handle answers.
TEST_F(ProductsTest, EveryQueryKey) {
  ASSERT_EQ(QU_readLocalMetadata(session_), 0);
  void* av = handOut("QAV", "9.5");
  ASSERT_NE(av, nullptr);
  // An R_ key gives the raw token whatever the language, an S_ key the short text. For example,
  // Features 1 in "de" is token "fb", which the German dictionary lacks, so the English "Feature
  // B" is answered; Features 0 in "fr" is "fa", which English lacks, so the answer is empty.
  // S_ReleaseTagsLabel is empty because the entry for "Beta" has a long text only. An index
  // outside the values and an unknown or null key are empty answers too, not errors.
  const std::vector<QueryRow> rows = {
      {"Line", 0, "", "QAV"},
      {"Line", 1, "", ""},
      {"S_Line", 0, "de", "QAV"},
      {"VersionId", 0, "", "9.5"},
      {"VersionId", 1, "", ""},
      {"Major", 0, "", "5"},
      {"Major", 1, "", ""},
      {"Minor", 0, "", "2"},
      {"Name", 0, "", "Quarix AV"},
      {"Name", 0, "de", "Quarix Virenschutz"},
      {"S_Name", 0, "de", "QAV kurz"},
      {"R_Name", 0, "de", "Quarix AV"},
      {"Name", 0, "fr", "Quarix Anti-Virus"},  // only an English entry
      {"S_Name", 0, "fr", "QAV short"},
      {"Name", 1, "de", ""},
      {"PublicationTime", 0, "", "2016-01-02T03:04:05Z"},
      {"PublicationTime", 1, "", ""},
      {"DefaultHomeFolder", 0, "", "Quarix"},
      {"DefaultHomeFolder", 1, "", ""},
      {"Features", 0, "", "fa"},
      {"Features", 1, "", "fb"},
      {"Features", 2, "", ""},  // the number of values
      {"Features", 3, "", ""},
      {"Features", -1, "", ""},
      {"Features", 0, "de", "Funktion A"},
      {"Features", 0, "fr", ""},  // neither entry
      {"R_Features", 0, "de", "fa"},
      {"Features", 1, "de", "Feature B"},
      {"Roles", 0, "", "client"},
      {"Roles", 0, "de", ""},
      {"Roles", 1, "", ""},
      {"TargetTypes", 0, "", "desktop"},
      {"TargetTypes", 1, "", ""},
      {"Platforms", 0, "", "linux"},
      {"Platforms", 1, "", "mac"},
      {"Platforms", 2, "", ""},
      {"ReleaseTagsBaseVersion", 0, "", "10"},
      {"ReleaseTagsBaseVersion", 1, "", "11"},
      {"ReleaseTagsBaseVersion", 2, "", ""},
      {"ReleaseTagsTag", 0, "fr", "beta"},
      {"ReleaseTagsTag", 1, "", "stable"},
      {"ReleaseTagsLabel", 0, "", "Beta"},
      {"ReleaseTagsLabel", 0, "fr", "Beta release"},
      {"S_ReleaseTagsLabel", 0, "fr", ""},
      {"ReleaseTagsLabel", 1, "", "Stable"},
      {"ReleaseTagsLabel", 2, "", ""},
      {"Lifestage", 0, "", "live"},
      {"Lifestage", 1, "", ""},
      {"QAVLine", 0, "", "qav"},
      {"QAVLine", 1, "", ""},
      {"ResubscriptionsLine", 0, "", "QAV2"},
      {"ResubscriptionsLine", 0, "fr", "Quarix Two"},
      {"ResubscriptionsLine", 1, "", ""},
      {"ResubscriptionsVersion", 0, "fr", "12.0"},
      {"ResubscriptionsBaseVersion", 0, "", "12"},
      {"ResubscriptionsBaseVersion", 1, "", ""},
      {"Unknown", 0, "", ""},
      {"", 0, "", ""},
      {nullptr, 0, "", ""},
  };
  for (const auto& row : rows) {
    // The null key needs its own text, because building a std::string from a null pointer is
    // undefined.
    SCOPED_TRACE(std::string(row.key ? row.key : "(null)") + " " + std::to_string(row.index) + " " + row.language);
    // Set for each row, as the language stays on the session: a row with an empty language would
    // otherwise get the translation of the row before it.
    ASSERT_EQ(QU_setLanguage(session_, row.language), 0);
    EXPECT_EQ(query(av, row.key, row.index), row.answer);
    // An empty answer still counts as success and leaves 0.
    EXPECT_EQ(QU_getLastError(session_), row.answer ? 0 : 15);
  }

  // A release without the attributes: a missing home folder fails, a
  // missing name is empty.
  QU_setLanguage(session_, "de");
  void* engine = QU_addProduct(session_, "Engine", "4.2", nullptr);
  ASSERT_NE(engine, nullptr);
  // The null is about the missing attribute, not about an unmatched handle: the Major query
  // further down gets its value from the same handle. Compare index 1 on the 9.5 release, where
  // the attribute exists and the answer is empty rather than null.
  EXPECT_EQ(query(engine, "DefaultHomeFolder"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 15);
  EXPECT_EQ(query(engine, "Name"), "");
  EXPECT_EQ(query(engine, "Features"), "");
  EXPECT_EQ(query(engine, "Major"), "1");
  // The queries that succeeded have replaced the 15 left by the home folder.
  EXPECT_EQ(QU_getLastError(session_), 0);
}

// The steps build on each other, and the handle counts depend on their order: one handle added
// early, three handed out, three more added after the read, one removed at the end.
TEST_F(ProductsTest, HandOutMatchingAndWhatHandlesKeepAcrossReads) {
  void* early = QU_addProduct(session_, "QAV", "9.3", nullptr);  // before any read
  ASSERT_NE(early, nullptr);
  EXPECT_TRUE(product(early).isSpecification());
  EXPECT_EQ(product(early).getWarehouseName(), "qdds.local.xml");  // the session's remote name
  // Without metadata a query returns null with last error 2, which differs from the 15 for a
  // missing attribute and from the 0 for a handle that matched nothing.
  EXPECT_EQ(query(early, "Line"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 2);
  EXPECT_EQ(QU_getProductRelease(session_), nullptr);
  EXPECT_EQ(QU_getLastError(session_), 2);

  ASSERT_EQ(QU_readLocalMetadata(session_), 0);
  // The handle added before the read is the same object afterwards. The read fills in its release
  // and warehouse, so callers can keep their pointer.
  EXPECT_FALSE(product(early).isSpecification());  // matched by the read
  EXPECT_EQ(product(early).getWarehouseName(), "main");
  EXPECT_EQ(query(early, "Major"), "3");

  // Every release once, then nothing with last error 0, also when asked again.
  std::vector<std::string> handedOut;
  while (void* handle = QU_getProductRelease(session_)) {
    EXPECT_FALSE(product(handle).isSpecification());
    EXPECT_EQ(product(handle).baseVersion(), "");
    handedOut.push_back(product(handle).rigidName() + " " + product(handle).version());
  }
  // Sorted because the order of the hand-out is not part of what is checked.
  std::sort(handedOut.begin(), handedOut.end());
  EXPECT_EQ(handedOut, (std::vector<std::string>{"Engine 4.2", "QAV 9.3", "QAV 9.5"}));
  // A value that no call here produces is planted first, so the 0 below proves that the call reset
  // the last error and did not merely leave it alone.
  session().setLastError(9);
  EXPECT_EQ(QU_getProductRelease(session_), nullptr);
  EXPECT_EQ(QU_getLastError(session_), 0);
  // One early handle plus three handed out. The hand-out made its own handle for QAV 9.3 although
  // the early one already matched that release.
  EXPECT_EQ(session().products().size(), 4u);

  // After a read: matched at once, by version or by release tag; a line no
  // warehouse holds gets neither warehouse nor release, and its queries
  // answer null without an error.
  void* byTag = QU_addProduct(session_, "QAV", "stable", "11");
  // Tag "stable" with base version 11 belongs to the 9.5 release, hence major 5. VersionId still
  // answers "stable", the text the handle was asked for with, and not the label "9.5".
  EXPECT_EQ(query(byTag, "Major"), "5");
  EXPECT_EQ(query(byTag, "VersionId"), "stable");
  void* absent = QU_addProduct(session_, "Nothing", "1.0", nullptr);
  // Adding a product that matches nothing still succeeds; the missing match shows only in the
  // handle's empty warehouse and release.
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(product(absent).warehouse(), nullptr);
  EXPECT_FALSE(product(absent).productRelease());
  session().setLastError(9);
  EXPECT_EQ(query(absent, "Line"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 0);
  // A release the texts do not name in a warehouse that holds the line.
  void* wrongVersion = QU_addProduct(session_, "QAV", "8.0", nullptr);
  // Holding the line is not enough: without a matching release the handle does not get the
  // warehouse either.
  EXPECT_EQ(product(wrongVersion).warehouse(), nullptr);
  EXPECT_EQ(query(wrongVersion, "Line"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 0);

  // Dropped metadata: no handle keeps a warehouse; queries answer 2.
  ASSERT_EQ(QU_freeMetadata(session_), 0);
  // The handles outlive the metadata and must not go on pointing into warehouses that are gone.
  // They keep their own texts, which the next read matches again.
  for (const auto& handle : session().products()) EXPECT_EQ(handle->warehouse(), nullptr);
  EXPECT_EQ(query(early, "Line"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 2);

  // A read again matches every handle with its own texts; a failed read
  // attempt leaves them without warehouse.
  ASSERT_EQ(QU_readLocalMetadata(session_), 0);
  EXPECT_EQ(query(early, "Line"), "QAV");
  EXPECT_EQ(query(byTag, "Major"), "5");
  // Cut off in the middle of an element, so the customer file cannot be parsed and the read fails
  // with 4.
  writeCustomerFile("<CustomerFile><Warehouse>");
  EXPECT_EQ(QU_readLocalMetadata(session_), 4);
  for (const auto& handle : session().products()) EXPECT_EQ(handle->warehouse(), nullptr);
  // After a failed read the query gives null with 0, as for an unmatched handle, and not the 2
  // that follows dropped metadata.
  EXPECT_EQ(query(early, "Line"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 0);

  EXPECT_EQ(QU_removeProduct(early), 0);
  // Seven handles were made (1 early, 3 handed out, 3 added after the read), and removing one
  // leaves six.
  EXPECT_EQ(session().products().size(), 6u);
}

// With the customer file gone, nothing on disk names a warehouse, so the local name must be set
// before the read for "main" to be found.
TEST_F(ProductsTest, WithoutCustomerFileTheLocalNameIsTheWarehouse) {
  std::filesystem::remove(service_.repository() / "catalogue" / "cf.qdds.local.xml");
  ASSERT_EQ(QU_setLocalName(session_, "main"), 0);
  ASSERT_EQ(QU_readLocalMetadata(session_), 0);
  ASSERT_EQ(session().metadata()->warehouses().size(), 1u);
  EXPECT_NE(handOut("QAV", "9.5"), nullptr);
  // No customer data to read the texts from.
  for (const char* key : {"LastModified", "WarehouseModified", "RawCustomerData"}) {
    // The last error is 15 here because metadata exists and only the customer data is missing;
    // before any read the same kind of query gives 2.
    EXPECT_EQ(warehouseKey(key), std::nullopt) << key;
    EXPECT_EQ(QU_getLastError(session_), 15) << key;
  }
}

struct KeyRow {
  const char* key;
  std::string answer;
};

// Shared by the local and the remote test, which expect the same answers apart from the raw body,
// so that is passed in. The lower-case "lastmodified" is empty because keys are matched by case,
// and a null key is answered like an unknown one.
std::vector<KeyRow> keyRows(const std::string& body) {
  return {{"WarehouseModified", ""},
          {"LastModified", "2016-01-02T03:04:05"},
          {"LastAssigned", "2016-01-01T00:00:00"},
          {"LicenseDescription", "licensed"},
          {"CustomerFilename", "customer.dat"},
          {"RawCustomerData", body},
          {"lastmodified", ""},
          {nullptr, ""}};
}

TEST_F(ProductsTest, WarehouseKeysOfALocalCustomerFile) {
  EXPECT_EQ(warehouseKey("LastModified"), std::nullopt);
  EXPECT_EQ(QU_getLastError(session_), 2);
  ASSERT_EQ(QU_readLocalMetadata(session_), 0);
  // The body is built with the same arguments as in the fixture, as RawCustomerData must give the
  // file back byte for byte.
  for (const auto& row : keyRows(wb::customerFileBody({.warehouseName = "main"}))) {
    EXPECT_EQ(warehouseKey(row.key), row.answer) << (row.key ? row.key : "(null)");
    EXPECT_EQ(QU_getLastError(session_), 0);
  }
}

// Stands outside the fixture because it needs a served vendor location and an empty start. The
// customer file under /vendor1/ leads to the warehouse under /shop1/, and both ask for the same
// user and password.
TEST(ProductsRemoteTest, WarehouseKeysAfterARemoteRead) {
  vendor_service service;
  service.serve({"--auth", "/vendor1/*", "basic", kUser, kPassword, "--auth", "/shop1/*", "basic", kUser, kPassword});
  service.customerFile(1, {service.url("/shop1/")});
  service.warehouse("shop1");
  void* session = QU_beginSession();
  QU_addQuarixLocation(session, service.url("/vendor1/").c_str());
  // The word "QUARIX" in place of an address makes this source stand for the vendor, so its user
  // and password are used with the vendor location added above.
  QU_addUpdateSource(session, "QUARIX", kUser, kPassword, nullptr, nullptr, nullptr, nullptr);
  QU_setCertificatePath(session, service.certificatesPath().c_str());
  QU_setLocalRepository(session, service.repository().c_str());
  ASSERT_EQ(QU_readRemoteMetadata(session), 0);
  // Must name the same address as the customer file served above, or the raw body would differ.
  const std::string body =
      wb::customerFileBody({.warehouseName = "main", .urls = {service.url("/shop1/")}});
  // Index 7 gets the same answers as index 0 in the local test: the index has no effect on these
  // keys.
  for (const auto& row : keyRows(body)) {
    char* answer = QU_queryWarehouseMetadata(session, row.key, 7);
    ASSERT_NE(answer, nullptr) << row.key;
    EXPECT_EQ(answer, row.answer) << (row.key ? row.key : "(null)");
    EXPECT_EQ(QU_freeString(session, answer), 0);
  }
  // The handed-out release of the remote warehouse.
  void* product = QU_getProductRelease(session);
  ASSERT_NE(product, nullptr);
  char* line = QU_queryProductMetadata(product, "Line", 0);
  EXPECT_STREQ(line, "QAV");
  QU_freeString(session, line);
  EXPECT_EQ(QU_endSession(session), 0);
}

}  // namespace
