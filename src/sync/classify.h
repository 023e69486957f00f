// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_failure_info.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

// The stage a caller names: a SyncStage, or text that may name one (text
// naming no stage, and no stage at all, give kUnknown).
class GivenStage {
 public:
  GivenStage() noexcept = default;
  GivenStage(SyncStage stage) noexcept : stage_(stage) {}
  GivenStage(std::string_view text) noexcept : stage_(sync_stage_from_token(text).value_or(SyncStage::kUnknown)) {}
  GivenStage(const char* text) noexcept : GivenStage(text == nullptr ? std::string_view() : std::string_view(text)) {}

  SyncStage stage() const noexcept { return stage_; }

 private:
  SyncStage stage_ = SyncStage::kUnknown;
};

// The closed classification of a failure. It reads only the failure's type
// (with its bases), its marker (sync_diag_tag), the closed attributes of the
// families it knows (codes, reasons, status, errno) and, once, the failure it
// was raised from (core::Error::cause()); never a message. Anything not a
// std::exception is classified as a failure outside the ordinary family.
// Never throws: an internal failure answers the fallback record of the stage.
// Stateless; any thread.
SyncFailureInfo classify(const std::exception_ptr& failure, GivenStage stage = {}) noexcept;
SyncFailureInfo classify(const std::exception& failure, GivenStage stage = {}) noexcept;

// How the account's key lookup failed.
struct LookupCause {
  std::string cause = "other";
  std::optional<std::int64_t> http_status;
  std::optional<std::string> api_code;

  friend bool operator==(const LookupCause&, const LookupCause&) = default;
};

// A backend error gives "api_error" with its status and code, a transport
// failure "transport", an answer that could not be read (key, type or value
// error) "malformed_response", anything else "other". Never throws.
LookupCause lookup_cause(const std::exception_ptr& failure) noexcept;
LookupCause lookup_cause(const std::exception& failure) noexcept;

}  // namespace elvarin::sync
