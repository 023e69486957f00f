// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/classify.h"

#include <functional>
#include <stdexcept>
#include <system_error>

#include "api_errors/api_error.h"
#include "core/diagnostics/failure_types.h"
#include "core/diagnostics/vocabulary.h"
#include "core/error.h"
#include "crypto/sealed_envelope.h"
#include "custody/custody_error.h"
#include "net_port/transport_error.h"
#include "sealing/account_mode_latch.h"
#include "security/key_vault_error.h"
#include "sync_vocabulary/failure_kind.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;
namespace token = diagnostics::failure_token;

template <class T>
const T* as(const std::exception& failure) noexcept {
  return dynamic_cast<const T*>(&failure);
}

// The sealed content client's refusals are told apart by their stable type
// token, so the rule holds whichever library defines them.
bool has_token(const std::exception& failure, std::string_view name) noexcept {
  const auto* ours = as<core::Error>(failure);
  return ours != nullptr && ours->type_token() == name;
}

std::string coerced(const diagnostics::Vocabulary& vocabulary, std::string_view text, std::string_view fallback) {
  return std::string(vocabulary.contains(text) ? text : fallback);
}

bool is_os_failure(const std::exception& failure) noexcept {
  return as<core::OSError>(failure) != nullptr || as<std::system_error>(failure) != nullptr;
}

// A connection failure, a time-out, a TLS failure or the HTTP client's
// transport error: the network, never local storage.
bool is_transport_failure(const std::exception& failure) noexcept {
  if (as<net::TransportError>(failure) != nullptr || as<core::TimeoutError>(failure) != nullptr) return true;
  if (has_token(failure, token::kTlsError)) return true;
  const std::optional<int> value = os_errno(failure);
  return value && is_connection_errno(*value);
}

FailureCategory stage_default(SyncStage stage) noexcept {
  switch (stage) {
    case SyncStage::kCacheWrite:
    case SyncStage::kPrune:
    case SyncStage::kBaselineCommit:
    case SyncStage::kRecoveryMarker:
      return FailureCategory::kLocalStorage;
    case SyncStage::kCustody:
    case SyncStage::kKeyIdentity:
      return FailureCategory::kCustody;
    default:
      return FailureCategory::kOther;
  }
}

// The reasons a thrower states through the marker; false when the reason
// is none of them.
bool apply_tagged_reason(const std::string& reason, SyncFailureInfo& info) {
  const auto set = [&](FailureCategory category) {
    info.reason = reason;
    info.category = category;
    return true;
  };
  if (reason.starts_with("custody_")) return set(FailureCategory::kCustody);
  if (reason == "key_lookup_failed") {
    if (info.cause == "transport") return set(FailureCategory::kNetwork);
    if (info.cause == "api_error" || info.cause == "malformed_response") return set(FailureCategory::kServerRefused);
    return set(FailureCategory::kOther);
  }
  for (std::string_view refused :
       {"key_identity_absent", "malformed_response", "resource_limit", "pagination_limit", "pagination_repeat"}) {
    if (reason == refused) return set(FailureCategory::kServerRefused);
  }
  for (std::string_view local : {"style_row_rejected", "policy_marker_absent", "os_error"}) {
    if (reason == local) return set(FailureCategory::kLocalStorage);
  }
  if (reason == "remote_wipe_unenforceable") return set(FailureCategory::kOther);
  return false;
}

// Calls `visit` with the failure this one was raised from: a std::exception,
// or null for anything else. Nothing is called when there is none.
void with_cause(const std::exception& failure, const std::function<void(const std::exception*)>& visit) {
  const auto* ours = as<core::Error>(failure);
  if (ours == nullptr || !ours->cause()) return;
  try {
    std::rethrow_exception(ours->cause());
  } catch (const std::exception& cause) {
    visit(&cause);
  } catch (...) {
    visit(nullptr);
  }
}

