// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/curl_transport.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "net/curl_exchange.h"
#include "net_port/transport_error.h"

namespace elvarin::net {
namespace {

bool same_name(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void set(CURL* easy, CURLoption option, long value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw TransportError(TransportFailure::kOther);
}
void set(CURL* easy, CURLoption option, const char* value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw TransportError(TransportFailure::kOther);
}
template <typename Pointer>
void set_pointer(CURL* easy, CURLoption option, Pointer value) {
  if (curl_easy_setopt(easy, option, value) != CURLE_OK) throw TransportError(TransportFailure::kOther);
}

CurlHeaderList header_list(const HttpRequest& request) {
  CurlHeaderList list;
  bool content_type = false;
  for (const auto& header : request.headers) {
    // The transport owns these: identity only, and no 100-continue pause.
    if (same_name(header.name, "Accept-Encoding") || same_name(header.name, "Expect") ||
        same_name(header.name, "Content-Length")) {
      continue;
    }
    if (same_name(header.name, "Content-Type")) content_type = true;
    // libcurl drops "Name:" but sends "Name;" as an empty value.
    const std::string line = header.name + (header.value.empty() ? ";" : ": " + header.value);
    list.append(line.c_str());
  }
  list.append("Accept-Encoding: identity");
  list.append("Expect:");
  // Without this libcurl labels every POST as a form.
  if (!content_type) list.append("Content-Type:");
  return list;
}

TransportFailure failure_of(CURLcode code, std::string_view error_text) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::kResolve;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return TransportFailure::kTls;
    case CURLE_SEND_ERROR:
      return TransportFailure::kSend;
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return TransportFailure::kReceive;
    case CURLE_WEIRD_SERVER_REPLY:
      // libcurl refuses a negative or non-numeric Content-Length itself,
      // before the header reaches us; its error text is the only sign.
      return error_text.starts_with("Invalid Content-Length") ? TransportFailure::kBadContentLength
                                                              : TransportFailure::kProtocol;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return TransportFailure::kProtocol;
    default:
      return TransportFailure::kOther;
  }
}

void configure(CURL* easy, const HttpRequest& request, CurlExchange& exchange, SocketRegistry& sockets,
               const CurlTransportOptions& options, const CurlHeaderList& headers, char* error_buffer) {
  set(easy, CURLOPT_URL, request.url.c_str());
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_FOLLOWLOCATION, 0L);
  set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Raw bodies only: the caller refuses encodings it did not ask for.
  set(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_bundle) set(easy, CURLOPT_CAINFO, options.ca_bundle->c_str());
  set_pointer(easy, CURLOPT_ERRORBUFFER, error_buffer);

  set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(request.timeouts.connect.count(), 1)));
  set(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(request.timeouts.total.count(), 0)));

  const std::string_view method = request.method;
  if (method == "GET") {
    set(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    set(easy, CURLOPT_NOBODY, 1L);
  } else if (request.body.empty() && (method == "DELETE" || method == "OPTIONS")) {
    set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else {
    // Every other method sends its body (possibly empty) through the
    // upload callback, so each piece passes the observer first.
    set(easy, CURLOPT_POST, 1L);
    set_pointer(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set_pointer(easy, CURLOPT_READFUNCTION, &CurlExchange::on_upload);
    set_pointer(easy, CURLOPT_READDATA, &exchange);
    if (method != "POST") set(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  set_pointer(easy, CURLOPT_HTTPHEADER, headers.get());

  set_pointer(easy, CURLOPT_HEADERFUNCTION, &CurlExchange::on_header);
  set_pointer(easy, CURLOPT_HEADERDATA, &exchange);
  set_pointer(easy, CURLOPT_WRITEFUNCTION, &CurlExchange::on_body);
  set_pointer(easy, CURLOPT_WRITEDATA, &exchange);
  set_pointer(easy, CURLOPT_PREREQFUNCTION, &CurlExchange::on_ready);
  set_pointer(easy, CURLOPT_PREREQDATA, &exchange);
  set(easy, CURLOPT_NOPROGRESS, 0L);
  set_pointer(easy, CURLOPT_XFERINFOFUNCTION, &CurlExchange::on_progress);
  set_pointer(easy, CURLOPT_XFERINFODATA, &exchange);
  set_pointer(easy, CURLOPT_OPENSOCKETFUNCTION, &CurlExchange::on_open_socket);
  set_pointer(easy, CURLOPT_OPENSOCKETDATA, &sockets);
  set_pointer(easy, CURLOPT_CLOSESOCKETFUNCTION, &CurlExchange::on_close_socket);
  set_pointer(easy, CURLOPT_CLOSESOCKETDATA, &sockets);
  set_pointer(easy, CURLOPT_SOCKOPTFUNCTION, &CurlExchange::on_socket_options);
  set_pointer(easy, CURLOPT_SOCKOPTDATA, &exchange);
}

class ExchangeScope {
 public:
  explicit ExchangeScope(SocketRegistry& sockets) : sockets_(sockets) { sockets_.begin_exchange(); }
  ~ExchangeScope() { sockets_.end_exchange(); }
  ExchangeScope(const ExchangeScope&) = delete;
  ExchangeScope& operator=(const ExchangeScope&) = delete;

 private:
  SocketRegistry& sockets_;
};

}  // namespace

CurlTransport::CurlTransport(CurlTransportOptions options) : options_(std::move(options)) { ensure_curl_initialised(); }

CurlTransport::~CurlTransport() = default;

ExchangeEnd CurlTransport::send(const HttpRequest& request, ResponseHandler& handler) {
  ExchangeScope scope(sockets_);
  if (request.observer) request.observer->on_dispatch();
  if (sockets_.aborted()) throw TransportError(TransportFailure::kAborted);
  if (!easy_) easy_ = make_curl_easy();
  CURL* easy = easy_.get();
  // A reset keeps the pooled connections; it only forgets the options of
  // the previous request.
  curl_easy_reset(easy);

  CurlExchange exchange(easy, request, handler, sockets_);
  const CurlHeaderList headers = header_list(request);
  char error_buffer[CURL_ERROR_SIZE] = {};
  configure(easy, request, exchange, sockets_, options_, headers, error_buffer);

  const CURLcode code = curl_easy_perform(easy);
  // Nothing may point into this frame once it returns.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  if (exchange.failure) std::rethrow_exception(exchange.failure);
  if (sockets_.aborted()) throw TransportError(TransportFailure::kAborted);
  if (exchange.idle_expired) throw TransportError(TransportFailure::kTimeout);
  if (code == CURLE_OK) {
    if (!exchange.head_delivered) throw TransportError(TransportFailure::kProtocol);
    return ExchangeEnd::kComplete;
  }
  if (exchange.stopped) return ExchangeEnd::kStopped;
  throw TransportError(failure_of(code, error_buffer));
}

void CurlTransport::abort_in_flight() noexcept { sockets_.abort(); }

void CurlTransport::close() { easy_.reset(); }

}  // namespace elvarin::net
