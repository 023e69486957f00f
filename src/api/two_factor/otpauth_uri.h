// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

namespace elvarin::api {

// True when `uri` is a TOTP setup address that every authenticator app reads
// as six-digit, 30-second SHA-1 codes for exactly `secret`:
// - scheme "otpauth" (any case), authority exactly "totp", a label left once
//   the path's slashes are stripped, and no "#" at all;
// - a query whose every "&"-separated field is a non-empty name, "=" and a
//   value, with strict percent-escapes ("+" is a blank);
// - "secret" exactly once and equal to `secret`; "digits", "period" and
//   "algorithm" each absent or once with "6", "30" and "SHA1";
// - `secret` is padded base32 of at least one byte.
// Parameters it does not name (issuer and others) are left to the apps.
// Decoded values are wiped before returning; never fails.
bool otpauth_uri_matches(std::string_view uri, std::string_view secret) noexcept;

// RFC 4648 base32 in either letter case, padded to a multiple of eight
// characters, decoding to at least one byte.
bool is_padded_base32(std::string_view text) noexcept;

}  // namespace elvarin::api
