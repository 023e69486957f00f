// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::sealing {

// How an account's content is held on the server. Members are ranked in
// declaration order, so the built-in comparisons give "outranks":
// PLAINTEXT < SEALING < SEALED.
enum class ContentMode {
  PLAINTEXT,  // "plaintext": the server may hold readable content
  SEALING,    // "sealing": the account is being migrated to sealed envelopes
  SEALED,     // "sealed": the server holds only sealed content
};

std::string_view to_token(ContentMode mode) noexcept;
// The member for a wire token; none for anything else (exact, case-sensitive).
std::optional<ContentMode> content_mode_from_token(std::string_view token) noexcept;
// 0, 1 or 2.
int rank(ContentMode mode) noexcept;

}  // namespace elvarin::sealing
