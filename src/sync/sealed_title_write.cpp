// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sealed_title_write.h"

#include <algorithm>
#include <span>
#include <utility>

#include "api/routes/content_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "core/json/json.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "crypto/sealed_envelope.h"
#include "custody/custody_error.h"
#include "custody/key_epochs.h"
#include "net_port/transport_error.h"
#include "sealing/sealed_content_adapters.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

constexpr std::array<std::string_view, 6> kKeyUnavailableReasons = {"custody_ambiguous",     "custody_tombstone",
                                                                    "key_lookup_failed",     "key_identity_absent",
                                                                    "custody_record_absent", "custody_material_absent"};

TitleWriteOutcome outcome(std::string_view status, bool refresh_identity = false) {
  return TitleWriteOutcome{std::string(status), std::nullopt, refresh_identity};
}

bool is_rotation_conflict(const std::exception& failure) {
  const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  if (error == nullptr) return false;
  const auto& codes = custody::ROTATION_CONFLICT_CODES;
  return std::find(codes.begin(), codes.end(), error->code()) != codes.end();
}

std::optional<std::string> refusal_reason(const std::exception& failure) {
  const auto* error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  return error == nullptr ? std::nullopt : api::sealed_refusal_reason(*error);
}

std::optional<std::string> tag_reason(const std::exception& failure) {
  const SyncDiagTag* found = sync_diag_tag(failure);
  return found == nullptr ? std::nullopt : found->reason;
}

// The sealed writer's parts, kept alive together: the client borrows the
// latch port, which borrows the reads' latch and provider.
struct SealedWriterParts {
  explicit SealedWriterParts(api::ElvarinClient& client, ContentReadsOptions options)
      : reads(client, std::move(options)), latch(reads.latch(), reads.provider().get()) {}

  ProductionContentReads reads;
  sealing::SealedContentLatchAdapter latch;
  std::optional<api::SealedContentClient> sealed;
};

bool is_integer_zero(const core::json::Value& context, std::string_view name) {
  const auto member = context.find(name);
  return member != context.end() && member->is_number_integer() && member->get<std::int64_t>() == 0;
}

bool text_member_is(const core::json::Value& context, std::string_view name, std::string_view expected) {
  const auto member = context.find(name);
  return member != context.end() && member->is_string() && member->get<std::string>() == expected;
}

// The committed title revision the write is based on, or none when the
// answer is not this meeting's with such a revision.
std::optional<std::int64_t> title_base_revision(const core::json::Value& raw, std::string_view meeting_id) {
  if (!raw.is_object() || !text_member_is(raw, "id", meeting_id)) return std::nullopt;
  const auto state = raw.find("content_state");
  if (state == raw.end() || !state->is_object()) return std::nullopt;
  const auto title = state->find("title");
  if (title == state->end() || !title->is_object()) return std::nullopt;
  const auto revision = title->find("revision");
  if (revision == title->end() || !revision->is_number_integer()) return std::nullopt;
  const std::int64_t base = revision->get<std::int64_t>();
  if (base < 0) return std::nullopt;
  return base;
}

enum class Attempt { kDone, kRetryAfterKeyChange };

}  // namespace

