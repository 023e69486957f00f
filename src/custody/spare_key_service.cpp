// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/spare_key_service.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <span>
#include <utility>

#include "api/wire/field_decoders.h"
#include "api_errors/api_error.h"
#include "api_errors/problem_errors.h"
#include "core/json/json.h"
#include "core/uuid7.h"
#include "crypto/recovery_authority.h"
#include "custody/custody_files.h"
#include "custody/custody_ids.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/spare_key_context.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

constexpr std::size_t kUnitBytes = 65;
constexpr std::size_t kKeyBytes = 32;

// 400 to 499 but not 401, 408, 425 or 429: the server will never take this
// request, so keeping it pending would only block the row.
bool terminal_refusal(const api::ElvarinAPIError& error) {
  const int status = error.status();
  return status >= 400 && status <= 499 && status != 401 && status != 408 && status != 425 && status != 429;
}

bool slot_gone(const std::optional<Value>& entry) {
  if (!entry) return true;
  const std::optional<std::string_view> state = slot_text(*entry, "state");
  return state == "not_enabled" || state == "live_copy_removed";
}

}  // namespace

SpareKeyService::SpareKeyService(Ports ports) : ports_(std::move(ports)) {
  if (!ports_.clock) {
    ports_.clock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  if (!ports_.id_provider) ports_.id_provider = [] { return core::uuid7(); };
}

// ---- binding ----

std::optional<SpareKeyBinding> SpareKeyService::capture(std::string_view account_id) const {
  try {
    if (account_id.empty() || !ports_.client_provider) return std::nullopt;
    SpareKeyBinding binding;
    binding.account_id = normalized_account_id(account_id);
    binding.client = ports_.client_provider();
    if (!binding.client) return std::nullopt;
    try {
      binding.credential_boundary = binding.client->credential_boundary();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // A client without a readable boundary is captured without one.
    }
    check(binding);
    return binding;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Another account, no client or an id that is not canonical.
    return std::nullopt;
  }
}

void SpareKeyService::check(const SpareKeyBinding& binding) const {
  try {
    if (ports_.account_provider) {
      const std::optional<std::string> account = ports_.account_provider();
      if (!account || normalized_account_id(*account) != binding.account_id) throw SpareKeyBindingChanged();
    }
    const std::shared_ptr<api::ElvarinClient> client =
        ports_.client_provider ? ports_.client_provider() : std::shared_ptr<api::ElvarinClient>();
    if (!client || client.get() != binding.client.get()) throw SpareKeyBindingChanged();
    std::optional<std::uint64_t> boundary;
    try {
      boundary = client->credential_boundary();
    } catch (const abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // Compared as "none" below.
    }
    if (boundary != binding.credential_boundary) throw SpareKeyBindingChanged();
  } catch (const SpareKeyBindingChanged&) {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // A port that fails cannot vouch for the binding.
    throw SpareKeyBindingChanged();
  }
}

SpareKeyService::Context SpareKeyService::open(const SpareKeyBinding& binding) {
  Context context;
  context.binding = binding;
  context.client = std::make_shared<api::ElvarinClient>(binding.client->clone_for_thread());
  context.pipeline = std::make_unique<api::KeyClientPipeline>(context.client);
  context.routes = std::make_unique<api::KeyRoutes>(*context.pipeline);

  RecoveryCopyPendingStore::Options options;
  options.vault = ports_.vault_provider ? ports_.vault_provider() : nullptr;
  options.account_id = binding.account_id;
  std::optional<std::filesystem::path> root;
  if (ports_.overflow_dir_provider) root = ports_.overflow_dir_provider();
  options.overflow_root = root ? *root : CustodyFiles::default_root() / kRecoveryCopyFolder;
  options.check_binding = [this, binding] { check(binding); };
  options.crash_point = ports_.crash_point;
  context.store = std::make_unique<RecoveryCopyPendingStore>(std::move(options));
  return context;
}

template <class Operation>
SpareKeyOutcome SpareKeyService::guarded(const SpareKeyBinding& binding, SpareKeyOutcome on_failure,
                                         Operation&& operation) {
  try {
    std::lock_guard lock(mutex_);
    check(binding);
    Context context = open(binding);
    return operation(context);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Every failure has its closed outcome; none of its text leaves.
    return on_failure;
  }
}

// ---- status ----

SpareKeyOutcome SpareKeyService::read_status(Context& context) {
  PendingRequest pending;
  std::optional<RotationObligation> obligation;
  bool malformed = false;
  try {
    pending = context.store->read_pending();
    obligation = context.store->read_rotation_obligation();
  } catch (const RecoveryCopyStateError&) {
    malformed = true;
    pending = {};
    obligation.reset();
  }
  const Slot slot = read_slot(context);
  if (slot.org_managed) return org_managed_outcome();
  if (malformed) {
    SpareKeyOutcome outcome = unconfirmed_refresh_outcome();
    // turn_off is the way out of unreadable state once no copy exists.
    if (slot_gone(slot.entry)) outcome.actions.push_back(SpareKeyAction::OFF);
    return outcome;
  }
  if (pending.operation) {
    if (pending.operation->kind() == "post" && !pending.body) return unconfirmed_refresh_outcome();
    return unconfirmed_outcome();
  }
  return classify(context, slot, obligation);
}

SpareKeyOutcome SpareKeyService::status(const SpareKeyBinding& binding) {
  return guarded(binding, uncheckable_outcome(), [&](Context& context) { return read_status(context); });
}

SpareKeyOutcome SpareKeyService::status(std::string_view account_id) {
  const std::optional<SpareKeyBinding> binding = capture(account_id);
  return binding ? status(*binding) : uncheckable_outcome();
}

// ---- sending ----

SpareKeyOutcome SpareKeyService::after_refusal(Context& context) {
  context.store->clear_pending();
  return read_status(context);
}

SpareKeyOutcome SpareKeyService::send_post(Context& context, const PendingRecoveryOperation& operation,
                                           const std::string& body, Send send) {
  try {
    check(context.binding);
    context.routes->put_recovery_copy(body, operation.idempotency_key(), context.binding.credential_boundary);
  } catch (const api::StepUpRequiredError&) {
    return step_up_outcome();
  } catch (const api::ElvarinAPIError& error) {
    if (!terminal_refusal(error)) return unconfirmed_outcome();
    return after_refusal(context);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Network, server or binding: the request stays pending for retry.
    return unconfirmed_outcome();
  }
  check(context.binding);
  context.store->clear_pending();
  context.store->clear_rotation_obligation();
  SpareKeyOutcome outcome = read_status(context);
  if (send == Send::kReplay) return outcome;
  if (outcome.state != SpareKeyState::ACTIVE) return unconfirmed_outcome();
  outcome.copy_key = "od3.receipt.body";
  outcome.receipt = true;
  return outcome;
}

SpareKeyOutcome SpareKeyService::send_delete(Context& context, const PendingRecoveryOperation& operation) {
  try {
    check(context.binding);
    context.routes->revoke_recovery_copy(operation.expected_generation(), operation.idempotency_key(),
                                         context.binding.credential_boundary);
  } catch (const api::StepUpRequiredError&) {
    return step_up_outcome();
  } catch (const api::ElvarinAPIError& error) {
    if (!terminal_refusal(error)) return unconfirmed_outcome();
    return after_refusal(context);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // As for a POST: kept for retry.
    return unconfirmed_outcome();
  }
  check(context.binding);
  const std::optional<RotationObligation> obligation = context.store->read_rotation_obligation();
  const Slot slot = read_slot(context);
  if (slot.org_managed) return unconfirmed_outcome();
  SpareKeyOutcome outcome = classify(context, slot, obligation);
  if (outcome.state != SpareKeyState::ABSENT) return unconfirmed_outcome();
  context.store->clear_pending();
  outcome.detail_copy_key = "od3.revoke.rotate_pointer.body";
  return outcome;
}

// ---- turn_on ----

std::string SpareKeyService::build_opt_in(Context& context, std::int64_t generation,
                                          PendingRecoveryOperationFields& fields) {
  const std::string& account_id = context.binding.account_id;
  const std::optional<CustodyRecord> record = ports_.record_reader(account_id);
  if (!record) throw crypto::CapsulePreconditionError(crypto::CapsulePreconditionRefusal::no_local_custody);
  const std::optional<security::SecureBytes> unit = record->custody_unit(CustodyPurpose::RECOVERY);
  if (!unit || unit->size() != kUnitBytes) {
    throw crypto::CapsulePreconditionError(crypto::CapsulePreconditionRefusal::no_local_custody);
  }
  const std::span<const std::byte> content_root = unit->bytes().subspan(1, kKeyBytes);
  const std::span<const std::byte> uak_seed = unit->bytes().subspan(1 + kKeyBytes, kKeyBytes);
  const std::string local_key_id = record->key_id().value_or("");
  const std::optional<std::int64_t> captured_revision = record->metadata().captured_rrev;
  const std::string captured_digest = record->metadata().captured_blob_digest.value_or("");

  const Value server_record = fetch_user_key(context);
  const Value* server_key = server_record.is_object() ? api::wire::member(server_record, "key_id") : nullptr;
  if (server_key == nullptr || !server_key->is_string() || server_key->get_ref<const std::string&>().empty()) {
    throw RecoveryCopyStateError();
  }
  const crypto::CapsulePreconditions preconditions =
      crypto::check_capsule_preconditions({server_record, local_key_id, captured_revision, captured_digest});

  check(context.binding);
  const Value document = context.routes->recovery_authority();
  std::vector<std::string_view> pins;
  if (ports_.authority_fingerprints)
    pins.assign(ports_.authority_fingerprints->begin(), ports_.authority_fingerprints->end());
  const crypto::Authority authority =
      ports_.authority_fingerprints ? crypto::parse_authority(document, pins) : crypto::parse_authority(document);
  check(context.binding);

  const std::vector<std::byte> ciphertext = crypto::wrap_content_root(content_root, authority);
  const std::string created_at = crypto::format_created_at(ports_.clock());
  const std::string device_id = ports_.device_id_provider ? ports_.device_id_provider() : std::string();
  const Value capsule = crypto::build_capsule({.authority = authority,
                                               .content_root = content_root,
                                               .ciphertext = ciphertext,
                                               .uak_seed = uak_seed,
                                               .account_id = account_id,
                                               .account_key_id = preconditions.key_id,
                                               .expected_generation = generation,
                                               .recovery_revision = preconditions.recovery_revision,
                                               .blob_digest = captured_digest,
                                               .key_epoch = preconditions.key_epoch,
                                               .created_at = created_at,
                                               .created_by_device_id = device_id});
  const Value body = crypto::build_opt_in_body(capsule, {.expected_generation = generation,
                                                         .recovery_revision = preconditions.recovery_revision,
                                                         .blob_digest = captured_digest});

  fields.kind = "post";
  fields.expected_generation = generation;
  fields.created_at = created_at;
  fields.account_key_id = preconditions.key_id;
  // Serialised once: these bytes are what is stored, sent and replayed.
  return core::json::dump(body, core::json::canonical());
}

SpareKeyOutcome SpareKeyService::do_turn_on(Context& context) {
  if (context.store->read_pending().operation) return unconfirmed_outcome();
  const std::optional<RotationObligation> obligation = context.store->read_rotation_obligation();
  const Slot slot = read_slot(context);
  if (slot.org_managed) return org_managed_outcome();
  const SpareKeyOutcome current = classify(context, slot, obligation);
  const bool offers_on =
      std::find(current.actions.begin(), current.actions.end(), SpareKeyAction::ON) != current.actions.end();
  if (!offers_on || (current.state != SpareKeyState::ABSENT && current.state != SpareKeyState::STALE)) return current;
  if (!current.generation) return uncheckable_outcome();

  PendingRecoveryOperationFields fields;
  std::string body;
  try {
    body = build_opt_in(context, *current.generation, fields);
    fields.idempotency_key = ports_.id_provider();
    fields.body_digest = body_digest(body);
  } catch (const crypto::UntrustedRecoveryAuthorityError&) {
    return update_required_outcome();
  } catch (const crypto::CapsulePreconditionError&) {
    return uncheckable_outcome();
  } catch (const SpareKeyBindingChanged&) {
    return uncheckable_outcome();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Nothing has been written yet.
    return unconfirmed_outcome();
  }

  std::optional<PendingRecoveryOperation> operation;
  try {
    operation.emplace(std::move(fields));
    context.store->persist(*operation, body);
  } catch (const SpareKeyBindingChanged&) {
    return uncheckable_outcome();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // A failed persist leaves nothing pending.
    return unconfirmed_outcome();
  }
  return send_post(context, *operation, body, Send::kFirst);
}

SpareKeyOutcome SpareKeyService::turn_on(const SpareKeyBinding& binding) {
  return guarded(binding, unconfirmed_outcome(), [&](Context& context) { return do_turn_on(context); });
}

SpareKeyOutcome SpareKeyService::turn_on(std::string_view account_id) {
  const std::optional<SpareKeyBinding> binding = capture(account_id);
  return binding ? turn_on(*binding) : unconfirmed_outcome();
}

// ---- retry ----

SpareKeyOutcome SpareKeyService::do_retry(Context& context) {
  const PendingRequest pending = context.store->read_pending();
  const Slot slot = read_slot(context);
  if (slot.org_managed) return org_managed_outcome();
  if (!pending.operation) return read_status(context);

  const std::string key_id = server_key_id(context);
  try {
    pending.operation->require_account_key(key_id);
  } catch (const RecoveryCopyStateError&) {
    // Made for a key that was replaced since: it can never be replayed.
    if (slot.entry && slot_text(*slot.entry, "state") == "active") {
      const std::optional<std::int64_t> revision = slot_integer(*slot.entry, "recovery_revision");
      context.store->set_rotation_obligation({revision && *revision >= 1 ? *revision : 1, key_id});
    }
    context.store->clear_pending();
    return classify(context, slot, context.store->read_rotation_obligation());
  }
  if (pending.operation->kind() == "post") {
    if (!pending.body) return unconfirmed_refresh_outcome();
    return send_post(context, *pending.operation, *pending.body, Send::kReplay);
  }
  return send_delete(context, *pending.operation);
}

SpareKeyOutcome SpareKeyService::retry(const SpareKeyBinding& binding) {
  return guarded(binding, unconfirmed_outcome(), [&](Context& context) { return do_retry(context); });
}

SpareKeyOutcome SpareKeyService::retry(std::string_view account_id) {
  const std::optional<SpareKeyBinding> binding = capture(account_id);
  return binding ? retry(*binding) : unconfirmed_outcome();
}

// ---- turn_off ----

SpareKeyOutcome SpareKeyService::do_turn_off(Context& context) {
  PendingRequest pending;
  bool residue = false;
  try {
    pending = context.store->read_pending();
  } catch (const RecoveryCopyStateError&) {
    residue = true;
  }
  const Slot slot = read_slot(context);
  if (slot.org_managed) return org_managed_outcome();
  const std::string key_id = server_key_id(context);

  if (residue) {
    // State the store cannot read answers "unconfirmed" to everything,
    // forever; once the server shows no copy, nothing in it can still be a
    // request worth replaying, so it goes.
    if (!slot_gone(slot.entry)) return unconfirmed_outcome();
    context.store->discard_residue();
  } else if (pending.operation) {
    bool current_key = true;
    try {
      pending.operation->require_account_key(key_id);
    } catch (const RecoveryCopyStateError&) {
      current_key = false;
    }
    if (current_key && pending.operation->kind() == "delete") return send_delete(context, *pending.operation);
    context.store->clear_pending();
  }

  const std::optional<std::string_view> state =
      slot.entry ? slot_text(*slot.entry, "state") : std::optional<std::string_view>("not_enabled");
  if (!state) return uncheckable_outcome();
  const std::optional<std::int64_t> generation =
      slot.entry ? slot_generation(*slot.entry) : std::optional<std::int64_t>(0);
  if (*state == "not_enabled" || *state == "live_copy_removed") {
    context.store->clear_rotation_obligation();
    if (!generation) return uncheckable_outcome();
    return absent_outcome(generation, true);
  }
  if (*state != "active" && *state != "rotation_required") return read_status(context);
  if (!generation) return uncheckable_outcome();

  PendingRecoveryOperationFields fields;
  fields.kind = "delete";
  fields.idempotency_key = ports_.id_provider();
  fields.expected_generation = *generation;
  fields.body_digest = body_digest("");
  fields.created_at = crypto::format_created_at(ports_.clock());
  fields.account_key_id = key_id;
  const PendingRecoveryOperation operation(std::move(fields));
  context.store->persist(operation, "");
  return send_delete(context, operation);
}

SpareKeyOutcome SpareKeyService::turn_off(const SpareKeyBinding& binding) {
  return guarded(binding, unconfirmed_outcome(), [&](Context& context) { return do_turn_off(context); });
}

SpareKeyOutcome SpareKeyService::turn_off(std::string_view account_id) {
  const std::optional<SpareKeyBinding> binding = capture(account_id);
  return binding ? turn_off(*binding) : unconfirmed_outcome();
}

// ---- rotation obligation ----

void SpareKeyService::note_rotation_obligation(const SpareKeyBinding& binding, std::int64_t new_recovery_revision) {
  if (new_recovery_revision < 1) throw core::ValueError("invalid_recovery_revision");
  std::lock_guard lock(mutex_);
  check(binding);
  Context context = open(binding);
  const std::string key_id = server_key_id(context);
  context.store->set_rotation_obligation({new_recovery_revision, key_id});
}

void SpareKeyService::note_rotation_obligation(std::string_view account_id, std::int64_t new_recovery_revision) {
  if (new_recovery_revision < 1) throw core::ValueError("invalid_recovery_revision");
  const std::optional<SpareKeyBinding> binding = capture(account_id);
  if (!binding) throw SpareKeyBindingChanged();
  note_rotation_obligation(*binding, new_recovery_revision);
}

}  // namespace elvarin::custody
