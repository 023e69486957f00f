// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "crypto/sealed_envelope.h"

// The sealed envelope's validation rules, shared by its canonical forms and
// its seal and open paths. Internal to the codec.
namespace elvarin::crypto::detail {

[[noreturn]] void refuse(EnvelopeFailure code);

// A context that passed validation under `version`, with its canonical
// bytes. Views point into the caller's context.
struct CheckedContext {
  std::int64_t version = kEnvelopeVersion;
  std::string canonical;
  std::string_view obj;
  std::string_view acct;
  std::size_t cap = 0;
};

CheckedContext check_context(const core::json::Value& ctx, std::int64_t version);

// Whether check_envelope checks all of `ct`, or (for an open, which checks
// the text as it decodes it) leaves the alphabet of a text of a fitting
// length to the caller.
enum class CtDecoding { kCheckOnly, kDecodeLater };

// An envelope that passed validation; with kDecodeLater, all but the
// alphabet of `ct` (ct_bytes once decoded). Views point into the caller's
// envelope.
struct CheckedEnvelope {
  CheckedContext ctx;
  const core::json::Value* ctx_value = nullptr;
  std::string_view kid;
  std::array<std::byte, kEnvelopeNonceBytes> nonce{};
  std::array<std::byte, kEnvelopeEncBytes + kEnvelopeWrapBytes> enc_wrap{};
  std::string_view ct;
  std::size_t ct_bytes = 0;
};

CheckedEnvelope check_envelope(const core::json::Value& envelope, std::int64_t version, CtDecoding decoding);

// The lowercase version-7 UUID form, or (case_insensitive) the same after
// ASCII lowercasing.
bool is_uuid_text(std::string_view text, bool case_insensitive) noexcept;

}  // namespace elvarin::crypto::detail
