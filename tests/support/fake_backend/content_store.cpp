// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/content_store.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace elvarin::test_support::fake_backend {
namespace {

// Keeps the fake backend's uploads, jobs, transcripts, notes and per-account object lists in
// memory, with one mutex taken by every public method. An upload is opened, fed chunks and
// completed against a SHA-256 digest; depending on a setting it either retains the audio or only
// hashes it as it arrives. A job does no work of its own: poll counts it down and, at zero, stores
// a canned or preset result. The channel count read from an uploaded WAV header decides which
// canned transcript that is. Idempotency keys make a repeated open or start return the first
// result.
std::string hex_of(const unsigned char* digest, unsigned int length) {
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Hashes the whole audio at once for uploads that kept their chunks. It gives the same lower-case
// hex as running_hex, so complete_upload can compare either one with the client's digest.
std::string sha256_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return hex_of(digest.data(), length);
}

// The digest so far, leaving the running hash open for more chunks.
std::string running_hex(const EVP_MD_CTX* running) {
  // Finalizing ends an OpenSSL digest context, so it is done on a copy. After a digest mismatch
  // the upload is still open, and a second completion attempt can compute the digest again.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), running) != 1 ||
      EVP_DigestFinal_ex(copy.get(), digest.data(), &length) != 1) {
    // An OpenSSL failure is reported as an empty string and not thrown; the copy is freed on this
    // path too.
    return {};
  }
  return hex_of(digest.data(), length);
}

// The result for a finished transcript job when no transcript was preset and the upload isn't
// known to have two channels. Its speaker "S1" is the one default_notes names as owner and
// participant.
core::json::Value default_transcript() {
  core::json::Value segment{{"start", 0.0}, {"end", 1.5}, {"text", "Hello everyone."}, {"speaker", "S1"}};
  return core::json::Value{{"segments", core::json::Value::array({segment})},
                           {"language", "en"},
                           {"duration", 1.5},
                           {"speaker_count", 1},
                           {"status", "final"},
                           {"provider", "fake"},
                           {"pass", "batch"}};
}

// Two channels are the microphone and the call: the service labels their
// speakers as the desktop client expects.
core::json::Value two_channel_transcript() {
  // The segments adjoin at 1.5 seconds and the second ends at 4.5, which is the duration given
  // below; keep these in step when editing the texts.
  const core::json::Value you{{"start", 0.0}, {"end", 1.5}, {"text", "Hello everyone."}, {"speaker", "You"}};
  const core::json::Value remote{
      {"start", 1.5}, {"end", 4.5}, {"text", "We agreed to ship the release on Friday."}, {"speaker", "Remote"}};
  return core::json::Value{{"segments", core::json::Value::array({you, remote})},
                           {"language", "en"},
                           {"duration", 4.5},
                           {"speaker_count", 2},
                           {"status", "final"},
                           {"provider", "fake"},
                           {"pass", "batch"}};
}

// Everything but style_id is fixed, including generated_at, so tests can compare the result
// exactly. The style_id is copied from the job's request, or is null when the request had none.
core::json::Value default_notes(const core::json::Value& request) {
  const core::json::Value action{{"description", "Send the agenda"}, {"owner", "S1"}, {"due", nullptr}};
  core::json::Value notes{{"title", "Greetings"},
                          {"summary", "A short meeting."},
                          {"key_points", core::json::Value::array({"Greetings"})},
                          {"action_items", core::json::Value::array({action})},
                          {"decisions", core::json::Value::array()},
                          {"questions_and_answers", core::json::Value::array()},
                          {"follow_ups", core::json::Value::array()},
                          {"participants", core::json::Value::array({"S1"})}};
  core::json::Value envelope{{"notes", notes}, {"model", "fake-model"}, {"generated_at", "2025-01-02T03:04:05+00:00"}};
  const auto style = request.find("style_id");
  envelope["style_id"] = style != request.end() ? *style : core::json::Value();
  return envelope;
}

// Idempotency keys replay only on the route they were first sent to: one
// meeting, one kind of request.
ContentStore::Key scoped(const std::string& account_id, const std::string& meeting_id, const std::string& key) {
  // The newline keeps the parts apart: meeting "a" with key "bc" and meeting "ab" with key "c"
  // would otherwise join to the same text. Jobs also put their kind in front of the key.
  return {account_id, meeting_id + "\n" + key};
}

}  // namespace

// Applies to jobs started afterwards, since start_job copies the number into each job. A job
// started with zero or less is skipped by poll and never finishes.
void ContentStore::set_polls_to_finish(int polls) {
  std::lock_guard lock(mutex_);
  polls_to_finish_ = polls;
}

// Read when an upload completes, not when it opens. With nullopt the duration is worked out from
// the size.
void ContentStore::set_upload_duration(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  upload_duration_ = seconds;
}

