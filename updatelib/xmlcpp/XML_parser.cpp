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

  // The texts handed to the handler live in these members and are rewritten
  // in place for the next event: a document of many small elements costs no
  // allocation per element once they have grown.
  static void on_start(void* user_data, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<ExpatHolder*>(user_data);
    deliver(user_data, [&](XML_handler& handler) {
      std::size_t count = 0;
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) ++count;
      XML_attributes& list = self->attributes_;
      // Strings a shorter list gives up wait in the spare ones.
      while (list.size() > count) {
        self->spare_.push_back(std::move(list.back()));
        list.pop_back();
      }
      while (list.size() < count) {
        if (self->spare_.empty()) {
          list.emplace_back();
        } else {
          list.push_back(std::move(self->spare_.back()));
          self->spare_.pop_back();
        }
      }
      std::size_t i = 0;
      for (const XML_Char** a = attributes; a[0] != nullptr; a += 2, ++i) {
        utils::NarrowToWide(a[0], list[i].first);
        utils::NarrowToWide(a[1], list[i].second);
      }
      utils::NarrowToWide(name, self->name_);
      handler.start_element(self->name_, list);
    });
  }

  static void on_end(void* user_data, const XML_Char* name) {
    auto* self = static_cast<ExpatHolder*>(user_data);
    deliver(user_data, [&](XML_handler& handler) {
      utils::NarrowToWide(name, self->name_);
      handler.end_element(self->name_);
    });
  }

  static void on_text(void* user_data, const XML_Char* text, int length) {
    auto* self = static_cast<ExpatHolder*>(user_data);
    deliver(user_data, [&](XML_handler& handler) {
      self->text_.assign(text, static_cast<std::size_t>(length));
      handler.character_data(self->text_);
    });
  }

  XML_Parser parser_;
  XML_handler& handler_;
  std::exception_ptr pending_;
  std::wstring name_;
  XML_attributes attributes_;
  XML_attributes spare_;
  std::string text_;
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

const std::wstring& attribute_text(const XML_attributes& attributes, const wchar_t* name) {
  static const std::wstring none;
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return none;
}

std::wstring to_unicode(const char* text) { return utils::NarrowToWide(text); }
