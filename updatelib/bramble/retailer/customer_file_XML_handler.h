#pragma once

#include <istream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "updatelib/xmlcpp/XML_handler.h"

// The process-wide URL rewrites: pattern to substitution (narrow texts, in
// byte order of the pattern). The engine and the customer files fill it on
// the engine's thread; it has no lock.
std::map<std::string, std::string>& GlobalRedirects();

// Reads the XML body of a customer file: the n-th "URL" of its "Warehouse",
// the catalogue names ("WarehouseName" and the "Name" of each
// "WarehouseEntry"), the descriptive texts and the "Redirect" rewrites. The
// body counts as complete once "Warehouse" has ended.
//
// Redirects are kept pending here: they enter GlobalRedirects only through
// enter_redirects, which the reader of an accepted file calls, so a file
// that is then refused rewrites nothing.
class customer_file_XML_handler : public XML_handler {
 public:
  explicit customer_file_XML_handler(unsigned int url_number = 1);

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  bool failed() const { return state_ != complete; }
  bool has_url() const { return state_ == complete && !url_.empty(); }
  bool has_catalogue_name() const { return state_ == complete && !catalogue_name_.empty(); }
  // The kept URL with the first rewrite (in pattern order) of
  // GlobalRedirects whose pattern occurs in it applied once.
  std::wstring url() const;
  const std::wstring& catalogue_name() const { return catalogue_name_; }
  const std::set<std::wstring>& catalogue_names() const { return catalogue_names_; }
  const std::string& customer_specific_data() const { return customer_specific_data_; }
  const std::string& last_assigned() const { return last_assigned_; }
  const std::string& last_modified() const { return last_modified_; }
  const std::string& customer_filename() const { return customer_filename_; }

  // The "Redirect" pairs read, in document order, not yet entered.
  const std::vector<std::pair<std::string, std::string>>& pending_redirects() const { return pending_; }
  // Enters the pending pairs into GlobalRedirects (each replacing an equal
  // pattern) and forgets them.
  void enter_redirects();

 private:
  enum state : int {
    before = 0,
    complete = 1,
    between = 2,
    in_warehouse_name = 3,
    in_kept_url = 4,
    in_license = 5,
    in_last_modified = 6,
    in_last_assigned = 7,
    in_file_name = 8,
    in_warehouses = 9,
    in_entry = 10,
    in_name = 11,
    in_redirect = 12,
    in_other_url = 13,
  };

  int state_ = before;
  unsigned int url_counter_;
  std::wstring catalogue_name_;
  std::set<std::wstring> catalogue_names_;
  std::wstring current_name_;
  std::wstring url_;
  std::string customer_specific_data_;
  std::string last_assigned_;
  std::string last_modified_;
  std::string customer_filename_;
  std::vector<std::pair<std::string, std::string>> pending_;
};

namespace bramble {

// Parse the body (first URL, no digest); when it is complete, enter its
// redirects and write the texts (or replace the set with the catalogue names,
// plus the WarehouseName when there is one). An incomplete body writes
// nothing; one that is not XML throws XML_exception.
void read_customer_file(std::istream& body, std::string& customer_specific_data, std::string& last_assigned,
                        std::string& last_modified, std::string& file_name);
void read_customer_file(std::istream& body, std::set<std::wstring>& catalogue_names);

}  // namespace bramble
