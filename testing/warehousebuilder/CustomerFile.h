#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/certfixtures/CertFixtures.h"

// Customer files for tests of the root source: the XML body, the signed
// envelope, and the names a customer's file is stored under.
namespace warehousebuilder {

struct Redirect {
  std::string pattern;
  std::string substitution;
};

struct CustomerFileBody {
  std::string warehouseName = "main";  // empty: no element
  std::vector<std::string> urls = {};
  std::vector<std::string> warehouses = {};  // the WarehouseEntry names
  std::vector<Redirect> redirects = {};
  std::string licenseDescription = "licensed";
  std::string lastModified = "2016-01-02T03:04:05";
  std::string lastAssigned = "2016-01-01T00:00:00";
  std::string fileName = "customer.dat";
  bool complete = true;  // false: no "Warehouse" element at all (a well-formed, unfinished body)
};

// "<CustomerFile><Warehouse>...</Warehouse></CustomerFile>\n".
std::string customerFileBody(const CustomerFileBody& body);

// The body, then the signature block (SHA-1 RSA of the body, Base64 in
// lines of 64) and the signer's and the intermediate's PEM; the shared PKI's
// signer and intermediate unless given.
std::string signedCustomerFile(const std::string& body, const certfixtures::Identity* signer = nullptr,
                               const certfixtures::Identity* intermediate = nullptr);

// The base name of the customer file of these credentials, and the three
// names it may be stored under, in the order they are asked for.
std::string customerFileName(const std::string& user, const std::string& password);
std::vector<std::string> customerFileCandidates(const std::string& user, const std::string& password);

}  // namespace warehousebuilder
