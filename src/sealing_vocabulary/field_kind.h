// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

namespace elvarin::sealing {

// The plaintext fields some backend routes can carry in the clear.
enum class FieldKind {
  TITLE,            // "title"
  SPEAKER_RENAMES,  // "speaker_renames"
  FOLDER_NAME,      // "folder_name"
  CORRECTION_TEXT,  // "correction_text"
  SEARCH_QUERY,     // "search_query"
};

// Whether guarded fields may leave for the account and credential context.
enum class FieldAuthority {
  PLAINTEXT_AFFIRMED,  // "plaintext_affirmed": the only value that lets them go
  PROTECTED_AFFIRMED,  // "protected_affirmed": the account's floor is sealing or sealed
  UNRESOLVED,          // "unresolved": nothing proves either
};

std::string_view to_token(FieldKind field) noexcept;
std::string_view to_token(FieldAuthority authority) noexcept;
std::optional<FieldKind> field_kind_from_token(std::string_view token) noexcept;
std::optional<FieldAuthority> field_authority_from_token(std::string_view token) noexcept;

// False for a value outside the declared members (a cast integer).
bool is_member(FieldKind field) noexcept;
bool is_member(FieldAuthority authority) noexcept;

// True only for PLAINTEXT_AFFIRMED, whatever the field.
bool allows(FieldKind field, FieldAuthority authority) noexcept;

}  // namespace elvarin::sealing
