/*
 * Opens the update source of one customer by way of a customer file kept on an upstream. The
 * constructor works in a fixed order: split the location, open the upstream, try the file's
 * possible names until one is accepted, then put a "redirect" source for the URL in that file
 * behind the local_package_source base. The catalogue methods afterwards work from the names
 * collected there, and the factory builds such sources under the name "root".
 */
#include "updatelib/bramble/retailer/root_package_source.h"

#include <cwctype>
#include <memory>
#include <optional>
#include <sstream>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/adapter_source.h"
#include "updatelib/bramble/retailer/customer_file.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/customer_file_name.h"
#include "updatelib/bramble/retailer/local_catalogue.h"
#include "updatelib/bramble/retailer/retry.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

using bramble::shared_ptr;

// One attempt at reading a candidate from the upstream.
class RetryObject : public IRetryObject {
 public:
  // Keeps only a reference to the upstream, which the constructor's shared pointer keeps alive
  // while the candidates are read.
  RetryObject(const bramble::package_source& upstream, const std::wstring& name)
      : upstream_(upstream), location_(name) {}
  // A read that throws leaves result as it was, so it stays an empty pointer until an attempt
  // returns.
  void operator()() override { result = upstream_.read_stream(location_); }
  shared_ptr<std::istream> result;

 private:
  const bramble::package_source& upstream_;
  bramble::file_location location_;
};

struct parsed_location {
  // Counts from 1; a 0 in the location parses as well but matches no URL later on.
  unsigned int url_index = 1;
  std::wstring upstream;
};

// "quarix:<n><separator><upstream>", n from 0 to 9; anything else is the
// upstream itself with the first URL.
parsed_location parse_location(const std::wstring& location) {
  parsed_location parsed;
  parsed.upstream = location;
  // compare() clips to the string's length, so a location shorter than seven characters simply
  // differs from the prefix.
  if (location.compare(0, 7, L"quarix:") != 0) return parsed;
  std::size_t at = 7;
  unsigned long number = 0;
  const std::size_t digits = at;
  // Stops once the number reaches 10, so a long run of digits cannot overflow: "123" stops at 12
  // and is refused below, while "05" gives 5.
  while (at < location.size() && location[at] >= L'0' && location[at] <= L'9' && number < 10)
    number = number * 10 + static_cast<unsigned long>(location[at++] - L'0');
  if (at == digits || number >= 10)
    throw bramble::quarix_customer_redirect_not_found_exception(location, L"");
  parsed.url_index = static_cast<unsigned int>(number);
  ++at;  // the separator
  while (at < location.size() && std::iswspace(static_cast<wint_t>(location[at]))) ++at;
  // The upstream ends at the next white space and the rest is dropped: "quarix:2: abc def" gives
  // index 2 and upstream "abc".
  std::size_t end = at;
  while (end < location.size() && !std::iswspace(static_cast<wint_t>(location[end]))) ++end;
  // With nothing after the number, as in "quarix:2", at is 9 for a length of 8, and substr() would
  // throw there.
  parsed.upstream = at < location.size() ? location.substr(at, end - at) : std::wstring();
  return parsed;
}

// Proxy and gateway errors pass to the caller with their cause; other failures become an empty
// pointer, which the constructor reports as a failed connection.
shared_ptr<bramble::package_source> locate_upstream(const std::wstring& upstream, const std::wstring& extra,
                                                    const bramble::source_specific_data* data,
                                                    bramble::stream_open_hook* hook) {
  try {
    return bramble::package_source::locate(L"auto", upstream, extra, data, hook);
  } catch (const bramble::proxy_authentication_error&) {
    throw;
  } catch (const bramble::gateway_error&) {
    throw;
  } catch (...) {
    return shared_ptr<bramble::package_source>();
  }
}

// The names to try, in order. For h = "abcdef" they are "a/bc/abcdef.dat", "a/bc/abcdef.xml" and
// "abcdef.xml". An empty h makes substr(1, 2) throw.
std::vector<std::wstring> candidates(const std::wstring& h) {
  const std::wstring folders = h.substr(0, 1) + L"/" + h.substr(1, 2) + L"/" + h;
  return {folders + L".dat", folders + L".xml", h + L".xml"};
}

// in_avail() may report 0 before the first fill of the buffer, so sgetc() then looks at one
// character without consuming it.
bool has_bytes(const shared_ptr<std::istream>& stream) {
  if (!stream) return false;
  std::streambuf* buffer = stream->rdbuf();
  return buffer != nullptr && (buffer->in_avail() > 0 || buffer->sgetc() != std::char_traits<char>::eof());
}

}  // namespace