// The first family the failure belongs to; sets the matched backend error.
void apply_family(const std::exception& failure, SyncFailureInfo& info, const api::ElvarinAPIError*& backend) {
  const auto set = [&](std::string reason, FailureCategory category) {
    info.reason = std::move(reason);
    info.category = category;
  };
  if (const auto* envelope = as<crypto::EnvelopeError>(failure)) {
    const std::string reason = "envelope_" + std::string(crypto::to_token(envelope->code()));
    return set(coerced(diagnostics::kSyncFailedReasons, reason, "envelope_malformed"), FailureCategory::kServerRefused);
  }
  if (const auto* integrity = as<sealing::IntegrityRefusal>(failure)) {
    const std::string_view value = sealing::to_token(integrity->reason());
    FailureCategory category;
    if (value == "storage_failure" || value == "corrupt_latch") {
      category = FailureCategory::kLocalStorage;
    } else if (value == "observation_pending") {
      category = FailureCategory::kOther;
    } else if (info.stage == SyncStage::kFeed || info.stage == SyncStage::kTranscript ||
               info.stage == SyncStage::kNotes) {
      category = FailureCategory::kServerRefused;
    } else {
      category = FailureCategory::kCustody;
    }
    return set(coerced(diagnostics::kSyncFailedReasons, "integrity_" + std::string(value), diagnostics::kOther),
               category);
  }
  if (has_token(failure, token::kMalformedSealedResponse)) {
    return set("malformed_response", FailureCategory::kServerRefused);
  }
  if (has_token(failure, token::kSealedContentIntegrityError)) {
    return set("sealed_integrity_error", FailureCategory::kServerRefused);
  }
  if (has_token(failure, token::kSealedDeclarationRefusal)) {
    return set("sealed_declaration_refused", FailureCategory::kCustody);
  }
  if (const auto* api_error = as<api::ElvarinAPIError>(failure)) {
    backend = api_error;
    return set("api_error", FailureCategory::kServerRefused);
  }
  if (is_transport_failure(failure)) return set("transport", FailureCategory::kNetwork);
  if (const auto* custody_error = as<custody::CustodyError>(failure)) {
    const std::string reason = "custody_" + std::string(custody::to_token(custody_error->code()));
    return set(coerced(diagnostics::kSyncFailedReasons, reason, diagnostics::kOther), FailureCategory::kCustody);
  }
  if (as<security::KeyVaultInteractionRequired>(failure) != nullptr) {
    return set("vault_interaction_required", FailureCategory::kCustody);
  }
  if (as<security::KeyVaultError>(failure) != nullptr) return set("vault_unavailable", FailureCategory::kCustody);
  // No type of this build raises an authentication-tag failure yet; one that
  // answers the token is classified when it appears.
  if (has_token(failure, token::kAuthenticationTagMismatch)) {
    return set("envelope_invalid", FailureCategory::kServerRefused);
  }
  if (is_os_failure(failure)) return set("os_error", FailureCategory::kLocalStorage);
  bool from_cause = false;
  with_cause(failure, [&](const std::exception* cause) {
    if (cause == nullptr) return;
    if (const auto* api_error = as<api::ElvarinAPIError>(*cause)) {
      backend = api_error;
      from_cause = true;
      set("api_error", FailureCategory::kServerRefused);
    } else if (is_os_failure(*cause) && !is_transport_failure(*cause)) {
      from_cause = true;
      set("os_error", FailureCategory::kLocalStorage);
    }
  });
  if (!from_cause) set("other", stage_default(info.stage));
}

std::string error_class(const std::exception* failure) {
  if (failure == nullptr) return std::string(token::kNotAnError);
  const std::string_view own = own_failure_kind(*failure);
  if (!own.empty() && diagnostics::kSyncFailedErrorClasses.contains(own)) return std::string(own);
  if (as<api::ElvarinAPIError>(*failure) != nullptr) return std::string(token::kElvarinApiError);
  if (is_transport_failure(*failure)) return std::string(token::kHttpTransport);
  if (as<security::KeyVaultError>(*failure) != nullptr) return std::string(token::kKeyVaultError);
  return std::string(diagnostics::kOther);
}

