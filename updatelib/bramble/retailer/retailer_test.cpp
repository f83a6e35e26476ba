/*
 * Exercises the settings through their public functions, with real files in temporary directories
 * for the streams. The settings outlive a single test, so the fixture puts the starting values
 * back after each one. Alias tests fill the table themselves and compare whole package_source_name
 * values.
 */
#include "updatelib/bramble/retailer/retailer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"

namespace {

namespace fs = std::filesystem;
namespace retailer = bramble::retailer;
using bramble::package_source_name;

std::string read_all(std::istream& in) { return {std::istreambuf_iterator<char>(in), {}}; }

// TearDown repeats the starting values of retailer.cpp as literals; the tests of the defaults
// depend on both places agreeing.
class RetailerTest : public ::testing::Test {
 protected:
  void SetUp() override { retailer::clear_package_source_aliases(); }
  void TearDown() override {
    retailer::clear_package_source_aliases();
    retailer::metadata_path(L".");
    retailer::certs_path(L".");
    retailer::bandwidth_throttle(16384);
  }
};

struct alias_case {
  const wchar_t* name;
  package_source_name expected;
};

TEST_F(RetailerTest, ResolvesAliases) {
  retailer::create_package_source_alias(L"quarix:1", L"root", L"https://vendor/a", L"");
  retailer::create_package_source_alias(L"quarix:2", L"root", L"https://vendor/b", L"x");
  retailer::create_package_source_alias(L"mirror", L"http", L"http://mirror/u", L"");

  const alias_case cases[] = {
      {L"quarix:1", {L"root", L"https://vendor/a", L""}},
      {L"mirror", {L"http", L"http://mirror/u", L""}},
      {L"quarix:2:3", {L"root", L"quarix:3:https://vendor/b", L"x"}},
      {L"quarix:1:3:4", {L"root", L"quarix:3:4:https://vendor/a", L""}},
      {L"quarix:1:", {L"root", L"quarix::https://vendor/a", L""}},
      // Not in the table and no second ':': no alias.
      {L"quarix:3", {}},
      {L"quarix", {}},
      {L"http://vendor/quarix:1:2", {}},
      {L"/Library/Updates", {}},
      {L"Quarix:1:2", {}},
      {L"quarixx:1:2", {}},
      {L"", {}},
  };
  for (const auto& c : cases) {
    // Adds the name to a failure message, as the cases share one expectation.
    SCOPED_TRACE(utils::WideToNarrow(c.name));
    EXPECT_EQ(retailer::lookup_alias(c.name), c.expected);
  }
}

TEST_F(RetailerTest, AnUnknownNumberedAliasIsAnError) {
  retailer::create_package_source_alias(L"quarix:1", L"root", L"https://vendor/a", L"");
  try {
    retailer::lookup_alias(L"quarix:7:1");
    FAIL() << "no exception";
  } catch (const bramble::quarix_alias_not_found_exception& error) {
    // The exception carries the alias that was looked up, "quarix:7", without the ":1" that
    // followed it.
    EXPECT_EQ(error.wdetails().at("url"), L"quarix:7");
  }
}

TEST_F(RetailerTest, TheLastEntryOfAnAliasWinsAndClearingEmptiesTheTable) {
  retailer::create_package_source_alias(L"quarix:1", L"root", L"https://first", L"");
  retailer::create_package_source_alias(L"quarix:1", L"http", L"http://second", L"e");
  EXPECT_EQ(retailer::lookup_alias(L"quarix:1"), package_source_name(L"http", L"http://second", L"e"));
  retailer::clear_package_source_aliases();
  // With the table empty, a name with one colon is merely no alias, while the longer one below
  // refers to a missing entry and throws.
  EXPECT_TRUE(retailer::lookup_alias(L"quarix:1").empty());
  EXPECT_THROW(retailer::lookup_alias(L"quarix:1:1"), bramble::quarix_alias_not_found_exception);
}

TEST_F(RetailerTest, ThrottleKeepsItsValue) {
  EXPECT_EQ(retailer::bandwidth_throttle(), 16384u);
  retailer::bandwidth_throttle(0);
  // Zero is stored as given, not replaced by the default.
  EXPECT_EQ(retailer::bandwidth_throttle(), 0u);
}

// Gives each file its own content and each directory its own place, so a function that opened the
// wrong name or looked below the wrong path would show up in the text read.
TEST_F(RetailerTest, FilesBelowTheTwoDirectories) {
  testkit::TempDir certs;
  testkit::TempDir metadata;
  std::ofstream(certs.path() / "qx_rootca.crt") << "root";
  std::ofstream(certs.path() / "qx.crl") << "crl";
  std::ofstream(metadata.path() / "load_balance.xml") << "<balance/>";
  std::ofstream(metadata.path() / "channels.xml") << "<channels/>";

  // A directory ending in '/' doubles the separator, which the file system accepts.
  retailer::certs_path(utils::NarrowToWide(certs.path().string() + "/"));
  retailer::metadata_path(utils::NarrowToWide(metadata.path().string()));
  EXPECT_EQ(read_all(*retailer::root_cert_stream()), "root");
  EXPECT_EQ(read_all(*retailer::crl_stream()), "crl");
  EXPECT_EQ(read_all(*retailer::load_balance_XML_stream()), "<balance/>");
  EXPECT_EQ(read_all(*retailer::redirect_stream()), "<channels/>");

  // The persist file is the one not created above, so this read covers the missing-file case
  // before the save creates it.
  EXPECT_FALSE(bramble::stream_ok(retailer::load_balance_read_stream()));
  {
    // The inner block drops the output stream before the file is read back; text still in its
    // buffer would not be in the file yet.
    bramble::shared_ptr<std::ostream> out = retailer::load_balance_save_stream();
    ASSERT_TRUE(bramble::stream_ok(out));
    *out << "persisted";
  }
  EXPECT_EQ(read_all(*retailer::load_balance_read_stream()), "persisted");
}

TEST_F(RetailerTest, DirectoriesStartAsTheWorkingDirectory) {
  testkit::TempDir work;
  std::ofstream(work.path() / "qx_rootca.crt") << "here";
  // The working directory belongs to the whole process. Both results go into locals so that the
  // old directory is back before the expectations run and before the temporary one is removed.
  const fs::path previous = fs::current_path();
  fs::current_path(work.path());
  const std::string root = read_all(*retailer::root_cert_stream());
  const bool missing_crl = !bramble::stream_ok(retailer::crl_stream());
  fs::current_path(previous);
  EXPECT_EQ(root, "here");
  EXPECT_TRUE(missing_crl);
}

}  // namespace
