/*
 * Tests the way of a customer file from its name through its XML body to its signature. The body
 * tests feed short XML texts to the handler or to read_customer_file and look at the fields and at
 * the shared redirect table. The signature tests build signed files from shared test certificates
 * and install a fresh certificate directory for each case. The redirect table and the certificate
 * path are process-wide, so the fixtures reset them.
 */
#include "updatelib/bramble/retailer/customer_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/testkit/SandboxRoot.h"
#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/customer_file_name.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

namespace wb = warehousebuilder;

// Only the first pair is used as it is. The next three each break one condition: a different
// password, 31 characters instead of 32, and a G among the digits. A text without a colon is
// hashed with an empty password, hence "nocolon:".
TEST(CustomerFileNameTest, NamesFollowTheCredentials) {
  const std::wstring hash = L"0123456789ABCDEF0123456789ABCDEF";
  const struct {
    customer_file_name name;
    std::string expected;
  } cases[] = {
      {{hash, hash}, utils::WideToNarrow(hash)},  // a hash used as it is, in its own case
      {{hash, L"other"}, wb::md5Hex(utils::WideToNarrow(hash) + ":other")},
      {{hash.substr(1), hash.substr(1)},
       wb::md5Hex(utils::WideToNarrow(hash.substr(1) + L":" + hash.substr(1)))},
      {{L"0123456789ABCDEF0123456789ABCDEG", L"0123456789ABCDEF0123456789ABCDEG"},
       wb::md5Hex("0123456789ABCDEF0123456789ABCDEG:0123456789ABCDEF0123456789ABCDEG")},
      {customer_file_name(L"nocolon"), wb::md5Hex("nocolon:")},
      {customer_file_name(L"user:pass:word"), wb::md5Hex("user:pass:word")},
      {customer_file_name(L"user:"), wb::md5Hex("user:")},
      {{L"\u0141ukasz", L"p"}, wb::md5Hex("Aukasz:p")},  // U+0141 gives its low byte 0x41
  };
  for (const auto& c : cases) EXPECT_EQ(utils::WideToNarrow(c.name.file_name()), c.expected) << c.expected;
  // Mixed case is accepted at exactly 32 characters; one valid digit more makes 33 and is refused.
  EXPECT_TRUE(customer_file_name::is_valid_hash(L"abcdefABCDEF01234567890123456789"));
  EXPECT_FALSE(customer_file_name::is_valid_hash(hash + L"0"));
}

// Parses in its constructor, so a test can query the handler at once. The stream may be local, as
// the handler keeps its own copies of the texts.
struct parsed {
  customer_file_XML_handler handler;
  explicit parsed(const std::string& body, unsigned int url = 1) : handler(url) {
    std::istringstream in(body);
    XML_parser(handler, nullptr).read_and_parse_stream(in);
  }
};

// Clears the shared table before and after each test, so that redirects left by one test cannot
// rewrite the URLs of another.
class CustomerFileBodyTest : public ::testing::Test {
 protected:
  CustomerFileBodyTest() { GlobalRedirects().clear(); }
  ~CustomerFileBodyTest() override { GlobalRedirects().clear(); }
};

