// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/vault_value.h"

#include "core/unicode.h"

namespace elvarin::custody {

std::optional<std::size_t> utf16_le_length(std::string_view text) noexcept {
  // Counted in place: the text may be a record holding key bytes, and
  // decoding it into another buffer would leave a copy behind.
  if (!core::unicode::is_valid_utf8(text)) return std::nullopt;
  std::size_t length = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    length += byte >= 0xF0 ? 4 : 2;
  }
  return length;
}

bool body_fits_credential_blob(std::string_view text) noexcept {
  const std::optional<std::size_t> length = utf16_le_length(text);
  return length && *length <= MAX_CREDENTIAL_BYTES;
}

}  // namespace elvarin::custody
