// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::sealing {

std::string_view to_token(ContentMode mode) noexcept {
  switch (mode) {
    case ContentMode::PLAINTEXT:
      return "plaintext";
    case ContentMode::SEALING:
      return "sealing";
    case ContentMode::SEALED:
      return "sealed";
  }
  return "invalid";
}

std::optional<ContentMode> content_mode_from_token(std::string_view token) noexcept {
  for (ContentMode mode : {ContentMode::PLAINTEXT, ContentMode::SEALING, ContentMode::SEALED}) {
    if (to_token(mode) == token) return mode;
  }
  return std::nullopt;
}

int rank(ContentMode mode) noexcept { return static_cast<int>(mode); }

}  // namespace elvarin::sealing
