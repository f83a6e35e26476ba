/*
 * Fetches files of an update location over HTTP by joining a name to one or more URL prefixes and
 * passing each full URL to the open function given at construction. read_stream gets the prefixes
 * from make_url_stack and tries them until a stream has bytes. open_http_stream fits the open
 * function's type and calls back into the source for proxy and user agent, so what
 * provide_source_specific_data stores takes effect from the next open.
 */
#include "updatelib/bramble/retailer/http_stream_source.h"

#include "foundation/logger/Logger.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/http_source_specific_data.h"
#include "updatelib/bramble/retailer/http_stream_buff_mac.h"

bramble::shared_ptr<std::istream> open_http_stream(const http_stream_source& source, const std::string& url,
                                                   const std::string& server_credentials) {
  auto buffer = std::make_unique<http_stream_buff_mac<char>>(
      url, server_credentials, source.proxy_credentials(), source.proxy_settings(), source.user_agent());
  return bramble::shared_ptr<std::istream>(new locked_istream<char>(std::move(buffer)));
}

http_stream_source::http_stream_source(const std::wstring& location, const std::wstring& credentials,
                                       http_open_function open, const bramble::source_specific_data* data)
    : base_url_(utils::WideToNarrow(location)),
      server_credentials_(utils::WideToNarrow(credentials)),
      open_(open) {
  if (base_url_.empty() || base_url_.back() != '/') base_url_ += '/';
  // A virtual call made during construction runs this class's version, even when a derived source
  // overrides it.
  if (data != nullptr) provide_source_specific_data(data);
}

bramble::shared_ptr<std::istream> http_stream_source::read_stream(
    const bramble::file_location& location) const {
  // Names come from catalogues and must stay below the base, as in a folder.
  if (!location.absolute() && !bramble::is_contained(bramble::path(L"/base"), location.location())) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Not reading %s: the name leaves %s",
               utils::WideToNarrow(location.location()).c_str(), base_url_.c_str());
    return bramble::shared_ptr<std::istream>();
  }
  const std::wstring full_name = utils::NarrowToWide(base_url_) + location.location();
  if (hook_ != nullptr) hook_->before(L"http", full_name);
  std::stack<std::string> urls;
  make_url_stack(location, urls);
  const std::string relative = utils::WideToNarrow(location.location());
  bramble::shared_ptr<std::istream> stream;
  // Each pass judges the stream opened by the pass before, then opens the next prefix. When the
  // prefixes run out, the last stream is returned even without bytes, so an empty file gives a
  // stream at its end, not null.
  for (;;) {
    if (stream) {
      std::streambuf* buffer = stream->rdbuf();
      // sgetc looks at the first byte without consuming it, so the reader still gets it. Calling
      // the buffer directly lets its exceptions pass out instead of turning into the stream's bad
      // state.
      if (buffer->in_avail() > 0 || buffer->sgetc() != std::char_traits<char>::eof()) break;
    }
    if (urls.empty()) break;
    stream = open_(*this, urls.top() + relative, server_credentials_);
    urls.pop();
  }
  if (hook_ != nullptr) hook_->after(L"http", full_name);
  return stream;
}

bramble::shared_ptr<std::ostream> http_stream_source::write_stream(const std::wstring&) const {
  return bramble::shared_ptr<std::ostream>();
}

std::wstring http_stream_source::file_name(const std::wstring&) const { return {}; }

bool http_stream_source::exists(const std::wstring&, const bramble::folder_list&) const { return false; }

std::wstring http_stream_source::MD5(const bramble::file_location&) const { return {}; }

std::wstring http_stream_source::root() const { return utils::NarrowToWide(base_url_); }

std::wstring http_stream_source::name() const {
  return L"http|" + utils::NarrowToWide(base_url_) + L"|" + utils::NarrowToWide(server_credentials_);
}

// Same shape as name(), but the credentials field after the last bar stays empty.
std::wstring http_stream_source::log_name() const { return L"http|" + utils::NarrowToWide(base_url_) + L"|"; }

void http_stream_source::set_stream_open_hook(bramble::stream_open_hook* hook) { hook_ = hook; }

void http_stream_source::provide_source_specific_data(const bramble::source_specific_data* data) {
  // Null data also ends here, since the cast of a null pointer is null; earlier settings then
  // stay.
  const auto* http = dynamic_cast<const bramble::http_source_specific_data*>(data);
  if (http == nullptr) return;
  proxy_credentials_ = http->proxy_credentials == ":" ? std::string() : http->proxy_credentials;
  // Cleared first so that data without proxy settings removes those of an earlier call.
  proxy_settings_.reset();
  if (http->proxy_settings != nullptr) proxy_settings_ = *http->proxy_settings;
  library_token_ = http->library_token.empty() ? std::string(kLibraryToken) : http->library_token;
  user_agent_override_ = http->user_agent_override;
}

void http_stream_source::make_url_stack(const bramble::file_location&, std::stack<std::string>& urls) const {
  urls.push(base_url_);
}

std::string http_stream_source::user_agent() const {
  if (!user_agent_override_.empty()) return user_agent_override_;
  // "user1:pw" gives "user1"; without a colon, find returns npos and the whole text is taken.
  const std::string user = server_credentials_.substr(0, server_credentials_.find(':'));
  return library_token_ + " QDDS/2.0 (u=\"" + user + "\")";
}
