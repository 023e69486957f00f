// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "core/error.h"

namespace elvarin::security {

// Any failure of a credential vault. The message is the thrower's fixed
// text and never holds a secret value (at most a secret's name).
class KeyVaultError : public core::RuntimeError {
 public:
  using core::RuntimeError::RuntimeError;
  std::string_view type_token() const noexcept override { return "KeyVaultError"; }
};

// The store could answer only after showing the user a prompt, which the
// program never allows. Never an absent secret.
class KeyVaultInteractionRequired : public KeyVaultError {
 public:
  KeyVaultInteractionRequired();
  std::string_view type_token() const noexcept override { return "KeyVaultInteractionRequired"; }
};

// A hard failure or a time-out, with the store's status code. Never an
// absent secret.
class KeyVaultUnavailable : public KeyVaultError {
 public:
  explicit KeyVaultUnavailable(int status);
  int status() const noexcept { return status_; }
  std::string_view type_token() const noexcept override { return "KeyVaultUnavailable"; }

 private:
  int status_;
};

}  // namespace elvarin::security