root_package_source::root_package_source(const std::wstring& location, const std::wstring& extra,
                                         const bramble::source_specific_data* data,
                                         bramble::stream_open_hook* hook)
    : local_package_source(shared_ptr<stream_source>()) {
  const parsed_location parsed = parse_location(location);
  const shared_ptr<bramble::package_source> upstream = locate_upstream(parsed.upstream, extra, data, hook);
  if (!upstream)
    throw bramble::detailed_exception("Could not open connection to server.",
                                      bramble::detailed_exception::wdetails_type{{"url", parsed.upstream}});

  const std::wstring h = customer_file_name(extra).file_name();
  // Lowered to 1 by the first stream failure, so a missing file costs repeated requests for one
  // name only.
  unsigned int attempts = 3;
  std::optional<customer_file_XML_handler> accepted;
  for (const std::wstring& candidate : candidates(h)) {
    try {
      RetryObject read(*upstream, candidate);
      retry(read, attempts);
      // No body is not a stream failure: the next name is tried with the attempts unchanged.
      if (!has_bytes(read.result)) continue;
      const std::optional<std::string> text = bramble::read_stream_text(*read.result, candidate);
      // A body that breaks off is a stream that failed, like a 404.
      if (!text) throw bramble::stream_exception(candidate);
      const customer_file file(*text);
      // A bad signature throws something other than stream_exception, so it leaves the constructor
      // instead of falling through to the next name.
      file.verify();
      customer_specific_data_ = file.body();
      signed_ = file.is_signed();
      customer_file_XML_handler handler(parsed.url_index);
      std::istringstream body(file.body());
      XML_parser(handler, nullptr).read_and_parse_stream(body);
      // An incomplete document is passed over like an empty one, before its redirects could be
      // entered.
      if (handler.failed()) {
        customer_specific_data_.clear();
        continue;
      }
      if (!handler.has_url()) throw bramble::quarix_customer_redirect_not_found_exception(parsed.upstream, h);
      // Only an accepted file rewrites URLs, its own first.
      handler.enter_redirects();
      // Moved out of the loop's scope because the URL and the catalogue names are read from it
      // below.
      accepted = std::move(handler);
      break;
    } catch (const bramble::stream_exception&) {
      customer_specific_data_.clear();
      attempts = 1;
    }
  }
  if (!accepted) throw bramble::customer_file_authentication_error(utils::WideToNarrow(parsed.upstream));

  const std::wstring url = accepted->url();
  const shared_ptr<bramble::package_source> redirect =
      bramble::package_source::locate(L"redirect", url, extra, data, hook);
  if (!redirect)
    throw bramble::detailed_exception("Could not open redirected source.",
                                      bramble::detailed_exception::wdetails_type{{"url", url}});
  // The base was built with an empty stream source, as the URL was not known then; reads through
  // it work from here on.
  rebind_stream_source(shared_ptr<stream_source>(new adapter_stream_source(redirect)));

  // A list of names takes precedence over the single name. Either way the set ends up non-empty,
  // or construction fails.
  if (!accepted->catalogue_names().empty())
    catalogue_names_ = accepted->catalogue_names();
  else if (accepted->has_catalogue_name())
    catalogue_names_ = {accepted->catalogue_name()};
  else
    throw bramble::detailed_exception("Could not find catalogue name.",
                                      bramble::detailed_exception::wdetails_type{{"url", url}});
}

// Reads the catalogue stored under the first name but gives it the name asked for, so asking for
// an unlisted name still yields the first one.
shared_ptr<bramble::catalogue> root_package_source::catalogue(std::wstring catalogue_name) const {
  if (catalogue_names_.empty()) return shared_ptr<bramble::catalogue>();
  return shared_ptr<bramble::catalogue>(new local_catalogue(this, *catalogue_names_.begin(), catalogue_name));
}

void root_package_source::catalogues(std::wstring catalogue_name,
                                     std::vector<shared_ptr<bramble::catalogue>>& out) const {
  catalogues(std::move(catalogue_name), out, *this);
}

// Appends to out without clearing it. The catalogues get a bare pointer to over, which does not
// keep that source alive.
void root_package_source::catalogues(std::wstring, std::vector<shared_ptr<bramble::catalogue>>& out,
                                     const local_package_source& over) const {
  for (const std::wstring& name : catalogue_names_)
    out.push_back(shared_ptr<bramble::catalogue>(new local_catalogue(&over, name, name)));
}

std::wstring root_package_source::read_catalogue_from() const {
  return catalogue_names_.empty() ? std::wstring() : *catalogue_names_.begin();
}

root_package_source_factory::root_package_source_factory() : package_source_factory(L"root") {}

const root_package_source_factory& root_package_source_factory::instance() {
  static const root_package_source_factory factory;
  return factory;
}

// Null strings count as empty ones. The customer file is fetched inside this call, so it throws
// whatever the constructor throws.
bramble::package_source* root_package_source_factory::create_package_source(
    const wchar_t* location, const wchar_t* extra, const bramble::source_specific_data* data,
    bramble::stream_open_hook* hook) const {
  return new root_package_source(location == nullptr ? L"" : location, extra == nullptr ? L"" : extra, data,
                                 hook);
}
