// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/browser_sign_in/callback_handler.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "api/browser_sign_in/callback_page.h"
#include "api/browser_sign_in/callback_query.h"
#include "security/zero_buffer.h"

namespace elvarin::api {
namespace {

// A field counts only when it occurs exactly once with a non-empty value.
std::optional<std::string> single_value(const QueryFields& fields, std::string_view name) {
  const std::string* found = nullptr;
  for (const auto& [field, value] : fields) {
    if (field != name) continue;
    if (found != nullptr) return std::nullopt;
    found = &value;
  }
  if (found == nullptr || found->empty()) return std::nullopt;
  return *found;
}

void wipe(std::string& text) noexcept { security::zero_buffer(text); }

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

CallbackHandler::CallbackHandler(std::string expected_state) : expected_state_(std::move(expected_state)) {}

CallbackHandler::~CallbackHandler() {
  if (result_.code) wipe(*result_.code);
}

CallbackAnswer CallbackHandler::handle(std::string_view target) {
  const auto query_start = target.find('?');
  const std::string_view path = target.substr(0, std::min(query_start, target.find('#')));
  if (path != kCallbackPath) return callback_page(404, kCallbackNotOurs);
  if (target.size() > kMaxCallbackTargetLength) return callback_page(414, kCallbackTooLarge);

  std::string_view query;
  if (query_start != std::string_view::npos) {
    query = target.substr(query_start + 1);
    query = query.substr(0, query.find('#'));
  }
  auto fields = parse_query(query, kMaxCallbackQueryFields);
  if (!fields) return callback_page(400, kCallbackMalformed);
  auto state = single_value(*fields, "state");
  auto code = single_value(*fields, "code");
  auto error = single_value(*fields, "error");
  for (auto& [name, value] : *fields) wipe(value);

  const bool verified = state.has_value() && !expected_state_.empty() && constant_time_equal(*state, expected_state_);
  if (!verified || code.has_value() == error.has_value()) {
    if (code) wipe(*code);
    return verified ? callback_page(400, kCallbackIncomplete) : callback_page(400, kCallbackUnverified);
  }
  {
    std::lock_guard lock(mutex_);
    if (completed_) {
      if (code) wipe(*code);
      return callback_page(409, kCallbackAlreadyUsed);
    }
    result_.code = std::move(code);
    result_.error = std::move(error);
    result_.state = std::move(*state);
    completed_ = true;
  }
  completed_changed_.notify_all();
  return callback_page(200, kCallbackAccepted);
}

bool CallbackHandler::completed() const {
  std::lock_guard lock(mutex_);
  return completed_;
}

bool CallbackHandler::wait_for(std::chrono::steady_clock::duration timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return completed_changed_.wait_for(lock, stop, timeout, [this] { return completed_; });
}

std::optional<CallbackResult> CallbackHandler::result() const {
  std::lock_guard lock(mutex_);
  if (!completed_) return std::nullopt;
  return result_;
}

}  // namespace elvarin::api
