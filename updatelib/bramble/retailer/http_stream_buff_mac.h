#pragma once

#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/http/Request.h"
#include "platform/value/Value.h"
#include "updatelib/QAVCFStream/QAVCFStream.h"

// The state of one GET: the request, its read stream and the bytes of the
// current chunk. Defined for char only.
template <class Ch>
class http_stream_buff_mac_data;

template <>
class http_stream_buff_mac_data<char> {
 public:
  // Sets the request up and sends it; a failed set-up leaves no stream,
  // which the first read reports.
  http_stream_buff_mac_data(const std::string& url, const std::string& server_credentials,
                            const std::string& proxy_credentials, const platform::Dictionary* proxy_settings,
                            const std::string& user_agent);
  // Closes and frees the stream: its connection goes back for reuse, or
  // away, with the buffer.
  ~http_stream_buff_mac_data();
  http_stream_buff_mac_data(const http_stream_buff_mac_data&) = delete;
  http_stream_buff_mac_data& operator=(const http_stream_buff_mac_data&) = delete;

  // Reads at most one chunk, appended to `received`; the read's result.
  long read_chunk();
  // The status of the current response head; 0 without one.
  long response_status(std::optional<platform::http::Response>& head) const;
  // Sends the request again with the credentials answering the challenge of
  // `head` and reads one chunk of the new answer.
  void do_authentication(const platform::http::Response& head, const std::string& credentials);
  void drop_stream();
  // How the transfer failed; none while it has not.
  platform::http::StreamError stream_error() const;

  std::string url;  // spaces written as "%20"
  std::string server_credentials;
  std::string proxy_credentials;
  const platform::Dictionary* proxy_settings;  // borrowed
  std::optional<platform::Dictionary> proxy_settings_copy;
  std::optional<platform::http::Request> request;
  QAVCFReadStreamRef stream = nullptr;
  std::vector<char> received;
  long last_read = 0;

 private:
  bool send_request(bool persistent);
};

// A read-only stream buffer over one HTTP GET: answers 401 and 407 with
// stored credentials (five attempts), delivers the body in chunks of at most
// 16384 bytes, and turns every unsuccessful response into a library
// exception. A body that breaks off after the head throws
// bramble::stream_exception, so a reader sees a failed stream rather than a
// short file. Used on one thread.
template <class Ch>
class http_stream_buff_mac : public std::basic_streambuf<Ch> {
 public:
  using int_type = typename std::basic_streambuf<Ch>::int_type;
  using traits_type = typename std::basic_streambuf<Ch>::traits_type;

  // Credentials are user name, colon and password; the password may hold
  // further colons.
  http_stream_buff_mac(const std::string& url, const std::string& server_credentials,
                       const std::string& proxy_credentials, const platform::Dictionary* proxy_settings,
                       const std::string& user_agent = std::string());
  ~http_stream_buff_mac() override;

  // Streams close with their buffers, so no stream is left for this to
  // close; it stays for the sources that call it when they end.
  static void cleanup();

  const std::string& url() const { return data_->url; }

 protected:
  int_type underflow() override;
  int_type pbackfail(int_type c) override;

 private:
  [[noreturn]] void throw_broken_body() const;

  std::unique_ptr<http_stream_buff_mac_data<Ch>> data_;
  bool settled_ = false;  // a 2xx head was read; later chunks need no look at it
};

extern template class http_stream_buff_mac<char>;
