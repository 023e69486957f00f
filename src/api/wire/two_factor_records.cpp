// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/two_factor_records.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ostream>

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

using wire::member;
using wire::Value;

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard alphabet, length a multiple of four, "=" only as the last one or two.
bool is_strict_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), is_base64_char);
}

std::optional<std::string> non_empty_text(const Value& object, std::string_view key) {
  const Value* v = member(object, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> checked_qr_png(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxQrBase64Chars || !is_strict_base64(text)) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  const int written =
      EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  const std::size_t padding =
      static_cast<std::size_t>(std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '='));
  bytes.resize(static_cast<std::size_t>(written) - padding);
  if (bytes.size() > MAX_QR_BYTES || bytes.size() < PNG_SIGNATURE.size() ||
      !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) {
    return std::nullopt;
  }
  return bytes;
}

TwoFactorStatus TwoFactorStatus::from_dict(const Value& value) {
  const auto fail = [] { throw core::ValueError(std::string(kInvalidTwoFactorStatus)); };
  if (!value.is_object()) fail();
  const auto flag = [&](std::string_view key) {
    const Value* v = member(value, key);
    if (v == nullptr || !v->is_boolean()) fail();
    return v->get<bool>();
  };
  TwoFactorStatus out;
  out.enabled = flag("enabled");
  out.pending = flag("pending");
  out.available = flag("available");
  out.password_step_up = flag("password_step_up");
  const Value* reason = member(value, "reason");
  if (reason != nullptr && !reason->is_null()) {
    if (!reason->is_string()) fail();
    const auto& text = reason->get_ref<const std::string&>();
    if (std::find(REASONS.begin(), REASONS.end(), text) != REASONS.end()) out.reason = text;
  }
  return out;
}

TwoFactorEnrollment TwoFactorEnrollment::from_dict(const Value& value) {
  const auto fail = [] { throw core::ValueError(std::string(kInvalidTwoFactorResponse)); };
  if (!value.is_object()) fail();
  auto enrollment_id = non_empty_text(value, "enrollment_id");
  auto secret = non_empty_text(value, "secret");
  auto otpauth_uri = non_empty_text(value, "otpauth_uri");
  const Value* lifetime = member(value, "expires_in");
  const auto seconds = lifetime == nullptr ? std::nullopt : wire::integer_value(*lifetime);
  const auto lifetime_seconds = seconds.value_or(0);
  if (!enrollment_id || !secret || !otpauth_uri || lifetime_seconds < 1 || lifetime_seconds > 600) fail();
  TwoFactorEnrollment out;
  out.enrollment_id = std::move(*enrollment_id);
  out.secret = std::move(*secret);
  out.otpauth_uri = std::move(*otpauth_uri);
  if (const Value* qr = member(value, "qr_code_png_base64"); qr != nullptr) out.qr_png = checked_qr_png(*qr);
  out.expires_in = std::chrono::seconds{lifetime_seconds};
  return out;
}

std::string TwoFactorEnrollment::repr() const {
  return fmt::format("TwoFactorEnrollment(expires_in={})", expires_in.count());
}

std::ostream& operator<<(std::ostream& out, const TwoFactorEnrollment& record) { return out << record.repr(); }

}  // namespace elvarin::api
