// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace elvarin::custody {

// The largest value of one credential-vault entry, counted as UTF-16-LE
// bytes (the Windows Credential Manager's blob bound, kept everywhere so a
// record written on one system reads on every other).
inline constexpr std::size_t MAX_CREDENTIAL_BYTES = 2560;

// The UTF-16-LE length in bytes of UTF-8 text (two per character, four above
// U+FFFF); none for text that is not valid UTF-8.
std::optional<std::size_t> utf16_le_length(std::string_view text) noexcept;

// True when the text fits one vault value: valid UTF-8 whose UTF-16-LE form
// is at most MAX_CREDENTIAL_BYTES.
bool body_fits_credential_blob(std::string_view text) noexcept;

}  // namespace elvarin::custody
