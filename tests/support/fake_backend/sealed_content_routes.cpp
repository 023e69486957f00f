// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/sealed_content_routes.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <memory>
#include <tuple>
#include <utility>

#include "core/sha256.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"
#include "crypto/sealed_envelope.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Serves uploads, sealed meeting objects and folder names from one in-memory store per backend
// state. An upload is opened, filled chunk by chunk and completed, which gives it a reference;
// commit() finds the session by that reference, joins its chunks and passes the envelope to
// apply_write(), where inline writes also end. Base revisions refuse stale writes, and recorded
// write ids let a resend be answered again. Reads fall back to plaintext content while no sealed
// object is stored. Handlers hold the store's mutex around the _locked members; the registry of
// stores has a mutex of its own.
constexpr const char* kExpiresAt = "2099-01-01T00:00:00+00:00";

// One store per backend; a new backend at a reused address starts afresh
// because installing the routes replaces the entry.
std::mutex& registry_mutex() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}
std::map<const BackendState*, std::shared_ptr<SealedContentStore>>& registry() {
  // Callers hold registry_mutex() while they touch this map.
  static std::map<const BackendState*, std::shared_ptr<SealedContentStore>> stores;
  return stores;
}

RouteResponse invalid(std::string_view detail) {
  return problem_response(400, "invalid_request", "Invalid request", detail);
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12a".
  // A value too large for 64 bits comes back as an error. "-1" does parse, which is why callers
  // test for negatives themselves.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string text_member(const core::json::Value& body, const char* name) {
  const auto it = body.find(name);
  // Missing, of another type and empty all get the same 400. It is thrown, so callers can assign
  // the result directly.
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    throw RouteAnswer(invalid(std::string(name) + " is required."));
  }
  return it->get<std::string>();
}

std::int64_t integer_member(const core::json::Value& body, const char* name) {
  const auto it = body.find(name);
  // The test is on the stored type, so a number held as floating point, such as 5.0, is refused
  // too.
  if (it == body.end() || !it->is_number_integer()) throw RouteAnswer(invalid(std::string(name) + " is required."));
  return it->get<std::int64_t>();
}

