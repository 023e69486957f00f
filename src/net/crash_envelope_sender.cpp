// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/crash_envelope_sender.h"

#include <curl/curl.h>

#include <mutex>

#include "core/error.h"

namespace elvarin::net {
namespace {

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer body is not read; only the status counts.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct CrashEnvelopeSender::Handle {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
};

CrashEnvelopeSender::CrashEnvelopeSender(const core::crash::Dsn& dsn, std::string client_name,
                                         std::string client_version)
    : handle_(std::make_unique<Handle>()),
      url_(dsn.envelope_url()),
      auth_header_("X-Sentry-Auth: " + dsn.auth_header(client_name, client_version)) {
  ensure_curl_initialised();
  handle_->easy.reset(curl_easy_init());
  if (!handle_->easy) throw core::RuntimeError("The crash-report sender could not be created.");
}

CrashEnvelopeSender::~CrashEnvelopeSender() = default;

bool CrashEnvelopeSender::send(const std::string& envelope) {
  CURL* easy = handle_->easy.get();
  curl_easy_reset(easy);
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const char* line : {"Content-Type: application/x-sentry-envelope", auth_header_.c_str(), "Expect:"}) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (next == nullptr) return false;
    headers.release();
    headers.reset(next);
  }
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                             static_cast<long>(std::chrono::milliseconds(kTotalTimeout).count())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, envelope.data()) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size())) == CURLE_OK &&
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK;
  if (!ok || curl_easy_perform(easy) != CURLE_OK) return false;
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
  return status >= 200 && status < 300;
}

core::crash::CrashTransportFactory crash_envelope_sender_factory(std::string client_name, std::string client_version) {
  return [client_name = std::move(client_name), client_version = std::move(client_version)](
             const core::crash::Dsn& dsn) -> std::unique_ptr<core::crash::CrashTransport> {
    return std::make_unique<CrashEnvelopeSender>(dsn, client_name, client_version);
  };
}

}  // namespace elvarin::net
