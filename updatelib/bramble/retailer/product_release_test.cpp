/*
 * Tests the product keys, the attribute questions of a release, and the filters and selection that
 * work on lists of releases. Releases are built from short specs of texts, put in a list, and
 * selected by key; the result is turned into its index in that list, so a table can state the
 * expected release as a number, with -1 for none. Failure cases build releases whose attributes
 * are missing or have several values and expect the attribute set's exceptions to come through.
 * Each test owns its releases, so no order between tests is needed.
 */
#include "updatelib/bramble/retailer/product_release.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/exception.h"

namespace {

using bramble::local_attribute_set;
using bramble::product_attribute;
using bramble::product_release;
using bramble::product_release_list;
using bramble::qddsv1_product_key;
using bramble::qddsv2_product_key;
using bramble::shared_ptr;

// The fields stand in the argument order of release_tag_value::make(), and the tables below fill
// them by position.
struct tag_spec {
  std::string base_version;
  std::string tag;
  std::string label;
};

// An empty vector leaves the attribute out of the release, and several texts make it multi-valued.
// This is how the tests get incomplete and ambiguous releases. The fields are filled by position:
// lines, versions, majors, tags.
struct release_spec {
  std::vector<std::string> lines;
  std::vector<std::string> versions;
  std::vector<std::string> majors;
  std::vector<tag_spec> tags;
};

shared_ptr<product_release> make_release(const release_spec& spec) {
  const shared_ptr<local_attribute_set> set(new local_attribute_set());
  // Each attribute name is paired with a pointer to its texts, so the vectors are not copied; they
  // belong to spec, which outlives the loop.
  for (const auto& [name, texts] : {std::pair{"Line", &spec.lines}, std::pair{"Version", &spec.versions},
                                    std::pair{"MajorVersion", &spec.majors}}) {
    // Creating the iterator adds nothing by itself. With no texts the attribute stays absent, and
    // a look-up says "Attribute not found." rather than giving an empty value.
    const bramble::string_to_simple_value_iterator add(*set, name);
    for (const auto& text : *texts) add(text);
  }
  if (!spec.tags.empty()) {
    // The string iterator makes simple values, which a release tag is not, so the tags are
    // gathered in an attribute of their own and added in one step.
    product_attribute tags("ReleaseTags", shared_ptr<bramble::dictionary>());
    for (const auto& tag : spec.tags)
      tags.add(bramble::release_tag_value::make(tag.base_version, tag.tag, tag.label));
    set->add(tags);
  }
  const shared_ptr<product_release> release(new product_release());
  release->add_attribute_set(set);
  return release;
}

shared_ptr<product_release> simple_release(const std::string& line, const std::string& version,
                                           const std::string& major, const std::vector<tag_spec>& tags = {}) {
  // Each text becomes a vector of one, so even an empty text would be stored as a value; to leave
  // an attribute out, call make_release() with an empty vector.
  return make_release({{line}, {version}, {major}, tags});
}

// Index of the selected release in the list, -1 when none.
int index_of(const product_release_list& releases, const shared_ptr<product_release>& selected) {
  // The tables use -1 for "nothing selected", so an empty pointer is answered before the list is
  // searched.
  if (!selected) return -1;
  int index = 0;
  for (const auto& release : releases) {
    // Pointers are compared, not contents, so two releases with the same attributes keep different
    // indexes.
    if (release.get() == selected.get()) return index;
    ++index;
  }
  ADD_FAILURE() << "selected release is not in the list";
  // A value other than -1 keeps a release from outside the list from passing as "nothing
  // selected".
  return -2;
}

std::string xml_of(const product_release& release) {
  std::ostringstream out;
  release.write_to_stream_as_XML(out);
  return out.str();
}

TEST(ProductKey, ConstructorsTakeBaseVersionBeforeVersionType) {
  // The four texts differ from each other, so a mix-up of base version and version type would show
  // in the checks below.
  const qddsv2_product_key wide(L"QAV", L"10.2", L"10", L"full");
  const qddsv2_product_key narrow(std::string("QAV"), "10.2", "10", "full");
  for (const auto* key : {&wide, &narrow}) {
    EXPECT_EQ(key->rigid_name, L"QAV");
    EXPECT_EQ(key->version, L"10.2");
    EXPECT_EQ(key->base_version, L"10");
    EXPECT_EQ(key->version_type, L"full");
  }
  // Each byte becomes one wide character, without decoding, and bytes from 0x80 up are
  // sign-extended: as signed values 0xC3 is -61 and 0xA9 is -87.
  const qddsv2_product_key bytes(std::string("\xC3\xA9"), "", "", "");
  EXPECT_EQ(bytes.rigid_name, (std::wstring{static_cast<wchar_t>(-61), static_cast<wchar_t>(-87)}));

  std::ostringstream out;
  // The "<" in the name comes out as it went in, since the writer copies the texts without
  // escaping.
  qddsv2_product_key(L"a<b", L"v", L"b", L"t").write_to_stream_as_XML(out);
  EXPECT_EQ(out.str(),
            "<product_key><rigid_name>a<b</rigid_name><version type=\"t\">v</version>"
            "<base_version>b</base_version></product_key>");
}

TEST(ProductKey, Version1MajorIsReadLikeAStreamInt) {
  // The text "-1" reads as the same number as latest_major. In the last row the smallest int is
  // written as a subtraction, because 2147483648 does not fit an int before the minus sign is
  // applied.
  const struct {
    const char* text;
    int major;
  } cases[] = {
      {"7", 7},
      {"  12", 12},
      {"-1", -1},
      {"+3", 3},
      {"007", 7},
      {"5abc", 5},
      {"abc", 0},
      {"", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qddsv1_product_key(std::string("L"), c.text).major, c.major) << c.text;
  // The byte 0xFF is -1 as a signed char and keeps that value when widened.
  EXPECT_EQ(qddsv1_product_key(std::string("L\xFF"), "1").line,
            (std::wstring{L'L', static_cast<wchar_t>(-1)}));
}

TEST(ProductRelease, AttributeQuestions) {
  const auto release = make_release({{"QAV"}, {"10.2"}, {"10"}, {{"10", "beta", "Beta"}}});
  EXPECT_TRUE(release->has_attribute("Line"));
  EXPECT_FALSE(release->has_attribute("Features"));
  EXPECT_TRUE(release->has_attribute_and_simple_value("Line", "QAV"));
  // Values are compared exactly, including case.
  EXPECT_FALSE(release->has_attribute_and_simple_value("Line", "qav"));
  EXPECT_FALSE(release->has_attribute_and_simple_value("Features", "QAV"));
  EXPECT_FALSE(
      release->has_attribute_and_simple_value("ReleaseTags", "10:beta"));  // a tag is no simple value
  EXPECT_EQ(release->attribute_from_name("Version").single_value(), "10.2");
  EXPECT_THROW(release->attribute_from_name("Features"), bramble::detailed_exception);
  EXPECT_EQ(release->qdds1_product_key(), qddsv1_product_key(L"QAV", 10));
}

TEST(ProductRelease, ReleaseWithoutSetHasNoAttributes) {
  // A default release has an empty set pointer and no included products, so its XML has neither
  // child element.
  const product_release release;
  EXPECT_FALSE(release.has_attribute("Line"));
  EXPECT_FALSE(release.has_attribute_and_simple_value("Line", "QAV"));
  EXPECT_THROW(release.attribute_from_name("Line"), bramble::detailed_exception);
  EXPECT_THROW(release.qdds1_product_key(), bramble::detailed_exception);
  EXPECT_EQ(xml_of(release), "<release></release>");
}

TEST(ProductRelease, Version1KeyNeedsSingleValuedAttributes) {
  // Each row spoils one of the two attributes the key needs and leaves the other with a single
  // value, so the exception must name the spoiled one.
  const struct {
    release_spec spec;
    const char* message;
    const char* attribute;
  } cases[] = {
      {{{"QAV"}, {"1"}, {}, {}}, "Attribute not found.", "MajorVersion"},
      {{{}, {"1"}, {"1"}, {}}, "Attribute not found.", "Line"},
      {{{"QAV", "QAW"}, {"1"}, {"1"}, {}}, "Attribute not single valued.", "Line"},
      {{{"QAV"}, {"1"}, {"1", "2"}, {}}, "Attribute not single valued.", "MajorVersion"},
  };
  for (const auto& c : cases) {
    // The message and the detail are both checked, which EXPECT_THROW cannot do; a call that
    // returns normally is recorded as a failure.
    try {
      make_release(c.spec)->qdds1_product_key();
      ADD_FAILURE() << c.message << " " << c.attribute;
    } catch (const bramble::detailed_exception& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.details().at("Attribute"), c.attribute);
    }
  }
}

TEST(ProductRelease, IncludedProductsInOrder) {
  const auto release = simple_release("QAV", "1", "1");
  const product_release::key_list keys{{L"A", L"1", L"", L""}, {L"B", L"2", L"b", L"t"}};
  release->add_included_products(keys);
  // If this call appended, the names collected below would be A, B, A, B.
  release->add_included_products(keys);  // replaces, does not append

  struct collect : bramble::operation_on_included_product {
    // The call operator is const, so the names go into a vector outside the object, held by
    // reference. That also lets the test pass a temporary and read the result afterwards.
    explicit collect(std::vector<std::wstring>& names) : names(names) {}
    void operator()(const qddsv2_product_key& key) const override { names.push_back(key.rigid_name); }
    std::vector<std::wstring>& names;
  };
  std::vector<std::wstring> names;
  release->do_for_all_included_products(collect(names));
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"B"}));

  const std::string xml = xml_of(*release);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix.
  EXPECT_EQ(xml.rfind("<release><attribute_set>", 0), 0u);
  const std::string tail =
      "</attribute_set><included_products>"
      "<product_key><rigid_name>A</rigid_name><version type=\"\">1</version><base_version></base_version>"
      "</product_key><product_key><rigid_name>B</rigid_name><version type=\"t\">2</version>"
      "<base_version>b</base_version></product_key></included_products></release>";
  // Without this guard a shorter text would make the unsigned subtraction below wrap around, and
  // substr() would throw instead of reporting a clear failure.
  ASSERT_GE(xml.size(), tail.size());
  EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);

  // Without included products there is no element for them.
  EXPECT_EQ(xml_of(*simple_release("QAV", "1", "1")).find("included_products"), std::string::npos);
}

