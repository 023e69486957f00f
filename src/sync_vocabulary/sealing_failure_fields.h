// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <string_view>

namespace elvarin::sync {

// The fields of "custody.sealing.failed", coerced for its emitters. Each
// answers a token of the sealing vocabularies (owned by them) and never
// throws.

// The failure's own kind when the sealing error classes hold it, else "other".
std::string_view coerce_sealing_error_class(const std::exception& failure) noexcept;
// The same for a caught failure of any kind; null or not a std::exception gives "other".
std::string_view coerce_sealing_error_class(const std::exception_ptr& failure) noexcept;

// The operation when it is a sealing operation, else "other".
std::string_view coerce_sealing_operation(std::string_view operation) noexcept;

}  // namespace elvarin::sync