bool text_is(const core::json::Value& object, const char* name, std::string_view expected) {
  // A missing member or one of another type compares as false and does not throw, so envelope
  // checks can run on arbitrary JSON.
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool has_text(const core::json::Value& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Whether `value` has the shape of a version-2 envelope of `obj` owned by
// `owner` (a meeting or folder id): the service never stores plaintext on
// a sealed route.
bool is_envelope_of(const core::json::Value& value, std::string_view obj, std::string_view owner) {
  if (!value.is_object()) return false;
  const auto ctx = value.find("ctx");
  if (ctx == value.end() || !ctx->is_object()) return false;
  const auto version = ctx->find("v");
  if (version == ctx->end() || !version->is_number_integer() || *version != 2) return false;
  // obj and id must equal the caller's values, while acct and wid need only be non-empty text
  // here.
  if (!text_is(*ctx, "obj", obj) || !text_is(*ctx, "id", owner) || !has_text(*ctx, "acct") || !has_text(*ctx, "wid"))
    return false;
  const auto recipients = value.find("recipients");
  // This checks shape alone: the nonce and ciphertext are not decoded or opened.
  return has_text(value, "nonce") && has_text(value, "ct") && recipients != value.end() && recipients->is_array() &&
         !recipients->empty();
}

RouteResponse not_an_envelope() { return invalid("The sealed write is not an envelope of this object."); }

std::string meeting_of(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // The lookup is made under the caller's account, so a meeting the store does not find for that
  // account is a 404. Returning the account id saves handlers a second bearer check.
  if (!request.state.meetings().find(account_id, request.param("id"))) {
    throw RouteAnswer(problem_response(404, "not_found", "Not found", "No such meeting."));
  }
  return account_id;
}

std::int64_t chunk_count(const SealedContentStore::Session& session) {
  // Rounds up so that a short last chunk is counted: 10 bytes in chunks of 4 give (10 + 3) / 4 =
  // 3. The chunk size must not be 0.
  return (session.total + session.chunk_size - 1) / session.chunk_size;
}

std::int64_t chunk_length(const SealedContentStore::Session& session, std::int64_t index) {
  // With 10 bytes in chunks of 4, index 2 gives min(4, 10 - 8) = 2. The index must be below
  // chunk_count(); past it the result would be zero or negative.
  return std::min(session.chunk_size, session.total - index * session.chunk_size);
}

core::json::Value session_answer(const SealedContentStore::Session& session) {
  core::json::Value received = core::json::Value::array();
  // Lists the indexes held so far, so a client that resumes can tell which chunks are still to be
  // sent.
  for (const auto& [index, bytes] : session.chunks) received.push_back(index);
  return core::json::Value{{"upload_id", session.upload_id},
                           {"purpose", session.purpose},
                           {"obj", session.obj},
                           {"meeting_id", session.meeting_id},
                           {"source_revision", session.source_revision},
                           {"chunk_size", session.chunk_size},
                           {"declared_total_bytes", session.total},
                           {"expires_at", kExpiresAt},
                           {"status", session.completed ? "completed" : "open"},
                           {"received_chunks", std::move(received)}};
}

core::json::Value completion_answer(const SealedContentStore::Session& session, const std::string& digest) {
  core::json::Value answer{{"upload_id", session.upload_id},
                           {"purpose", session.purpose},
                           {"byte_size", session.total},
                           {"sha256", digest},
                           {"expires_at", kExpiresAt}};
  // The purpose picks the member's name: "sealed_write" gives upload_handle, which commit() takes,
  // and any other purpose gives processing_input_id.
  answer[session.purpose == "sealed_write" ? "upload_handle" : "processing_input_id"] = session.reference;
  return answer;
}

SealedContentStore::Session& session_of(SealedContentStore& store, const std::string& account_id,
                                        const std::string& upload_id) {
  auto it = store.sessions_locked().find(upload_id);
  // An upload of another account gets the same 404 as an unknown id. The caller must hold the
  // store's mutex for as long as it uses the returned reference.
  if (it == store.sessions_locked().end() || it->second.account_id != account_id) {
    throw RouteAnswer(problem_response(404, "not_found", "Not found", "No such upload."));
  }
  return it->second;
}

RouteResponse open_upload(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  const std::string key = request.request.header("Idempotency-Key");
  // The key is required because it becomes the upload id, which is how a resent open finds its own
  // session.
  if (key.empty()) return invalid("Idempotency-Key is required.");
  SealedContentStore::Session fresh;
  fresh.account_id = account_id;
  fresh.upload_id = key;
  fresh.purpose = text_member(body, "purpose");
  fresh.obj = text_member(body, "obj");
  fresh.meeting_id = text_member(body, "meeting_id");
  fresh.source_revision = integer_member(body, "source_revision");
  fresh.total = integer_member(body, "declared_total_bytes");
  fresh.sha256 = text_member(body, "declared_sha256");
  // At least one byte means at least one chunk, which chunk_count() and chunk_length() build on.
  if (fresh.total < 1) return invalid("declared_total_bytes must be positive.");

  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  // A repeated key answers 200 with the stored session's current state, including chunks received
  // since; the new body's values are not applied. It returns before the script is taken, so a
  // scripted answer waits for the next new upload.
  if (auto known = store.sessions_locked().find(key); known != store.sessions_locked().end()) {
    if (known->second.account_id != account_id) return sealed_refusal("idempotency_conflict");
    return json_response(200, session_answer(known->second));
  }
  // Fixed for this session when it opens, so a later set_chunk_size() does not shift the chunk
  // bounds of an upload under way.
  fresh.chunk_size = store.chunk_size_locked();
  SealedContentStore::Scripted script = store.take_script_locked();
  int status = 201;
  if (script.replay) {
    status = 200;
    // A scripted replay makes a new session look like one opened earlier: status 200, with some or
    // all of its chunks already held.
    const auto& [payload, received] = *script.replay;
    const std::int64_t count = chunk_count(fresh);
    for (std::int64_t index = 0; index < count; ++index) {
      const bool held = script.replay_completed || std::find(received.begin(), received.end(), index) != received.end();
      if (!held) continue;
      // With 10 declared bytes, chunks of 4 and received {0, 2}, chunk 0 takes bytes 0 to 3 and
      // chunk 2 takes bytes 8 and 9, leaving chunk 1 for the client. The payload must reach each
      // offset used, or substr() throws.
      fresh.chunks[index] = payload.substr(static_cast<std::size_t>(index * fresh.chunk_size),
                                           static_cast<std::size_t>(chunk_length(fresh, index)));
    }
    if (script.replay_completed) {
      fresh.completed = true;
      // complete_upload() sets a reference only on a session that is not yet completed, so one
      // that starts out completed needs it here, in the same form.
      fresh.reference = (fresh.purpose == "sealed_write" ? "uh-" : "pi-") + key;
    }
  }
  core::json::Value answer = session_answer(fresh);
  // Echo members overwrite the answer alone. The stored session keeps the real values, and a
  // repeated open reports those.
  for (const auto& [name, value] : script.echo.items()) answer[name] = value;
  store.order_locked().push_back(key);
  // The answer was built above because fresh is moved from here.
  store.sessions_locked().emplace(key, std::move(fresh));
  return json_response(status, answer);
}

RouteResponse put_chunk(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // A malformed index is kept as empty and not refused yet, so an unknown upload is answered 404
  // before a bad index is answered 400.
  const std::optional<std::int64_t> index = parse_integer(request.param("index"));
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  SealedContentStore::Session& session = session_of(store, account_id, request.param("upload_id"));
  // Applies to identical bytes as well: once completed, a session takes no more chunks.
  if (session.completed) return sealed_refusal("upload_consumed");
  if (!index || *index < 0 || *index >= chunk_count(session)) return invalid("The chunk does not fit the upload.");
  // The index must pass its range check first, since chunk_length() has no meaning outside it. The
  // length must match exactly: for 10 bytes in chunks of 4, chunk 2 has to be 2 bytes.
  if (static_cast<std::int64_t>(request.request.body.size()) != chunk_length(session, *index)) {
    return invalid("The chunk has the wrong length.");
  }
  // Resending the same bytes passes and gets 204 again, so a client may repeat a chunk whose
  // answer was lost. Different bytes for a held index are refused and the first ones stay.
  if (auto held = session.chunks.find(*index); held != session.chunks.end() && held->second != request.request.body) {
    return sealed_refusal("upload_chunk_conflict");
  }
  session.chunks[*index] = request.request.body;
  return empty_response(204);
}

RouteResponse complete_upload(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // Called for its 400 alone: the body must be a JSON object, but no member of it is read.
  json_object_body(request);
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  SealedContentStore::Session& session = session_of(store, account_id, request.param("upload_id"));
  // Chunks are stored under indexes from 0 to count - 1 and nowhere else, so an equal count means
  // that none is missing.
  if (static_cast<std::int64_t>(session.chunks.size()) != chunk_count(session)) {
    return sealed_refusal("upload_not_complete");
  }
  core::Sha256 hash;
  // The digest covers the joined bytes, so this loop relies on chunks being visited in ascending
  // index order, whatever order they arrived in.
  for (const auto& [index, bytes] : session.chunks) hash.update(bytes);
  const std::string digest = hash.hex_digest();
  // Compared as text with the digest declared at opening. A mismatch returns before anything is
  // changed, so the session stays open.
  if (digest != session.sha256) return sealed_refusal("upload_digest_mismatch");
  // Completing again skips this block and gives the same reference, which makes the call
  // repeatable.
  if (!session.completed) {
    session.completed = true;
    session.reference = (session.purpose == "sealed_write" ? "uh-" : "pi-") + session.upload_id;
  }
  return json_response(200, completion_answer(session, digest));
}

// A write's base revision and write id; the write id as sent, since a
// resend must carry the same one.
std::pair<std::int64_t, std::string> write_headers(const RouteRequest& request) {
  const std::optional<std::int64_t> base = parse_integer(request.request.header("Elvarin-Base-Revision"));
  const std::string write_id = request.request.header("Elvarin-Write-Id");
  // A missing base header reads as "", which does not parse and so ends here as well. Base 0 is
  // valid: it is what the first write of an object carries.
  if (!base || *base < 0 || write_id.empty()) throw RouteAnswer(invalid("The write headers are required."));
  return {*base, write_id};
}

core::json::Value receipt(std::int64_t revision, bool replayed) {
  // replayed tells a client whether this request changed the object or an earlier one with its
  // write id did.
  return core::json::Value{{"revision", revision}, {"representation", "sealed"}, {"replayed", replayed}};
}

// Applies one write of `obj` under the headers; `handle` names what the
// write carries (an upload handle, or "" for an inline object).
RouteResponse apply_write(SealedContentStore& store, const std::string& account_id, const std::string& meeting_id,
                          const std::string& obj, const std::pair<std::int64_t, std::string>& headers,
                          const std::string& handle, core::json::Value envelope) {
  // Creates the entry on first use. The caller holds the store's mutex, so the checks and the
  // change below are one step to other requests.
  SealedContentStore::Object& object = store.object_locked(account_id, meeting_id, obj);
  // Looked up before the revision check because a resend carries its old base. A write with base 0
  // moves the object to revision 1; sent again with base 0 it would be a conflict, but its known
  // id gets 200 with replayed true. The revision reported is the current one, which later writes
  // may have raised.
  if (auto seen = object.write_handles.find(headers.second); seen != object.write_handles.end()) {
    // One write id stands for one upload handle. Inline writes all use "", so this comparison does
    // not tell them apart.
    if (seen->second != handle) return sealed_refusal("wid_conflict");
    return json_response(200, receipt(object.revision, true));
  }
  // The base must equal the current revision, neither older nor newer: at revision 3, base 3 is
  // accepted and leads to revision 4.
  if (headers.first != object.revision) return sealed_refusal("revision_conflict");
  object.envelope = std::move(envelope);
  object.revision += 1;
  // Recorded after the write is accepted, so an id refused for a stale base can be sent again with
  // the right one.
  object.write_handles.emplace(headers.second, handle);
  return json_response(200, receipt(object.revision, false));
}

RouteResponse commit(const RouteRequest& request, const std::string& obj) {
  const std::string account_id = meeting_of(request);
  // Headers and body are checked before the lock is taken, as neither needs the store.
  const auto headers = write_headers(request);
  const std::string handle = text_member(json_object_body(request), "upload_handle");
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  const auto found =
      std::find_if(store.sessions_locked().begin(), store.sessions_locked().end(), [&](const auto& entry) {
        // Only completed sessions of this account can match, so a handle from another account
        // looks the same as one that does not exist.
        return entry.second.completed && entry.second.reference == handle && entry.second.account_id == account_id;
      });
  if (found == store.sessions_locked().end()) return sealed_refusal("not_found");
  const SealedContentStore::Session& session = found->second;
  // The upload must have been opened for a sealed write of this same object and meeting; a
  // transcript upload cannot be committed as notes.
  if (session.purpose != "sealed_write" || session.obj != obj || session.meeting_id != request.param("id")) {
    return sealed_refusal("upload_binding_mismatch");
  }
  std::string assembled;
  // Up to here the upload is plain bytes. Joining needs ascending index order, as in
  // complete_upload().
  for (const auto& [index, bytes] : session.chunks) assembled += bytes;
  core::json::Value envelope;
  try {
    // The digest proved that the bytes arrived as declared, not that they are JSON, so a parse
    // failure is answered with 400 here.
    envelope = core::json::Value::parse(assembled);
  } catch (const std::exception&) {
    return not_an_envelope();
  }
  if (!is_envelope_of(envelope, obj, request.param("id"))) return not_an_envelope();
  // The session is left in the store, so a resent commit finds it again and reaches the replay
  // branch of apply_write().
  return apply_write(store, account_id, request.param("id"), obj, headers, handle, std::move(envelope));
}

RouteResponse put_inline(const RouteRequest& request) {
  const std::string account_id = meeting_of(request);
  const std::string& obj = request.param("obj");
  // The {obj} placeholder matches any segment, so the two allowed names are enforced here.
  // Transcripts and notes are committed from uploads instead.
  if (obj != "title" && obj != "speaker_renames") return invalid("Unknown inline object.");
  const auto headers = write_headers(request);
  const core::json::Value body = json_object_body(request);
  const auto envelope = body.find("envelope");
  if (envelope == body.end() || !envelope->is_object()) return invalid("envelope is required.");
  if (!is_envelope_of(*envelope, obj, request.param("id"))) return not_an_envelope();
  RouteResponse answer;
  {
    SealedContentStore& store = sealed_content(request.state);
    std::lock_guard lock(store.mutex());
    // The empty handle marks a write that carries its envelope inline.
    answer = apply_write(store, account_id, request.param("id"), obj, headers, "", *envelope);
  }
  // A changed title or renames is a change of the meeting the feed delivers.
  if (answer.status == 200) {
    // Runs after the block above has released the store's lock. A replayed write also answers 200,
    // so it moves updated_at as well.
    request.state.meetings().update(account_id, request.param("id"), core::json::Value{{"updated_at", service_now()}});
  }
  return answer;
}

// Sealed once a sealed object is stored; otherwise the plaintext answer
// the service gave before sealing.
RouteResponse read(const RouteRequest& request, const std::string& obj) {
  const std::string account_id = meeting_of(request);
  {
    SealedContentStore& store = sealed_content(request.state);
    std::lock_guard lock(store.mutex());
    // Looking up an object that was never written adds an empty entry, which still counts as
    // unsealed because its revision is not above 0. The reference is valid under the lock, so the
    // answer is built inside this block.
    const SealedContentStore::Object& object = store.object_locked(account_id, request.param("id"), obj);
    if (object.revision > 0) {
      return json_response(
          200, core::json::Value{
                   {"representation", "sealed"}, {"envelope", object.envelope}, {"revision", object.revision}});
    }
  }
  if (obj == "transcript") {
    const auto stored = request.state.content().transcript(account_id, request.param("id"));
    if (!stored) {
      // A missing transcript is a 200 with status "pending" and no segments, whereas missing notes
      // below are a 404.
      return json_response(
          200, core::json::Value{
                   {"segments", core::json::Value::array()}, {"status", "pending"}, {"representation", "plaintext"}});
    }
    // A transcript the service wrote is plaintext; a scripted answer keeps what it says.
    core::json::Value body = *stored;
    // Done on a copy, so the stored document does not gain the member.
    if (body.is_object() && !body.contains("representation")) body["representation"] = "plaintext";
    return json_response(200, body);
  }
  const auto stored = request.state.content().notes(account_id, request.param("id"));
  if (!stored) return problem_response(404, "not_found", "Not found", "No notes have been generated yet.");
  // Notes a finished job wrote are plaintext; a scripted answer keeps what it says.
  core::json::Value body = *stored;
  if (body.is_object() && !body.contains("representation")) body["representation"] = "plaintext";
  return json_response(200, body);
}

constexpr const char* kFolders = "folders";

core::json::Value folder_projection(const std::string& folder_id, const SealedContentStore::FolderName& folder) {
  // One of the two forms is shown: a sealed folder has a null name and its envelope, a plaintext
  // one has its name and a null name_envelope.
  const bool sealed = folder.representation == "sealed";
  return core::json::Value{
      {"id", folder_id},
      {"content_state",
       core::json::Value{{"folder_name", core::json::Value{{"revision", folder.revision},
                                                           {"representation", folder.representation}}}}},
      {"name", folder.name ? core::json::Value(*folder.name) : core::json::Value()},
      {"name_envelope", sealed ? folder.envelope : core::json::Value()}};
}

// The folder's name state: the sealed routes' own, else a folder the
// plaintext routes made (named once, at revision 1), taken over from now on.
SealedContentStore::FolderName* known_folder(SealedContentStore& store, BackendState& state,
                                             const std::string& account_id, const std::string& folder_id) {
  // The caller must hold the store's mutex, both for the lookup and for as long as it uses the
  // returned pointer.
  auto& folders = store.folders_locked();
  if (auto it = folders.find({account_id, folder_id}); it != folders.end()) return &it->second;
  for (const auto& folder : state.content().list(kFolders, account_id)) {
    if (folder.at("id") != folder_id) continue;
    SealedContentStore::FolderName plaintext;
    // Revision 1 means the first sealed rename of a folder made in plaintext must carry base
    // revision 1, and it produces revision 2.
    plaintext.revision = 1;
    if (folder.contains("name") && folder.at("name").is_string()) plaintext.name = folder.at("name").get<std::string>();
    // The copy goes into the store, so the next call finds it in the first lookup and does not
    // search the list again.
    return &folders.emplace(std::make_pair(account_id, folder_id), std::move(plaintext)).first->second;
  }
  return nullptr;
}

// The envelope of a sealed folder write, checked against the folder and
// the write id it is sent under.
core::json::Value folder_envelope(const SealedContentStore& store, const core::json::Value& body,
                                  const std::string& folder_id, const std::string& write_id) {
  const auto envelope = body.find("envelope");
  if (envelope == body.end() || !envelope->is_object() || envelope->empty()) {
    throw RouteAnswer(invalid("envelope is required."));
  }
  const auto ctx = envelope->find("ctx");
  // Tested before the general shape check so that an envelope for another object or folder gets
  // its own message.
  if (ctx == envelope->end() || !ctx->is_object() || ctx->value("obj", "") != "folder_name" ||
      ctx->value("id", "") != folder_id) {
    throw RouteAnswer(invalid("The envelope is not this folder's name."));
  }
  // The id inside the envelope's context must equal the Elvarin-Write-Id header; otherwise the id
  // recorded for replays would differ from the one sealed in. It has a refusal reason of its own,
  // so it comes before the shape check.
  if (ctx->value("wid", "") != write_id) throw RouteAnswer(sealed_refusal("wid_mismatch"));
  if (!is_envelope_of(*envelope, "folder_name", folder_id)) throw RouteAnswer(not_an_envelope());
  // With an expected key id set, the envelope must have exactly one recipient and it must carry
  // that id. With none set, any non-empty recipients array passes.
  if (const auto& kid = store.folder_recipient_kid_locked()) {
    const auto recipients = envelope->find("recipients");
    const bool same = recipients != envelope->end() && recipients->is_array() && recipients->size() == 1 &&
                      recipients->at(0).is_object() && recipients->at(0).value("kid", "") == *kid;
    if (!same) throw RouteAnswer(sealed_refusal("recipient_mismatch"));
  }
  return *envelope;
}

void seal_folder_name(SealedContentStore::FolderName& folder, core::json::Value envelope, const std::string& write_id) {
  folder.representation = "sealed";
  folder.revision += 1;
  // Clearing the name leaves no plaintext copy beside the envelope, and folder_projection() then
  // reports null.
  folder.name.reset();
  folder.envelope = std::move(envelope);
  // Uses the revision already raised above, so the id maps to the revision this write produced.
  folder.writes.emplace(write_id, folder.revision);
}

// The plaintext folder writes, as the plaintext routes answer them.
std::string plaintext_folder_name(const core::json::Value& body) {
  const auto name = body.find("name");
  // Throws its 400 before the callers reach the content store, so a bad name creates or changes
  // nothing.
  if (name == body.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    throw RouteAnswer(invalid("name is required."));
  }
  return name->get<std::string>();
}

RouteResponse create_folder(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  // The presence of "envelope" selects the sealed path. Without it the folder goes to the
  // plaintext content store under a generated id, and the sealed store is not touched.
  if (!body.contains("envelope")) {
    core::json::Value folder{{"id", request.state.content().next_id("folder")},
                             {"name", plaintext_folder_name(body)},
                             {"created_at", service_now()}};
    return json_response(201, request.state.content().insert(kFolders, account_id, folder));
  }
  // In a sealed create the client chooses the id, because the envelope's context must already name
  // the folder when it is sealed.
  const std::string folder_id = text_member(body, "id");
  const std::string write_id = request.request.header("Elvarin-Write-Id");
  if (write_id.empty()) return invalid("Elvarin-Write-Id is required.");
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  // The envelope is checked before the folder is looked up, so a bad one is refused the same way
  // whether or not the folder exists.
  core::json::Value envelope = folder_envelope(store, body, folder_id, write_id);
  if (SealedContentStore::FolderName* known = known_folder(store, request.state, account_id, folder_id)) {
    // A resent create is answered with what the folder holds now.
    if (known->writes.contains(write_id)) return json_response(200, folder_projection(folder_id, *known));
    // The folder exists but was not made or changed under this write id, so this is a second
    // create of a taken id and not a resend.
    return sealed_refusal("revision_conflict");
  }
  // Adds a new entry, which seal_folder_name() fills. A first create answers 201, a resent one
  // 200.
  SealedContentStore::FolderName& folder = store.folders_locked()[{account_id, folder_id}];
  seal_folder_name(folder, std::move(envelope), write_id);
  return json_response(201, folder_projection(folder_id, folder));
}

RouteResponse update_folder(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string& folder_id = request.param("id");
  const core::json::Value body = json_object_body(request);
  if (!body.contains("envelope")) {
    // Without an envelope this is a plaintext rename, which needs neither write headers nor a base
    // revision.
    const auto updated = request.state.content().update(kFolders, account_id, folder_id,
                                                        core::json::Value{{"name", plaintext_folder_name(body)}});
    return updated ? json_response(200, *updated) : problem_response(404, "not_found", "Not found", "No such object.");
  }
  // The path already names the folder, so an id in the body is refused and not compared.
  if (body.contains("id")) return invalid("A name change carries no id.");
  const auto headers = write_headers(request);
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  // As in create_folder(), the envelope is checked first, so an unknown folder gets its 404 only
  // when the envelope is in order.
  core::json::Value envelope = folder_envelope(store, body, folder_id, headers.second);
  SealedContentStore::FolderName* folder = known_folder(store, request.state, account_id, folder_id);
  if (folder == nullptr) return problem_response(404, "not_found", "Not found", "No such folder.");
  // Must precede the base check for the same reason as in apply_write(): after a write with base 1
  // the folder is at revision 2, and a resend still says 1.
  if (folder->writes.contains(headers.second)) return json_response(200, folder_projection(folder_id, *folder));
  if (headers.first != folder->revision) return sealed_refusal("revision_conflict");
  seal_folder_name(*folder, std::move(envelope), headers.second);
  return json_response(200, folder_projection(folder_id, *folder));
}

RouteResponse get_folder(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string& folder_id = request.param("id");
  SealedContentStore& store = sealed_content(request.state);
  std::lock_guard lock(store.mutex());
  // This read can add to the store: a folder made in plaintext is taken over at revision 1 the
  // first time it is looked up here.
  const SealedContentStore::FolderName* folder = known_folder(store, request.state, account_id, folder_id);
  if (folder == nullptr) return problem_response(404, "not_found", "Not found", "No such folder.");
  return json_response(200, folder_projection(folder_id, *folder));
}

// The recipient the service seals a sealed account's content to: its
// registered user key. None for any other account.
std::optional<crypto::Recipient> sealed_recipient(BackendState& state, const std::string& account_id) {
  // The recipient is returned by value, so nothing refers to the key data once the callback has
  // ended.
  return state.keys().with([&](KeyStore::Data& data) -> std::optional<crypto::Recipient> {
    const auto account = data.accounts.find(account_id);
    // All of these must hold: a known account, content mode "sealed", and a user key stored as a
    // JSON object.
    if (account == data.accounts.end() || account->second.sealing.content_mode != "sealed" ||
        !account->second.user_key || !account->second.user_key->is_object()) {
      return std::nullopt;
    }
    const core::json::Value& key = *account->second.user_key;
    const auto kid = key.find("key_id");
    const auto public_key = key.find("public_key");
    if (kid == key.end() || !kid->is_string() || public_key == key.end() || !public_key->is_string()) {
      return std::nullopt;
    }
    const auto bytes = crypto::decode_base64url(public_key->get<std::string>());
    // Text that is not base64url, or a key that is not 32 bytes long, counts as no recipient.
    // seal_finished_content() then leaves the account's content as it is.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    return crypto::Recipient(kid->get<std::string>(), bytes->bytes());
  });
}

core::json::Value server_sealed(const core::json::Value& content, const std::string& obj, const std::string& account_id,
                                const std::string& meeting_id, const crypto::Recipient& recipient) {
  // Sets the context members that is_envelope_of() looks for (v, obj, id, acct and wid), so
  // envelopes made here have the shape asked of a client's.
  core::json::Value ctx = core::json::Value::object();
  ctx["v"] = crypto::kEnvelopeVersion;
  ctx["alg"] = crypto::kEnvelopeAlg;
  ctx["suite"] = crypto::kEnvelopeSuite;
  ctx["obj"] = obj;
  ctx["id"] = meeting_id;
  ctx["acct"] = account_id;
  // Each envelope gets a fresh write id. It is not entered in write_handles, so it plays no part
  // in replay checks.
  ctx["wid"] = core::uuid7();
  ctx["own"] = crypto::kPersonalOwner;
  ctx["gen"] = 0;
  ctx["mke"] = 0;
  ctx["pep"] = 0;
  // Kept in a local because the span passed to seal() points into it.
  const std::string text = content.dump();
  return crypto::seal(std::as_bytes(std::span(text.data(), text.size())), ctx, std::span(&recipient, 1));
}

}  // namespace

void seal_finished_content(BackendState& state, const std::string& account_id, const std::string& meeting_id) {
  const std::optional<crypto::Recipient> recipient = sealed_recipient(state, account_id);
  // Returns before anything is taken, so an account without a recipient keeps its finished content
  // in plaintext.
  if (!recipient) return;
  SealedContentStore& store = sealed_content(state);
  for (const std::string obj : {"transcript", "notes"}) {
    std::optional<core::json::Value> finished = obj == "transcript"
                                                    ? state.content().take_transcript(account_id, meeting_id)
                                                    : state.content().take_notes(account_id, meeting_id);
    // One of the two may be ready without the other, so a missing transcript does not stop the
    // notes from being sealed.
    if (!finished) continue;
    // What a read answered in the clear is not part of the content.
    if (finished->is_object()) finished->erase("representation");
    // Sealing runs before the lock is taken, so the mutex covers just the update below.
    core::json::Value envelope = server_sealed(*finished, obj, account_id, meeting_id, *recipient);
    std::lock_guard lock(store.mutex());
    SealedContentStore::Object& object = store.object_locked(account_id, meeting_id, obj);
    object.envelope = std::move(envelope);
    // No base revision is checked here: the new content replaces what is stored. A client still
    // holding the previous revision gets revision_conflict on its next write.
    object.revision += 1;
  }
}

core::json::Value with_sealed_metadata(BackendState& state, const std::string& account_id, core::json::Value meeting) {
  // The mode is copied out as a bool, so the key data is no longer in use when the store's mutex
  // is taken further down.
  const bool sealed = state.keys().with([&](KeyStore::Data& data) {
    const auto account = data.accounts.find(account_id);
    return account != data.accounts.end() && account->second.sealing.content_mode == "sealed";
  });
  // A record that already carries its content state (a test's own) keeps it.
  if (!sealed || !meeting.is_object() || meeting.contains("content_state") || !meeting.contains("id") ||
      !meeting.at("id").is_string()) {
    // Plaintext accounts, and records without a text id to look up, are returned unchanged.
    return meeting;
  }
  const std::string meeting_id = meeting.at("id").get<std::string>();
  SealedContentStore& store = sealed_content(state);
  std::lock_guard lock(store.mutex());
  core::json::Value content_state = core::json::Value::object();
  for (const auto& [obj, member] :
       {std::pair<std::string, std::string>{"title", "title_envelope"},
        std::pair<std::string, std::string>{"speaker_renames", "speaker_renames_envelope"}}) {
    const SealedContentStore::Object& object = store.object_locked(account_id, meeting_id, obj);
    const bool written = object.revision > 0;
    // A title at revision 2 gives "sealed" and its envelope in title_envelope; one never written
    // gives revision 0, "plaintext" and a null envelope.
    content_state[obj] =
        core::json::Value{{"revision", object.revision}, {"representation", written ? "sealed" : "plaintext"}};
    meeting[member] = written ? object.envelope : core::json::Value();
  }
  meeting["content_state"] = std::move(content_state);
  return meeting;
}

void SealedContentStore::set_chunk_size(std::int64_t bytes) {
  std::lock_guard lock(mutex_);
  // Affects uploads opened from now on. The value must be positive because chunk_count() divides
  // by it.
  chunk_size_ = bytes;
}

void SealedContentStore::script_replay(std::string payload, std::vector<std::int64_t> received, bool completed) {
  std::lock_guard lock(mutex_);
  // Replaces a replay still waiting. It is used once, by the next open with a new key, and applies
  // to whichever upload that is.
  script_.replay.emplace(std::move(payload), std::move(received));
  script_.replay_completed = completed;
}

void SealedContentStore::script_open_echo(core::json::Value members) {
  std::lock_guard lock(mutex_);
  // Shares script_ with script_replay(), so if both are set before an open they act on the same
  // one.
  script_.echo = std::move(members);
}

std::vector<std::string> SealedContentStore::upload_ids() const {
  std::lock_guard lock(mutex_);
  // Returns a copy in the order the uploads were opened. A repeated open adds no second entry.
  return order_;
}

std::optional<std::string> SealedContentStore::received_bytes(const std::string& upload_id) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(upload_id);
  if (it == sessions_.end()) return std::nullopt;
  std::string assembled;
  // Gaps are not marked: with chunks 0 and 2 held, the bytes of 2 follow directly after those of
  // 0. A known upload with no chunks gives an empty string, not nothing.
  for (const auto& [index, bytes] : it->second.chunks) assembled += bytes;
  return assembled;
}