std::optional<std::string_view> TitleWriteOutcome::message() const noexcept {
  for (const auto& entry : TITLE_WRITE_COPY) {
    if (entry.status == status) return entry.message;
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const TitleWriteOutcome& outcome) {
  out << "TitleWriteOutcome(" << outcome.status;
  if (outcome.revision) out << ", revision " << *outcome.revision;
  if (outcome.refresh_identity) out << ", refresh_identity";
  return out << ")";
}

bool rotation_fence_raised(custody::RotationFenceStore& fences, std::string_view account_id) {
  const custody::RotationFence fence = fences.current(account_id);
  return fence.raised() || fence.unreadable();
}

sealing::SealedV2Readiness read_sealed_v2_readiness(api::ElvarinClient& client, std::string_view account_id,
                                                    std::uint64_t boundary) {
  api::KeyClientPipeline pipeline(client);
  const core::json::Value answer = api::KeyRoutes(pipeline).fetch_content_mode(boundary);
  if (!text_member_is(answer, "account_id", account_id)) return sealing::SealedV2Readiness::UNKNOWN;
  const auto ready = answer.find("sealed_v2_ready");
  if (ready != answer.end() && ready->is_boolean() && ready->get<bool>()) return sealing::SealedV2Readiness::READY;
  return sealing::SealedV2Readiness::NOT_READY;
}

bool trusted_context_matches(const SealedReadContext& context, std::string_view account_id, std::string_view owner_id) {
  const core::json::Value& trusted = context.trusted;
  if (!trusted.is_object() || !context.record) return false;
  const auto kid = trusted.find("uk_kid");
  if (kid == trusted.end() || !kid->is_string()) return false;
  return text_member_is(trusted, "acct", account_id) && text_member_is(trusted, "id", owner_id) &&
         text_member_is(trusted, "own", "personal") && is_integer_zero(trusted, "gen") &&
         is_integer_zero(trusted, "mke") && context.record->key_id() &&
         *context.record->key_id() == kid->get<std::string>();
}

SealedWriter production_sealed_writer(api::ElvarinClient& client, const std::string& account_id,
                                      SealedWriterOptions options, std::function<void()> refuse_rotation) {
  std::shared_ptr<custody::RotationFenceStore> fences =
      options.fences ? std::move(options.fences) : custody::get_rotation_fence_store();
  if (rotation_fence_raised(*fences, account_id)) refuse_rotation();

  options.reads.account_id = account_id;
  auto parts = std::make_shared<SealedWriterParts>(client, std::move(options.reads));
  const std::uint64_t boundary = parts->reads.credential_boundary();
  api::ElvarinClient* held_client = &client;
  sealing::SealedV2ReadinessSource readiness = [held_client, account_id, boundary] {
    return read_sealed_v2_readiness(*held_client, account_id, boundary);
  };
  parts->sealed.emplace(client, parts->latch, account_id, sealing::sealed_v2_ready_check(std::move(readiness)));

  SealedWriter writer;
  writer.sealed = &*parts->sealed;
  writer.boundary = boundary;
  ProductionContentReads* reads = &parts->reads;
  writer.resolve = [reads, fences, account_id, refuse_rotation = std::move(refuse_rotation)](const std::string& id) {
    if (rotation_fence_raised(*fences, account_id)) refuse_rotation();
    return reads->context(id, true);
  };
  writer.owner = std::move(parts);
  return writer;
}

SealedWriter production_title_writer(api::ElvarinClient& client, const std::string& account_id,
                                     SealedWriterOptions options) {
  if (core::unicode::trim(account_id).empty()) {
    throw api::SealedDeclarationRefusal("Title account identity is unavailable.");
  }
  return production_sealed_writer(client, account_id, std::move(options), [] { throw TitleRotationRefusal(); });
}

TitleWriteOutcome title_write_failure(const std::exception& failure) {
  if (is_rotation_conflict(failure)) return outcome("rotation_refused");
  const std::optional<std::string> refusal = refusal_reason(failure);
  const std::optional<std::string> tagged = tag_reason(failure);
  if (dynamic_cast<const KeyIdentityUnbound*>(&failure) != nullptr || tagged == "key_identity_unbound") {
    return outcome("rotation_pending", true);
  }
  if (dynamic_cast<const TitleRotationRefusal*>(&failure) != nullptr || refusal == "rotation_pending" ||
      tagged == "rotation_pending") {
    return outcome("rotation_pending");
  }
  const auto* api_error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  if ((api_error != nullptr && api_error->status() == 413) ||
      dynamic_cast<const api::PayloadTooLargeError*>(&failure) != nullptr) {
    return outcome("too_long");
  }
  // The codec refuses a title over its cap before anything is sent: the
  // person can act on that, unlike a connection problem.
  if (const auto* envelope = dynamic_cast<const crypto::EnvelopeError*>(&failure);
      envelope != nullptr && envelope->code() == crypto::EnvelopeFailure::TOO_LARGE) {
    return outcome("too_long");
  }
  if (dynamic_cast<const api::SealedV2NotReadyError*>(&failure) != nullptr ||
      refusal == api::SealedV2NotReadyError::kRefusalCode) {
    return outcome("not_ready");
  }
  if (dynamic_cast<const custody::CustodyError*>(&failure) != nullptr ||
      (tagged && std::find(kKeyUnavailableReasons.begin(), kKeyUnavailableReasons.end(), *tagged) !=
                     kKeyUnavailableReasons.end())) {
    return outcome("key_unavailable");
  }
  if (refusal == "recipient_mismatch") return outcome("recipient_mismatch");
  return outcome("failed");
}

namespace {

// One write attempt; `context` may be replaced by a fresh one after a key
// change. Raises what it does not classify itself.
std::optional<TitleWriteOutcome> attempt_title_write(api::ElvarinClient& client, SealedWriter& writer,
                                                     SealedReadContext& context, std::string_view account_id,
                                                     std::string_view meeting_id, const std::string& title,
                                                     std::uint64_t boundary, bool first, Attempt& next) {
  next = Attempt::kDone;
  if (!context.record) return outcome("key_unavailable");
  if (!trusted_context_matches(context, account_id, meeting_id)) return outcome("failed");
  const std::string key_id = context.trusted.at("uk_kid").get<std::string>();

  std::optional<std::int64_t> base;
  try {
    base = title_base_revision(api::content_routes(client).raw_meeting(meeting_id, boundary), meeting_id);
  } catch (const std::exception& failure) {
    return outcome(is_rotation_conflict(failure) ? "rotation_refused" : "failed");
  }
  if (!base) return outcome("failed");
  client.require_credential_boundary(boundary);

  const std::string write_id = core::uuid7();
  const std::string sealed_text =
      writer.sealed->seal_payload(std::as_bytes(std::span(title)), "title", meeting_id, write_id,
                                  sealing::sealed_custody(*context.record, context.purpose), key_id);
  const core::json::Value envelope = core::json::parse_strict(sealed_text, sealed_text.size());

  try {
    api::SealedCommitResponse receipt;
    try {
      receipt = writer.sealed->put_small_content(meeting_id, "title", envelope, *base, write_id, boundary);
    } catch (const net::TransportError&) {
      // The first may have landed; the same write id makes the resend safe.
      try {
        receipt = writer.sealed->put_small_content(meeting_id, "title", envelope, *base, write_id, boundary);
      } catch (const net::TransportError&) {
        return outcome("ambiguous");
      }
    }
    return TitleWriteOutcome{"committed", receipt.revision, false};
  } catch (const api::ElvarinAPIError& error) {
    if (is_rotation_conflict(error)) return outcome("rotation_refused");
    if (error.status() >= 500) return outcome("ambiguous");
    const std::optional<std::string> reason = api::sealed_refusal_reason(error);
    if (reason == "revision_conflict") return outcome("conflict");
    if (reason != "recipient_mismatch" || !first) throw;
  }

  SealedReadContext fresh = writer.resolve(std::string(meeting_id));
  const auto fresh_kid = fresh.trusted.is_object() ? fresh.trusted.find("uk_kid") : fresh.trusted.end();
  if (fresh_kid != fresh.trusted.end() && fresh_kid->is_string() && fresh_kid->get<std::string>() == key_id) {
    return outcome("recipient_mismatch");
  }
  context = std::move(fresh);
  next = Attempt::kRetryAfterKeyChange;
  return std::nullopt;
}

}  // namespace

TitleWriteOutcome write_meeting_title(api::ElvarinClient& client, std::string_view account_id,
                                      std::string_view meeting_id, std::string_view title,
                                      std::uint64_t credential_boundary, TitleWriterFactory writer_factory,
                                      std::shared_ptr<custody::RotationFenceStore> fences) {
  try {
    const std::string trimmed = core::unicode::trim(title);
    if (trimmed.empty()) return outcome("failed");
    if (!fences) fences = custody::get_rotation_fence_store();
    if (rotation_fence_raised(*fences, account_id)) return outcome("rotation_pending");
    client.require_credential_boundary(credential_boundary);

    const std::string account(account_id);
    SealedWriter writer = writer_factory ? writer_factory(client, account) : production_title_writer(client, account);
    if (writer.boundary && *writer.boundary != credential_boundary) return outcome("failed");
    client.require_credential_boundary(credential_boundary);
    SealedReadContext context = writer.resolve(std::string(meeting_id));

    for (int attempt = 0; attempt < 2; ++attempt) {
      Attempt next = Attempt::kDone;
      if (auto done = attempt_title_write(client, writer, context, account_id, meeting_id, trimmed, credential_boundary,
                                          attempt == 0, next)) {
        return *done;
      }
      if (next == Attempt::kDone) break;
    }
    return outcome("failed");
  } catch (const std::exception& failure) {
    try {
      client.require_credential_boundary(credential_boundary);
    } catch (const std::exception&) {
      return outcome("failed");
    }
    return title_write_failure(failure);
  } catch (...) {
    // Nothing that is not an error type is expected; still no exception leaves.
    return outcome("failed");
  }
}

}  // namespace elvarin::sync
