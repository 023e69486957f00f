// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/sealed_folder_write.h"

#include <algorithm>
#include <array>
#include <utility>

#include "api/sealed_content/sealed_content_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "core/diagnostics/iso_time.h"
#include "core/json/json.h"
#include "core/unicode.h"
#include "core/uuid7.h"
#include "custody/custody_error.h"
#include "custody/rotation_fence_store.h"
#include "net_port/transport_error.h"
#include "sealing/sealed_content_adapters.h"
#include "sealing/sealed_metadata.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::sync {
namespace {

constexpr std::size_t kMaxFolderNameCodePoints = 500;
constexpr std::string_view kFolderNameObject = "folder_name";
constexpr std::string_view kRotationPending = "rotation_pending";

struct StatusCopyKey {
  std::string_view status;
  std::string_view key;
};
constexpr std::array<StatusCopyKey, 9> kCopyKeys = {{
    {"superseded", "conflict"},
    {"conflict", "conflict"},
    {"conflict_unrefreshed", "conflict_unrefreshed"},
    {"recipient_mismatch", "recipient"},
    {"rotation_pending", "rotation"},
    {"too_long", "too_long"},
    {"not_ready", "not_ready"},
    {"key_unavailable", "key"},
    {"saved_not_cached", "saved_not_cached"},
}};

constexpr std::array<std::string_view, 6> kKeyUnavailableReasons = {"custody_ambiguous",     "custody_tombstone",
                                                                    "key_lookup_failed",     "key_identity_absent",
                                                                    "custody_record_absent", "custody_material_absent"};

// The receipt could not be opened; a fixed text, never the envelope's.
class UnopenedFolderName : public core::RuntimeError {
 public:
  UnopenedFolderName() : core::RuntimeError("The folder name could not be opened.") {}
};

[[noreturn]] void refuse_rotation() { throw api::FolderNameRefusal(std::string(kRotationPending), 409); }

std::string now_iso(const core::WallClock& clock) { return core::diagnostics::format_iso_utc(clock.now()); }

std::optional<std::string> trusted_kid(const SealedReadContext& context) {
  if (!context.trusted.is_object()) return std::nullopt;
  const auto kid = context.trusted.find("uk_kid");
  if (kid == context.trusted.end() || !kid->is_string()) return std::nullopt;
  return kid->get<std::string>();
}

// The first attempt resends at once after a transport failure: the first
// may have landed, and the same write id makes the resend safe.
api::FolderNameProjection send_prepared(api::SealedContentClient& sealed, const api::PreparedFolderNameWrite& write,
                                        bool first) {
  if (!first) return sealed.send_folder_name(write);
  try {
    return sealed.send_folder_name(write);
  } catch (const net::TransportError&) {
    return sealed.send_folder_name(write);
  }
}

std::string opened_name(const api::FolderNameProjection& projection, const SealedReadContext& context,
                        const std::string& folder_id) {
  if (projection.representation == "plaintext" && projection.name) return *projection.name;
  if (projection.representation != "sealed" || !projection.envelope || !context.record) throw UnopenedFolderName();
  core::json::Value trusted = context.trusted;
  trusted["id"] = folder_id;
  const sealing::EnvelopeOpener opener = sealing::make_envelope_opener(*context.record, context.purpose, trusted);
  const core::json::Value name = opener(*projection.envelope, kFolderNameObject);
  if (!name.is_string()) throw UnopenedFolderName();
  return name.get<std::string>();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const PendingFolderWrite&) { return out << "PendingFolderWrite(...)"; }

std::optional<std::string> FolderWriteOutcome::copy_key() const {
  for (const auto& entry : kCopyKeys) {
    if (entry.status == status) return "history.folder_write." + std::string(entry.key) + ".body";
  }
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const FolderWriteOutcome& outcome) {
  out << "FolderWriteOutcome(" << outcome.status;
  if (outcome.folder_id) out << ", folder " << *outcome.folder_id;
  if (outcome.refresh_identity) out << ", refresh_identity";
  return out << ")";
}

SealedWriter production_writer(api::ElvarinClient& client, const std::string& account_id, SealedWriterOptions options) {
  if (core::unicode::trim(account_id).empty()) {
    throw api::SealedDeclarationRefusal("Folder account identity is unavailable.");
  }
  return production_sealed_writer(client, account_id, std::move(options), [] { refuse_rotation(); });
}

FolderWriteOutcome folder_write_failure(const std::exception& failure, std::optional<std::string> folder_id,
                                        std::optional<PendingFolderWrite> retry) {
  const auto result = [&](std::string_view status, bool refresh_identity = false) {
    return FolderWriteOutcome{std::string(status), std::move(folder_id), refresh_identity, std::move(retry)};
  };
  const auto* api_error = dynamic_cast<const api::ElvarinAPIError*>(&failure);
  const std::optional<std::string> code = api_error != nullptr ? std::optional(api_error->code()) : std::nullopt;
  const std::optional<std::string> reason =
      api_error != nullptr ? api::sealed_refusal_reason(*api_error) : std::nullopt;
  const SyncDiagTag* tagged = sync_diag_tag(failure);
  const std::optional<std::string> tag_reason = tagged != nullptr ? tagged->reason : std::nullopt;

  if (dynamic_cast<const KeyIdentityUnbound*>(&failure) != nullptr) return result(kRotationPending, true);
  if (code == kRotationPending || reason == kRotationPending) return result(kRotationPending);
  if (code == "too_long" || (api_error != nullptr && api_error->status() == 413)) return result("too_long");
  if (dynamic_cast<const api::SealedV2NotReadyError*>(&failure) != nullptr ||
      code == api::SealedV2NotReadyError::kRefusalCode) {
    return result("not_ready");
  }
  if (dynamic_cast<const custody::CustodyError*>(&failure) != nullptr ||
      (tag_reason && std::find(kKeyUnavailableReasons.begin(), kKeyUnavailableReasons.end(), *tag_reason) !=
                         kKeyUnavailableReasons.end())) {
    return result("key_unavailable");
  }
  if (code == "recipient_mismatch") return result("recipient_mismatch");
  return result("failed");
}

FolderWriteOutcome cache_folder_receipt(storage::MeetingStore& store, const api::FolderNameProjection& projection,
                                        const SealedReadContext& context, const std::string& folder_id,
                                        const std::optional<core::Folder>& folder, std::string_view name,
                                        api::ElvarinClient& client, bool conflict,
                                        const FolderReceiptPersister& receipt_persister, const core::WallClock& clock) {
  std::string status;
  try {
    std::string opened = opened_name(projection, context, folder_id);
    const bool ours = opened == core::unicode::trim(name);
    const core::Folder local{folder_id, std::move(opened), folder ? folder->created_at : now_iso(clock),
                             projection.revision, projection.representation};
    if (receipt_persister) {
      receipt_persister(local, context.credential_boundary);
    } else {
      // A receipt is never stored for an account that is no longer signed in.
      if (!context.credential_boundary) throw api::stale_session_refusal();
      client.require_credential_boundary(*context.credential_boundary);
      store.save_folder_if_newer(local);
    }
    status = ours ? "committed" : conflict ? "conflict" : "superseded";
  } catch (...) {
    // Whatever failed, the server holds the name; the next sync shows it.
    status = conflict ? "conflict_unrefreshed" : "saved_not_cached";
  }
  return FolderWriteOutcome{std::move(status), folder_id, false, std::nullopt};
}

FolderWriteOutcome write_folder_name(api::ElvarinClient& client, storage::MeetingStore& store,
                                     FolderWriteRequest request) {
  // The handed-in retry while it is neither resent nor dropped: every
  // outcome until then hands it back, so the caller may offer it again.
  std::optional<PendingFolderWrite> held = std::move(request.retry);
  std::optional<std::string> outcome_id;
  const auto done = [&](std::string_view status) {
    return FolderWriteOutcome{std::string(status), outcome_id, false, held};
  };
  try {
    const core::WallClock& clock = request.clock != nullptr ? *request.clock : core::system_wall_clock();
    const std::string name = held ? held->name : std::move(request.name);
    std::optional<core::Folder> folder = held ? held->folder : std::move(request.folder);
    // A create keeps its id across key changes and transport retries.
    const std::string folder_id = held ? held->prepared.folder_id() : folder ? folder->id : core::uuid7();
    outcome_id = folder_id;

    const std::string trimmed = core::unicode::trim(name);
    if (trimmed.empty()) return done("failed");
    if (core::unicode::length(trimmed) > kMaxFolderNameCodePoints) return done("too_long");
    if (request.rotation_gate && !request.rotation_gate()) return done(kRotationPending);
    if (held) {
      // A prepared body is never sent under another account or session.
      if (held->prepared.account_id() != request.account_id) return done("failed");
      const std::optional<std::uint64_t> prepared_boundary = held->prepared.credential_boundary();
      if (!prepared_boundary) throw api::stale_session_refusal();
      client.require_credential_boundary(*prepared_boundary);
    }

    SealedWriter writer = request.writer_factory ? request.writer_factory(client, request.account_id)
                                                 : production_writer(client, request.account_id);
    SealedReadContext context = writer.resolve(folder_id);
    if (!context.record) return done("key_unavailable");
    std::optional<std::int64_t> base = folder ? folder->name_revision : std::nullopt;

    const auto cache = [&](const api::FolderNameProjection& projection, bool conflict) {
      return cache_folder_receipt(store, projection, context, folder_id, folder, name, client, conflict,
                                  request.receipt_persister, clock);
    };

    for (int attempt = held && held->recipient_retried ? 1 : 0; attempt < 2; ++attempt) {
      const bool first = attempt == 0;
      if (!context.record) return done("key_unavailable");
      if (!trusted_context_matches(context, request.account_id, folder_id)) return done("failed");
      const std::string key_id = *trusted_kid(context);

      std::optional<api::PreparedFolderNameWrite> prepared;
      if (held && held->prepared.recipient_kid() == key_id) {
        prepared = held->prepared;
        held.reset();
      } else if (held) {
        // The key changed since the write was prepared: its bytes would be
        // refused, so learn what the server holds instead.
        std::optional<api::FolderNameProjection> current;
        try {
          current = writer.sealed->get_folder_projection(folder_id, context.credential_boundary);
        } catch (const api::ElvarinAPIError& error) {
          if (error.status() != 404) throw;
          if (folder) return done("conflict_unrefreshed");
          held.reset();  // the create never landed: create afresh under the same id
        }
        if (current && current->representation != "never_written") {
          held.reset();
          return cache(*current, true);
        }
        if (current) {
          // The folder exists without a name: name it at that revision.
          held.reset();
          base = current->revision;
          // A folder being renamed keeps its own creation time.
          if (!folder) folder = core::Folder{folder_id, "", now_iso(clock), std::nullopt, std::nullopt};
        }
      }

      if (!prepared) {
        if (folder && !base) {
          writer.sealed->check_write(kFolderNameObject);
          base = writer.sealed->get_folder_projection(folder_id, context.credential_boundary).revision;
        }
        prepared = writer.sealed->prepare_folder_name(folder_id, name, base, !folder,
                                                      sealing::sealed_custody(*context.record, context.purpose), key_id,
                                                      context.credential_boundary);
      }

      std::optional<api::FolderNameProjection> receipt;
      try {
        receipt = send_prepared(*writer.sealed, *prepared, first);
      } catch (const net::TransportError&) {
        return FolderWriteOutcome{"transport_pending", folder_id, false,
                                  PendingFolderWrite{*prepared, name, folder, !first}};
      } catch (const api::ElvarinAPIError& error) {
        if (error.code() == "revision_conflict") {
          std::optional<api::FolderNameProjection> current;
          try {
            current = writer.sealed->get_folder_projection(folder_id, context.credential_boundary);
          } catch (const std::exception&) {
            return done("conflict_unrefreshed");
          }
          return cache(*current, true);
        }
        if (!first || error.code() != "recipient_mismatch") return folder_write_failure(error, folder_id);
      } catch (const std::exception& failure) {
        return folder_write_failure(failure, folder_id);
      }
      if (receipt) return cache(*receipt, false);

      // Refused for its recipient: only a changed key is worth a new write.
      SealedReadContext fresh = writer.resolve(folder_id);
      if (trusted_kid(fresh) == key_id) return done("recipient_mismatch");
      context = std::move(fresh);
      base.reset();
    }
    return done("failed");
  } catch (const std::exception& failure) {
    return folder_write_failure(failure, outcome_id, std::move(held));
  } catch (...) {
    // Nothing that is not an error type is expected; still no exception leaves.
    return done("failed");
  }
}

}  // namespace elvarin::sync
