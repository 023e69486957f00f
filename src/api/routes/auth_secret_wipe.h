// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <deque>
#include <string>
#include <variant>

#include "api/client/client_types.h"
#include "core/json/json.h"

namespace elvarin::api {

// Holds every text the routes keep a secret in (request bodies carrying a
// password, a code, a verifier or a refresh token, request headers, answers
// carrying tokens) and overwrites it when it goes out of scope. Wiping
// happens on every path, an exception included, so no early return skips it.
//
// The wipe owns what it wipes: a value is moved in by `keep`, which answers
// a reference valid until the wipe ends, so nothing can be freed before it
// is wiped whatever order the locals are declared in. Member names and
// header names are kept. Thread: the owning thread only.
class AuthSecretWipe {
 public:
  AuthSecretWipe() = default;
  AuthSecretWipe(const AuthSecretWipe&) = delete;
  AuthSecretWipe& operator=(const AuthSecretWipe&) = delete;
  ~AuthSecretWipe();

  // Each also wipes what the move left behind in the source (a short
  // string's bytes stay in its own buffer when it is moved).
  core::json::Value& keep(core::json::Value&& value);
  std::string& keep(std::string&& text);
  Response& keep(Response&& response);
  RequestOptions& keep(RequestOptions&& options);

  // Overwrites every kept text now; the values stay usable (and are
  // overwritten again when the wipe ends).
  void wipe() noexcept;

 private:
  using Kept = std::variant<core::json::Value, std::string, Response, RequestOptions>;
  template <class T>
  T& take(T&& value);

  std::deque<Kept> kept_;  // a deque never moves what it holds
};

// Overwrites every string inside the value, at any depth, in place with
// zero bytes; member names are kept.
void wipe_json_strings(core::json::Value& value) noexcept;
// Overwrites the text's bytes in place with zero bytes, its spare capacity
// included, and keeps its length.
void wipe_text(std::string& text) noexcept;

}  // namespace elvarin::api
