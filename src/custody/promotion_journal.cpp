// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/promotion_journal.h"

#include <array>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/json/escape.h"
#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "core/unicode.h"
#include "custody/custody_error.h"
#include "custody/custody_ids.h"
#include "custody/custody_seal.h"
#include "custody/vault_value.h"

namespace elvarin::custody {
namespace {

using core::json::SecretValue;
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

// The body holds stored records, and so the encoded keys: it is put
// together in a wiping buffer sized beforehand, never in a growing string,
// and read back into a tree that wipes itself. Texts are escaped as the
// canonical writer escapes them, so the bytes are the same.

using core::json::short_escape;
using core::json::unit_escape;

// The code point at the start of valid UTF-8 that is not ASCII, and its length.
std::pair<unsigned, std::size_t> code_point_at(std::string_view text) noexcept {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
  if (byte(0) < 0xE0) return {((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (byte(0) < 0xF0) return {((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  return {((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
}

// Visits the pieces of a quoted, escaped JSON string; text that is not
// UTF-8 is "storage_failure" (nothing of it is written).
template <class Put>
void escaped(std::string_view text, Put&& put) {
  if (!core::unicode::is_valid_utf8(text)) throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  const auto put_unit = [&put](unsigned unit) {
    const std::array<char, 6> escape = unit_escape(unit);
    put(std::string_view(escape.data(), escape.size()));
  };
  put("\"");
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      put(text.substr(i++, 1));
    } else if (c < 0x80) {
      if (const char e = short_escape(c)) {
        const char pair[2] = {'\\', e};
        put(std::string_view(pair, 2));
      } else {
        put_unit(c);
      }
      ++i;
    } else {
      const auto [point, length] = code_point_at(text.substr(i));
      if (point >= 0x10000) {
        put_unit(0xD800 + ((point - 0x10000) >> 10));
        put_unit(0xDC00 + ((point - 0x10000) & 0x3FF));
      } else {
        put_unit(point);
      }
      i += length;
    }
  }
  put("\"");
}

// The canonical body: members in sorted order, "," and ":", no white space.
SecureBytes journal_body(const PromotionJournal& journal) {
  const auto write = [&journal](auto&& put) {
    put(R"({"installed":)");
    escaped(journal.installed.text(), put);
    put(R"(,"prior":)");
    if (journal.prior) {
      escaped(journal.prior->text(), put);
    } else {
      put("null");
    }
    put(R"(,"session_id":)");
    escaped(journal.session_id, put);
    put(R"(,"staged":)");
    escaped(journal.staged.text(), put);
    put(R"(,"staged_digest":)");
    escaped(journal.staged_digest, put);
    put("}");
  };
  std::size_t size = 0;
  write([&size](std::string_view piece) { size += piece.size(); });
  SecureBytes body(static_cast<std::int64_t>(size));
  std::size_t at = 0;
  write([&](std::string_view piece) {
    std::memcpy(body.data() + at, piece.data(), piece.size());
    at += piece.size();
  });
  return body;
}

template <class Json>
const Json& member(const Json& object, std::string_view name) {
  if (!object.is_object()) corrupt();
  const auto found = object.find(name);
  if (found == object.end()) corrupt();
  return *found;
}

template <class Json>
void require_exact_members(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) corrupt();
  for (const std::string_view name : names) member(object, name);
}

// A view into the tree: it may hold key text.
template <class Json>
std::string_view text(const Json& value) {
  if (!value.is_string()) corrupt();
  return value.template get_ref<const typename Json::string_t&>();
}

// A stored record's text: one vault value at most.
SecureBytes stored_text(const SecretValue& value) {
  const std::string_view stored = text(value);
  if (!body_fits_credential_blob(stored)) corrupt();
  return SecureBytes::copy_of(stored);
}

}  // namespace

std::string encoded_digest(std::string_view text) { return sha256_hex(text); }

std::string seal_promotion_journal(std::span<const std::byte> key, std::string_view account_id,
                                   const PromotionJournal& journal) {
  const SecureBytes plain = journal_body(journal);
  const std::vector<std::byte> nonce = random_bytes(kSealNonceBytes);
  const std::vector<std::byte> sealed = seal_aes_gcm(key, nonce, associated_data(account_id), plain.bytes());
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
  SecretValue body;
  try {
    body = core::json::parse_strict_secret(plain->text(), kMaxJournalBytes);
  } catch (const std::exception&) {
    // The parser's message says nothing of the body; one code for all.
    corrupt();
  }
  require_exact_members(body, {"installed", "prior", "session_id", "staged", "staged_digest"});
  PromotionJournal journal{std::string(text(member(body, "session_id"))),
                           std::string(text(member(body, "staged_digest"))), stored_text(member(body, "staged")),
                           stored_text(member(body, "installed")), std::nullopt};
  check_session_id(journal.session_id);
  check_digest(journal.staged_digest);
  // A first install has no prior record, and a scrubbed journal keeps none.
  if (const SecretValue& prior = member(body, "prior"); !prior.is_null()) journal.prior = stored_text(prior);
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
  return PendingPromote(std::string(text(member(body, "session_id"))),
                        std::string(text(member(body, "staged_digest"))));
}

}  // namespace elvarin::custody