TEST(ReleaseFilters, KeepMatchingReleasesInOrder) {
  const product_release_list releases = {
      simple_release("QAV", "1", "1"), simple_release("QAW", "1", "1"), simple_release("QAV", "2", "2"),
      make_release({{"QAV", "QAW"}, {"3"}, {"3"}, {}}),  // both lines
  };
  product_release_list list = releases;
  // Three of the four releases hold "QAV"; the last one also holds "QAW", which does not count
  // against it.
  bramble::filter_product_release_set(list, "Line", "QAV");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front().get(), releases.front().get());
  EXPECT_EQ(list.back().get(), releases.back().get());

  list = releases;
  // A release without the named attribute is dropped as a non-match, not reported as an error.
  bramble::filter_product_release_set(list, "Missing", "QAV");
  EXPECT_TRUE(list.empty());
}

TEST(ReleaseFilters, ReleaseTagFilterMatchesBaseVersionAndTag) {
  // The first and third release match (10, beta). The second has the tag under base version 11 and
  // the fourth has no tags. In the third, the match is the second of two tags and has another
  // label.
  const product_release_list releases = {
      simple_release("QAV", "1", "1", {{"10", "beta", "Beta"}}),
      simple_release("QAV", "2", "2", {{"11", "beta", ""}}),
      simple_release("QAV", "3", "3", {{"10", "gamma", ""}, {"10", "beta", "Other label"}}),
      simple_release("QAV", "4", "4"),
  };
  product_release_list list = releases;
  // The line "ignored" fits none of the releases, yet two are kept: this filter looks at the key's
  // base version and version and nothing else.
  bramble::filter_product_release_set_by_release_tag(list,
                                                     qddsv2_product_key(L"ignored", L"beta", L"10", L"x"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.front().get(), releases.front().get());
  EXPECT_EQ(list.back().get(), std::next(releases.begin(), 2)->get());
}

TEST(ReleaseSelection, Version2Key) {
  const product_release_list releases = {
      simple_release("QAW", "beta", "1"),                              // 0: another line
      simple_release("QAV", "10.1", "10", {{"10", "beta", "B"}}),      // 1
      simple_release("QAV", "10.2", "10", {{"10", "beta", "Other"}}),  // 2
      simple_release("QAV", "beta", "10"),                             // 3: version text equals the tag name
      simple_release("QAV", "11.0", "11", {{"11", "rc", ""}}),         // 4
  };
  // For "beta" with base version 10, releases 1 and 2 hold the tag and come earlier, but release 3
  // has "beta" as its version text and is selected. The key (rc, 10) finds nothing, because the
  // tag rc exists under base version 11.
  const struct {
    const char* name;
    qddsv2_product_key key;
    int selected;
  } cases[] = {
      {"version text", {L"QAV", L"10.2", L"", L""}, 2},
      {"version beats release tag", {L"QAV", L"beta", L"10", L""}, 3},
      {"release tag, first of the line", {L"QAV", L"rc", L"11", L""}, 4},
      {"tag of another base version", {L"QAV", L"rc", L"10", L""}, -1},
      {"version type plays no part", {L"QAV", L"10.1", L"", L"anything"}, 1},
      {"line of the key only", {L"QAW", L"10.1", L"", L""}, -1},
      {"unknown line", {L"QAX", L"beta", L"10", L""}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_of(releases, bramble::release_for_version(releases, c.key)), c.selected) << c.name;
  }

  // A tag selects the first release of the line holding it, whatever its label.
  const product_release_list tagged = {releases.begin(), std::next(releases.begin(), 3)};
  // The shortened list leaves out release 3, whose version text was "beta", so the tag decides.
  // Releases 1 and 2 both hold it and the first is taken.
  EXPECT_EQ(index_of(tagged, bramble::release_for_version(tagged, {L"QAV", L"beta", L"10", L""})), 1);
}

TEST(ReleaseSelection, Version1Key) {
  const product_release_list releases = {
      simple_release("QAW", "9.0", "9"),   // 0
      simple_release("QAV", "3.0", "3"),   // 1
      simple_release("QAV", "5.0", "5"),   // 2
      simple_release("QAV", "5.1", "5"),   // 3
      simple_release("QAV", "7.0", "07"),  // 4: leading zero
      simple_release("QAV", "4.0", "4"),   // 5
  };
  // For the latest QAV the running highest goes 3, 5, 7: the second 5 does not replace the first,
  // and the 4 at the end is lower. For major 5 the text "5" fits releases 2 and 3, and the first
  // wins.
  const struct {
    const char* name;
    qddsv1_product_key key;
    int selected;
  } cases[] = {
      // "07" reads as 7 for the latest but is no text match for major 7.
      {"latest: the highest major", {L"QAV", -1}, 4},
      {"leading zero never matches", {L"QAV", 7}, -1},
      {"exact major", {L"QAV", 3}, 1},
      {"first of a major", {L"QAV", 5}, 2},
      {"other line", {L"QAW", -1}, 0},
      {"unknown line", {L"QAX", -1}, -1},
      {"absent major", {L"QAV", 6}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_of(releases, bramble::release_for_version(releases, c.key)), c.selected) << c.name;
  }
}

TEST(ReleaseSelection, LatestMajorIsTheFirstOfTheHighest) {
  const product_release_list releases = {simple_release("QAV", "3.0", "3"), simple_release("QAV", "5.0", "5"),
                                         simple_release("QAV", "5.1", "5")};
  // The majors are 3, 5, 5. The third release equals the highest so far but does not exceed it, so
  // index 1 stays.
  EXPECT_EQ(index_of(releases, bramble::release_for_version(releases, qddsv1_product_key(L"QAV", -1))), 1);
}

TEST(ReleaseSelection, LatestMajorSkipsNegativeMajors) {
  // The search starts at -1 and wants something greater, which neither -1 nor -5 is.
  const product_release_list negatives = {simple_release("QAV", "1", "-1"), simple_release("QAV", "2", "-5")};
  EXPECT_FALSE(bramble::release_for_version(negatives, qddsv1_product_key(L"QAV", -1)));
  // An explicit negative major is matched by its text.
  EXPECT_EQ(index_of(negatives, bramble::release_for_version(negatives, qddsv1_product_key(L"QAV", -5))), 1);

  // 0 is greater than the starting -1, so it is the lowest major that can be the latest.
  const product_release_list withZero = {simple_release("QAV", "1", "-1"), simple_release("QAV", "2", "0")};
  EXPECT_EQ(index_of(withZero, bramble::release_for_version(withZero, qddsv1_product_key(L"QAV", -1))), 1);
}

TEST(ReleaseSelection, LatestMajorFailsOnAnIncompleteRelease) {
  // The second release has no "MajorVersion". The search for the latest reads the major of each
  // release of the line, so it throws although the first release is complete.
  const product_release_list releases = {simple_release("QAV", "1", "1"),
                                         make_release({{"QAV"}, {"2"}, {}, {}})};
  EXPECT_THROW(bramble::release_for_version(releases, qddsv1_product_key(L"QAV", -1)),
               bramble::detailed_exception);
  // A release of another line is never asked.
  const product_release_list other = {simple_release("QAV", "1", "1"),
                                      make_release({{"QAW"}, {"2"}, {}, {}})};
  // The incomplete release belongs to QAW and is filtered out before a major is read.
  EXPECT_EQ(index_of(other, bramble::release_for_version(other, qddsv1_product_key(L"QAV", -1))), 0);
}

TEST(ReleaseSelection, EmptyPointersInTheListAreNeverSelected) {
  // The line filter drops the empty pointer before a release is used. It still counts as an entry
  // in the list, so the expected index is 1.
  const product_release_list releases = {shared_ptr<product_release>(), simple_release("QAV", "1", "1")};
  EXPECT_EQ(index_of(releases, bramble::release_for_version(releases, qddsv1_product_key(L"QAV", -1))), 1);
  EXPECT_EQ(
      index_of(releases, bramble::release_for_version(releases, qddsv2_product_key(L"QAV", L"1", L"", L""))),
      1);
}

TEST(ReleaseSelection, EmptyListSelectsNothing) {
  // The three calls cover the latest major, an exact major and a version-2 key, which take
  // separate paths through the selection.
  const product_release_list none;
  EXPECT_FALSE(bramble::release_for_version(none, qddsv1_product_key(L"QAV", -1)));
  EXPECT_FALSE(bramble::release_for_version(none, qddsv1_product_key(L"QAV", 1)));
  EXPECT_FALSE(bramble::release_for_version(none, qddsv2_product_key(L"QAV", L"1", L"", L"")));
  EXPECT_EQ(bramble::qdds2_to_qdds1_version_conversion(none, qddsv2_product_key(L"QAV", L"1", L"", L"")),
            qddsv1_product_key(L"", 0));
}

TEST(ReleaseSelection, Version2ToVersion1Conversion) {
  // The third release can be selected by its version text but has no "MajorVersion", so it shows
  // what happens when selection succeeds and reading the key fails.
  const product_release_list releases = {
      simple_release("QAV", "10.2", "10"),
      simple_release("QAV", "11.0", "11", {{"11", "rc", ""}}),
      make_release({{"QAV"}, {"12.0"}, {}, {}}),
  };
  const qddsv2_product_key byTag(L"QAV", L"rc", L"11", L"");
  // No release has "rc" as its version text, so the tag (11, rc) selects the second release, and
  // the major comes from that release.
  EXPECT_EQ(bramble::qdds2_to_qdds1_version_conversion(releases, byTag), qddsv1_product_key(L"QAV", 11));
  EXPECT_EQ(bramble::qdds2_to_qdds1_version_conversion(releases, {L"QAV", L"10.2", L"", L""}),
            qddsv1_product_key(L"QAV", 10));
  // Not -1: nothing selected is (empty line, 0).
  EXPECT_EQ(bramble::qdds2_to_qdds1_version_conversion(releases, {L"QAV", L"9", L"", L""}),
            qddsv1_product_key(L"", 0));
  // This is unlike the case above, where nothing is selected and a default key is returned: here a
  // release is found, and the exception for its missing major reaches the caller.
  EXPECT_THROW(bramble::qdds2_to_qdds1_version_conversion(releases, {L"QAV", L"12.0", L"", L""}),
               bramble::detailed_exception);
}

TEST(ReleaseSelection, CallersListIsUnchanged) {
  const product_release_list releases = {simple_release("QAV", "1", "1"), simple_release("QAW", "1", "1")};
  product_release_list list = releases;
  // Both keys select the second release, which means dropping the first while filtering; that must
  // happen in a copy and not in this list. The results are not needed here.
  bramble::release_for_version(list, qddsv1_product_key(L"QAW", -1));
  bramble::release_for_version(list, qddsv2_product_key(L"QAW", L"1", L"", L""));
  EXPECT_EQ(list, releases);
}

}  // namespace
