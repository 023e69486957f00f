// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "custody/pending_promote.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

// The promotion evidence of one account, in its checkpoint folder.
//
// The journal, "pending_promote.bin": "ELJ1", a random 12-byte AES-256-GCM
// nonce, then the sealed body and its tag, under the account's checkpoint
// key with "elvarin/custody/promote/v1/" + the account id as associated
// data; 32 to 16384 bytes. The body is canonical JSON with exactly
// "installed", "prior", "session_id", "staged" and "staged_digest".
//
// The marker, "pending_promote.json": canonical JSON with exactly
// "session_id" and "staged_digest"; metadata only, nothing secret.
//
// Pure; any thread.

inline constexpr std::string_view kJournalFileName = "pending_promote.bin";
inline constexpr std::string_view kMarkerFileName = "pending_promote.json";
inline constexpr std::string_view kJournalMagic = "ELJ1";
inline constexpr std::string_view kJournalLabel = "elvarin/custody/promote/v1/";
inline constexpr std::size_t kMinJournalBytes = 32;
inline constexpr std::size_t kMaxJournalBytes = 16384;
inline constexpr std::size_t kMaxMarkerCharacters = 1025;

// The stored texts a promotion moves between. They hold key material, so
// each sits in a buffer that wipes itself.
struct PromotionJournal {
  std::string session_id;
  std::string staged_digest;
  security::SecureBytes staged;     // the staging entry's text just before the commit
  security::SecureBytes installed;  // the text the commit writes as the live entry
  // The live entry's text just before the commit; none when there was no
  // live record (a first install) and after the scrub.
  std::optional<security::SecureBytes> prior;
};

// Lowercase hex SHA-256 of a stored text's UTF-8 bytes.
std::string encoded_digest(std::string_view text);

// The journal file under a fresh nonce. A body over the file bound is
// CustodyError "storage_failure".
std::string seal_promotion_journal(std::span<const std::byte> key, std::string_view account_id,
                                   const PromotionJournal& journal);
// Authenticates and reads a journal file. Any fault (size, magic,
// authentication, members, a session id that is not canonical, a digest
// that is not 64 lowercase hex characters or is not that of "staged", a text
// over the size bound of one vault value, a "prior" that is neither null
// nor such a text) is CustodyError "corrupt".
PromotionJournal open_promotion_journal(std::span<const std::byte> key, std::string_view account_id,
                                        std::string_view file_bytes);

std::string encode_pending_marker(const PendingPromote& marker);
// Any fault is CustodyError "corrupt".
PendingPromote decode_pending_marker(std::string_view text);

}  // namespace elvarin::custody