std::optional<core::json::Value> SealedContentStore::sealed_object(const std::string& account_id,
                                                                   const std::string& meeting_id,
                                                                   const std::string& obj) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find({account_id, meeting_id, obj});
  // An entry may exist at revision 0 because object_locked() adds one on a mere read, so both
  // cases mean that nothing sealed is stored.
  if (it == objects_.end() || it->second.revision == 0) return std::nullopt;
  return it->second.envelope;
}

std::int64_t SealedContentStore::revision(const std::string& account_id, const std::string& meeting_id,
                                          const std::string& obj) const {
  std::lock_guard lock(mutex_);
  // Uses find() and not operator[], so asking for a revision does not add an entry; an absent
  // object reports 0, like one never written.
  const auto it = objects_.find({account_id, meeting_id, obj});
  return it == objects_.end() ? 0 : it->second.revision;
}

void SealedContentStore::put_sealed_object(const std::string& account_id, const std::string& meeting_id,
                                           const std::string& obj, core::json::Value envelope, std::int64_t revision) {
  std::lock_guard lock(mutex_);
  Object& object = objects_[{account_id, meeting_id, obj}];
  object.envelope = std::move(envelope);
  // Sets the revision outright, with no base check. It must be above 0 for the object to read as
  // sealed, and write ids already recorded are kept.
  object.revision = revision;
}

