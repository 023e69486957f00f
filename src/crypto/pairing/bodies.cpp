// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/bodies.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/error.h"
#include "core/uuid7.h"
#include "crypto/pairing/canonical_json.h"
#include "crypto/pairing/checkpoint.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/hpke_adapter.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

struct KindKeys {
  std::string_view kind;
  std::vector<std::string_view> keys;
};

// The exact member set of each body kind. A key added here also needs a value rule below, since
// validate_body otherwise checks no more than its presence.
const std::array<KindKeys, 5>& kinds() {
  static const std::array<KindKeys, 5> table = {{
      {"create", {"v", "session_id", "account_id", "kid", "commit", "code_digest", "expires_at"}},
      {"approver_params", {"d_A", "CKPT_A", "UK.pub", "UAK.pub"}},
      {"opening", {"r_N", "CKPT_N", "e_N.pub"}},
      {"transfer", {"v", "enc", "ct", "sig", "H", "auth"}},
      {"ack", {"v", "ack"}},
  }};
  return table;
}

// Returns a reference into the static table, so it stays valid after the call. An unknown kind is
// refused here, which spares the callers a not-found case.
const KindKeys& kind_of(std::string_view kind) {
  for (const KindKeys& entry : kinds()) {
    if (entry.kind == kind) return entry;
  }
  fail(PairingFailure::MALFORMED);
}

// The value rules, one group per step, each in the order its keys appear.
constexpr std::array<std::string_view, 3> kIdentifiers = {"account_id", "kid", "session_id"};
constexpr std::array<std::string_view, 9> kThirtyTwo = {"commit",  "code_digest", "d_A", "UK.pub", "UAK.pub",
                                                        "e_N.pub", "r_N",         "enc", "H"};
constexpr std::array<std::string_view, 3> kSixtyFour = {"sig", "auth", "ack"};
constexpr std::array<std::string_view, 2> kLists = {"CKPT_A", "CKPT_N"};

// The reference points into the given value and lasts no longer than that value does.
const std::string& text_of(const core::json::Value& value) {
  if (!value.is_string()) fail(PairingFailure::MALFORMED);
  return value.get_ref<const std::string&>();
}

// Skips absent keys, which lets one rule list serve several kinds: "kid" matters to "create" and
// is passed over for "ack". Missing members must therefore be refused beforehand, as validate_body
// does.
template <std::size_t N, class Check>
void for_present(const core::json::Value& body, const std::array<std::string_view, N>& keys, Check check) {
  for (const std::string_view key : keys) {
    const auto found = body.find(key);
    if (found != body.end()) check(*found);
  }
}

// Does no bounds check, so the caller must ensure that at + count stays within the text. For "07"
// the value goes 0, then 0 * 10 + 7 = 7.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// YYYY-MM-DDTHH:MM:SSZ naming a real date and time, nothing else.
bool is_utc_second(std::string_view text) {
  // The length test comes first because the later index reads rely on it.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return false;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || !digits(text, 5, 2, month) || !digits(text, 8, 2, day) ||
      !digits(text, 11, 2, hour) || !digits(text, 14, 2, minute) || !digits(text, 17, 2, second)) {
    return false;
  }
  // The month must be in range before it indexes kDays; month 0 would give index -1. A leap
  // second, written as 60, is refused.
  if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not. For February 2024 the limit is 28 + 1 = 29 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  return day >= 1 && day <= days;
}

}  // namespace

std::optional<std::size_t> cap_of(std::string_view kind) {
  // Looking the kind up first makes an unknown one a refusal; otherwise it would fall through to
  // nullopt and count as uncapped.
  const KindKeys& entry = kind_of(kind);
  if (entry.kind == "approver_params") return APPROVER_PARAMS_MAX_BYTES;
  if (entry.kind == "transfer") return TRANSFER_MAX_BYTES;
  return std::nullopt;
}

void body_cap(std::string_view kind, std::string_view body) {
  const std::optional<std::size_t> cap = cap_of(kind);
  // A body of exactly the cap is accepted.
  if (cap && body.size() > *cap) fail(PairingFailure::TOO_LARGE);
}

void validate_body(std::string_view kind, const core::json::Value& body) {
  const KindKeys& entry = kind_of(kind);
  // Equal counts plus the presence of every listed key leave no room for an extra member. This
  // runs before the version check, so a body with other members is malformed whatever its "v"
  // says.
  if (!body.is_object() || body.size() != entry.keys.size()) fail(PairingFailure::MALFORMED);
  for (const std::string_view key : entry.keys) {
    if (!body.contains(key)) fail(PairingFailure::MALFORMED);
  }
  if (const auto v = body.find("v"); v != body.end()) {
    if (!v->is_number_integer()) fail(PairingFailure::MALFORMED);
    // Reads the number in the signedness it is stored with, so a large unsigned value is not
    // narrowed before the comparison. An integer 2 is an unsupported version, while the string "1"
    // is malformed.
    const bool one = v->is_number_unsigned() ? v->get<std::uint64_t>() == 1 : v->get<std::int64_t>() == 1;
    if (!one) fail(PairingFailure::UNSUPPORTED_VERSION);
  }
  for_present(body, kIdentifiers, [](const core::json::Value& value) {
    if (!core::is_uuid7(text_of(value))) fail(PairingFailure::MALFORMED);
  });
  // The decoded bytes are dropped; the call is made for its refusals.
  for_present(body, kThirtyTwo, [](const core::json::Value& value) { (void)decode_base64url(text_of(value), 32); });
  for_present(body, kSixtyFour, [](const core::json::Value& value) { (void)decode_base64url(text_of(value), 64); });
  for_present(body, kLists,
              [](const core::json::Value& value) { (void)decode_checkpoint(decode_base64url(text_of(value))); });
  if (const auto ct = body.find("ct"); ct != body.end()) {
    const Bytes bytes = decode_base64url(text_of(*ct));
    // The size test must precede the subtraction: 15 - 16 in std::size_t would wrap to a huge
    // length.
    if (bytes.size() < 16 || !is_custody_unit_length(bytes.size() - 16)) fail(PairingFailure::BAD_LENGTH);
  }
  if (const auto expires = body.find("expires_at"); expires != body.end()) {
    if (!is_utc_second(text_of(*expires))) fail(PairingFailure::MALFORMED);
  }
}

std::string encode_body(std::string_view kind, const core::json::Value& body) {
  // Validation precedes encoding, and the cap is measured on the canonical text, not on the value.
  validate_body(kind, body);
  std::string bytes = canonical_json(body);
  body_cap(kind, bytes);
  return bytes;
}

core::json::Value decode_body(std::string_view kind, std::string_view bytes) {
  // Checked before parsing, so an oversized body is turned away without being parsed.
  body_cap(kind, bytes);
  core::json::Value body;
  try {
    // The limit passed is the body's own size, since body_cap has already applied the kind's cap;
    // max keeps it at 1 for empty input.
    body = core::json::parse_strict(bytes, std::max<std::size_t>(bytes.size(), 1));
  } catch (const core::ValueError&) {
    // The decoder's message stays behind: only the code leaves.
    fail(PairingFailure::MALFORMED);
  }
  // Kept outside the try so that refusals such as UNSUPPORTED_VERSION leave with their own code.
  validate_body(kind, body);
  return body;
}

}  // namespace elvarin::crypto::pairing
