// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The top-level object is put together here, member by member in sorted
// order, instead of dumping one tree: the secret members are written
// straight from wiping buffers into the wiping result, so no growing string
// ever holds key bytes. Every other value goes through the canonical writer.
#include "custody/custody_record_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "api/wire/field_decoders.h"
#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "crypto/base64url.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/vault_value.h"

namespace elvarin::custody {
namespace {

using core::json::SecretValue;
using core::json::Value;
using security::SecureBytes;

// Turns a custody record into its stored JSON text and back. Encoding gathers the members in an
// ObjectWriter, which sorts them and fills one buffer of exact size; it writes version 2. Decoding
// accepts versions 1 and 2, checks size, account and the exact member set, collects the values
// into CustodyRecordFields and leaves the rules between fields to CustodyRecord::make. Checkpoint
// bytes are not written into the text: a reference takes their place, and a loader turns it back
// into bytes on reading.
constexpr std::int64_t kMaxEpoch = 2147483647;
constexpr std::int64_t kStoredVersion = 2;

// These lists must stay in step with the members encode_record writes: the reader demands exactly
// this set, so a member added on one side alone makes new records unreadable.
constexpr std::array<std::string_view, 9> kVersion1Members = {
    "account_id", "captured_at", "captured_blob_digest", "captured_rrev", "rk", "state", "uak", "uk", "version"};
constexpr std::array<std::string_view, 5> kVersion2Members = {"checkpoint", "installation", "ack_outbox", "tombstone",
                                                              "ambiguity_marker"};
constexpr std::array<std::string_view, 3> kKeyIdentityMembers = {"key_id", "custody_unit", "registration_blob"};

[[noreturn]] void corrupt() { throw CustodyError(CustodyFailure::CORRUPT); }

// ---- writing ----

class ObjectWriter {
 public:
  // The key is kept as a view until finish runs, so it must outlive the writer; string literals
  // do.
  void value(std::string_view key, const Value& value) {
    members_.push_back(Member{key, core::json::dump(value, core::json::canonical()), std::nullopt});
  }
  // Text that already is canonical JSON.
  void raw(std::string_view key, std::string text) { members_.push_back(Member{key, std::move(text), std::nullopt}); }
  void secret(std::string_view key, std::span<const std::byte> bytes) {
    // The text stays empty and the encoding goes into the secret slot, which tells text_of what to
    // copy and quotes to add the surrounding marks.
    members_.push_back(Member{key, {}, crypto::encode_base64url_secret(bytes)});
  }

