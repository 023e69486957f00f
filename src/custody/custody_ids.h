// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace elvarin::custody {

// The identifier and value rules every custody record applies. Refusals are
// CustodyError; pure, any thread.

// The account id folded to ASCII lower case, which must then be a canonical
// version-7 UUID (8-4-4-4-12 hex, version digit 7, variant digit 8, 9, a or
// b). Non-ASCII text, and anything else, is "invalid_account_id".
std::string normalized_account_id(std::string_view account_id);

// Session ids are never normalized: one that is not already a canonical
// lowercase version-7 UUID is "corrupt".
void check_session_id(std::string_view session_id);

// Exactly 64 lowercase hex characters (a SHA-256 digest), else "corrupt".
void check_digest(std::string_view digest);

// A time must be finite, else "corrupt".
void check_time(double seconds);

// True for exactly `length` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length) noexcept;

}  // namespace elvarin::custody