std::optional<SealedContentStore::FolderName> SealedContentStore::folder_name(const std::string& account_id,
                                                                              const std::string& folder_id) const {
  std::lock_guard lock(mutex_);
  // Sees the store's own entries alone. A plaintext folder that no sealed route has looked up yet
  // gives nothing here.
  const auto it = folders_.find({account_id, folder_id});
  if (it == folders_.end()) return std::nullopt;
  return it->second;
}

void SealedContentStore::put_folder_name(const std::string& account_id, const std::string& folder_id, FolderName name) {
  std::lock_guard lock(mutex_);
  // Replaces the whole entry, including the write ids recorded for replays.
  folders_[{account_id, folder_id}] = std::move(name);
}

void SealedContentStore::set_folder_recipient_kid(std::optional<std::string> kid) {
  std::lock_guard lock(mutex_);
  // An empty value lifts the recipient check in folder_envelope().
  folder_recipient_kid_ = std::move(kid);
}

SealedContentStore::Scripted SealedContentStore::take_script_locked() {
  Scripted taken = std::move(script_);
  // A moved-from value is unspecified, so the script is reset explicitly; otherwise parts of it
  // could act on a second open. The caller holds the mutex.
  script_ = Scripted{};
  return taken;
}

SealedContentStore::Object& SealedContentStore::object_locked(const std::string& account_id,
                                                              const std::string& meeting_id, const std::string& obj) {
  // Takes no lock itself, so the caller must hold the mutex. Adds a default entry when none
  // exists, which the revision tests elsewhere treat as unwritten.
  return objects_[{account_id, meeting_id, obj}];
}