// Consulted only when an upload opens. Changing it midway leaves open uploads in the mode they
// started with.
void ContentStore::set_keep_audio(bool keep) {
  std::lock_guard lock(mutex_);
  keep_audio_ = keep;
}

// Stays in force for all later transcript jobs, whatever their channel count, until replaced. A
// null value brings the canned transcripts back.
void ContentStore::set_transcript_result(core::json::Value transcript) {
  std::lock_guard lock(mutex_);
  transcript_result_ = std::move(transcript);
}

// Puts a transcript in place without any upload or job, replacing the one the meeting had.
void ContentStore::put_transcript(const std::string& account_id, const std::string& meeting_id,
                                  core::json::Value body) {
  std::lock_guard lock(mutex_);
  transcripts_[{account_id, meeting_id}] = std::move(body);
}

void ContentStore::put_notes(const std::string& account_id, const std::string& meeting_id, core::json::Value body) {
  std::lock_guard lock(mutex_);
  notes_[{account_id, meeting_id}] = std::move(body);
}

// The counter is shared with uploads and jobs, so numbers don't restart per prefix: "style-1" may
// be followed by "upload-2". Methods that already hold the mutex increment the counter themselves.
std::string ContentStore::next_id(const std::string& prefix) {
  std::lock_guard lock(mutex_);
  return fmt::format("{}-{}", prefix, ++counter_);
}

