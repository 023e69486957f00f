// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/route_table.h"

namespace elvarin::test_support::fake_backend {

// The sealed content the fake service keeps: upload sessions with the
// bytes each received, commits and inline objects with their revisions.
// Thread-safe; each call takes the one lock.
class SealedContentStore {
 public:
  // The chunk size every new session declares (default 8 MiB).
  void set_chunk_size(std::int64_t bytes);
  // The next open answers as a replay (200) of a session that already holds
  // the listed chunks of `payload`; with `completed`, every chunk and
  // status "completed".
  void script_replay(std::string payload, std::vector<std::int64_t> received, bool completed = false);
  // Members of the next open answer replaced by these (an echo that lies).
  void script_open_echo(core::json::Value members);

  // Upload ids in the order their sessions were opened.
  std::vector<std::string> upload_ids() const;
  // The bytes a session received, assembled in index order (only the
  // chunks it holds).
  std::optional<std::string> received_bytes(const std::string& upload_id) const;
  // The sealed envelope committed for (account, meeting, obj), and its revision.
  std::optional<core::json::Value> sealed_object(const std::string& account_id, const std::string& meeting_id,
                                                 const std::string& obj) const;
  std::int64_t revision(const std::string& account_id, const std::string& meeting_id, const std::string& obj) const;
  // Seeds a sealed object as a commit would store it.
  void put_sealed_object(const std::string& account_id, const std::string& meeting_id, const std::string& obj,
                         core::json::Value envelope, std::int64_t revision);

  // A folder's name as the sealed folder routes hold it. Never written:
  // "plaintext" at revision 0 with no name.
  struct FolderName {
    std::string representation = "plaintext";  // or "sealed"
    std::int64_t revision = 0;
    std::optional<std::string> name;
    core::json::Value envelope;                  // null unless sealed
    std::map<std::string, std::int64_t> writes;  // write id -> the revision it made
  };
  // The folder's name state once the sealed routes know the folder.
  std::optional<FolderName> folder_name(const std::string& account_id, const std::string& folder_id) const;
  // Seeds a folder's name state.
  void put_folder_name(const std::string& account_id, const std::string& folder_id, FolderName name);
  // When set, a folder-name envelope sealed to another key id is refused
  // with "recipient_mismatch".
  void set_folder_recipient_kid(std::optional<std::string> kid);

  // --- for the routes ---
  struct Session {
    std::string account_id;
    std::string upload_id;
    std::string purpose;
    std::string obj;
    std::string meeting_id;
    std::int64_t source_revision = 0;
    std::int64_t chunk_size = 0;
    std::int64_t total = 0;
    std::string sha256;
    std::map<std::int64_t, std::string> chunks;
    bool completed = false;
    std::string reference;  // upload handle or processing-input id, once completed
  };
  struct Object {
    core::json::Value envelope;
    std::int64_t revision = 0;
    std::map<std::string, std::string> write_handles;  // write id -> handle (or "" for inline)
  };
  struct Scripted {
    std::optional<std::pair<std::string, std::vector<std::int64_t>>> replay;
    bool replay_completed = false;
    core::json::Value echo = core::json::Value::object();
  };

  std::mutex& mutex() const noexcept { return mutex_; }
  std::int64_t chunk_size_locked() const noexcept { return chunk_size_; }
  Scripted take_script_locked();
  std::map<std::string, Session>& sessions_locked() noexcept { return sessions_; }
  std::vector<std::string>& order_locked() noexcept { return order_; }
  Object& object_locked(const std::string& account_id, const std::string& meeting_id, const std::string& obj);
  std::map<std::pair<std::string, std::string>, FolderName>& folders_locked() noexcept { return folders_; }
  const std::optional<std::string>& folder_recipient_kid_locked() const noexcept { return folder_recipient_kid_; }

 private:
  using ObjectKey = std::tuple<std::string, std::string, std::string>;
  mutable std::mutex mutex_;
  std::int64_t chunk_size_ = 8'388'608;
  Scripted script_;
  std::map<std::string, Session> sessions_;  // by upload id
  std::vector<std::string> order_;
  std::map<ObjectKey, Object> objects_;
  std::map<std::pair<std::string, std::string>, FolderName> folders_;  // (account, folder id)
  std::optional<std::string> folder_recipient_kid_;
};

// The sealed content store of one backend.
SealedContentStore& sealed_content(BackendState& state);

// A 409 problem document with code "conflict" and the contract reason as
// its `reason` extension.
RouteResponse sealed_refusal(std::string_view reason, std::string_view code = "conflict", int status = 409);

// POST /v1/content/uploads, PUT .../{upload_id}/chunks/{index}, POST
// .../{upload_id}/complete; POST /v1/meetings/{id}/transcript:sealed and
// notes:sealed; PUT /v1/meetings/{id}/content/{obj}; and GET
// /v1/meetings/{id}/transcript and notes, answered sealed once a sealed
// object is stored (plaintext as before otherwise); POST /v1/folders and
// PATCH /v1/folders/{id} with an envelope (a body without one is the
// plaintext folder write as before) and GET /v1/folders/{id}, the folder's
// name projection. A commit, inline object or folder name that is not a
// version-2 envelope of its object and owner is refused with 400
// "invalid_request", as plaintext on a sealed route must be.
// For an account whose content mode is "sealed" and whose user key is
// registered: moves what its finished transcription and notes jobs stored
// for the meeting into sealed objects, each a version-2 envelope sealed to
// that key with the product's codec (as the service seals with the public
// key alone), so nothing of it stays in the clear. Any other account keeps
// its plaintext results. Call after each poll.
void seal_finished_content(BackendState& state, const std::string& account_id, const std::string& meeting_id);

// A meeting record as the service answers it to an account whose content
// mode is "sealed": its content_state (title and speaker renames, each with
// its revision and representation) and the sealed title and renames
// envelopes, none until written. Any other account's record, and one that
// already carries a content_state, is unchanged.
core::json::Value with_sealed_metadata(BackendState& state, const std::string& account_id, core::json::Value meeting);

void add_sealed_content_routes(RouteTable& routes, BackendState& state);

}  // namespace elvarin::test_support::fake_backend
