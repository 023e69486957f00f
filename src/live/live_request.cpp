// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_request.h"

#include "api/client/request_headers.h"
#include "api/client_constants.h"
#include "api/request_helpers.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::live {
namespace {

namespace unicode = core::unicode;

// Runs of white space become one blank; the ends go.
std::u32string collapse_blanks(std::u32string_view term) {
  std::u32string out;
  bool pending_blank = false;
  for (const char32_t c : term) {
    if (unicode::is_space(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(U' ');
    pending_blank = false;
    out.push_back(c);
  }
  return out;
}

// application/x-www-form-urlencoded, as browsers and Python's quote_plus
// write it: unreserved bytes kept, blanks as "+", the rest %XX.
void append_form_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
}

void append_pair(std::string& query, std::string_view name, std::string_view value) {
  query.push_back(query.empty() ? '?' : '&');
  append_form_encoded(query, name);
  query.push_back('=');
  append_form_encoded(query, value);
}

}  // namespace

std::vector<std::string> live_vocabulary(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  for (const std::string& term : terms) {
    if (kept.size() >= kMaxVocabularyTerms) break;
    const std::u32string cleaned = collapse_blanks(unicode::decode_lenient(term));
    if (cleaned.empty() || cleaned.size() > kMaxVocabularyTermLength) continue;
    kept.push_back(unicode::encode(cleaned));
  }
  return kept;
}

std::string live_stream_url(std::string_view base_url, std::string_view meeting_id,
                            const std::vector<std::string>& vocabulary, const std::optional<std::string>& language) {
  const std::string segment = api::path_segment(meeting_id, "meeting_id");
  std::string_view rest = base_url;
  std::string url;
  if (rest.substr(0, 8) == "https://") {
    url = "wss://";
    rest.remove_prefix(8);
  } else if (rest.substr(0, 7) == "http://") {
    url = "ws://";
    rest.remove_prefix(7);
  } else {
    throw core::ValueError("The service URL must be an http or https origin.");
  }
  // The origin's host and port only; a validated origin has nothing after them.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  url.append(rest).append("/v1/meetings/").append(segment).append("/stream");
  std::string query;
  for (const std::string& term : live_vocabulary(vocabulary)) append_pair(query, "vocabulary", term);
  if (language && !language->empty()) append_pair(query, "language", *language);
  return url + query;
}

net::HttpHeaders live_handshake_headers(std::string_view access_token, std::string_view version) {
  return {
      {"Authorization", "Bearer " + std::string(access_token)},
      {std::string(api::kPlatformHeader), std::string(api::kClientPlatform)},
      {std::string(api::kClientVersionHeader), std::string(version)},
      {std::string(api::kSealedCapabilityHeader), std::string(api::kSealedCapabilities)},
  };
}

}  // namespace elvarin::live
