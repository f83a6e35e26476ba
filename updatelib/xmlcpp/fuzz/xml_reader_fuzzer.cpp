// Feeds arbitrary bytes to the XML reader with an MD5 tee: it must either
// parse or throw XML_exception, never crash or leak, and the events it
// delivers must nest (every end closes the latest open element).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include "updatelib/crypto/MD5_generator.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

class NestingHandler : public XML_handler {
 public:
  void start_element(const std::wstring& name, const XML_attributes& attributes) override {
    open_.push_back(name);
    (void)find_attribute(attributes, L"name");
  }
  void character_data(const std::string&) override {}
  void end_element(const std::wstring& name) override {
    if (open_.empty() || open_.back() != name) __builtin_trap();
    open_.pop_back();
  }

 private:
  std::vector<std::wstring> open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  NestingHandler handler;
  crypto::MD5_generator md5;
  XML_parser parser(handler, &md5);
  try {
    if (parser.read_and_parse_stream(stream).size() != 32) __builtin_trap();
  } catch (const XML_exception&) {
  }
  return 0;
}
