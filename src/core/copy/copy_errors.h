// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace elvarin::core {

// A copy key the wording table does not hold. The message is the key.
class UnknownCopyKeyError : public KeyError {
 public:
  explicit UnknownCopyKeyError(std::string key);
  const std::string& key() const noexcept { return key_; }
  std::string_view type_token() const noexcept override { return "UnknownCopyKeyError"; }

 private:
  std::string key_;
};

// A placeholder the text declares was not supplied. Carries names only,
// never a field's value.
class MissingCopyFieldError : public KeyError {
 public:
  // Message: the key, " is missing field(s): " and the names joined by ", ".
  MissingCopyFieldError(std::string key, std::vector<std::string> fields);
  // For a screen that refuses a templated key it cannot fill: the message is
  // given whole.
  static MissingCopyFieldError with_message(std::string key, std::string message);

  const std::string& key() const noexcept { return key_; }
  const std::vector<std::string>& fields() const noexcept { return fields_; }
  std::string_view type_token() const noexcept override { return "MissingCopyFieldError"; }

 private:
  MissingCopyFieldError(std::string key, std::vector<std::string> fields, std::string message);

  std::string key_;
  std::vector<std::string> fields_;
};

// A field was supplied that the text does not declare.
class UnknownCopyFieldError : public ValueError {
 public:
  // Message: the key, " has no field(s): " and the names joined by ", ".
  UnknownCopyFieldError(std::string key, std::vector<std::string> fields);

  const std::string& key() const noexcept { return key_; }
  const std::vector<std::string>& fields() const noexcept { return fields_; }
  std::string_view type_token() const noexcept override { return "UnknownCopyFieldError"; }

 private:
  std::string key_;
  std::vector<std::string> fields_;
};

}  // namespace elvarin::core
