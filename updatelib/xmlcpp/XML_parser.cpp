#include "updatelib/xmlcpp/XML_parser.h"

#include <expat.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "updatelib/QUL/TextConversion.h"

namespace {
constexpr std::size_t kBlockSize = 32768;
}  // namespace

// One expat parser with this reader's callbacks. Expat is C: an exception
// must not unwind through it, so a handler's exception is held here, expat
// is stopped, and the exception is thrown again once XML_Parse has returned.
class XML_parser::ExpatHolder {
 public:
  explicit ExpatHolder(XML_handler& handler) : parser_(XML_ParserCreate(nullptr)), handler_(handler) {
    if (parser_ == nullptr) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &ExpatHolder::on_start, &ExpatHolder::on_end);
    XML_SetCharacterDataHandler(parser_, &ExpatHolder::on_text);
  }
  ~ExpatHolder() { XML_ParserFree(parser_); }
  ExpatHolder(const ExpatHolder&) = delete;
  ExpatHolder& operator=(const ExpatHolder&) = delete;

  // Parses one block; throws the handler's exception or the parse error.
  void parse(const char* data, std::size_t length, bool final) {
    const XML_Status status =
        XML_Parse(parser_, data, static_cast<int>(length), final ? XML_TRUE : XML_FALSE);
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    if (status == XML_STATUS_ERROR) throw XML_exception(parser_);
  }

 private:
  template <class Event>
  static void deliver(void* user_data, Event event) {
    auto* self = static_cast<ExpatHolder*>(user_data);
    if (self->pending_) return;
    try {
      event(self->handler_);
    } catch (...) {
      self->pending_ = std::current_exception();
      XML_StopParser(self->parser_, XML_FALSE);
    }
  }

  static void on_start(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    deliver(user_data, [&](XML_handler& handler) {
      XML_attributes list;
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2)
        list.emplace_back(to_unicode(a[0]), to_unicode(a[1]));
      handler.start_element(to_unicode(name), list);
    });
  }

  static void on_end(void* user_data, const XML_Char* name) {
    deliver(user_data, [&](XML_handler& handler) { handler.end_element(to_unicode(name)); });
  }

  static void on_text(void* user_data, const XML_Char* text, int length) {
    deliver(user_data, [&](XML_handler& handler) {
      handler.character_data(std::string(text, static_cast<std::size_t>(length)));
    });
  }

  XML_Parser parser_;
  XML_handler& handler_;
  std::exception_ptr pending_;
};

XML_parser::XML_parser(XML_handler& handler, const crypto::hash* digest) { init(handler, digest); }

XML_parser::XML_parser() = default;

XML_parser::~XML_parser() = default;

void XML_parser::init(XML_handler& handler, const crypto::hash* digest) {
  expat_.reset();
  expat_ = std::make_unique<ExpatHolder>(handler);
  digest_ = digest;
}

std::wstring XML_parser::read_and_parse_stream(std::istream& stream) {
  if (!expat_) throw std::logic_error("XML_parser used before init");
  std::vector<char> block(kBlockSize);
  while (!stream.fail() && !stream.bad()) {
    stream.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto length = static_cast<std::size_t>(stream.gcount());
    if (digest_ != nullptr) digest_->add_data(block.data(), static_cast<std::int32_t>(length));
    expat_->parse(block.data(), length, stream.fail() || stream.bad());
  }
  return digest_ != nullptr ? digest_->digest_as_string() : std::wstring();
}

namespace xml_parser {
std::unique_ptr<XML_parser> newXML_parser() { return std::make_unique<XML_parser>(); }
}  // namespace xml_parser

std::wstring find_attribute(const XML_attributes& attributes, const std::wstring& name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::wstring();
}

std::wstring to_unicode(const char* text) { return utils::NarrowToWide(text); }
