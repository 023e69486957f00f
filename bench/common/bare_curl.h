// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace elvarin::bench {

// The baseline of the network benchmarks: one reused easy handle sending
// the given header lines and buffering the answer.
class BareCurl {
 public:
  BareCurl(std::string url, const std::vector<std::string>& header_lines)
      : easy_(curl_easy_init()), url_(std::move(url)) {
    // Appending to a null list creates it, and curl_slist_append copies the text, so the caller's
    // strings need not outlive the constructor.
    for (const std::string& line : header_lines) headers_ = curl_slist_append(headers_, line.c_str());
  }
  ~BareCurl() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(easy_);
  }
  BareCurl(const BareCurl&) = delete;
  BareCurl& operator=(const BareCurl&) = delete;

  // Returns the body's size in bytes. An HTTP error status still counts as an answer; only a
  // failed transfer throws.
  std::size_t get() {
    body_.clear();
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &BareCurl::write);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body_);
    if (curl_easy_perform(easy_) != CURLE_OK) throw std::runtime_error("bare GET failed");
    return body_.size();
  }

 private:
  // Static because libcurl calls it through a plain C function pointer. One answer may arrive in
  // several pieces, hence the append; returning a count other than size * count would abort the
  // transfer.
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }

  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string url_;
  std::string body_;
};

}  // namespace elvarin::bench
