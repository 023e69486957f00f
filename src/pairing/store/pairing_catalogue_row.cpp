// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_catalogue_row.h"

#include <array>
#include <ostream>
#include <set>

#include "pairing/store/pairing_encoding.h"
#include "pairing/store/pairing_secrets_error.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;

// Turns a catalogue row into an authenticated text file and back. Writing goes from row to JSON
// object to canonical text, with a MAC over that text; reading parses the file and checks the MAC
// before any row member is interpreted. Validation opens the writing path and closes the reading
// path, so a field out of bounds is neither stored nor returned. Member names are spelled in this
// table and again in both conversion functions, so a new member has to be added to all three, or
// reading refuses what writing produced.
constexpr std::array<std::string_view, 21> kMembers = {"session_id",
                                                       "account_id",
                                                       "phase",
                                                       "deadline_wall",
                                                       "deadline_monotonic",
                                                       "created_at",
                                                       "container_reference",
                                                       "secrets_deleted",
                                                       "staging_session_id",
                                                       "committed_at",
                                                       "receipt_digest",
                                                       "tombstone_present",
                                                       "envelope_present",
                                                       "ack_reference",
                                                       "tombstone_at",
                                                       "terminal_or_installed",
                                                       "ack_attempt_count",
                                                       "ack_last_attempt",
                                                       "ack_delivered",
                                                       "ack_created_at",
                                                       "retention_pruning"};
// row_from_json dereferences the lookups of these six without a null check, so this list must keep
// covering them. The other fifteen members may be absent.
constexpr std::array<std::string_view, 6> kRequired = {"session_id",    "account_id",         "phase",
                                                       "deadline_wall", "deadline_monotonic", "created_at"};

// Keeps an absent value distinct from zero: nullopt is written as null, 0.0 as a number.
Value optional_number(const std::optional<double>& value) { return value ? Value(*value) : Value(nullptr); }

// Must stay in step with reference_of, which accepts null or an object with exactly these two
// members; a third member written here would be refused on reading.
Value reference_json(const std::optional<PairingContainerReference>& reference) {
  if (!reference) return Value(nullptr);
  Value object = Value::object();
  object["digest"] = reference->digest;
  object["length"] = reference->length;
  return object;
}

std::optional<PairingContainerReference> reference_of(const Value& value) {
  if (value.is_null()) return std::nullopt;
  // The exact count together with both names rules out extra members.
  require(value.is_object() && value.size() == 2 && value.contains("digest") && value.contains("length"));
  const Value& digest = value["digest"];
  const Value& length = value["length"];
  require(digest.is_string() && length.is_number_integer());
  return PairingContainerReference::make(digest.get<std::string>(), length.get<std::int64_t>());
}

std::string text_of(const Value& value) {
  require(value.is_string());
  return value.get<std::string>();
}

// Only null means absent; text or a boolean is refused by require_instant instead of being taken
// as no value.
std::optional<double> optional_instant(const Value& value) {
  if (value.is_null()) return std::nullopt;
  return require_instant(value);
}

bool boolean_of(const Value& value) {
  require(value.is_boolean());
  return value.get<bool>();
}

}  // namespace

// Tests fields one at a time, not against each other: a row with tombstone_present set and no
// tombstone_at passes. Times need only be finite, so zero and negative values are accepted.
void PairingCatalogueRow::validate() const {
  require_identifier(session_id);
  require_identifier(account_id);
  require_finite(deadline_wall);
  require_finite(deadline_monotonic);
  require_finite(created_at);
  // The rebuilt reference is dropped; the call is made only for the checks inside make.
  if (container_reference) PairingContainerReference::make(container_reference->digest, container_reference->length);
  if (ack_reference) PairingContainerReference::make(ack_reference->digest, ack_reference->length);
  if (staging_session_id) require_identifier(*staging_session_id);
  if (committed_at) require_finite(*committed_at);
  if (receipt_digest) require_digest(*receipt_digest);
  if (tombstone_at) require_finite(*tombstone_at);
  require(ack_attempt_count >= 0);
  if (ack_last_attempt) require_finite(*ack_last_attempt);
  if (ack_created_at) require_finite(*ack_created_at);
}

