// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace elvarin::test_support::fake_backend {

// The meeting content the fake service keeps beside the meetings: audio
// upload sessions with their bytes, transcription and notes jobs that
// finish after a scripted number of meeting polls, transcripts, notes,
// note styles and folders. Thread-safe; each call takes the one lock.
class ContentStore {
 public:
  using Key = std::pair<std::string, std::string>;  // (account id, object id)

  // --- scripting ---
  // Meeting reads a job needs before it finishes (default 2).
  void set_polls_to_finish(int polls);
  // The duration every completed upload reports; else size / 64000 s
  // (16 kHz, two 16-bit channels).
  void set_upload_duration(std::optional<double> seconds);
  // What a finished transcription job stores (default: one segment).
  void set_transcript_result(core::json::Value transcript);
  // false: a session only hashes its chunks as they arrive in index order
  // (a re-sent confirmed chunk is accepted and ignored), so an upload of any
  // size costs one chunk of memory; uploaded_audio() then has nothing.
  void set_keep_audio(bool keep);
  // Stores a meeting's transcript or notes answer as given.
  void put_transcript(const std::string& account_id, const std::string& meeting_id, core::json::Value body);
  void put_notes(const std::string& account_id, const std::string& meeting_id, core::json::Value body);

  // --- audio uploads ---
  struct UploadOpen {
    std::string upload_id;
    bool replayed = false;
  };
  // A new session, or the one this key already opened for the meeting.
  UploadOpen open_upload(const std::string& account_id, const std::string& meeting_id, const std::string& key,
                         const std::string& content_type, std::uint64_t size);
  enum class ChunkResult { kStored, kNoSession, kCompleted, kOutOfRange };
  ChunkResult put_chunk(const std::string& account_id, const std::string& meeting_id, const std::string& upload_id,
                        std::uint64_t index, std::string_view bytes);
  struct Completion {
    std::optional<double> duration;  // absent: refused
    std::string refusal;             // detail when refused
    bool no_session = false;
  };
  // Assembles the chunks in index order and checks size and SHA-256.
  Completion complete_upload(const std::string& account_id, const std::string& meeting_id, const std::string& upload_id,
                             const std::string& sha256);
  // The assembled bytes of the meeting's completed upload.
  std::optional<std::string> uploaded_audio(const std::string& account_id, const std::string& meeting_id) const;
  // The lowercase hex SHA-256 of the meeting's completed upload (either mode).
  std::optional<std::string> uploaded_audio_sha256(const std::string& account_id, const std::string& meeting_id) const;
  std::size_t upload_sessions() const;

  // --- jobs ---
  // A new job of kind "transcribe" or "notes", or the one this key started
  // for the meeting.
  core::json::Value start_job(const std::string& account_id, const std::string& meeting_id, const std::string& kind,
                              const std::string& key, const core::json::Value& request);
  std::size_t jobs_started() const;
  // One meeting read: counts down the meeting's running jobs. Returns the
  // status members of the meeting to set now (empty object when none).
  core::json::Value poll(const std::string& account_id, const std::string& meeting_id);

  std::optional<core::json::Value> transcript(const std::string& account_id, const std::string& meeting_id) const;
  std::optional<core::json::Value> notes(const std::string& account_id, const std::string& meeting_id) const;
  // Removes and returns what a finished job stored, for a service that
  // keeps it only sealed.
  std::optional<core::json::Value> take_transcript(const std::string& account_id, const std::string& meeting_id);
  std::optional<core::json::Value> take_notes(const std::string& account_id, const std::string& meeting_id);

  // --- note styles and folders, each an ordered list of wire objects ---
  std::vector<core::json::Value> list(const std::string& kind, const std::string& account_id) const;
  core::json::Value insert(const std::string& kind, const std::string& account_id, core::json::Value object);
  std::optional<core::json::Value> update(const std::string& kind, const std::string& account_id, const std::string& id,
                                          const core::json::Value& members);
  bool erase(const std::string& kind, const std::string& account_id, const std::string& id);

  // Drops everything the account's meeting owns.
  void forget_meeting(const std::string& account_id, const std::string& meeting_id);

  std::string next_id(const std::string& prefix);

 private:
  struct HashFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };
  struct Upload {
    std::string account_id;
    std::string meeting_id;
    std::uint64_t size = 0;
    std::map<std::uint64_t, std::string> chunks;  // kept mode
    bool completed = false;
    double duration = 0.0;
    std::string sha256;  // once completed
    // Hash-only mode: the running digest of chunks 0 .. next_index - 1.
    std::unique_ptr<EVP_MD_CTX, HashFree> hash;
    std::uint64_t next_index = 0;
    std::uint64_t received = 0;
    int channels = 0;  // from the first chunk's WAV header; 0 when it has none
  };
  struct Job {
    std::string account_id;
    std::string meeting_id;
    std::string kind;
    core::json::Value handle;
    core::json::Value request;
    int polls_left = 0;
  };

  void finish_locked(const Job& job, core::json::Value& status);

  mutable std::mutex mutex_;
  int polls_to_finish_ = 2;
  bool keep_audio_ = true;
  std::optional<double> upload_duration_;
  core::json::Value transcript_result_;
  std::uint64_t counter_ = 0;
  std::map<std::string, Upload> uploads_;         // by upload id
  std::map<Key, std::string> upload_keys_;        // (account, meeting + key) -> upload id
  std::map<Key, std::string> completed_uploads_;  // (account, meeting) -> upload id
  std::map<std::string, Job> jobs_;               // by job id
  std::map<Key, std::string> job_keys_;           // (account, meeting + kind + key) -> job id
  std::map<Key, core::json::Value> transcripts_;
  std::map<Key, core::json::Value> notes_;
  std::map<std::pair<std::string, std::string>, std::vector<core::json::Value>> lists_;  // (kind, account)
};

}  // namespace elvarin::test_support::fake_backend
