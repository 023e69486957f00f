// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/production_content_reads.h"

#include <exception>
#include <utility>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api/sealed_content/sealed_content_client.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/unicode.h"
#include "custody/custody_error.h"
#include "custody/custody_vault.h"
#include "storage/cleanup_queue.h"
#include "sync/classify.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

using custody::CustodyError;
using custody::CustodyFailure;
using custody::CustodyPurpose;
using custody::CustodyRecord;

bool non_blank(const std::string& text) { return !core::unicode::trim(text).empty(); }

std::optional<std::string> non_blank_member(const core::json::Value& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  const auto member = body.find(name);
  if (member == body.end() || !member->is_string()) return std::nullopt;
  std::string text = member->get<std::string>();
  if (!non_blank(text)) return std::nullopt;
  return text;
}

// The refusal of a context, tagged with its stage and reason.
[[noreturn]] void refuse(std::string_view message, SyncStage stage, const TagFields& fields) {
  api::SealedDeclarationRefusal refusal{std::string(message)};
  TagFields tagged = fields;
  tagged.stage = stage;
  tag(refusal, tagged);
  throw refusal;
}

[[noreturn]] void refuse_custody(std::string_view reason) {
  refuse(kCustodyUnavailable, SyncStage::kCustody, TagFields{.reason = reason});
}

std::string custody_reason(const CustodyError& error) {
  if (error.code() == CustodyFailure::RECORD_CHANGED) return "custody_pending_promotion";
  return "custody_" + std::string(custody::to_token(error.code()));
}

// Only the failure's class is kept: the lookup's answer may carry server text.
void log_lookup_failure(const std::exception_ptr& failure) noexcept {
  core::diagnostics::log_sealed_read_failure(failure);
}

}  // namespace

CustodyStoreRecords::CustodyStoreRecords(Opener open) : open_(std::move(open)) {
  if (!open_) open_ = [] { return std::make_unique<custody::CustodyStore>(custody::create_custody_vault()); };
}

std::optional<CustodyRecord> CustodyStoreRecords::read_record(std::string_view account_id, CustodyPurpose purpose) {
  if (!store_) store_ = open_();
  return store_->read_record(account_id, purpose);
}

ProductionContentReads::ProductionContentReads(api::ElvarinClient& client, ContentReadsOptions options)
    : client_(client),
      boundary_(client.credential_boundary()),
      account_id_(std::move(options.account_id)),
      sealed_v2_ready_(std::move(options.sealed_v2_ready)),
      latch_(options.latch != nullptr ? *options.latch : sealing::get_account_mode_latch()),
      provider_(std::move(options.provider)),
      latch_port_(latch_, provider_.get()),
      custody_(options.custody ? std::move(options.custody) : std::make_shared<CustodyStoreRecords>()) {
  if (!sealed_v2_ready_) sealed_v2_ready_ = [] { return sealing::SealedV2Readiness::UNKNOWN; };
}

void ProductionContentReads::fence() const { client_.require_credential_boundary(boundary_); }

const std::string& ProductionContentReads::bound_account() {
  if (!account_id_) {
    api::AccountClientPipeline pipeline(client_);
    api::Account account = api::AccountRoutes(pipeline).me();
    fence();
    // The form the coordinator binds, so the two always name one account.
    account_id_ = storage::cleanup_account_id(account.id);
  }
  return *account_id_;
}

std::string ProductionContentReads::server_key_id() {
  std::exception_ptr failure;
  std::optional<std::string> key_id;
  try {
    api::KeyClientPipeline pipeline(client_);
    key_id = non_blank_member(api::KeyRoutes(pipeline).fetch_user_key(boundary_), "key_id");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A moved account answers as the stale session, never as a key fault.
    fence();
    const LookupCause cause = lookup_cause(failure);
    log_lookup_failure(failure);
    refuse(kKeyIdentityUnavailable, SyncStage::kKeyIdentity,
           TagFields{.reason = "key_lookup_failed",
                     .http_status = cause.http_status,
                     .api_code = cause.api_code ? std::optional<std::string_view>(*cause.api_code) : std::nullopt,
                     .cause = cause.cause});
  }
  if (!key_id) refuse(kKeyIdentityUnavailable, SyncStage::kKeyIdentity, TagFields{.reason = "key_identity_absent"});
  return *key_id;
}

