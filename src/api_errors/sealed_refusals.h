// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api_errors/problem_errors.h"

namespace elvarin::api {

// The contract reasons of the sealed routes' 409 refusals: upload reasons,
// then commit reasons.
inline constexpr std::array<std::string_view, 17> SEALED_REFUSAL_CODES = {"upload_expired",
                                                                          "upload_consumed",
                                                                          "upload_not_complete",
                                                                          "upload_chunk_conflict",
                                                                          "upload_digest_mismatch",
                                                                          "upload_binding_mismatch",
                                                                          "not_found",
                                                                          "wid_conflict",
                                                                          "wid_mismatch",
                                                                          "content_sealed",
                                                                          "revision_conflict",
                                                                          "recipient_mismatch",
                                                                          "sealing_incomplete",
                                                                          "sealing_not_started",
                                                                          "idempotency_conflict",
                                                                          "representation_conflict",
                                                                          "sealed_v2_ready_refused"};

// A named 409 refusal of a sealed route. Keeps the wire code and every
// problem member; never retried. The sealed content client raises it; it
// lives here because the request pipeline routes refusals into it.
class SealedContentRefusal : public ConflictError {
  ELVARIN_API_ERROR_MEMBERS(SealedContentRefusal, ConflictError)
 public:
  bool retryable() const noexcept override { return false; }
  std::optional<std::string_view> recovery_action() const noexcept override { return "surface_refusal"; }
  // The code when it is a sealed refusal code; otherwise the first extension,
  // in document order, whose value is text from that set.
  virtual std::optional<std::string> refusal_reason() const;
};

// The account is not yet ready for protected writing. The condition passes in
// time; it never latches the client's upgrade refusal.
class SealedV2NotReadyError : public SealedContentRefusal {
  ELVARIN_API_ERROR_MEMBERS(SealedV2NotReadyError, SealedContentRefusal)
 public:
  static constexpr std::string_view kRefusalCode = "sealed_v2_ready_refused";
  static constexpr std::string_view kCopyKey = "refusal.sealed_v2_ready_refused";
  std::optional<std::string_view> recovery_action() const noexcept override { return "retry_when_sealing_ready"; }
  std::string_view refusal_code() const noexcept { return kRefusalCode; }
  std::string_view copy_key() const noexcept { return kCopyKey; }
  // The local form: code "sealed_v2_ready_refused", status 409, no detail.
  static SealedV2NotReadyError local();
};

}  // namespace elvarin::api