// Fields not set here keep the struct's defaults, so the optionals stay empty. The ids are not
// checked at this point; row_to_json would refuse a placeholder whose ids are not valid
// identifiers.
PairingCatalogueRow placeholder_row(std::string account_id, std::string session_id, RowPhase phase) {
  PairingCatalogueRow row;
  row.account_id = std::move(account_id);
  row.session_id = std::move(session_id);
  row.phase = phase;
  row.secrets_deleted = true;
  return row;
}

Value row_to_json(const PairingCatalogueRow& row) {
  // Comes first so that encode_row_file cannot put a MAC on a row that validate() would refuse
  // again on reading.
  row.validate();
  Value object = Value::object();
  object["session_id"] = row.session_id;
  object["account_id"] = row.account_id;
  // Stored as a token that row_phase_from_token has to map back to the same phase.
  object["phase"] = std::string(to_token(row.phase));
  object["deadline_wall"] = row.deadline_wall;
  object["deadline_monotonic"] = row.deadline_monotonic;
  object["created_at"] = row.created_at;
  object["container_reference"] = reference_json(row.container_reference);
  object["secrets_deleted"] = row.secrets_deleted;
  // Both arms are wrapped in Value because a string and nullptr share no common type for the
  // conditional.
  object["staging_session_id"] = row.staging_session_id ? Value(*row.staging_session_id) : Value(nullptr);
  object["committed_at"] = optional_number(row.committed_at);
  object["receipt_digest"] = row.receipt_digest ? Value(*row.receipt_digest) : Value(nullptr);
  object["tombstone_present"] = row.tombstone_present;
  object["envelope_present"] = row.envelope_present;
  object["ack_reference"] = reference_json(row.ack_reference);
  object["tombstone_at"] = optional_number(row.tombstone_at);
  object["terminal_or_installed"] =
      row.terminal_or_installed ? Value(std::string(to_token(*row.terminal_or_installed))) : Value(nullptr);
  object["ack_attempt_count"] = row.ack_attempt_count;
  object["ack_last_attempt"] = optional_number(row.ack_last_attempt);
  object["ack_delivered"] = row.ack_delivered;
  object["ack_created_at"] = optional_number(row.ack_created_at);
  object["retention_pruning"] = row.retention_pruning;
  return object;
}

