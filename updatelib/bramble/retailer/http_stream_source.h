#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <stack>
#include <streambuf>
#include <string>

#include "platform/value/Value.h"
#include "updatelib/bramble/retailer/stream_source.h"

// An input stream over a stream buffer it owns.
template <class Ch>
class locked_istream : public std::basic_istream<Ch> {
 public:
  explicit locked_istream(std::unique_ptr<std::basic_streambuf<Ch>> buffer)
      : std::basic_istream<Ch>(buffer.get()), buffer_(std::move(buffer)) {}

 private:
  std::unique_ptr<std::basic_streambuf<Ch>> buffer_;
};

class http_stream_source;

// How one URL is opened (with the server credentials).
using http_open_function = bramble::shared_ptr<std::istream> (*)(const http_stream_source& source,
                                                                 const std::string& url,
                                                                 const std::string& server_credentials);

// GET through an HTTP stream buffer, with the source's proxy and agent.
bramble::shared_ptr<std::istream> open_http_stream(const http_stream_source& source, const std::string& url,
                                                   const std::string& server_credentials);

// The byte layer of an update location on a web server, named
// "http|<base URL>|<credentials>". Read-only: writes give no stream,
// erasing, renaming and listing do nothing, nothing exists and no digest is
// known. Texts are narrowed and widened one byte per character.
class http_stream_source : public stream_source {
 public:
  static constexpr const char* kLibraryToken = "QuarixPokeLibrary/1.0";

  // The base URL always ends in "/"; the credentials (user name, colon,
  // password) answer 401 challenges.
  http_stream_source(const std::wstring& location, const std::wstring& credentials, http_open_function open,
                     const bramble::source_specific_data* data);

  // Tries the URL prefixes of make_url_stack (the last pushed first) until
  // one gives a stream with bytes; the hook hears "http" and the full name
  // before and after. HTTP failures pass out (without the hook's after). A
  // relative name that would leave the base gives a null stream and a log
  // line.
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override;
  std::wstring file_name(const std::wstring& name) const override;
  bool exists(const std::wstring& name, const bramble::folder_list& folders) const override;
  std::wstring MD5(const bramble::file_location& location) const override;
  std::wstring root() const override;
  std::wstring name() const override;
  std::wstring log_name() const override;
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  // HTTP data gives the proxy credentials (":" meaning none), the proxy
  // settings and the agent; other data changes nothing.
  void provide_source_specific_data(const bramble::source_specific_data* data) override;
  // Pushes the base URL; derived sources may push further prefixes.
  virtual void make_url_stack(const bramble::file_location& location, std::stack<std::string>& urls) const;

  const std::string& proxy_credentials() const { return proxy_credentials_; }
  const platform::Dictionary* proxy_settings() const { return proxy_settings_ ? &*proxy_settings_ : nullptr; }
  // The session's user agent when one was set, else the library token and
  // the user name: "QuarixPokeLibrary/1.0 QDDS/2.0 (u="<user>")".
  std::string user_agent() const;

 private:
  std::string base_url_;
  std::string server_credentials_;
  http_open_function open_;
  bramble::stream_open_hook* hook_ = nullptr;
  std::string proxy_credentials_;
  std::optional<platform::Dictionary> proxy_settings_;  // a copy of what the data lent
  std::string library_token_ = kLibraryToken;
  std::string user_agent_override_;
};