SealedReadContext ProductionContentReads::context(std::string_view meeting_id, bool for_write) {
  fence();
  const std::string& account = bound_account();
  const sealing::LatchState state = latch_.state(account);
  if (state.issue) throw sealing::IntegrityRefusal(*state.issue);

  SealedReadContext built;
  built.purpose = CustodyPurpose::RECOVERY;
  built.trusted = core::json::Value{{"acct", account}, {"id", meeting_id}, {"own", "personal"}, {"gen", 0}, {"mke", 0}};
  built.credential_boundary = boundary_;
  if (state.mode != sealing::ContentMode::PLAINTEXT) {
    std::optional<CustodyRecord> record;
    try {
      record = custody_->read_record(account, built.purpose);
    } catch (CustodyError& error) {
      tag(error, TagFields{.reason = custody_reason(error), .stage = SyncStage::kCustody});
      throw;
    } catch (std::exception& error) {
      tag(error, TagFields{.stage = SyncStage::kCustody});
      throw;
    }
    if (!record) refuse_custody("custody_record_absent");
    if (record->metadata().account_id != sealing::canonical_account_id(account)) {
      refuse_custody("custody_account_mismatch");
    }
    if (!record->custody_material(built.purpose)) refuse_custody("custody_material_absent");
    if (record->tombstone()) refuse_custody("custody_tombstone");
    if (record->ambiguity_marker()) refuse_custody("custody_ambiguous");

    std::string key_id;
    if (record->key_id() && non_blank(*record->key_id())) {
      key_id = *record->key_id();
    } else if (for_write) {
      KeyIdentityUnbound refusal;
      tag(refusal, TagFields{.reason = refusal.reason(), .stage = refusal.stage()});
      throw refusal;
    } else {
      key_id = server_key_id();
    }
    built.trusted["uk_kid"] = key_id;
    built.record = std::move(record);
  }
  fence();
  return built;
}

SealedReadContextProvider ProductionContentReads::context_provider() {
  return [this](const std::string& id) { return context(id); };
}

api::SealedRead ProductionContentReads::read(std::string_view obj, const std::string& meeting_id,
                                             const SealedReadContext* given) {
  fence();
  std::optional<SealedReadContext> built;
  if (given == nullptr) built = context(meeting_id);
  const SealedReadContext& use = given != nullptr ? *given : *built;
  core::json::Value trusted = use.trusted;
  trusted["obj"] = obj;
  std::optional<api::SealedCustody> custody;
  if (use.record) custody = sealing::sealed_custody(*use.record, use.purpose);

  api::SealedContentClient sealed(client_, latch_port_, bound_account(),
                                  sealing::sealed_v2_ready_check(sealed_v2_ready_));
  const api::SealedCustody* held = custody ? &*custody : nullptr;
  // The captured boundary, whatever the context carries.
  api::SealedRead answer = obj == "transcript" ? sealed.read_transcript(meeting_id, held, &trusted, boundary_)
                                               : sealed.read_notes(meeting_id, held, &trusted, boundary_);
  fence();
  return answer;
}

api::SealedRead ProductionContentReads::read_transcript(const std::string& meeting_id, const SealedReadContext* given) {
  return read("transcript", meeting_id, given);
}

api::SealedRead ProductionContentReads::read_notes(const std::string& meeting_id, const SealedReadContext* given) {
  return read("notes", meeting_id, given);
}

api::RemoteTranscript ProductionContentReads::transcript(std::string_view meeting_id) {
  return decoded_transcript(read_transcript(std::string(meeting_id)));
}

api::NotesEnvelope ProductionContentReads::notes(std::string_view meeting_id) {
  return decoded_notes(read_notes(std::string(meeting_id)));
}

std::unique_ptr<ProductionContentReads> production_content_reads(api::ElvarinClient& client,
                                                                 ContentReadsOptions options) {
  return std::make_unique<ProductionContentReads>(client, std::move(options));
}

}  // namespace elvarin::sync
