// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_secret_wipe.h"

#include <utility>

#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

void wipe_header_values(net::HttpHeaders& headers) noexcept {
  for (net::HttpHeader& header : headers) wipe_text(header.value);
}

void wipe_kept(core::json::Value& value) noexcept { wipe_json_strings(value); }
void wipe_kept(std::string& text) noexcept { wipe_text(text); }

void wipe_kept(Response& response) noexcept {
  wipe_text(response.body);
  wipe_header_values(response.headers);
}

void wipe_kept(RequestOptions& options) noexcept {
  if (options.json) wipe_json_strings(*options.json);
  if (options.content) wipe_text(*options.content);
  wipe_header_values(options.headers);
}

}  // namespace

AuthSecretWipe::~AuthSecretWipe() { wipe(); }

template <class T>
T& AuthSecretWipe::take(T&& value) {
  T& kept = std::get<T>(kept_.emplace_back(std::in_place_type<T>, std::move(value)));
  wipe_kept(value);
  return kept;
}

core::json::Value& AuthSecretWipe::keep(core::json::Value&& value) { return take(std::move(value)); }
std::string& AuthSecretWipe::keep(std::string&& text) { return take(std::move(text)); }
Response& AuthSecretWipe::keep(Response&& response) { return take(std::move(response)); }
RequestOptions& AuthSecretWipe::keep(RequestOptions&& options) { return take(std::move(options)); }

void AuthSecretWipe::wipe() noexcept {
  for (Kept& kept : kept_) {
    std::visit([](auto& value) { wipe_kept(value); }, kept);
  }
}

void wipe_text(std::string& text) noexcept {
  // A text that shrank or was moved from keeps old bytes past its end.
  const std::size_t size = text.size();
  text.resize(text.capacity());
  security::zero_buffer(text);
  text.resize(size);
}

void wipe_json_strings(core::json::Value& value) noexcept {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

}  // namespace elvarin::api