  SecureBytes finish() {
    // Sorting here fixes the output order, so callers may add members in any order, but each key
    // must be added only once.
    std::sort(members_.begin(), members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    // Two braces plus one comma between neighbours. Each member then adds its key, three
    // characters for the key's quotes and colon, its text, and two more if it is secret. For
    // {"a":null,"b":"AAAA"} with b secret that is 3 + 8 + 10 = 21.
    std::size_t size = 2 + (members_.empty() ? 0 : members_.size() - 1);
    for (const Member& member : members_) size += member.key.size() + 3 + text_of(member).size() + quotes(member);
    SecureBytes out(static_cast<std::int64_t>(size));
    char* at = reinterpret_cast<char*>(out.data());
    // The copy has no bounds check. The size sum above and the writes below must count the same
    // characters, so a change to one needs the same change to the other.
    const auto put = [&at](std::string_view chunk) {
      std::memcpy(at, chunk.data(), chunk.size());
      at += chunk.size();
    };
    put("{");
    for (std::size_t i = 0; i < members_.size(); ++i) {
      if (i > 0) put(",");
      // Keys are fixed ASCII names: nothing to escape.
      put("\"");
      put(members_[i].key);
      put("\":");
      if (quotes(members_[i]) != 0) put("\"");
      put(text_of(members_[i]));
      if (quotes(members_[i]) != 0) put("\"");
    }
    put("}");
    return out;
  }

 private:
  struct Member {
    std::string_view key;
    std::string text;
    std::optional<SecureBytes> secret;  // unpadded base64url: no escaping either
  };

  static std::string_view text_of(const Member& member) {
    return member.secret ? member.secret->text() : std::string_view(member.text);
  }
  // Only secrets need quotes added, because a dumped string value already carries its own.
  static std::size_t quotes(const Member& member) { return member.secret ? 2 : 0; }

  std::vector<Member> members_;
};

// An absent time is written as null and not left out, since the readers require every member of
// these small objects to be present.
Value optional_value(const std::optional<double>& value) { return value ? Value(*value) : Value(nullptr); }

// The member names here and in the next three functions must match the lists their readers pass to
// require_exact_members.
Value installation_value(const std::optional<InstallationStatus>& installation) {
  if (!installation) return nullptr;
  Value object = Value::object();
  object["at"] = optional_value(installation->at());
  object["kind"] = std::string(to_token(installation->kind()));
  object["session_id"] = installation->session_id();
  return object;
}

Value outbox_value(const std::optional<AckOutbox>& outbox) {
  if (!outbox) return nullptr;
  Value object = Value::object();
  object["attempt_count"] = outbox->attempt_count();
  object["last_attempt"] = optional_value(outbox->last_attempt());
  object["receipt_digest"] = outbox->receipt_digest();
  object["session_id"] = outbox->session_id();
  return object;
}

Value marker_value(const std::optional<PendingPromote>& marker) {
  if (!marker) return nullptr;
  Value object = Value::object();
  object["session_id"] = marker->session_id();
  object["staged_digest"] = marker->staged_digest();
  return object;
}

// Only the container id and digest are stored, so the record's size does not grow with the
// checkpoint.
Value reference_value(const std::optional<CheckpointReference>& reference) {
  if (!reference) return nullptr;
  Value object = Value::object();
  object["container_id"] = reference->container_id();
  object["digest"] = reference->digest();
  return object;
}

void secret_or_null(ObjectWriter& writer, std::string_view key, const std::optional<SecureBytes>& secret) {
  if (secret) {
    writer.secret(key, secret->bytes());
  } else {
    writer.value(key, nullptr);
  }
}

// ---- reading ----

// The text is parsed into a SecretValue: the tree holds the encodings of
// RK, UK, UAK and the unit, and it and the decoder zero their storage as it
// is freed, whichever way the read ends. Only texts that are not secret are
// copied out of it as plain strings.

const SecretValue* find_member(const SecretValue& object, std::string_view name) {
  // A value that is not an object gives the same answer as a missing member. The returned pointer
  // leads into the tree and is good only while the tree lives.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Only absence is refused here. A member that is present with the value null is returned, and the
// caller decides whether null is allowed.
const SecretValue& member(const SecretValue& object, std::string_view name) {
  const SecretValue* value = find_member(object, name);
  if (value == nullptr) corrupt();
  return *value;
}

bool has_member(const SecretValue& object, std::string_view name) { return find_member(object, name) != nullptr; }

void require_exact_members(const SecretValue& object, std::initializer_list<std::string_view> names) {
  // An equal count plus every listed name found means no extra member can hide: with three names
  // expected, an object of four fails on size, and one of three with a stray name fails on the
  // lookup.
  if (!object.is_object() || object.size() != names.size()) corrupt();
  for (const std::string_view name : names) member(object, name);
}

// A view into the tree: it may be a key's encoding.
std::string_view text(const SecretValue& value) {
  if (!value.is_string()) corrupt();
  // Takes a reference and not a copy, so a key's encoding does not leave the wiping tree.
  return value.get_ref<const core::json::SecretString&>();
}

// A copy, for texts that are not secret (ids, digests).
std::string plain_text(const SecretValue& value) { return std::string(text(value)); }

// Null reads as none, while any other value that is not a string is still refused by text.
std::optional<std::string> optional_text(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return plain_text(value);
}

double number(const SecretValue& value) {
  if (!value.is_number()) corrupt();
  return value.get<double>();
}

std::optional<double> optional_number(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return number(value);
}

// The wire decoders' rule, on a number copied out of the tree: numbers are
// not secret.
std::optional<std::int64_t> integer_value(const SecretValue& value) {
  // Answers none where integer throws. The epoch reader relies on this to drop a bad value without
  // refusing the whole record.
  if (!value.is_number()) return std::nullopt;
  return api::wire::integer_value(Value(value));
}

std::int64_t integer(const SecretValue& value) {
  const std::optional<std::int64_t> result = integer_value(value);
  if (!result) corrupt();
  return *result;
}

SecureBytes bytes(const SecretValue& value) {
  // The encoding is decoded straight from the view into the tree, so no plain string of it is
  // made. Null is not a string and is refused by text; optional_bytes is the form that accepts it.
  std::optional<SecureBytes> decoded = crypto::decode_base64url(text(value));
  if (!decoded) corrupt();
  return std::move(*decoded);
}

std::optional<SecureBytes> optional_bytes(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  return bytes(value);
}

std::vector<std::byte> public_bytes(const SecretValue& value) {
  // The decoded buffer needs a name because both iterators below point into it. The result is an
  // ordinary vector, so this is for bytes that are not secret, such as the checkpoint.
  const SecureBytes decoded = bytes(value);
  return {decoded.bytes().begin(), decoded.bytes().end()};
}

std::optional<InstallationStatus> read_installation(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  require_exact_members(value, {"at", "kind", "session_id"});
  // An unknown token is refused and not mapped to a default kind.
  const std::optional<InstallationKind> kind = installation_kind_from_token(text(member(value, "kind")));
  if (!kind) corrupt();
  return InstallationStatus(*kind, plain_text(member(value, "session_id")), optional_number(member(value, "at")));
}

std::optional<AckOutbox> read_outbox(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  require_exact_members(value, {"attempt_count", "last_attempt", "receipt_digest", "session_id"});
  // The constructor's order differs from the sorted member order: session and digest first, then
  // count and time.
  return AckOutbox(plain_text(member(value, "session_id")), plain_text(member(value, "receipt_digest")),
                   integer(member(value, "attempt_count")), optional_number(member(value, "last_attempt")));
}

std::optional<PendingPromote> read_marker(const SecretValue& value) {
  if (value.is_null()) return std::nullopt;
  require_exact_members(value, {"session_id", "staged_digest"});
  return PendingPromote(plain_text(member(value, "session_id")), plain_text(member(value, "staged_digest")));
}

// The member set of the version: version 2 adds the install bookkeeping,
// key identity only with "key_id", "key_epoch" only when present.
void require_member_set(const SecretValue& root, std::int64_t version) {
  // The set grows with what the text claims to hold: 9 names for version 1, 14 for version 2, 17
  // with "key_id" and 18 with "key_epoch" as well. A "custody_unit" without "key_id" makes 15
  // members against 14 expected and is refused.
  std::set<std::string_view> expected(kVersion1Members.begin(), kVersion1Members.end());
  if (version == 2) {
    expected.insert(kVersion2Members.begin(), kVersion2Members.end());
    if (has_member(root, "key_id")) expected.insert(kKeyIdentityMembers.begin(), kKeyIdentityMembers.end());
    if (has_member(root, "key_epoch")) expected.insert("key_epoch");
  }
  if (root.size() != expected.size()) corrupt();
  for (const std::string_view name : expected) member(root, name);
}

struct Checkpoint {
  std::optional<std::vector<std::byte>> bytes;
  std::optional<CheckpointReference> reference;
};

Checkpoint read_checkpoint(const SecretValue& value, const CheckpointLoader* loader) {
  Checkpoint checkpoint;
  if (value.is_null()) return checkpoint;
  // Checkpoint bytes may also stand inline as a string. They come back without a reference, so
  // such a record cannot be encoded until with_checkpoint_reference has given it one.
  if (value.is_string()) {
    checkpoint.bytes = public_bytes(value);
    return checkpoint;
  }
  require_exact_members(value, {"container_id", "digest"});
  checkpoint.reference.emplace(plain_text(member(value, "container_id")), plain_text(member(value, "digest")));
  // A reference cannot be followed without a loader, so the read fails here and does not return a
  // record that has quietly lost its checkpoint.
  if (loader == nullptr) corrupt();
  // A reference-only loader leaves the bytes empty and keeps just the reference, for readers that
  // do not need the checkpoint itself.
  if (!loader->is_reference_only()) checkpoint.bytes = loader->load(*checkpoint.reference);
  return checkpoint;
}

CustodyRecord read(std::string_view stored, std::string_view account_id, const CheckpointLoader* loader) {
  const SecretValue root = core::json::parse_strict_secret(stored, stored.size());
  if (!root.is_object()) corrupt();
  // The version is read before the member set is checked, because it decides which set applies.
  const std::int64_t version = integer(member(root, "version"));
  if (version != 1 && version != 2) corrupt();
  require_member_set(root, version);
  // The id passed in is already normalized, so the stored one must have that exact spelling. This
  // also keeps one account's text from being read as another's.
  if (text(member(root, "account_id")) != account_id) corrupt();

  Checkpoint checkpoint;
  CustodyRecordFields fields;
  if (version == 2) {
    checkpoint = read_checkpoint(member(root, "checkpoint"), loader);
    // Only the bytes go into the fields. The reference stays behind in checkpoint until the record
    // exists.
    fields.checkpoint = std::move(checkpoint.bytes);
    // A stored epoch that is out of range reads as none.
    if (const SecretValue* epoch = find_member(root, "key_epoch")) {
      const std::optional<std::int64_t> value = integer_value(*epoch);
      // make would refuse the whole record for an epoch outside this range, so the filter has to
      // come first: -1 or 2147483648 leaves the epoch empty and the rest still loads.
      if (value && *value >= 0 && *value <= kMaxEpoch) fields.key_epoch = value;
    }
    fields.installation = read_installation(member(root, "installation"));
    fields.ack_outbox = read_outbox(member(root, "ack_outbox"));
    fields.ambiguity_marker = read_marker(member(root, "ambiguity_marker"));
    const SecretValue& tombstone = member(root, "tombstone");
    if (!tombstone.is_boolean()) corrupt();
    fields.tombstone = tombstone.get<bool>();
    // The member set check has already made sure that the unit and blob members are present with
    // the key id, so the lookups below cannot miss.
    if (has_member(root, "key_id")) {
      fields.key_id = plain_text(member(root, "key_id"));
      fields.custody_unit = bytes(member(root, "custody_unit"));
      // The recovery blob is ciphertext: the record keeps it as a plain tree.
      const SecretValue& blob = member(root, "registration_blob");
      // A null blob is passed on as none; make then accepts that only for a UK_ONLY record.
      if (!blob.is_null()) fields.registration_blob = Value(blob);
    }
  }

  fields.account_id = std::string(account_id);
  const std::optional<CustodyState> state = custody_state_from_token(text(member(root, "state")));
  if (!state) corrupt();
  fields.state = *state;
  fields.captured_at = number(member(root, "captured_at"));
  fields.captured_blob_digest = optional_text(member(root, "captured_blob_digest"));
  const SecretValue& rrev = member(root, "captured_rrev");
  if (!rrev.is_null()) fields.captured_rrev = integer(rrev);
  // For records with key identity the writer stores null for uk and uak, and make fills them from
  // the unit. If a text holds them anyway, make requires them to match it.
  fields.recovery_secret = optional_bytes(member(root, "rk"));
  fields.uk_private = optional_bytes(member(root, "uk"));
  fields.uak_seed = optional_bytes(member(root, "uak"));

  CustodyRecord record = CustodyRecord::make(std::move(fields));
  // Attached after make because the fields have no place for it. When the bytes were loaded, this
  // step also checks them against the reference's digest.
  if (checkpoint.reference) record = record.with_checkpoint_reference(std::move(checkpoint.reference));
  return record;
}

}  // namespace

void check_record_size(std::string_view text) {
  // Size has its own failure code, so callers can tell a record that does not fit the store from
  // one that is corrupt.
  if (!body_fits_credential_blob(text)) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
}

SecureBytes encode_record(const CustodyRecord& record) {
  // The text has room only for a reference, so bytes without one would be lost. The checkpoint
  // must be stored and its reference attached before encoding.
  if (record.checkpoint_ && !record.checkpoint_reference_) corrupt();
  const CustodyStatus& status = record.status_;
  const CustodyRecord::Secrets& secrets = *record.secrets_;
  ObjectWriter writer;
  writer.value("account_id", status.account_id);
  writer.value("ack_outbox", outbox_value(record.ack_outbox_));
  writer.value("ambiguity_marker", marker_value(record.ambiguity_marker_));
  writer.value("captured_at", status.captured_at);
  writer.value("captured_blob_digest",
               status.captured_blob_digest ? Value(*status.captured_blob_digest) : Value(nullptr));
  writer.value("captured_rrev", status.captured_rrev ? Value(*status.captured_rrev) : Value(nullptr));
  writer.value("checkpoint", reference_value(record.checkpoint_reference_));
  writer.value("installation", installation_value(record.installation_));
  // Left out when there is none, unlike the other optional members, which are written as null; the
  // reader expects the name only if it is present.
  if (record.key_epoch_) writer.value("key_epoch", *record.key_epoch_);
  secret_or_null(writer, "rk", secrets.recovery_secret);
  writer.value("state", std::string(to_token(status.state)));
  writer.value("tombstone", record.tombstone_);
  if (record.has_key_identity()) {
    // UK and UAK live in the unit.
    writer.value("key_id", *record.key_id_);
    // The unit can be dereferenced because make sets it together with the key id.
    writer.secret("custody_unit", secrets.custody_unit->bytes());
    if (record.blob_) {
      writer.raw("registration_blob", *record.blob_);
    } else {
      writer.value("registration_blob", nullptr);
    }
    // The nulls keep the member set complete while each key is stored once, so the two places
    // cannot disagree.
    writer.value("uak", nullptr);
    writer.value("uk", nullptr);
  } else {
    secret_or_null(writer, "uak", secrets.uak_seed);
    secret_or_null(writer, "uk", secrets.uk_private);
  }
  writer.value("version", kStoredVersion);
  SecureBytes text = writer.finish();
  // The limit applies to the finished text, as the final length is known only after every member
  // is encoded.
  check_record_size(text.text());
  return text;
}

CustodyRecord decode_record(std::string_view text, std::string_view account_id, const CheckpointLoader* loader) {
  // Runs before parsing, so an oversized text is refused without building a tree from it.
  check_record_size(text);
  // Stays outside the try, so a refused account id reaches the caller with its own failure and is
  // not turned into "corrupt".
  const std::string account = normalized_account_id(account_id);
  try {
    return read(text, account, loader);
  } catch (const CustodyError&) {
    // Passed on unchanged to keep its failure code. This handler must stay ahead of the general
    // one, which would otherwise flatten it if CustodyError derives from std::exception.
    throw;
  } catch (const std::exception&) {
    // Parser and type failures say nothing of the text: one code for all.
    corrupt();
  }
}

}  // namespace elvarin::custody
