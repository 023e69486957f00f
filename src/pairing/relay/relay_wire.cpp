// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_wire.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "api_errors/iso_datetime.h"
#include "crypto/base64url.h"
#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

[[noreturn]] void refuse(std::string text) { throw PairingRelayProtocolError(std::move(text)); }

bool base64url_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool hex_digit(char c, bool lower_only) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) return true;
  return !lower_only && c >= 'A' && c <= 'F';
}

// True when the text is canonical 8-4-4-4-12 lowercase hexadecimal.
bool canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hex_digit(text[i], true)) return false;
  }
  return true;
}

// Any other written form of a UUID: a URN prefix, braces, uppercase digits,
// hyphens anywhere or none.
bool some_uuid_form(std::string_view text) {
  std::string rest(text);
  for (const std::string_view prefix : {"urn:", "uuid:"}) {
    std::string lowered = rest.substr(0, prefix.size());
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lowered == prefix) rest.erase(0, prefix.size());
  }
  if (!rest.empty() && rest.front() == '{') rest.erase(0, 1);
  if (!rest.empty() && rest.back() == '}') rest.pop_back();
  std::size_t digits = 0;
  for (const char c : rest) {
    if (c == '-') continue;
    if (!hex_digit(c, false)) return false;
    ++digits;
  }
  return digits == 32;
}

std::string uuid_text(const core::json::Value* value, std::string_view name) {
  if (value == nullptr || !value->is_string()) refuse(fmt::format("{} must be a UUID string.", name));
  return value->get<std::string>();
}

}  // namespace

const core::json::Value* member(const core::json::Value& object, std::string_view name) noexcept {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

Bytes required_binary(const core::json::Value* value, std::string_view name, BinarySize size) {
  const auto bad_form = [&] { refuse(fmt::format("{} must be canonical unpadded base64url.", name)); };
  if (value == nullptr || !value->is_string()) bad_form();
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty() || !std::all_of(text.begin(), text.end(), base64url_letter)) bad_form();
  if (text.size() % 4 == 1) refuse(fmt::format("{} is not valid base64url.", name));
  const std::size_t decoded = crypto::base64url_decoded_length(text.size());
  Bytes bytes(decoded);
  if (!crypto::decode_base64url_into(text, bytes)) refuse(fmt::format("{} is not canonical base64url.", name));
  if (size.exact && decoded != size.bytes) refuse(fmt::format("{} must be exactly {} bytes.", name, size.bytes));
  if (!size.exact && decoded > size.bytes) refuse(fmt::format("{} exceeds its {}-byte limit.", name, size.bytes));
  return bytes;
}

std::string encode_binary(std::span<const std::byte> bytes) { return crypto::encode_base64url(bytes); }

std::string checked_uuid(std::string_view text, std::string_view name) {
  if (canonical_uuid(text)) return std::string(text);
  if (some_uuid_form(text)) refuse(fmt::format("{} must be a canonical lowercase UUID string.", name));
  refuse(fmt::format("{} must be a UUID string.", name));
}

std::string checked_session_id(std::string_view text, std::string_view name) {
  auto id = checked_uuid(text, name);
  const char variant = id[19];
  if (id[14] != '7' || !(variant == '8' || variant == '9' || variant == 'a' || variant == 'b'))
    refuse(fmt::format("{} must be a UUIDv7 string.", name));
  return id;
}

std::string required_uuid(const core::json::Value* value, std::string_view name) {
  return checked_uuid(uuid_text(value, name), name);
}

std::string required_session_id(const core::json::Value* value, std::string_view name) {
  return checked_session_id(uuid_text(value, name), name);
}

WallTime required_datetime(const core::json::Value* value, std::string_view name) {
  const auto unreadable = [&] { refuse(fmt::format("{} must be an RFC 3339 timestamp.", name)); };
  if (value == nullptr || !value->is_string()) unreadable();
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) unreadable();
  const auto parsed = api::parse_iso_datetime(text);
  if (!parsed) unreadable();
  const auto instant = parsed->instant();
  if (!instant) refuse(fmt::format("{} must be timezone-aware.", name));
  return std::chrono::time_point_cast<WallTime::duration>(*instant) +
         std::chrono::duration_cast<WallTime::duration>(parsed->fraction);
}

std::optional<WallTime> optional_datetime(const core::json::Value* value, std::string_view name) {
  if (value == nullptr) return std::nullopt;
  return required_datetime(value, name);
}

std::string format_datetime(WallTime at) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(micros);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{micros - day};
  auto text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                          time.minutes().count(), time.seconds().count());
  if (const auto fraction = time.subseconds().count(); fraction != 0) text += fmt::format(".{:06d}", fraction);
  return text + "Z";
}

std::int64_t required_int(const core::json::Value* value, std::string_view name, std::int64_t minimum) {
  const auto refused = [&] { refuse(fmt::format("{} must be an integer of at least {}.", name, minimum)); };
  if (value == nullptr) refused();
  std::int64_t number = 0;
  if (value->is_number_unsigned()) {
    const auto wide = value->get<std::uint64_t>();
    if (wide > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) refused();
    number = static_cast<std::int64_t>(wide);
  } else if (value->is_number_integer()) {
    number = value->get<std::int64_t>();
  } else {
    refused();
  }
  if (number < minimum) refused();
  return number;
}

std::string required_string(const core::json::Value* value, std::string_view name) {
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty())
    refuse(fmt::format("{} must be a non-empty string.", name));
  return value->get<std::string>();
}

const core::json::Value& mapping(const core::json::Value* value, std::string_view name) {
  if (value == nullptr || !value->is_object()) refuse(fmt::format("The relay {} must be a JSON object.", name));
  return *value;
}

bool is_receipt_digest(const core::json::Value* value) noexcept {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) { return hex_digit(c, true); });
}

std::string session_path(std::string_view route_template, std::string_view session_id) {
  const auto id = checked_session_id(session_id);
  std::string path(route_template);
  const std::string_view slot = "{session_id}";
  const auto at = path.find(slot);
  if (at == std::string::npos) throw core::ValueError("A session route needs a session id slot.");
  return path.replace(at, slot.size(), id);
}

}  // namespace elvarin::pairing
