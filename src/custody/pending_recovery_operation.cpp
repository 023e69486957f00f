// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/pending_recovery_operation.h"

#include <openssl/crypto.h>

#include <array>
#include <exception>
#include <initializer_list>
#include <optional>
#include <ostream>

#include "api/wire/field_decoders.h"
#include "core/json/json.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/vault_value.h"

namespace elvarin::custody {
namespace {

using core::json::Value;

// Turns the stored text of one pending request into a checked value and back. decode hands the
// text to read, which collects the members and passes them to the constructor, so decoded fields
// meet the same checks as fields built in code. encode writes canonical JSON under the size limit
// that read also applies. Rejections end in refuse, whose error does not say which check failed.
constexpr std::size_t kDigestCharacters = 43;
// 32 bytes are 256 bits; at six bits a character that takes 43 characters unpadded, with two bits
// left over.
constexpr std::size_t kDigestBytes = 32;
constexpr std::size_t kMaxKeyIdCharacters = 128;
constexpr std::string_view kTimeShape = "dddd-dd-ddTdd:dd:ddZ";
constexpr std::array<std::string_view, 6> kMembers = {"account_key_id",      "body_digest",     "created_at",
                                                      "expected_generation", "idempotency_key", "kind"};

[[noreturn]] void refuse() { throw RecoveryCopyStateError(); }

bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
// Explicit ranges give the same answer in every locale and for negative char values, which
// std::isalnum does not.
bool is_ascii_alnum(char c) noexcept { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool valid_time(std::string_view text) noexcept {
  // Equal lengths keep the index into kTimeShape in range below.
  if (text.size() != kTimeShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kTimeShape[i] == 'd' ? !is_ascii_digit(text[i]) : text[i] != kTimeShape[i]) return false;
  }
  return true;
}

bool valid_key_id(std::string_view text) noexcept {
  // The empty test must come first, since front() on an empty view is undefined.
  if (text.empty() || text.size() > kMaxKeyIdCharacters || !is_ascii_alnum(text.front())) return false;
  for (const char c : text) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != ':' && c != '-') return false;
  }
  return true;
}

// 43 characters that decode canonically (the unused bits of the last one
// zero) to the 32 bytes of a SHA-256 digest.
bool valid_body_digest(std::string_view text) {
  if (text.size() != kDigestCharacters) return false;
  const std::optional<security::SecureBytes> bytes = crypto::decode_base64url(text);
  return bytes && bytes->size() == kDigestBytes;
}

// The reference points into root, so copy it while root lives, as read does.
const std::string& text_member(const Value& root, std::string_view name) {
  const Value* value = api::wire::member(root, name);
  if (value == nullptr || !value->is_string()) refuse();
  return value->get_ref<const std::string&>();
}

PendingRecoveryOperation read(std::string_view text) {
  if (!body_fits_credential_blob(text)) refuse();
  const Value root = core::json::parse_strict(text, text.size() + 1);
  // Six members in total, with all six names fetched below, leave no room for an unknown one: a
  // seventh is refused here, and a renamed one is missed by its lookup.
  if (!root.is_object() || root.size() != kMembers.size()) refuse();
  PendingRecoveryOperationFields fields;
  fields.kind = text_member(root, "kind");
  fields.idempotency_key = text_member(root, "idempotency_key");
  const Value* generation = api::wire::member(root, "expected_generation");
  // A missing member and a non-integer both end as nullopt, so one test refuses both.
  const std::optional<std::int64_t> value = generation ? api::wire::integer_value(*generation) : std::nullopt;
  if (!value) refuse();
  fields.expected_generation = *value;
  fields.body_digest = text_member(root, "body_digest");
  fields.created_at = text_member(root, "created_at");
  fields.account_key_id = text_member(root, "account_key_id");
  return PendingRecoveryOperation(std::move(fields));
}

}  // namespace

PendingRecoveryOperation::PendingRecoveryOperation(PendingRecoveryOperationFields fields) : fields_(std::move(fields)) {
  if (fields_.kind != "post" && fields_.kind != "delete") refuse();
  if (!core::is_uuid7(fields_.idempotency_key)) refuse();
  // Zero is accepted.
  if (fields_.expected_generation < 0) refuse();
  if (!valid_body_digest(fields_.body_digest)) refuse();
  if (!valid_time(fields_.created_at)) refuse();
  if (!valid_key_id(fields_.account_key_id)) refuse();
}

std::string PendingRecoveryOperation::encode() const {
  Value root = Value::object();
  root["account_key_id"] = fields_.account_key_id;
  root["body_digest"] = fields_.body_digest;
  root["created_at"] = fields_.created_at;
  root["expected_generation"] = fields_.expected_generation;
  root["idempotency_key"] = fields_.idempotency_key;
  root["kind"] = fields_.kind;
  std::string text = core::json::dump(root, core::json::canonical());
  // Tested on the finished text, so encode never returns a text that read would refuse for its
  // size.
  if (!body_fits_credential_blob(text)) refuse();
  return text;
}

PendingRecoveryOperation PendingRecoveryOperation::decode(std::string_view text) {
  try {
    return read(text);
  } catch (const RecoveryCopyStateError&) {
    // Handlers are tried in order, so this one stays ahead of the wider one.
    throw;
  } catch (const std::exception&) {
    // Parser failures (syntax, a repeated member) become the one fixed error.
    refuse();
  }
}

void PendingRecoveryOperation::require_account_key(std::string_view key_id) const {
  for (const char c : key_id) {
    // Where char is signed, a byte such as 0xC3 is negative; without the cast it would pass this
    // test.
    if (static_cast<unsigned char>(c) >= 0x80) refuse();
  }
  const std::string& expected = fields_.account_key_id;
  // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both sides and
  // would run past a shorter key_id.
  if (key_id.size() != expected.size() || CRYPTO_memcmp(key_id.data(), expected.data(), expected.size()) != 0) {
    refuse();
  }
}

// Compares member by member, so a field added to the struct must be added here too.
bool operator==(const PendingRecoveryOperation& a, const PendingRecoveryOperation& b) {
  const PendingRecoveryOperationFields& x = a.fields_;
  const PendingRecoveryOperationFields& y = b.fields_;
  return x.kind == y.kind && x.idempotency_key == y.idempotency_key && x.expected_generation == y.expected_generation &&
         x.body_digest == y.body_digest && x.created_at == y.created_at && x.account_key_id == y.account_key_id;
}

std::ostream& operator<<(std::ostream& out, const PendingRecoveryOperation& /*operation*/) {
  return out << kRedactedPendingRecoveryOperation;
}

// Goes through operator<<, so both print the same text.
void PrintTo(const PendingRecoveryOperation& operation, std::ostream* out) { *out << operation; }

}  // namespace elvarin::custody