TEST_F(CustomerFileBodyTest, TheHandlerKeepsTheNthUrlAndTheNames) {
  // The URL before the Warehouse and the one inside the list must not count, which makes a, b and
  // c numbers 1, 2 and 3.
  const std::string three =
      "<C><URL>outside</URL><Warehouse><URL>a</URL><Warehouses><URL>in-list</URL></Warehouses>"
      "<URL>b</URL><URL>c</URL></Warehouse></C>";
  // Index 4 runs out of URLs and index 0 wraps around at the first one, so both keep nothing.
  const struct {
    unsigned int index;
    const wchar_t* url;
    bool has_url;
  } cases[] = {{1, L"a", true}, {2, L"b", true}, {3, L"c", true}, {4, L"", false}, {0, L"", false}};
  for (const auto& c : cases) {
    parsed read(three, c.index);
    // A missing n-th URL is no failure: completeness depends on the end of the Warehouse alone.
    EXPECT_FALSE(read.handler.failed());
    EXPECT_EQ(read.handler.url(), c.url) << c.index;
    EXPECT_EQ(read.handler.has_url(), c.has_url) << c.index;
  }

  // The white space around "main" has to survive, and the entry "b" occurs twice to show that the
  // set holds it once.
  parsed names(
      "<C><Warehouse><WarehouseName>\n  main \n</WarehouseName><Warehouses>"
      "<WarehouseEntry><Name>b</Name></WarehouseEntry><WarehouseEntry><Name>a</Name></WarehouseEntry>"
      "<WarehouseEntry><Name>b</Name></WarehouseEntry></Warehouses>"
      "<LicenseDescription>lic<b>bold</b></LicenseDescription></Warehouse></C>");
  EXPECT_EQ(names.handler.catalogue_name(), L"\n  main \n");
  EXPECT_EQ(names.handler.catalogue_names(), (std::set<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(names.handler.customer_specific_data(), "licbold");  // nested text joins the collected one
  EXPECT_TRUE(names.handler.has_catalogue_name());

  // The stale name must disappear, and the WarehouseName, which the handler keeps apart from the
  // entry names, must join them.
  std::set<std::wstring> all{L"stale"};
  std::istringstream body(
      "<C><Warehouse><WarehouseName>main</WarehouseName><Warehouses><WarehouseEntry>"
      "<Name>x</Name></WarehouseEntry></Warehouses></Warehouse></C>");
  bramble::read_customer_file(body, all);
  EXPECT_EQ(all, (std::set<std::wstring>{L"main", L"x"}));
}

TEST_F(CustomerFileBodyTest, RewritesOnlyWithRedirectsOfCompleteBodies) {
  // Two patterns occur: only the one that sorts first rewrites, once.
  GlobalRedirects()["/b/"] = "/B/";
  parsed read(
      "<C><Warehouse><URL>http://h/a/b/a/</URL><Redirect Pattern=\"/a/\" Substitution=\"/z/\"/>"
      "<Redirect Pattern=\"/b/\" Substitution=\"/y/\"/></Warehouse></C>");
  EXPECT_EQ(read.handler.url(), L"http://h/a/B/a/");  // the handler's redirects wait
  EXPECT_EQ(GlobalRedirects().size(), 1u);
  // From here "/a/" is in the table and sorts before "/b/", so it alone rewrites, and only at its
  // first occurrence.
  read.handler.enter_redirects();
  EXPECT_EQ(read.handler.url(), L"http://h/z/b/a/");
  EXPECT_EQ(GlobalRedirects().at("/b/"), "/y/");  // replaced
  GlobalRedirects()[""] = "proxy:";
  EXPECT_EQ(read.handler.url(), L"proxy:http://h/a/b/a/");  // the empty pattern comes first

  // A body with no Warehouse writes nothing and enters nothing.
  GlobalRedirects().clear();
  // The four letters join to "damn", so one comparison shows that none of the four texts was
  // touched.
  std::string data = "d", assigned = "a", modified = "m", name = "n";
  std::istringstream unfinished(wb::customerFileBody({.redirects = {{"http", "ftp"}}, .complete = false}));
  bramble::read_customer_file(unfinished, data, assigned, modified, name);
  EXPECT_EQ(data + assigned + modified + name, "damn");
  EXPECT_TRUE(GlobalRedirects().empty());

  // The same redirect as before, now in a complete body, does reach the table.
  std::istringstream complete(wb::customerFileBody({.redirects = {{"http", "ftp"}}}));
  bramble::read_customer_file(complete, data, assigned, modified, name);
  EXPECT_EQ(data, "licensed");
  EXPECT_EQ(assigned, "2016-01-01T00:00:00");
  EXPECT_EQ(modified, "2016-01-02T03:04:05");
  EXPECT_EQ(name, "customer.dat");
  EXPECT_EQ(GlobalRedirects().at("http"), "ftp");

  // Unlike the body without a Warehouse, this one breaks off in open elements and is not
  // well-formed, so the parser throws.
  std::istringstream cut("<C><Warehouse><URL>a</URL>");
  EXPECT_THROW(bramble::read_customer_file(cut, data, assigned, modified, name), XML_exception);
}

TEST(CustomerFileSplitTest, SignedAndUnsignedTexts) {
  const std::string body = wb::customerFileBody({});
  const customer_file plain(body);
  EXPECT_FALSE(plain.is_signed());
  EXPECT_EQ(plain.body(), body);

  const auto& pki = certfixtures::sharedPki();
  const customer_file sealed(wb::signedCustomerFile(body));
  EXPECT_TRUE(sealed.is_signed());
  EXPECT_EQ(sealed.body(), body);  // with its final line break
  // The stored piece starts with the newline that belongs to the begin marker, hence the added
  // line break.
  EXPECT_EQ(sealed.signer_certificate(), "\n" + pki.signer.certificatePem());
  EXPECT_EQ(sealed.intermediate_certificate(), "\n" + pki.intermediate.certificatePem());
  EXPECT_EQ(sealed.signature().find("-----"), std::string::npos);

  // Cutting the intermediate off the end leaves the signer's certificate, so the second pass of
  // the constructor's loop is the one that throws.
  const std::string signed_text = wb::signedCustomerFile(body);
  const std::string one_certificate =
      signed_text.substr(0, signed_text.size() - pki.intermediate.certificatePem().size());
  EXPECT_THROW(customer_file{one_certificate}, std::out_of_range);
  // The begin line has no matching end line. The constructor throws although both certificates are
  // there, because its search for the first one starts from npos. The body's final newline serves
  // as the one in front of the marker.
  const std::string no_end = body + "-----BEGIN SIGNATURE-----\nAAAA\n" + pki.signer.certificatePem() +
                             pki.intermediate.certificatePem();
  EXPECT_THROW(customer_file{no_end}, std::out_of_range);
}

// Points the process-wide certificate path at a temporary directory and sets it back to "." before
// that directory object is destroyed.
class CustomerFileVerifyTest : public ::testing::Test {
 protected:
  CustomerFileVerifyTest() {
    bramble::retailer::certs_path(utils::NarrowToWide(certificates_.path().string()));
  }
  ~CustomerFileVerifyTest() override { bramble::retailer::certs_path(L"."); }
  void install(wb::RevocationLists lists, bool root = true) {
    // Starts from an empty directory, or a root or revocation list of the case before would still
    // be found.
    std::filesystem::remove_all(certificates_.path());
    std::filesystem::create_directories(certificates_.path());
    wb::writeCertificates(certificates_.path(), {.root = root, .lists = lists});
  }
  // What verify says: "ok", or the exception's text.
  static std::string verdict(const std::string& text) {
    // A std::out_of_range from splitting is a logic_error and passes both handlers, so a badly
    // built text fails the test instead of giving a verdict.
    try {
      customer_file(text).verify();
      return "ok";
    } catch (const bramble::detailed_exception& e) {
      const auto& details = e.details();
      const auto explanation = details.find("Error Explanation");
      return e.message() + (explanation == details.end() ? "" : " / " + explanation->second);
    } catch (const std::runtime_error& e) {
      return std::string("runtime_error ") + e.what();
    }
  }

  testkit::TempDir certificates_{"quarix-kcx-certs"};
};

TEST_F(CustomerFileVerifyTest, SignatureRootAndChain) {
  const auto& pki = certfixtures::sharedPki();
  const std::string body = wb::customerFileBody({});
  std::string changed = wb::signedCustomerFile(body);
  // Both words have 8 letters, so only the content of the body differs from what was signed.
  changed.replace(changed.find("licensed"), 8, "LICENSED");
  std::string not_base64 = wb::signedCustomerFile(body);
  // 26 is the length of the begin line: 25 visible characters and its newline.
  const auto block = not_base64.find("-----BEGIN SIGNATURE-----\n") + 26;
  not_base64.replace(block, not_base64.find("\n-----END SIGNATURE") - block, "abc");
  // The rows also fix the order of the checks. An unsigned file passes without a root, and a
  // changed body is reported before a missing root. The foreign signer's file gets past the
  // signature check and fails only at the chain. A revoked signer is refused only when the
  // installed lists name it.
  const struct {
    const char* name;
    wb::RevocationLists lists;
    bool root;
    std::string text;
    std::string verdict;
  } cases[] = {
      {"good", wb::RevocationLists::RootAndIntermediate, true, wb::signedCustomerFile(body), "ok"},
      {"unsigned", wb::RevocationLists::RootAndIntermediate, false, body, "ok"},
      {"body changed", wb::RevocationLists::RootAndIntermediate, true, changed, "Bad KCX signature."},
      {"root missing", wb::RevocationLists::Missing, false, wb::signedCustomerFile(body),
       "Unable to open root certificate"},
      {"root missing, bad signature", wb::RevocationLists::Missing, false, changed, "Bad KCX signature."},
      {"foreign signer", wb::RevocationLists::RootAndIntermediate, true,
       wb::signedCustomerFile(body, &pki.foreignSigner, &pki.intermediate),
       "Bad certificate chain for KCX. / unable to get local issuer certificate"},
      {"revoked signer", wb::RevocationLists::RootAndIntermediate, true,
       wb::signedCustomerFile(body, &pki.revokedSigner),
       "Bad certificate chain for KCX. / certificate revoked"},
      {"revoked signer, empty lists", wb::RevocationLists::Empty, true,
       wb::signedCustomerFile(body, &pki.revokedSigner), "ok"},
      {"revoked signer, no lists", wb::RevocationLists::Missing, true,
       wb::signedCustomerFile(body, &pki.revokedSigner), "ok"},
  };
  for (const auto& c : cases) {
    install(c.lists, c.root);
    EXPECT_EQ(verdict(c.text), c.verdict) << c.name;
  }
  // Everything else is in order here, so the undecodable signature is the only possible cause.
  install(wb::RevocationLists::RootAndIntermediate);
  // rfind with position 0 tests for a prefix, which leaves the rest of the message open.
  EXPECT_EQ(verdict(not_base64).rfind("runtime_error Could not decode64 string", 0), 0u)
      << verdict(not_base64);
}

}  // namespace