ContentStore::UploadOpen ContentStore::open_upload(const std::string& account_id, const std::string& meeting_id,
                                                   const std::string& key, const std::string&, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  // A repeated key returns the first session, with true to mark the replay. The size sent with the
  // repeat is ignored.
  if (const auto found = upload_keys_.find(scoped(account_id, meeting_id, key)); found != upload_keys_.end()) {
    return {found->second, true};
  }
  const std::string id = fmt::format("upload-{}", ++counter_);
  Upload& upload = uploads_[id];
  upload.account_id = account_id;
  upload.meeting_id = meeting_id;
  upload.size = size;
  // Whether hash is set records the mode for the rest of the upload's life: with a hash the bytes
  // are digested and dropped, without one they are kept as chunks.
  if (!keep_audio_) {
    upload.hash.reset(EVP_MD_CTX_new());
    if (!upload.hash || EVP_DigestInit_ex(upload.hash.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is unavailable.");
    }
  }
  // Recorded only once the hash is ready. If setting it up throws, the key stays unknown and a
  // retry opens a new session.
  upload_keys_[scoped(account_id, meeting_id, key)] = id;
  return {id, false};
}

ContentStore::ChunkResult ContentStore::put_chunk(const std::string& account_id, const std::string& meeting_id,
                                                  const std::string& upload_id, std::uint64_t index,
                                                  std::string_view bytes) {
  std::lock_guard lock(mutex_);
  const auto found = uploads_.find(upload_id);
  // A wrong account or meeting gets the same answer as an unknown id, so the session's existence
  // isn't revealed.
  if (found == uploads_.end() || found->second.account_id != account_id || found->second.meeting_id != meeting_id) {
    return ChunkResult::kNoSession;
  }
  Upload& upload = found->second;
  // Must come before the hash test below: completion resets the hash, and a finished hashed upload
  // would otherwise be taken for one that keeps its chunks.
  if (upload.completed) return ChunkResult::kCompleted;
  if (bytes.empty() || bytes.size() > upload.size) return ChunkResult::kOutOfRange;
  // In a standard WAV header bytes 22 and 23 hold the channel count, low byte first, so 02 00
  // reads as 2. A first chunk that is shorter than 24 bytes or lacks the RIFF tag leaves the count
  // as it was.
  if (index == 0 && bytes.size() >= 24 && bytes.substr(0, 4) == "RIFF") {
    upload.channels = static_cast<unsigned char>(bytes[22]) | (static_cast<unsigned char>(bytes[23]) << 8);
  }
  if (!upload.hash) {
    // Kept chunks may arrive in any order, and resending an index replaces its bytes. Gaps and the
    // total size are checked at completion.
    upload.chunks[index] = std::string(bytes);
    return ChunkResult::kStored;
  }
  if (index < upload.next_index) return ChunkResult::kStored;  // already hashed
  // A running hash can't go back, so chunks have to come in sequence. With size 100 and 80
  // received, a chunk of 30 is refused. The digest update stands last so that refused bytes never
  // reach the hash.
  if (index > upload.next_index || upload.received + bytes.size() > upload.size ||
      EVP_DigestUpdate(upload.hash.get(), bytes.data(), bytes.size()) != 1) {
    return ChunkResult::kOutOfRange;
  }
  ++upload.next_index;
  upload.received += bytes.size();
  return ChunkResult::kStored;
}

ContentStore::Completion ContentStore::complete_upload(const std::string& account_id, const std::string& meeting_id,
                                                       const std::string& upload_id, const std::string& sha256) {
  std::lock_guard lock(mutex_);
  const auto found = uploads_.find(upload_id);
  if (found == uploads_.end() || found->second.account_id != account_id || found->second.meeting_id != meeting_id) {
    // The last member is true only here, which lets the caller tell a missing session from an
    // upload that exists but can't be completed yet.
    return {std::nullopt, "No such upload.", true};
  }
  Upload& upload = found->second;
  // Completing again returns the first duration, so a client that lost the reply can repeat the
  // request.
  if (upload.completed) return {upload.duration, {}, false};
  std::string assembled;
  std::string digest;
  if (upload.hash) {
    if (upload.received != upload.size) return {std::nullopt, "The upload is incomplete.", false};
    digest = running_hex(upload.hash.get());
  } else {
    std::uint64_t expected_index = 0;
    // Relies on chunks being visited in ascending index order. With chunks 0, 1 and 3 stored, the
    // third step expects 2 and reports the gap.
    for (const auto& [index, bytes] : upload.chunks) {
      if (index != expected_index++) return {std::nullopt, "The upload is missing a chunk.", false};
      assembled += bytes;
    }
    if (assembled.size() != upload.size) return {std::nullopt, "The upload is incomplete.", false};
    digest = sha256_hex(assembled);
  }
  // A mismatch changes nothing in the session, so completion can be tried again with another
  // digest.
  if (digest != sha256) return {std::nullopt, "The upload digest does not match.", false};
  upload.completed = true;
  upload.sha256 = digest;
  // Unless a test fixed the duration, it follows from the size: 96000 bytes give 1.5 seconds.
  upload.duration = upload_duration_.value_or(static_cast<double>(upload.size) / 64000.0);
  upload.chunks.clear();
  upload.hash.reset();
  // The kept audio goes back as a single chunk at index 0, where uploaded_audio looks for it. A
  // hashed upload leaves chunks empty, and that is how the two are told apart afterwards.
  if (!assembled.empty()) upload.chunks[0] = std::move(assembled);
  // A later completed upload for the same meeting takes the place of the earlier one.
  completed_uploads_[{account_id, meeting_id}] = upload_id;
  return {upload.duration, {}, false};
}

// Gives nullopt both when the meeting has no completed upload and when the audio was only hashed.
// The digest from uploaded_audio_sha256 is there in either mode, so it can distinguish the two.
std::optional<std::string> ContentStore::uploaded_audio(const std::string& account_id,
                                                        const std::string& meeting_id) const {
  std::lock_guard lock(mutex_);
  const auto found = completed_uploads_.find({account_id, meeting_id});
  if (found == completed_uploads_.end()) return std::nullopt;
  const Upload& upload = uploads_.at(found->second);
  if (upload.chunks.empty()) return std::nullopt;  // hashed only
  return upload.chunks.at(0);
}

std::optional<std::string> ContentStore::uploaded_audio_sha256(const std::string& account_id,
                                                               const std::string& meeting_id) const {
  std::lock_guard lock(mutex_);
  const auto found = completed_uploads_.find({account_id, meeting_id});
  if (found == completed_uploads_.end()) return std::nullopt;
  return uploads_.at(found->second).sha256;
}

// Counts sessions opened, finished ones included. A replayed key adds none, so tests can use it to
// see whether a retry was recognized.
std::size_t ContentStore::upload_sessions() const {
  std::lock_guard lock(mutex_);
  return uploads_.size();
}

core::json::Value ContentStore::start_job(const std::string& account_id, const std::string& meeting_id,
                                          const std::string& kind, const std::string& key,
                                          const core::json::Value& request) {
  std::lock_guard lock(mutex_);
  // The kind is part of the key, so one key can start both a notes job and a transcript job for a
  // meeting. A replay returns the first handle with its original status, even if the job has
  // finished since.
  if (const auto found = job_keys_.find(scoped(account_id, meeting_id, kind + " " + key)); found != job_keys_.end()) {
    return jobs_.at(found->second).handle;
  }
  const std::string id = fmt::format("job-{}", ++counter_);
  const core::json::Value handle{{"job_id", id}, {"status", kind == "notes" ? "generating" : "pending"}};
  jobs_[id] = Job{account_id, meeting_id, kind, handle, request, polls_to_finish_};
  job_keys_[scoped(account_id, meeting_id, kind + " " + key)] = id;
  return handle;
}

std::size_t ContentStore::jobs_started() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

// Expects the caller to hold the mutex, as poll does, and takes no lock itself. Any kind other
// than "notes" is treated as a transcript job.
void ContentStore::finish_locked(const Job& job, core::json::Value& status) {
  const Key key{job.account_id, job.meeting_id};
  if (job.kind == "notes") {
    notes_[key] = default_notes(job.request);
    status["notes_status"] = "ready";
  } else {
    bool two_channels = false;
    if (const auto upload = completed_uploads_.find(key); upload != completed_uploads_.end()) {
      const auto found = uploads_.find(upload->second);
      two_channels = found != uploads_.end() && found->second.channels == 2;
    }
    // A preset transcript takes precedence over the channel count found above.
    if (!transcript_result_.is_null()) {
      transcripts_[key] = transcript_result_;
    } else {
      transcripts_[key] = two_channels ? two_channel_transcript() : default_transcript();
    }
    status["transcript_status"] = "final";
  }
}

core::json::Value ContentStore::poll(const std::string& account_id, const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  core::json::Value status = core::json::Value::object();
  for (auto& [id, job] : jobs_) {
    // Jobs already at zero are skipped, so each result is stored and reported once. With two polls
    // to finish, the first returns an empty object, the second the final status, and the third is
    // empty again.
    if (job.account_id != account_id || job.meeting_id != meeting_id || job.polls_left <= 0) continue;
    if (--job.polls_left == 0) finish_locked(job, status);
  }
  return status;
}

std::optional<core::json::Value> ContentStore::transcript(const std::string& account_id,
                                                          const std::string& meeting_id) const {
  std::lock_guard lock(mutex_);
  const auto found = transcripts_.find({account_id, meeting_id});
  if (found == transcripts_.end()) return std::nullopt;
  return found->second;
}

std::optional<core::json::Value> ContentStore::notes(const std::string& account_id,
                                                     const std::string& meeting_id) const {
  std::lock_guard lock(mutex_);
  const auto found = notes_.find({account_id, meeting_id});
  if (found == notes_.end()) return std::nullopt;
  return found->second;
}

// Hands the transcript over and removes it, so a second call gives nullopt, whereas transcript
// returns a copy and leaves it in place.
std::optional<core::json::Value> ContentStore::take_transcript(const std::string& account_id,
                                                               const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  const auto found = transcripts_.find({account_id, meeting_id});
  if (found == transcripts_.end()) return std::nullopt;
  core::json::Value taken = std::move(found->second);
  transcripts_.erase(found);
  return taken;
}

std::optional<core::json::Value> ContentStore::take_notes(const std::string& account_id,
                                                          const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  const auto found = notes_.find({account_id, meeting_id});
  if (found == notes_.end()) return std::nullopt;
  // Moved out before the erase, which destroys the map entry and would leave found dangling.
  core::json::Value taken = std::move(found->second);
  notes_.erase(found);
  return taken;
}

// Returns a copy, so callers can go through it or move from it after the mutex is released.
std::vector<core::json::Value> ContentStore::list(const std::string& kind, const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  const auto found = lists_.find({kind, account_id});
  return found == lists_.end() ? std::vector<core::json::Value>{} : found->second;
}

// Appends without looking for an existing id, so unique ids are up to the caller, which draws them
// from next_id. Returning the object lets a handler send it straight back.
core::json::Value ContentStore::insert(const std::string& kind, const std::string& account_id,
                                       core::json::Value object) {
  std::lock_guard lock(mutex_);
  lists_[{kind, account_id}].push_back(object);
  return object;
}

std::optional<core::json::Value> ContentStore::update(const std::string& kind, const std::string& account_id,
                                                      const std::string& id, const core::json::Value& members) {
  std::lock_guard lock(mutex_);
  for (auto& object : lists_[{kind, account_id}]) {
    if (object.at("id") != id) continue;
    // A shallow merge: each given member replaces the stored one whole, and members not named keep
    // their values.
    for (const auto& [name, value] : members.items()) object[name] = value;
    return object;
  }
  return std::nullopt;
}

bool ContentStore::erase(const std::string& kind, const std::string& account_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  auto& objects = lists_[{kind, account_id}];
  const auto before = objects.size();
  // Comparing sizes before and after tells whether the id was there, which the delete route turns
  // into 204 or 404.
  std::erase_if(objects, [&](const core::json::Value& object) { return object.at("id") == id; });
  return objects.size() != before;
}

// Drops the meeting's transcript, notes and link to its completed upload, after which
// uploaded_audio gives nullopt. The upload sessions and jobs themselves remain and still count in
// upload_sessions and jobs_started.
void ContentStore::forget_meeting(const std::string& account_id, const std::string& meeting_id) {
  std::lock_guard lock(mutex_);
  transcripts_.erase({account_id, meeting_id});
  notes_.erase({account_id, meeting_id});
  completed_uploads_.erase({account_id, meeting_id});
}

}  // namespace elvarin::test_support::fake_backend
