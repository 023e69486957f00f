// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/sealed_content/sealed_envelope_guard.h"

#include <string>

#include "api/sealed_content/sealed_content_errors.h"
#include "crypto/sealed_envelope.h"

namespace elvarin::api {
namespace {

// Checks a sealed write's envelope and turns a failed check into one fixed-text refusal. The byte
// overload parses strictly within the size limit, then hands the value to the other overload,
// which validates the envelope's form before comparing its context members with the caller's
// values. Neither keeps state between calls.
constexpr std::string_view kNotAnEnvelope = "A sealed write must carry a version-2 envelope of this object.";

[[noreturn]] void refuse() { throw SealedDeclarationRefusal(std::string(kNotAnEnvelope)); }

// A missing member, or one that is not a string, counts as a mismatch, so the caller refuses
// instead of meeting a type error.
bool text_member_is(const core::json::Value& ctx, std::string_view name, std::string_view expected) {
  const auto member = ctx.find(name);
  return member != ctx.end() && member->is_string() && member->get_ref<const std::string&>() == expected;
}

}  // namespace

void require_sealed_envelope(const core::json::Value& envelope, std::string_view obj, std::string_view owner_id,
                             std::string_view account_id, std::optional<std::string_view> write_id) {
  try {
    // Validates every member under version 2; the canonical text is not needed.
    (void)crypto::canonical_envelope(envelope, crypto::kEnvelopeVersion);
  } catch (const crypto::EnvelopeError&) {
    refuse();
  }
  // Read after the validation, because at() reports a missing member with its own exception, not
  // the refusal.
  const core::json::Value& ctx = envelope.at("ctx");
  if (!text_member_is(ctx, "obj", obj) || !text_member_is(ctx, "id", owner_id) ||
      !text_member_is(ctx, "acct", account_id) || (write_id && !text_member_is(ctx, "wid", *write_id))) {
    refuse();
  }
}

void require_sealed_envelope(std::span<const std::byte> payload, std::size_t max_bytes, std::string_view obj,
                             std::string_view owner_id, std::string_view account_id) {
  core::json::Value envelope;
  try {
    envelope = core::json::parse_strict(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                                        max_bytes);
  } catch (const core::ValueError&) {
    refuse();
  }
  // This path has no write id to compare, so wid is not matched.
  require_sealed_envelope(envelope, obj, owner_id, account_id, std::nullopt);
}

}  // namespace elvarin::api