// The classification itself; `failure` is null for a thrown object that is
// not a std::exception. May throw (only out of memory).
SyncFailureInfo classify_failure(const std::exception* failure, SyncStage given) {
  SyncFailureInfo info;
  const SyncDiagTag* marker = failure == nullptr ? nullptr : sync_diag_tag(*failure);
  info.stage = marker != nullptr && marker->stage ? *marker->stage : given;
  if (marker != nullptr) {
    info.http_status = marker->http_status;
    info.api_code = marker->api_code;
    info.cause = marker->cause;
  }
  const api::ElvarinAPIError* backend = nullptr;
  const bool tagged = marker != nullptr && marker->reason && apply_tagged_reason(*marker->reason, info);
  if (!tagged) {
    if (failure != nullptr) {
      apply_family(*failure, info, backend);
    } else {
      info.category = stage_default(info.stage);
    }
  }
  if (backend != nullptr) {
    if (!info.http_status) info.http_status = backend->status();
    if (!info.api_code) info.api_code = coerced(diagnostics::kApiCodes, backend->code(), diagnostics::kOther);
  }
  if (failure != nullptr) {
    info.errno_value = os_errno(*failure);
    if (!info.errno_value && !is_os_failure(*failure)) {
      with_cause(*failure, [&](const std::exception* cause) {
        if (cause != nullptr) info.errno_value = os_errno(*cause);
      });
    }
  }
  info.error_class = error_class(failure);
  info.reason = coerced(diagnostics::kSyncFailedReasons, info.reason, diagnostics::kOther);
  info.cause = coerced(diagnostics::kSyncFailedCauses, info.cause, "none");
  info.error_class = coerced(diagnostics::kSyncFailedErrorClasses, info.error_class, diagnostics::kOther);
  if (info.api_code) info.api_code = coerced(diagnostics::kApiCodes, *info.api_code, diagnostics::kOther);
  return info;
}

SyncFailureInfo fallback(SyncStage stage) noexcept {
  SyncFailureInfo info;
  info.stage = stage;
  return info;
}

LookupCause lookup_failure(const std::exception& failure) {
  if (const auto* backend = as<api::ElvarinAPIError>(failure)) {
    return {"api_error", backend->status(), coerced(diagnostics::kApiCodes, backend->code(), diagnostics::kOther)};
  }
  if (is_transport_failure(failure)) return {"transport", std::nullopt, std::nullopt};
  if (as<core::KeyError>(failure) != nullptr || as<core::TypeError>(failure) != nullptr ||
      as<core::ValueError>(failure) != nullptr || as<std::invalid_argument>(failure) != nullptr) {
    return {"malformed_response", std::nullopt, std::nullopt};
  }
  return {};
}

}  // namespace

SyncFailureInfo classify(const std::exception& failure, GivenStage stage) noexcept {
  try {
    return classify_failure(&failure, stage.stage());
  } catch (...) {
    return fallback(stage.stage());
  }
}

SyncFailureInfo classify(const std::exception_ptr& failure, GivenStage stage) noexcept {
  if (!failure) return fallback(stage.stage());
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return classify(caught, stage);
  } catch (...) {
    try {
      return classify_failure(nullptr, stage.stage());
    } catch (...) {
      return fallback(stage.stage());
    }
  }
}

LookupCause lookup_cause(const std::exception& failure) noexcept {
  try {
    return lookup_failure(failure);
  } catch (...) {
    return {};
  }
}

LookupCause lookup_cause(const std::exception_ptr& failure) noexcept {
  if (!failure) return {};
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& caught) {
    return lookup_cause(caught);
  } catch (...) {
    return {};
  }
}

}  // namespace elvarin::sync
