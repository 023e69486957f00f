// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "sync/failure_category.h"

namespace elvarin::sync {

// The access page's fixed sentence for the last failure's category; none
// for "other", for text naming no category and for no category. Never throws.
std::optional<std::string_view> access_sentence(std::optional<FailureCategory> category) noexcept;
std::optional<std::string_view> access_sentence(std::string_view category) noexcept;

}  // namespace elvarin::sync
