// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The server's custodian slot: reading it and classifying it for the
// settings row.
#include <cxxabi.h>
#include <openssl/crypto.h>

#include <array>
#include <exception>

#include "api/wire/field_decoders.h"
#include "crypto/base64url.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/spare_key_context.h"
#include "custody/spare_key_service.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

// local_custody_usable accepts a custody unit of exactly this size; a shorter or longer one counts
// as no usable custody.
constexpr std::size_t kUnitBytes = 65;
constexpr std::size_t kDigestBytes = 32;
// Base64url carries 6 bits a character, so the 256 bits of a 32-byte digest take 43 characters
// without padding.
constexpr std::size_t kSlotDigestCharacters = 43;
constexpr std::string_view kRotationBody = "od3.status.rotation_required.body";
constexpr std::string_view kRotationWaiting = "od3.status.rotation_required.waiting.body";

// Turns a malformed server answer into an exception, so read_slot and server_key_id have no
// partial result to return.
[[noreturn]] void unreadable() { throw RecoveryCopyStateError(); }

// Uppercase digits give -1, so hex_digest refuses "A7" while it reads "a7" as 10 * 16 + 7 = 167.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The 32 bytes of 64 lowercase hex digits, or none.
std::optional<std::array<unsigned char, kDigestBytes>> hex_digest(std::string_view text) {
  // The exact length keeps both indexes below in range: the last pair read is 62 and 63.
  if (text.size() != 2 * kDigestBytes) return std::nullopt;
  std::array<unsigned char, kDigestBytes> bytes{};
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return bytes;
}

// True or false when the comparison can be made; none when it cannot.
std::optional<bool> fresh_copy(const PairedRevision& device, const Value& entry) {
  // The device states its digest in hex and the server in base64url, so both are decoded and
  // compared as bytes.
  const std::optional<std::array<unsigned char, kDigestBytes>> local = hex_digest(device.blob_digest());
  const std::optional<std::int64_t> revision = slot_integer(entry, "recovery_revision");
  const std::optional<std::string_view> digest = slot_text(entry, "recovery_blob_digest");
  // None and false lead to different answers in classify_active: a value that is missing or
  // malformed gives uncheckable, while a real mismatch gives stale.
  if (!local || !revision || !digest || digest->size() != kSlotDigestCharacters) return std::nullopt;
  const std::optional<security::SecureBytes> remote = crypto::decode_base64url(*digest);
  // CRYPTO_memcmp reads 32 bytes from both sides, so the decoded size has to be confirmed first.
  if (!remote || remote->size() != kDigestBytes) return std::nullopt;
  const bool same_digest = CRYPTO_memcmp(local->data(), remote->data(), kDigestBytes) == 0;
  // Both parts must agree: a slot at revision 4 is not fresh for a device at revision 5, even with
  // an equal digest.
  return *revision == device.rrev() && same_digest;
}

SpareKeyOutcome stale(std::vector<SpareKeyAction> actions, std::string_view copy_key,
                      std::optional<std::int64_t> generation) {
  return {SpareKeyState::STALE, std::move(actions), copy_key, std::nullopt, generation};
}

}  // namespace

// A missing member and one that integer_value cannot read both come back as none; callers cannot
// tell them apart.
std::optional<std::int64_t> slot_integer(const Value& object, std::string_view name) {
  const Value* value = api::wire::member(object, name);
  return value ? api::wire::integer_value(*value) : std::nullopt;
}

