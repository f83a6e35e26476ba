/*
 * Checks the state texts, the bundle's resource lookup and the string tables. Most cases build a
 * small bundle in a temporary folder with writeWizardResources, so their expectations depend on
 * the entries written there. The last test reads the real resource tables instead and fails when a
 * text in the code has no entry in them.
 */
#include "installer/setup/SetupTexts.h"

#include <gtest/gtest.h>

#include "installer/setup/SetupTestSupport.h"
#include "installer/setup/WorkingBundle.h"
#include "platform/ui/Localizations.h"

namespace {

// The rows take in both ends and the gaps of the state range: -1 and 29 lie outside it, 24 has no
// text, and 6 and 28 are failures without an explanation.
TEST(SetupTexts, TitlesAndExplanationsByState) {
  const std::string failed = "The software was not installed successfully. Remove the software and re-install.";
  struct Row {
    int state;
    const char* title;
    std::string explanation;
  } rows[] = {
      {-1, "Unknown state", ""},
      {0, "The installation was successful.", ""},
      {1, "The installation failed.", failed},
      {3, "An incompatible product is installed.",
       "This software cannot be installed over the existing installation. No changes were made to the existing "
       "installation."},
      {4, "Insufficient disk space to install.",
       "The software was not installed successfully. Make the required space available on the system disk and "
       "re-install."},
      {6, "The installation failed.", ""},
      {21, "The installation failed.", failed},
      {22, "Preparing", ""},
      {24, "Unknown state", ""},
      {26, "The installer cannot continue.",
       "The QuarixSetup Components folder is missing required files. View install.log for more information."},
      {27, "The installer cannot continue.",
       "The QuarixSetup Components folder may be damaged or corrupt. View install.log for more information."},
      {28, "The installation failed.", ""},
      {29, "Unknown state", ""},
  };
  for (const auto& row : rows) {
    // Names the state in a failure message, since the rows share the same two checks.
    SCOPED_TRACE(row.state);
    EXPECT_EQ(setup::titleForState(row.state), row.title);
    EXPECT_EQ(setup::explanationForState(row.state), row.explanation);
  }
}

// The loop runs one past each end of the known states, so a link added to another state shows up
// here.
TEST(SetupTexts, OnlyState26LinksToTheArticle) {
  for (int state = -1; state <= 29; ++state) {
    if (state != 26) {
      EXPECT_FALSE(setup::kbaForState(state)) << state;
    }
  }
  const auto text = setup::summaryExplanation(26);
  const std::string expected = setup::explanationForState(26) + "\n\nFurther information is available in " +
                               setup::kDefaultKnowledgeBaseLinkText;
  EXPECT_EQ(text.string(), expected);
  // The link text is the tail of the whole, so its first position is the total length less its
  // own.
  const size_t linkAt = expected.size() - std::string(setup::kDefaultKnowledgeBaseLinkText).size();
  EXPECT_EQ(text.attributeAt(platform::text::kLinkAttribute, linkAt), setup::kDefaultKnowledgeBaseLink);
  // The character just before is the space that ends the sentence, which must not belong to the
  // link.
  EXPECT_FALSE(text.attributeAt(platform::text::kLinkAttribute, linkAt - 1));
  // State 27 has an explanation but no article, so nothing may follow its text.
  EXPECT_EQ(setup::summaryExplanation(27).string(), setup::explanationForState(27));
}

// Languages are found by their folders, and a lookup answers only for the language asked, with no
// fallback to another one.
TEST(SetupTexts, BundleLocalisationsResourcesAndDeployer) {
  testkit::TempDir dir;
  const auto bundle = dir.path() / "QuarixSetup.app";
  setuptest::writeWizardResources(bundle);
  setup::WorkingBundle working(bundle.string());
  // The preferred languages come first and the others still follow. The zz folder is listed here
  // because names are not considered yet; the wizard drops it later.
  EXPECT_EQ(working.localizations({"de", "en"}), (std::vector<std::string>{"de", "en", "fr", "zz"}));
  // A preference without a folder adds no entry.
  EXPECT_EQ(working.localizations({"pt"}), (std::vector<std::string>{"de", "en", "fr", "zz"}));
  EXPECT_EQ(working.pathForResource("EULA", "txt", "en"), (bundle / "Contents/Resources/en.lproj/EULA.txt").string());
  EXPECT_FALSE(working.pathForResource("EULA", "txt", "pt"));
  // A parent folder is no language, even though such a path could exist on disk.
  EXPECT_FALSE(working.pathForResource("EULA", "txt", std::string("..")));
  // Without a language the file is looked for directly in the resources folder.
  EXPECT_EQ(working.pathForResource("ReadMe", "html", std::nullopt),
            (bundle / "Contents/Resources/ReadMe.html").string());
  EXPECT_EQ(working.deployerPath(), (bundle / "Contents/MacOS/tools/StageRunner").string());

  // The German licence holds the single byte FC before an r, which is not valid UTF-8. It must
  // still load, as plain text marked as not UTF-8.
  const auto latin = setup::loadText((bundle / "Contents/Resources/de.lproj/EULA.txt").string(), "txt");
  ASSERT_TRUE(latin);
  EXPECT_TRUE(latin->plainText);
  EXPECT_FALSE(latin->utf8);
  EXPECT_FALSE(setup::loadText((bundle / "nothing.txt").string(), "txt"));
}

// The rows rely on the German table lacking Go Back and on the English text for that key being
// Back, so a result shows which table it came from.
TEST(SetupStrings, TheChosenLanguageThenEnglishThenTheKey) {
  testkit::TempDir dir;
  const auto bundle = dir.path() / "QuarixSetup.app";
  setuptest::writeWizardResources(bundle);
  const auto resources = bundle / "Contents" / "Resources";
  const struct Row {
    std::optional<std::string> language;
    const char* key;
    const char* shown;
  } rows[] = {
      {"de", "Continue", "Fortfahren"},
      {"de", "Go Back", "Back"},     // not in German: the English text
      {"de", "Summary", "Summary"},  // in no table: the key
      {"en", "Go Back", "Back"},
      {"en", "Continue", "Continue"},
      {"fr", "Continue", "Continue"},  // a language without a table
      {"fr", "Go Back", "Back"},
      {std::nullopt, "Go Back", "Back"},
      {"../Resources/de", "Continue", "Continue"},  // never a table outside the resources
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.language.value_or("none") + " " + row.key);
    EXPECT_EQ(setup::SetupStrings(resources, row.language)(row.key), row.shown);
  }
  // State 15 has the title Installing, which the German test table translates. Validating, for
  // state 16, is in neither table and comes back as the key.
  EXPECT_EQ(setup::titleForState(15, setup::SetupStrings(resources, "de")), "Installieren");
  EXPECT_EQ(setup::titleForState(16, setup::SetupStrings(resources, "de")), "Validating");
}