// Makes three passes: refuse unknown names, demand the required ones, then copy each member with a
// type check into a row that starts out with its defaults.
PairingCatalogueRow row_from_json(const Value& object) {
  require(object.is_object());
  for (const auto& [name, value] : object.items()) {
    // One unfamiliar name refuses the whole row, so a file written with a longer member list does
    // not load here.
    bool known = false;
    for (const std::string_view member : kMembers) known = known || member == name;
    require(known);
  }
  for (const std::string_view member : kRequired) require(object.contains(member));
  // Null means the member is absent, which differs from a pointer to a JSON null. The optional
  // values below treat both as empty, but a JSON null for a flag or for the attempt count is
  // refused as the wrong type. The pointers refer into object and own nothing.
  const auto member = [&](std::string_view name) -> const Value* {
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  };
  PairingCatalogueRow row;
  row.session_id = text_of(*member("session_id"));
  row.account_id = text_of(*member("account_id"));
  const std::optional<RowPhase> phase = row_phase_from_token(text_of(*member("phase")));
  require(phase.has_value());
  row.phase = *phase;
  row.deadline_wall = require_instant(*member("deadline_wall"));
  row.deadline_monotonic = require_instant(*member("deadline_monotonic"));
  row.created_at = require_instant(*member("created_at"));
  if (const Value* v = member("container_reference")) row.container_reference = reference_of(*v);
  if (const Value* v = member("secrets_deleted")) row.secrets_deleted = boolean_of(*v);
  // Null is tested here because text_of takes strings only. The form of the id is left to
  // validate() at the end.
  if (const Value* v = member("staging_session_id"); v && !v->is_null()) row.staging_session_id = text_of(*v);
  if (const Value* v = member("committed_at")) row.committed_at = optional_instant(*v);
  if (const Value* v = member("receipt_digest"); v && !v->is_null()) row.receipt_digest = text_of(*v);
  if (const Value* v = member("tombstone_present")) row.tombstone_present = boolean_of(*v);
  if (const Value* v = member("envelope_present")) row.envelope_present = boolean_of(*v);
  if (const Value* v = member("ack_reference")) row.ack_reference = reference_of(*v);
  if (const Value* v = member("tombstone_at")) row.tombstone_at = optional_instant(*v);
  // A token that names no outcome is refused, not dropped, so an unknown outcome cannot pass for
  // none.
  if (const Value* v = member("terminal_or_installed"); v && !v->is_null()) {
    const std::optional<PairingOutcome> outcome = pairing_outcome_from_token(text_of(*v));
    require(outcome.has_value());
    row.terminal_or_installed = outcome;
  }
  if (const Value* v = member("ack_attempt_count")) {
    require(v->is_number_integer());
    // A number held as unsigned cannot be negative, so only the signed form needs the sign test;
    // -1 is refused here.
    require(v->is_number_unsigned() || v->get<std::int64_t>() >= 0);
    // An unsigned value may exceed the signed range: 9223372036854775807 passes, while
    // 9223372036854775808 is refused before the conversion below could change its value.
    require(!v->is_number_unsigned() || v->get<std::uint64_t>() <= std::uint64_t(INT64_MAX));
    row.ack_attempt_count = v->get<std::int64_t>();
  }
  if (const Value* v = member("ack_last_attempt")) row.ack_last_attempt = optional_instant(*v);
  if (const Value* v = member("ack_delivered")) row.ack_delivered = boolean_of(*v);
  if (const Value* v = member("ack_created_at")) row.ack_created_at = optional_instant(*v);
  if (const Value* v = member("retention_pruning")) row.retention_pruning = boolean_of(*v);
  // The steps above settle types and tokens; identifier form, digest form and the references are
  // checked once the fields are in place.
  row.validate();
  return row;
}

std::string encode_row_file(const PairingCatalogueRow& row, std::span<const std::byte> catalogue_key) {
  const Value object = row_to_json(row);
  Value file = Value::object();
  // The MAC covers the row's canonical text alone, because the file's text contains the MAC
  // itself.
  file["mac"] = hmac_sha256_hex(catalogue_key, canonical_json(object));
  file["row"] = object;
  return canonical_json(file);
}

PairingCatalogueRow decode_row_file(std::string_view text, std::span<const std::byte> catalogue_key,
                                    std::string_view account_id, std::string_view session_id) {
  // Parsing and all checks sit inside the lambda; a new step belongs there too, so that its
  // failures are reported in the same way.
  return safe([&] {
    const Value file = parse_object(text, kMaxRowFile);
    require(file.size() == 2 && file.contains("row") && file.contains("mac"));
    const Value& object = file["row"];
    const Value& mac = file["mac"];
    // Types are settled before get_ref, which throws when the value is not a string.
    require(object.is_object() && mac.is_string());
    const std::string& given = mac.get_ref<const std::string&>();
    require_digest(given);
    // The MAC is computed over the parsed row written out again canonically, so spacing and member
    // order in the file do not affect it. It comes before row_from_json, so only a row sealed
    // under this key reaches the field checks.
    require(equal_in_constant_time(given, hmac_sha256_hex(catalogue_key, canonical_json(object))));
    PairingCatalogueRow row = row_from_json(object);
    // A matching MAC proves the key, not the place: another session's valid file stored under this
    // name would get this far and is refused here.
    require(row.account_id == account_id && row.session_id == session_id);
    return row;
  });
}

// A flag adds its word only when set, so a row with neither flag prints just its phase.
std::ostream& operator<<(std::ostream& out, const PairingCatalogueRow& row) {
  // Phases and flags only: ids and times stay out of test output too.
  return out << "<PairingCatalogueRow " << to_token(row.phase) << (row.secrets_deleted ? " deleted" : "")
             << (row.tombstone_present ? " tombstone" : "") << ">";
}

}  // namespace elvarin::pairing
