// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/field_kind.h"

#include <array>

namespace elvarin::sealing {
namespace {

constexpr std::array kFields = {FieldKind::TITLE, FieldKind::SPEAKER_RENAMES, FieldKind::FOLDER_NAME,
                                FieldKind::CORRECTION_TEXT, FieldKind::SEARCH_QUERY};
constexpr std::array kAuthorities = {FieldAuthority::PLAINTEXT_AFFIRMED, FieldAuthority::PROTECTED_AFFIRMED,
                                     FieldAuthority::UNRESOLVED};

}  // namespace

std::string_view to_token(FieldKind field) noexcept {
  switch (field) {
    case FieldKind::TITLE:
      return "title";
    case FieldKind::SPEAKER_RENAMES:
      return "speaker_renames";
    case FieldKind::FOLDER_NAME:
      return "folder_name";
    case FieldKind::CORRECTION_TEXT:
      return "correction_text";
    case FieldKind::SEARCH_QUERY:
      return "search_query";
  }
  return "invalid";
}

std::string_view to_token(FieldAuthority authority) noexcept {
  switch (authority) {
    case FieldAuthority::PLAINTEXT_AFFIRMED:
      return "plaintext_affirmed";
    case FieldAuthority::PROTECTED_AFFIRMED:
      return "protected_affirmed";
    case FieldAuthority::UNRESOLVED:
      return "unresolved";
  }
  return "invalid";
}

std::optional<FieldKind> field_kind_from_token(std::string_view token) noexcept {
  for (FieldKind field : kFields) {
    if (to_token(field) == token) return field;
  }
  return std::nullopt;
}

std::optional<FieldAuthority> field_authority_from_token(std::string_view token) noexcept {
  for (FieldAuthority authority : kAuthorities) {
    if (to_token(authority) == token) return authority;
  }
  return std::nullopt;
}

bool is_member(FieldKind field) noexcept {
  for (FieldKind member : kFields) {
    if (member == field) return true;
  }
  return false;
}

bool is_member(FieldAuthority authority) noexcept {
  for (FieldAuthority member : kAuthorities) {
    if (member == authority) return true;
  }
  return false;
}

bool allows(FieldKind, FieldAuthority authority) noexcept { return authority == FieldAuthority::PLAINTEXT_AFFIRMED; }

}  // namespace elvarin::sealing