SealedContentStore& sealed_content(BackendState& state) {
  std::lock_guard lock(registry_mutex());
  std::shared_ptr<SealedContentStore>& store = registry()[&state];
  // Created on demand, so the store can be scripted before any request arrives. The reference is
  // good until the routes are installed again for this state, which replaces the store.
  if (!store) store = std::make_shared<SealedContentStore>();
  return *store;
}

RouteResponse sealed_refusal(std::string_view reason, std::string_view code, int status) {
  // Built here and not through problem_response() because clients need the extra "reason" member
  // to tell one conflict from another.
  core::json::Value document{{"type", "about:blank"},
                             {"code", std::string(code)},
                             {"title", "Conflict"},
                             {"status", status},
                             {"reason", std::string(reason)}};
  return RouteResponse{status, {{"Content-Type", "application/problem+json"}}, document.dump()};
}

void add_sealed_content_routes(RouteTable& routes, BackendState& state) {
  {
    std::lock_guard lock(registry_mutex());
    // Assigned even when an entry exists, so each install begins with an empty store.
    registry()[&state] = std::make_shared<SealedContentStore>();
  }
  routes.add("POST", "/v1/content/uploads", open_upload);
  routes.add("PUT", "/v1/content/uploads/{upload_id}/chunks/{index}", put_chunk);
  routes.add("POST", "/v1/content/uploads/{upload_id}/complete", complete_upload);
  // ":sealed" is part of the literal last segment, so this path does not collide with
  // ".../transcript" below.
  routes.add("POST", "/v1/meetings/{id}/transcript:sealed",
             [](const RouteRequest& r) { return commit(r, "transcript"); });
  routes.add("POST", "/v1/meetings/{id}/notes:sealed", [](const RouteRequest& r) { return commit(r, "notes"); });
  routes.add("PUT", "/v1/meetings/{id}/content/{obj}", put_inline);
  routes.add("GET", "/v1/meetings/{id}/transcript", [](const RouteRequest& r) { return read(r, "transcript"); });
  routes.add("GET", "/v1/meetings/{id}/notes", [](const RouteRequest& r) { return read(r, "notes"); });
  // In place of the plaintext folder writes, which they still serve.
  routes.add("POST", "/v1/folders", create_folder);
  // The table keeps the last handler added for a method and pattern, so these take over only if
  // installed after any group that adds the same ones.
  routes.add("PATCH", "/v1/folders/{id}", update_folder);
  routes.add("GET", "/v1/folders/{id}", get_folder);
}

}  // namespace elvarin::test_support::fake_backend
