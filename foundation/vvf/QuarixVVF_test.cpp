#include "foundation/vvf/QuarixVVF.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"

namespace {
using foundation::QuarixVVF;
namespace fs = std::filesystem;

class VVFTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  void install(const fs::path& source) {
    fs::path target = platform::systemPath(foundation::kVVFPath);
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target);
  }
};

TEST_F(VVFTest, LooksUpNamesWithFallbackToEnglish) {
  install(QUARIX_VVF_FIXTURE);
  QuarixVVF vvf;
  struct Case {
    const char* id;
    const char* language;
    const char* name;
  };
  const Case cases[] = {
      // The later subtype 12 replaces the earlier one.
      {"12", "es", "Publicidad"},
      {"12", "fr", "Adware"},
      {"12", "ja", "Adware"},
      {"12", "pt", "Adware"},
      {"13", "en", "ID:13"},  // only a language outside the five
      {"13", "it", "ID:13"},
      {"14", "de", "Hacker-Werkzeug"},  // the later name of a language wins
      {"14", "ja", "\xE3\x83\x84\xE3\x83\xBC\xE3\x83\xAB"},
      {"14", "en", "ID:14"},  // names outside the type namespace are ignored
      {"15", "fr", "Outil d'acc\xC3\xA8s \xC3\xA0 distance"},
      {"15", "ja", "Remote access tool"},  // no Japanese name: the English one
      {"99", "en", "ID:99"},
      {"012", "en", "ID:012"},  // ids are compared as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vvf.findTranslationForSubtype(c.id, c.language), c.name) << c.id << "/" << c.language;
  }
  EXPECT_EQ(vvf.appNames().size(), 4u);
  EXPECT_TRUE(vvf.appNames().at("13").empty());
}

TEST_F(VVFTest, MissingOrMalformedFileGivesIds) {
  QuarixVVF missing;
  EXPECT_TRUE(missing.appNames().empty());
  EXPECT_EQ(missing.findTranslationForSubtype("12", "en"), "ID:12");

  fs::path target = platform::systemPath(foundation::kVVFPath);
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "<types><subtype id='1'>";
  QuarixVVF malformed;
  EXPECT_EQ(malformed.findTranslationForSubtype("1", "en"), "ID:1");
}

}  // namespace
