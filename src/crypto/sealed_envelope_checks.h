// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Whether check_envelope also decodes `ct` (for an open) or only checks it.
enum class CtDecoding { kCheckOnly, kDecode };

// An envelope that passed validation. `ct` is checked, and with kDecode its
// bytes are in `sealed` (ct_bytes of them). Views point into the caller's
// envelope.
struct CheckedEnvelope {
  CheckedContext ctx;
  const core::json::Value* ctx_value = nullptr;
  std::string_view kid;
  std::array<std::byte, kEnvelopeNonceBytes> nonce{};
  std::array<std::byte, kEnvelopeEncBytes + kEnvelopeWrapBytes> enc_wrap{};
  std::string_view ct;
  std::size_t ct_bytes = 0;
  std::unique_ptr<std::byte[]> sealed;
};

CheckedEnvelope check_envelope(const core::json::Value& envelope, std::int64_t version, CtDecoding decoding);

// The lowercase version-7 UUID form, or (case_insensitive) the same after
// ASCII lowercasing.
bool is_uuid_text(std::string_view text, bool case_insensitive) noexcept;

}  // namespace elvarin::crypto::detail
