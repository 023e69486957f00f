// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/promotion_journal.h"

#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

#include "api/wire/field_decoders.h"
#include "core/json/json.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_seal.h"
#include "custody/vault_value.h"
#include "security/zero_buffer.h"

namespace elvarin::custody {
namespace {

using core::json::Value;
using security::SecureBytes;

[[noreturn]] void corrupt() { throw CustodyError(CustodyFailure::CORRUPT); }

std::span<const std::byte> bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

std::string associated_data(std::string_view account_id) {
  std::string aad(kJournalLabel);
  aad.append(account_id);
  return aad;
}

// Zeroes every text of a tree (the journal's hold stored records) and a
// dumped body when the scope ends, however it ends.
class Wipe {
 public:
  Wipe(Value& tree, std::string* text = nullptr) : tree_(tree), text_(text) {}
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;
  ~Wipe() {
    wipe(tree_);
    if (text_ != nullptr) security::zero_buffer(*text_);
  }

 private:
  static void wipe(Value& value) noexcept {
    if (value.is_string()) {
      security::zero_buffer(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
      for (Value& item : value) wipe(item);
    }
  }
  Value& tree_;
  std::string* text_;
};

const Value& member(const Value& object, std::string_view name) {
  const Value* value = api::wire::member(object, name);
  if (value == nullptr) corrupt();
  return *value;
}

void require_exact_members(const Value& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) corrupt();
  for (const std::string_view name : names) member(object, name);
}

const std::string& text(const Value& value) {
  if (!value.is_string()) corrupt();
  return value.get_ref<const std::string&>();
}

// A stored record's text: one vault value at most.
SecureBytes stored_text(const Value& value) {
  const std::string& stored = text(value);
  if (!body_fits_credential_blob(stored)) corrupt();
  return SecureBytes::copy_of(stored);
}

}  // namespace

std::string encoded_digest(std::string_view text) { return sha256_hex(text); }

std::string seal_promotion_journal(std::span<const std::byte> key, std::string_view account_id,
                                   const PromotionJournal& journal) {
  Value body = Value::object();
  const Wipe wipe_tree(body);
  body["installed"] = std::string(journal.installed.text());
  body["prior"] = journal.prior ? Value(std::string(journal.prior->text())) : Value(nullptr);
  body["session_id"] = journal.session_id;
  body["staged"] = std::string(journal.staged.text());
  body["staged_digest"] = journal.staged_digest;
  std::string plain = core::json::dump(body, core::json::canonical());
  const Wipe wipe_text(body, &plain);
  const std::vector<std::byte> nonce = random_bytes(kSealNonceBytes);
  const std::vector<std::byte> sealed = seal_aes_gcm(key, nonce, associated_data(account_id), bytes_of(plain));
  std::string file(kJournalMagic);
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  if (file.size() > kMaxJournalBytes) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  return file;
}

PromotionJournal open_promotion_journal(std::span<const std::byte> key, std::string_view account_id,
                                        std::string_view file_bytes) {
  if (file_bytes.size() < kMinJournalBytes || file_bytes.size() > kMaxJournalBytes) corrupt();
  if (!file_bytes.starts_with(kJournalMagic)) corrupt();
  const std::span<const std::byte> file = bytes_of(file_bytes);
  const std::optional<SecureBytes> plain =
      open_aes_gcm(key, file.subspan(kJournalMagic.size(), kSealNonceBytes), associated_data(account_id),
                   file.subspan(kJournalMagic.size() + kSealNonceBytes));
  if (!plain) corrupt();
  Value body;
  const Wipe wipe(body);
  try {
    body = core::json::parse_strict(plain->text(), kMaxJournalBytes);
  } catch (const std::exception&) {
    // The parser's message says nothing of the body; one code for all.
    corrupt();
  }
  require_exact_members(body, {"installed", "prior", "session_id", "staged", "staged_digest"});
  PromotionJournal journal{text(member(body, "session_id")), text(member(body, "staged_digest")),
                           stored_text(member(body, "staged")), stored_text(member(body, "installed")), std::nullopt};
  check_session_id(journal.session_id);
  check_digest(journal.staged_digest);
  // A first install has no prior record, and a scrubbed journal keeps none.
  if (const Value& prior = member(body, "prior"); !prior.is_null()) journal.prior = stored_text(prior);
  if (!same_text(encoded_digest(journal.staged.text()), journal.staged_digest)) corrupt();
  return journal;
}

std::string encode_pending_marker(const PendingPromote& marker) {
  Value body = Value::object();
  body["session_id"] = marker.session_id();
  body["staged_digest"] = marker.staged_digest();
  return core::json::dump(body, core::json::canonical());
}

PendingPromote decode_pending_marker(std::string_view text_bytes) {
  if (text_bytes.size() > kMaxMarkerCharacters) corrupt();
  Value body;
  try {
    body = core::json::parse_strict(text_bytes, kMaxMarkerCharacters);
  } catch (const std::exception&) {
    // Syntax, duplicates and encoding all read as a damaged marker.
    corrupt();
  }
  require_exact_members(body, {"session_id", "staged_digest"});
  return PendingPromote(text(member(body, "session_id")), text(member(body, "staged_digest")));
}

}  // namespace elvarin::custody