// The tables the bundle carries: English has every text the states show as
// its own text, German translates each English one.
TEST(SetupStrings, TheShippedTablesCoverEveryText) {
  const std::filesystem::path resources = QUARIX_SETUP_RESOURCES;
  const auto english = platform::ui::readStringTable(resources / "en.lproj" / "Localizable.strings");
  const auto german = platform::ui::readStringTable(resources / "de.lproj" / "Localizable.strings");
  ASSERT_TRUE(english);
  ASSERT_TRUE(german);
  for (int state = -1; state <= 29; ++state) {
    // titleForState is called without tables here, so it returns the key itself.
    EXPECT_TRUE(english->count(setup::titleForState(state))) << state;
    const std::string explanation = setup::explanationForState(state);
    if (!explanation.empty()) {
      EXPECT_TRUE(english->count(explanation)) << state;
    }
  }
  EXPECT_TRUE(english->count(setup::kDefaultKnowledgeBaseLinkText));
  for (const auto& [key, text] : *english) {
    // A text equal to its key keeps the English wording the same whether it comes from the table
    // or from the fallback.
    EXPECT_EQ(text, key);
    EXPECT_TRUE(german->count(key)) << key;
  }
  // With each English key found in German, equal sizes also rule out German entries that English
  // lacks.
  EXPECT_EQ(german->size(), english->size());
  const setup::SetupStrings inGerman(resources, "de");
  EXPECT_EQ(inGerman("The installation was successful."), "Die Installation war erfolgreich.");
}

}  // namespace