// The view points into the string held by `object`, so it must not outlive that value or a change
// to it. server_key_id copies its result for this reason.
std::optional<std::string_view> slot_text(const Value& object, std::string_view name) {
  const Value* value = api::wire::member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

// Zero is a valid generation; a negative one is treated like a missing one.
std::optional<std::int64_t> slot_generation(const Value& entry) {
  const std::optional<std::int64_t> generation = slot_integer(entry, "generation");
  if (!generation || *generation < 0) return std::nullopt;
  return generation;
}

// Walks the whole custodian list, so a malformed entry after the operator's still makes the
// reading fail. Without an operator entry the slot comes back with `entry` empty, which classify
// takes as not enabled.
SpareKeyService::Slot SpareKeyService::read_slot(Context& context) {
  const Value document = context.routes->recovery_copy_status(context.binding.credential_boundary);
  // The binding can change while the network call runs, so it is checked before the answer is
  // used.
  check(context.binding);
  if (!document.is_object()) unreadable();
  const Value* custodians = api::wire::member(document, "custodians");
  if (custodians == nullptr || !custodians->is_array()) unreadable();
  Slot slot;
  for (const Value& entry : *custodians) {
    if (!entry.is_object()) unreadable();
    const std::optional<std::string_view> kind = slot_text(entry, "custodian_class");
    // An entry without a textual class holds none here, which equals neither literal, so it is
    // passed over.
    if (kind == "enterprise_org") slot.org_managed = true;
    if (kind != "elvarin_operator") continue;
    if (slot.entry) unreadable();  // at most one operator slot
    slot.entry = entry;
    // An explicit false alone marks the slot as managed; a missing or non-boolean member leaves
    // the flag as it was.
    const Value* revocable = api::wire::member(entry, "member_revocable");
    if (revocable != nullptr && revocable->is_boolean() && !revocable->get<bool>()) slot.org_managed = true;
  }
  return slot;
}

// Checks the binding on both sides of the call: before, so no request goes out under a stale one,
// and after, so no record fetched under a stale one is returned.
Value SpareKeyService::fetch_user_key(Context& context) {
  check(context.binding);
  Value record = context.routes->fetch_user_key(context.binding.credential_boundary);
  check(context.binding);
  return record;
}

std::string SpareKeyService::server_key_id(Context& context) {
  const Value record = fetch_user_key(context);
  const std::optional<std::string_view> key_id = record.is_object() ? slot_text(record, "key_id") : std::nullopt;
  if (!key_id || key_id->empty()) unreadable();
  return std::string(*key_id);
}

// Answers false for a missing reader, a missing record or a failure, so a caller loses an offered
// action but not the whole classification.
bool SpareKeyService::local_custody_usable(const std::string& account_id) const {
  try {
    if (!ports_.record_reader) return false;
    const std::optional<CustodyRecord> record = ports_.record_reader(account_id);
    if (!record) return false;
    const std::optional<security::SecureBytes> unit = record->custody_unit(CustodyPurpose::RECOVERY);
    return unit && unit->size() == kUnitBytes;
  } catch (const abi::__forced_unwind&) {
    // glibc unwinds a cancelled thread with this exception and ends the process if a catch-all
    // swallows it, so it is rethrown ahead of the general handler. The other handlers of this type
    // do the same.
    throw;
  } catch (...) {
    // A reader that fails tells nothing usable.
    return false;
  }
}

// Combines the freshness reading with the rotation obligation: active needs a fresh copy and no
// obligation, and either a mismatch or an obligation makes it stale.
SpareKeyOutcome SpareKeyService::classify_active(const Value& entry, std::int64_t generation, bool obligation,
                                                 bool usable) const {
  std::shared_ptr<const KeyStatusReader> reader;
  std::optional<bool> fresh;
  try {
    if (ports_.key_status_provider) reader = ports_.key_status_provider();
    if (reader) fresh = fresh_copy(reader->paired_revision(), entry);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // No fresh reading: freshness cannot be decided.
  }
  // Tested before the obligation, so an undecided reading answers uncheckable even when an
  // obligation is recorded.
  if (!fresh) return uncheckable_outcome();
  if (*fresh && !obligation) {
    return {SpareKeyState::ACTIVE, {SpareKeyAction::OFF}, "od3.status.active.body", std::nullopt, generation};
  }
  // ON is offered when the local custody can be used; OFF stays available in both cases.
  if (usable)
    return stale({SpareKeyAction::REFRESH, SpareKeyAction::ON, SpareKeyAction::OFF}, "od3.status.stale.body",
                 generation);
  return stale({SpareKeyAction::REFRESH, SpareKeyAction::OFF}, "od3.status.stale.body", generation);
}

// Starts from an answer that offers refresh and off, then replaces refresh with on once server and
// device hold the same key epoch and the local custody is usable.
SpareKeyOutcome SpareKeyService::classify_rotation(Context& context, const Value& entry,
                                                   const std::string& account_id) {
  const std::optional<std::int64_t> generation = slot_generation(entry);
  if (!generation) {
    SpareKeyOutcome waiting = stale({SpareKeyAction::OFF}, kRotationBody, std::nullopt);
    waiting.detail_copy_key = kRotationWaiting;
    return waiting;
  }
  SpareKeyOutcome base = stale({SpareKeyAction::REFRESH, SpareKeyAction::OFF}, kRotationBody, generation);
  Value record;
  try {
    record = fetch_user_key(context);
  } catch (const SpareKeyBindingChanged&) {
    // Must leave this function: the catch-all below would otherwise answer for a binding that no
    // longer holds.
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // A stale session is a binding change; anything else leaves the base answer.
    check(context.binding);
    return base;
  }
  const std::optional<std::int64_t> server_epoch =
      record.is_object() ? slot_integer(record, "key_epoch") : std::nullopt;
  std::optional<std::int64_t> local_epoch;
  try {
    if (ports_.record_reader) {
      if (const std::optional<CustodyRecord> local = ports_.record_reader(account_id)) local_epoch = local->key_epoch();
    }
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // An unreadable local record has no epoch to match.
  }
  // Two empty optionals compare equal, so the lower bound is needed: with both epochs missing,
  // value_or gives 0 and the test fails. Server 3 with local 3 passes; server 3 with local 2 does
  // not.
  const bool caught_up = server_epoch.value_or(0) >= 1 && server_epoch == local_epoch;
  if (caught_up && local_custody_usable(account_id)) {
    base.actions = {SpareKeyAction::ON, SpareKeyAction::OFF};
  } else {
    base.detail_copy_key = kRotationWaiting;
  }
  return base;
}

// The order of the tests decides: a pending operation comes first, then an absent copy, then
// active and rotation.
SpareKeyOutcome SpareKeyService::classify(Context& context, const Slot& slot,
                                          const std::optional<RotationObligation>& obligation) {
  std::string_view state = "not_enabled";
  if (slot.entry) {
    const std::optional<std::string_view> text = slot_text(*slot.entry, "state");
    if (!text) return uncheckable_outcome();
    state = *text;
  }
  const std::optional<std::string_view> recorded =
      slot.entry ? slot_text(*slot.entry, "recorded_operation_status") : std::nullopt;
  // A recorded pending operation outranks the state, so an entry that says "active" with a pending
  // status is still unconfirmed.
  if (state == "revocation_pending" || recorded == "pending") return unconfirmed_refresh_outcome();

  const std::string& account_id = context.binding.account_id;
  if (state == "not_enabled" || state == "live_copy_removed") {
    // With no copy on the server there is nothing to make again, so the obligation is settled
    // here.
    if (obligation) context.store->clear_rotation_obligation();
    // No entry counts as generation 0, whereas an entry that is present must carry a readable
    // generation of its own.
    const std::optional<std::int64_t> generation =
        slot.entry ? slot_generation(*slot.entry) : std::optional<std::int64_t>(0);
    if (!generation) return uncheckable_outcome();
    return absent_outcome(generation, local_custody_usable(account_id));
  }
  if (state == "active") {
    const std::optional<std::int64_t> generation = slot_generation(*slot.entry);
    if (!generation) return uncheckable_outcome();
    return classify_active(*slot.entry, *generation, obligation.has_value(), local_custody_usable(account_id));
  }
  if (state == "rotation_required") return classify_rotation(context, *slot.entry, account_id);
  // A state not handled above is reported as uncheckable, not guessed to be on or off.
  return uncheckable_outcome();
}

}  // namespace elvarin::custody
