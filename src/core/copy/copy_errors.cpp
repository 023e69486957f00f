// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/copy/copy_errors.h"

#include <utility>

namespace elvarin::core {
namespace {

// Builds the exceptions for copy lookup and filling, composing each message from the key and,
// where names are given, a comma-separated list: "a" and "b" become "a, b".
std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

}  // namespace

UnknownCopyKeyError::UnknownCopyKeyError(std::string key) : KeyError(key), key_(std::move(key)) {}

// The base class is initialised before the members, so the message reads key and fields before
// they are moved from.
MissingCopyFieldError::MissingCopyFieldError(std::string key, std::vector<std::string> fields)
    : KeyError(key + " is missing field(s): " + join(fields)), key_(std::move(key)), fields_(std::move(fields)) {}

MissingCopyFieldError::MissingCopyFieldError(std::string key, std::vector<std::string> fields, std::string message)
    : KeyError(std::move(message)), key_(std::move(key)), fields_(std::move(fields)) {}

// No names are passed on, so fields() is empty on this error.
MissingCopyFieldError MissingCopyFieldError::with_message(std::string key, std::string message) {
  return MissingCopyFieldError(std::move(key), {}, std::move(message));
}

UnknownCopyFieldError::UnknownCopyFieldError(std::string key, std::vector<std::string> fields)
    : ValueError(key + " has no field(s): " + join(fields)), key_(std::move(key)), fields_(std::move(fields)) {}

}  // namespace elvarin::core
