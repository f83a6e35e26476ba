/*
 * Makes customer files and works out the names they are stored under. customerFileBody turns the
 * model into XML text, and signedCustomerFile signs exactly the bytes it is given and appends the
 * signature and two certificates. The names depend on the credentials alone, so it is up to the
 * caller to store the signed text under one of the candidate paths.
 */
#include "testing/warehousebuilder/CustomerFile.h"

#include <cctype>

#include "platform/xml/Node.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"

namespace warehousebuilder {
namespace {

std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + platform::xml::escape(text, true) + "</" + name + ">";
}

bool isHash(const std::string& text) {
  if (text.size() != 32) return false;
  // isxdigit is undefined for negative values other than EOF, hence the unsigned char.
  for (unsigned char c : text)
    if (!std::isxdigit(c)) return false;
  return true;
}

}  // namespace

std::string customerFileBody(const CustomerFileBody& body) {
  std::string inner;
  if (!body.warehouseName.empty()) inner += element("WarehouseName", body.warehouseName);
  for (const auto& url : body.urls) inner += element("URL", url);
  inner += element("LicenseDescription", body.licenseDescription);
  inner += element("LastModified", body.lastModified);
  inner += element("LastAssigned", body.lastAssigned);
  inner += element("FileName", body.fileName);
  if (!body.warehouses.empty()) {
    inner += "<Warehouses>";
    for (const auto& name : body.warehouses)
      inner += "<WarehouseEntry>" + element("Name", name) + "</WarehouseEntry>";
    inner += "</Warehouses>";
  }
  for (const auto& redirect : body.redirects)
    inner += "<Redirect Pattern=\"" + platform::xml::escape(redirect.pattern, true) + "\" Substitution=\"" +
             platform::xml::escape(redirect.substitution, true) + "\"/>";
  // Without the wrapper the same children stand directly under CustomerFile.
  const std::string warehouse = body.complete ? "<Warehouse>" + inner + "</Warehouse>" : inner;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CustomerFile>" + warehouse + "</CustomerFile>\n";
}

std::string signedCustomerFile(const std::string& body, const certfixtures::Identity* signer,
                               const certfixtures::Identity* intermediate) {
  const auto& pki = certfixtures::sharedPki();
  if (signer == nullptr) signer = &pki.signer;
  if (intermediate == nullptr) intermediate = &pki.intermediate;
  const std::string signature = signer->signSha1Base64(body);
  std::string lines;
  // A signature of 344 characters gives five lines of 64 and a last one of 24.
  for (std::size_t at = 0; at < signature.size(); at += 64) lines += signature.substr(at, 64) + "\n";
  return body + "-----BEGIN SIGNATURE-----\n" + lines + "-----END SIGNATURE-----\n" +
         signer->certificatePem() + intermediate->certificatePem();
}

std::string customerFileName(const std::string& user, const std::string& password) {
  // Equal user and password of 32 hex digits are taken as the name itself, letter case kept; any
  // other pair is hashed as "user:password".
  if (user == password && isHash(user)) return user;
  return md5Hex(user + ":" + password);
}

std::vector<std::string> customerFileCandidates(const std::string& user, const std::string& password) {
  const std::string h = customerFileName(user, password);
  // A name beginning "3fa9" goes into folder "3", then "fa", with the whole name after them.
  const std::string folders = h.substr(0, 1) + "/" + h.substr(1, 2) + "/" + h;
  return {folders + ".dat", folders + ".xml", h + ".xml"};
}

}  // namespace warehousebuilder
