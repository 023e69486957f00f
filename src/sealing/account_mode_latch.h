// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/folder_fd.h"
#include "core/json/json.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::sealing {

// Why the latch refuses.
enum class IntegrityReason {
  MODE_ROLLBACK,        // "mode_rollback"
  PLAINTEXT_CONTENT,    // "plaintext_content"
  CORRUPT_LATCH,        // "corrupt_latch"
  STORAGE_FAILURE,      // "storage_failure"
  OBSERVATION_PENDING,  // "observation_pending"
  INVALID_OBSERVATION,  // "invalid_observation"
  ACCOUNT_MISMATCH,     // "account_mismatch"
};

// The kinds of content a check names.
enum class ContentProjection {
  TRANSCRIPT,      // "transcript"
  NOTES,           // "notes"
  MEETING_TITLE,   // "meeting_title"
  FOLDER_NAME,     // "folder_name"
  SPEAKER_RENAME,  // "speaker_rename"
};

// The only reasons that may erase an account's latch.
enum class ClearReason {
  ACCOUNT_DELETION,  // "account_deletion"
  REMOTE_WIPE,       // "remote_wipe"
};

std::string_view to_token(IntegrityReason reason) noexcept;
std::string_view to_token(ContentProjection projection) noexcept;
std::string_view to_token(ClearReason reason) noexcept;

// The latch's refusal, distinct from every backend error. The message is the
// reason's token and nothing else: never an account id, a path, content or
// server text, and never a chained cause.
class IntegrityRefusal : public core::RuntimeError {
 public:
  static constexpr std::string_view code = "content_integrity_refusal";

  explicit IntegrityRefusal(IntegrityReason reason, std::optional<ContentProjection> projection = std::nullopt);

  IntegrityReason reason() const noexcept { return reason_; }
  std::optional<ContentProjection> projection() const noexcept { return projection_; }
  std::string_view type_token() const noexcept override { return "IntegrityRefusal"; }

 private:
  IntegrityReason reason_;
  std::optional<ContentProjection> projection_;
};

// One answer of the latch.
struct LatchState {
  ContentMode mode = ContentMode::PLAINTEXT;
  std::optional<IntegrityReason> issue;
  bool session_only = false;

  bool durable() const noexcept { return !issue && !session_only; }
  friend bool operator==(const LatchState&, const LatchState&) = default;
};

// The canonical form of an account id: a version-7 UUID, any letter case
// accepted, answered in lower case. Anything else is core::ValueError
// "invalid account id".
std::string canonical_account_id(std::string_view account_id);

// GET /v1/me/content-mode for the account exactly as the caller named it;
// the decoded body. May throw; must not call the latch for that account.
using ContentModeFetch = std::function<core::json::Value(const std::string& account_id)>;

// The durable steps of the latch's storage, for fault seams.
enum class LatchStep {
  kLock,        // open and lock the ".lock" file
  kCreate,      // exclusive create of a temporary or the reservation
  kWrite,       // write a temporary's bytes
  kFileSync,    // fsync of a written file
  kReplace,     // rename a temporary over its file
  kUnlink,      // remove a file
  kFolderSync,  // fsync of the folder
};

// Seams for tests: `before` runs before every step (with the file's name
// suffix, "" for the folder) and may throw core::OSError to fail it or end
// the process to crash there; `sleep` is the sharing retry's wait and the
// wait between tries of a lock another process holds.
struct LatchSeams {
  std::function<void(LatchStep step, std::string_view suffix)> before;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The device's durable, monotonic, per-account floor of the server's content
// mode, over its own folder (files named by the canonical account id, one
// ".lock" file per account locked with flock across processes, tried ten
// times a second apart; a lock still held elsewhere, or anything but a
// regular file there, is a storage failure). A storage failure refuses
// content until the next refresh reads the files again; damage stays. The floor
// only rises: only an authoritative read through refresh() moves it, a
// sealed refusal or read raises a session-only floor in memory, and any
// damaged, contradictory, half-published or unreachable storage answers
// sealed with an issue. Only clear_account() resets an account.
//
// Thread: any worker thread. One process-wide re-entrant module lock
// serialises every latch instance, held across file I/O and fsyncs but never
// across the fetch, nor while waiting for another process's file lock.
// durable_floor() takes that lock only for memory and never the file lock.
class AccountModeLatch {
 public:
  explicit AccountModeLatch(std::filesystem::path directory, LatchSeams seams = {});
  AccountModeLatch(const AccountModeLatch&) = delete;
  AccountModeLatch& operator=(const AccountModeLatch&) = delete;

  const std::filesystem::path& directory() const noexcept { return directory_; }

  // The effective floor, raised by a higher session floor (session_only).
  // Damaged or unreachable storage is a state with an issue, never thrown.
  LatchState state(std::string_view account_id);
  // The floor proven by persisted state and this process's memory alone;
  // none when nothing proves one. IntegrityRefusal STORAGE_FAILURE or
  // CORRUPT_LATCH when persisted state exists and cannot be interpreted.
  std::optional<ContentMode> durable_floor(std::string_view account_id);
  // The authoritative read: reserve, fetch unlocked, reconcile and publish.
  // The fetch's own exception propagates unchanged and leaves the
  // reservation in place.
  LatchState refresh(std::string_view account_id, const ContentModeFetch& fetch);
  // After a classified 409 "content_sealed": raises the session floor.
  LatchState observe_content_sealed(std::string_view account_id);
  // The guard before content is exposed or emitted. `representation` is
  // "plaintext" or "sealed", `operation` "read", "write" or "sync".
  LatchState check_content(std::string_view account_id, ContentProjection projection, std::string_view representation,
                           std::string_view operation);
  // The account's state; sign-out keeps every file and every memory.
  LatchState sign_out(std::string_view account_id);
  // Erases one account's latch (the ".lock" file stays). core::ValueError
  // "account deletion or remote wipe required" without a ClearReason.
  void clear_account(std::string_view account_id, ClearReason reason);

 private:
  struct Memory {
    std::optional<LatchState> remembered;
    bool session_sealing = false;
    bool sealed_confirmed = false;
    bool sealed_owed = false;
    // The highest healthy floor remembered when a storage failure struck.
    std::optional<ContentMode> proven_before_failure;
  };
  class Section;

  template <class Body>
  auto locked(const std::string& account, Body&& body);
  LatchState load(Section& section, bool reconcile);
  LatchState publish(Section& section, ContentMode mode);
  void reserve(Section& section);
  LatchState finish_reservation(Section& section, const LatchState& state);
  LatchState raise_session_floor(Memory& memory, const LatchState& loaded);
  LatchState reported(const Memory& memory, const LatchState& loaded) const;
  void create_folder_durably() const;
  const core::FolderFd& open_folder();

  std::filesystem::path directory_;
  LatchSeams seams_;
  std::map<std::string, Memory> memory_;
  // Held between sections while the path names the same folder.
  std::optional<core::FolderFd> folder_;
  dev_t folder_device_ = 0;
  ino_t folder_inode_ = 0;
};

// The process's one latch for the resolved folder; by default
// $XDG_DATA_HOME/Elvarin.AccountMode. Created on first use, held for the
// process lifetime.
AccountModeLatch& get_account_mode_latch(const std::optional<std::filesystem::path>& directory = std::nullopt);

}  // namespace elvarin::sealing
