// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/json/json.h"

namespace elvarin::api {

// Overwrites, when it goes out of scope, every text the routes held a
// secret in: request bodies carrying a password, a code, a verifier or a
// refresh token, and answers carrying tokens. Wiping happens on every
// path, an exception included, so no early return skips it.
//
// The registered buffers must outlive the wipe; declare the wipe after
// them. Thread: the owning thread only.
class AuthSecretWipe {
 public:
  AuthSecretWipe() = default;
  AuthSecretWipe(const AuthSecretWipe&) = delete;
  AuthSecretWipe& operator=(const AuthSecretWipe&) = delete;
  ~AuthSecretWipe();

  // Every string inside the value, at any depth (member names are kept).
  void add(core::json::Value& value) { values_.push_back(&value); }
  void add(std::string& text) { texts_.push_back(&text); }
  // Holds the value for as long as the wipe lives, so it cannot be freed
  // before it is wiped.
  core::json::Value& keep(core::json::Value value) {
    kept_.push_back(std::move(value));
    return kept_.back();
  }

 private:
  std::vector<core::json::Value*> values_;
  std::vector<std::string*> texts_;
  std::deque<core::json::Value> kept_;
};

// Overwrites every string inside the value in place with zero bytes.
void wipe_json_strings(core::json::Value& value) noexcept;
// Overwrites the text's bytes in place with zero bytes.
void wipe_text(std::string& text) noexcept;

}  // namespace elvarin::api
