// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/key_routes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "support/fake_backend/auth_route_support.h"
#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

using core::json::Value;
using Data = KeyStore::Data;

// Answers the account key, sealing, archive, journal and recovery-copy requests from the in-memory
// key store. A handler typically finds the account from the bearer, checks the input, then does
// its work inside one keys().with callback that reads or changes the account's record and builds
// the response. Refusals leave either as a returned problem response or as a thrown RouteAnswer.
// Sealing moves from plaintext through sealing to sealed, and the recovery copy carries a
// generation that a writer must name correctly. Both recovery writes go through recovery_write,
// which handles step-up and idempotency before the actual change.
constexpr std::size_t kMaxSealBatch = 25;
constexpr std::int64_t kMaxArchiveLimit = 64;

// A problem document with extension members beside the usual ones.
RouteResponse problem_with(int status, std::string_view code, std::string_view title, const Value& extensions) {
  RouteResponse response = problem_response(status, code, title);
  // Parses the finished body back so the extensions land beside the usual members. An extension
  // with the name of a usual member replaces it.
  Value document = core::json::parse_strict(response.body, response.body.size());
  for (const auto& [name, value] : extensions.items()) document[name] = value;
  response.body = document.dump();
  return response;
}

[[noreturn]] void refuse(int status, std::string_view code, std::string_view detail) {
  // Throwing lets a check inside a nested callback end the request without passing a response back
  // through each caller.
  throw RouteAnswer(problem_response(status, code, "Request refused", detail));
}

// The first parameter with the name wins, and its value comes back as it stands in the query, with
// no decoding here. For "limit=5&cursor" the value of cursor is an empty string, while a name that
// does not occur gives nullopt, so callers can tell the two apart.
std::optional<std::string> query_value(const RouteRequest& request, std::string_view name) {
  const std::string query = request.request.query();
  std::size_t start = 0;
  while (start < query.size()) {
    // Without a further '&', find gives npos and min cuts it to the query's size, which makes the
    // last pair end the loop.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string::npos ? std::string() : pair.substr(eq + 1);
    start = end + 1;
  }
  return std::nullopt;
}

// Takes the text only when the whole of it is one number that fits: "12" gives 12, while "",
// "12x", "+5" and an overflowing value give nullopt. "-3" is accepted, so callers check the lower
// bound themselves.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// --- content mode and sealing ---

Value content_mode_record(const std::string& account_id, const KeyStore::Sealing& sealing) {
  Value record = Value::object();
  record["account_id"] = account_id;
  record["content_mode"] = sealing.content_mode;
  // Left out of the record when unset, unlike sealing_started_at below, which is then sent as
  // null.
  if (sealing.sealing_required) record["sealing_required"] = *sealing.sealing_required;
  record["sealing_enabled"] = sealing.sealing_enabled;
  record["sealing_started_at"] = sealing.sealing_started_at ? Value(*sealing.sealing_started_at) : Value(nullptr);
  record["sealed_v2_ready"] = sealing.sealed_v2_ready;
  return record;
}

RouteResponse content_mode(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with([&](Data& data) {
    // Indexing accounts creates the record of an account not seen before, so a first request works
    // on default values.
    return json_response(200, content_mode_record(account_id, data.accounts[account_id].sealing));
  });
}

RouteResponse start_sealing(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with([&](Data& data) {
    KeyStore::Sealing& sealing = data.accounts[account_id].sealing;
    if (!sealing.sealing_enabled) refuse(403, "sealing_disabled", "Sealing is disabled for this account.");
    // Repeating the call is harmless: once the mode is sealing or sealed, neither the mode nor the
    // first start time changes.
    if (sealing.content_mode == "plaintext") {
      sealing.content_mode = "sealing";
      sealing.sealing_started_at = service_now();
    }
    return json_response(200, content_mode_record(account_id, sealing));
  });
}

RouteResponse not_started() {
  return problem_with(409, "sealing_not_started", "Sealing not started", Value::object({{"reason", "not_started"}}));
}

// Completes the move to sealed, which needs sealing to have been started and no plaintext object
// to be left. A repeat on a sealed account passes both checks and gets 200 again.
RouteResponse seal(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with([&](Data& data) {
    KeyStore::Sealing& sealing = data.accounts[account_id].sealing;
    if (sealing.content_mode == "plaintext") return not_started();
    if (sealing.content_mode == "sealing" && !sealing.plaintext.empty()) {
      Value remaining = Value::array();
      for (const auto& [obj, id] : sealing.plaintext) {
        // Stops at the batch limit of seal_objects and uses its entry shape, so a client can send
        // the list back as its next batch. With 60 objects left, remaining holds 25 and
        // remaining_total says 60.
        if (remaining.size() == kMaxSealBatch) break;
        remaining.push_back(Value::object({{"obj", obj}, {"id", id}}));
      }
      return problem_with(409, "sealing_incomplete", "Sealing incomplete",
                          Value::object({{"remaining", std::move(remaining)},
                                         {"remaining_total", static_cast<std::int64_t>(sealing.plaintext.size())}}));
    }
    sealing.content_mode = "sealed";
    return json_response(200, content_mode_record(account_id, sealing));
  });
}

// Seals a batch object by object and reports an outcome for each in request order. An object that
// cannot be sealed does not stop the others, and the answer is still 200.
RouteResponse seal_objects(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const Value body = auth_support::exact_body(request, {"objects"});
  const Value& objects = body.at("objects");
  if (!objects.is_array() || objects.empty() || objects.size() > kMaxSealBatch) {
    auth_support::refuse_request("objects must hold 1 to 25 entries.");
  }
  // The whole batch is read before the store is touched, so one malformed entry refuses the
  // request with nothing sealed.
  std::vector<KeyStore::Object> batch;
  for (const Value& entry : objects) {
    if (!entry.is_object() || entry.size() != 2) auth_support::refuse_request("An entry must be {obj, id}.");
    batch.emplace_back(auth_support::text(entry, "obj"), auth_support::text(entry, "id"));
  }
  return request.state.keys().with([&](Data& data) {
    KeyStore::Sealing& sealing = data.accounts[account_id].sealing;
    if (sealing.content_mode == "plaintext") return not_started();
    Value results = Value::array();
    for (const KeyStore::Object& object : batch) {
      Value result = Value::object({{"obj", object.first}, {"id", object.second}});
      // Erasing doubles as the test for plaintext. An object listed twice in one batch is
      // therefore sealed the first time and already_sealed the second.
      if (sealing.plaintext.erase(object) == 1) {
        sealing.sealed.insert(object);
        result["outcome"] = "sealed";
        // Only a real seal uses up a revision. From revision 4, a batch of new A, A again and new
        // B gives A 5, the repeat none, and B 6.
        result["revision"] = ++sealing.revision;
      } else if (sealing.sealed.contains(object)) {
        result["outcome"] = "already_sealed";
      } else {
        result["outcome"] = "unsealable";
        result["reason"] = "not_found";
      }
      results.push_back(std::move(result));
    }
    return json_response(200, Value::object({{"results", std::move(results)}}));
  });
}

RouteResponse sealed_v2_ready(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with([&](Data& data) {
    KeyStore::Sealing& sealing = data.accounts[account_id].sealing;
    // The flag can be set only in the last mode; with the mode still plaintext or sealing the
    // client gets a conflict. Setting it again gives 204 as before.
    if (sealing.content_mode != "sealed") {
      return problem_with(409, "conflict", "Not sealed", Value::object({{"conflict_reason", "not_sealed"}}));
    }
    sealing.sealed_v2_ready = true;
    return empty_response(204);
  });
}

// --- user key ---

RouteResponse user_key(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with([&](Data& data) {
    const std::optional<Value>& key = data.accounts[account_id].user_key;
    if (!key) return problem_response(404, "key_not_registered", "No key", "This account has no registered key.");
    return json_response(200, *key);
  });
}

RouteResponse register_user_key(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const Value body = json_object_body(request);
  const auto wrapped = body.find("wrapped_private_key");
  const auto uak = body.find("uak_public_key");
  // Counting members catches unknown ones: three are required and uak_public_key is the optional
  // fourth. A document with the three and some other member has size 4 against an expected 3 and
  // is refused.
  const std::size_t expected = uak == body.end() ? 3 : 4;
  // The order of the terms matters, since the tests for presence must come before at() and before
  // wrapped is dereferenced.
  const bool well_formed = body.size() == expected && body.contains("key_id") && body.at("key_id").is_string() &&
                           body.contains("public_key") && body.at("public_key").is_string() && wrapped != body.end() &&
                           wrapped->is_object() && (uak == body.end() || uak->is_string());
  if (!well_formed) return problem_response(422, "malformed", "Malformed key", "The key document is malformed.");
  return request.state.keys().with([&](Data& data) {
    KeyStore::Account& account = data.accounts[account_id];
    // A registered key is not overwritten here. The conflict carries the stored key, so the client
    // can see which one holds.
    if (account.user_key) {
      return problem_with(409, "conflict", "Key exists",
                          Value::object({{"conflict_reason", "key_exists"}, {"key", *account.user_key}}));
    }
    // Starts from the client's document and adds the members the service decides. The epoch comes
    // from the account's archive, so the two agree at registration.
    Value record = body;
    record["recovery_revision"] = 1;
    record["status"] = "active";
    record["key_epoch"] = account.archive.current_epoch;
    record["key_rotation_required"] = false;
    account.user_key = record;
    return json_response(201, record);
  });
}

// --- key-epoch archive ---

RouteResponse archive(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // The limit is mandatory here: a missing one becomes an empty text, which decimal turns into
  // nullopt and the next line refuses.
  const std::optional<std::int64_t> limit = decimal(query_value(request, "limit").value_or(""));
  if (!limit || *limit < 1 || *limit > kMaxArchiveLimit) auth_support::refuse_request("limit must be 1 to 64.");
  const std::optional<std::string> cursor = query_value(request, "cursor");
  const std::optional<std::string> pinned = query_value(request, "archive_digest");
  return request.state.keys().with([&](Data& data) {
    const KeyStore::Archive& archive = data.accounts[account_id].archive;
    // A client that pins the digest while paging learns that the archive has changed between
    // pages. This comes before the cursor check, so an outdated cursor with an outdated pin is
    // reported as stale, not as unknown.
    if (pinned && *pinned != archive.digest) {
      return problem_with(409, "conflict", "Stale archive", Value::object({{"conflict_reason", "stale_archive"}}));
    }
    std::size_t offset = 0;
    if (cursor) {
      const std::optional<std::int64_t> at = cursor->starts_with("p") ? decimal(cursor->substr(1)) : std::nullopt;
      // An offset equal to the number of entries is allowed and gives an empty last page. Anything
      // larger would make the subtraction below wrap around.
      if (!at || *at < 0 || static_cast<std::size_t>(*at) > archive.entries.size()) {
        auth_support::refuse_request("Unknown cursor.");
      }
      offset = static_cast<std::size_t>(*at);
    }
    // The smallest of the client's limit, the store's page size and what is left. With 5 entries,
    // a page size of 2 and a limit of 64, the pages start at 0, p2 and p4 and hold 2, 2 and 1
    // entries.
    const std::size_t size =
        std::min({static_cast<std::size_t>(*limit), archive.page_size, archive.entries.size() - offset});
    std::vector<Value> page(archive.entries.begin() + static_cast<std::ptrdiff_t>(offset),
                            archive.entries.begin() + static_cast<std::ptrdiff_t>(offset + size));
    std::optional<std::string> next;
    // A cursor is given only when entries remain, so its absence tells the client that the archive
    // is complete.
    if (offset + size < archive.entries.size()) next = fmt::format("p{}", offset + size);
    return json_response(200, KeyStore::archive_page(std::move(page), archive.current_epoch, archive.digest, next));
  });
}

// --- the custody journal ---

constexpr std::int64_t kMaxCryptoEventsLimit = 100;

// Newest first, paged by an opaque offset cursor; never cached.
RouteResponse crypto_events(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // Unlike the archive's, this limit may be left out and is then 50. A limit that is present but
  // malformed is still refused.
  const std::optional<std::int64_t> limit = decimal(query_value(request, "limit").value_or("50"));
  if (!limit || *limit < 1 || *limit > kMaxCryptoEventsLimit) auth_support::refuse_request("limit must be 1 to 100.");
  const std::optional<std::string> cursor = query_value(request, "cursor");
  return request.state.keys().with([&](Data& data) {
    const std::vector<Value>& events = data.accounts[account_id].crypto_events;
    std::size_t offset = 0;
    if (cursor) {
      // The prefix differs from the archive's "p", so a cursor from one listing is refused by the
      // other.
      const std::optional<std::int64_t> at = cursor->starts_with("e") ? decimal(cursor->substr(1)) : std::nullopt;
      if (!at || *at < 0 || static_cast<std::size_t>(*at) > events.size()) {
        auth_support::refuse_request("Unknown cursor.");
      }
      offset = static_cast<std::size_t>(*at);
    }
    const std::size_t size = std::min(static_cast<std::size_t>(*limit), events.size() - offset);
    Value page = Value::array();
    // Events are stored oldest first, so the offset counts back from the end. With 5 events,
    // offset 2 and size 2, the page holds positions 2 and 1.
    for (std::size_t index = offset; index < offset + size; ++index) page.push_back(events[events.size() - 1 - index]);
    Value body{{"events", std::move(page)}, {"next_cursor", nullptr}};
    if (offset + size < events.size()) body["next_cursor"] = fmt::format("e{}", offset + size);
    RouteResponse response = json_response(200, body);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
  });
}

// --- recovery authority and recovery copy ---

RouteResponse authority(const RouteRequest& request) {
  return request.state.keys().with([&](Data& data) {
    // The authority belongs to the store as a whole, not to an account. While none is set, the
    // route answers 503.
    if (!data.authority) {
      return problem_response(503, "recovery_copy_authority_unavailable", "Unavailable",
                              "The recovery authority is unavailable.");
    }
    return json_response(200, *data.authority);
  });
}

Value status_document(const KeyStore::RecoveryCopy& copy) {
  Value custodians = Value::array();
  // There is at most one custodian. A revoked copy is still listed, because revoking changes the
  // slot's state and keeps the slot.
  if (copy.slot) custodians.push_back(*copy.slot);
  return Value::object({{"custodians", std::move(custodians)}});
}

RouteResponse recovery_copy_status(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.keys().with(
      [&](Data& data) { return json_response(200, status_document(data.accounts[account_id].recovery)); });
}

// Gives 0 while no copy has been recorded, which is what a first write must name as its expected
// generation. Storing and revoking both add one: a put at 0 gives 1, a revoke at 1 gives 2, and a
// new put must then name 2.
std::int64_t slot_generation(const KeyStore::RecoveryCopy& copy) {
  if (!copy.slot) return 0;
  return copy.slot->at("generation").get<std::int64_t>();
}

// A write under a fresh step-up only, and each idempotency key answered
// once: a repeat with the same body gets the first answer again.
template <class Write>
RouteResponse recovery_write(const RouteRequest& request, Write&& write) {
  const std::string account_id = request.state.require_bearer(request);
  const std::string key = request.request.header("Idempotency-Key");
  return request.state.keys().with([&](Data& data) {
    KeyStore::RecoveryCopy& copy = data.accounts[account_id].recovery;
    // Every pending demand refuses one write, so a count of 2 fails the next two. The refusal is
    // not recorded as a replay, so the client can retry with the same idempotency key after
    // signing in.
    if (copy.step_up_demands > 0) {
      --copy.step_up_demands;
      return problem_response(403, "step_up_required", "Step-up required", "Sign in again to change this.");
    }
    if (key.empty()) auth_support::refuse_request("Idempotency-Key is required.");
    // Looked up before the write runs, because the first write has already raised the generation
    // and a repeat would otherwise end in a generation conflict.
    if (const auto replay = copy.replays.find(key); replay != copy.replays.end()) {
      if (replay->second.body != request.request.body) {
        return problem_with(409, "conflict", "Key reused",
                            Value::object({{"conflict_reason", "idempotency_mismatch"}}));
      }
      // Replays store no headers, so the content type is added again, except for an empty body
      // such as that of a 204.
      RouteResponse again{replay->second.status, {}, replay->second.answer};
      if (!again.body.empty()) again.headers.emplace_back("Content-Type", "application/json");
      return again;
    }
    RouteResponse answer = write(copy);
    // Only successes are remembered. After a conflict the same key may be used again with a
    // corrected body.
    if (answer.status < 300) copy.replays[key] = {request.request.body, answer.status, answer.body};
    return answer;
  });
}

RouteResponse put_recovery_copy(const RouteRequest& request) {
  // The comparison is exact, so a content type with a charset parameter is refused as well.
  if (request.request.header("Content-Type") != "application/json") {
    auth_support::refuse_request("The body must be application/json.");
  }
  const Value body = auth_support::exact_body(
      request, {"expected_generation", "recovery_revision", "recovery_blob_digest", "consent_version", "recipients"});
  const Value& expected = body.at("expected_generation");
  const Value& revision = body.at("recovery_revision");
  // The integer tests stand before the get calls, so a value of another type is refused without
  // being converted.
  if (!expected.is_number_integer() || expected.get<std::int64_t>() < 0 || !revision.is_number_integer() ||
      revision.get<std::int64_t>() < 1 || !body.at("recovery_blob_digest").is_string() ||
      !body.at("recipients").is_array() || body.at("recipients").size() != 1) {
    auth_support::refuse_request("The recovery-copy body is malformed.");
  }
  return recovery_write(request, [&](KeyStore::RecoveryCopy& copy) {
    // The writer must name the generation it last saw. If another write came between, the numbers
    // differ and nothing is changed.
    if (expected.get<std::int64_t>() != slot_generation(copy)) {
      return problem_response(409, "custody_generation_conflict", "Generation conflict");
    }
    // Builds the slot anew, so nothing of an earlier or revoked copy carries over except the
    // generation, which goes on counting.
    Value slot = Value::object();
    slot["custodian_class"] = "elvarin_operator";
    slot["custodian_id"] = "operator";
    slot["state"] = "active";
    slot["generation"] = expected.get<std::int64_t>() + 1;
    slot["recorded_operation_status"] = "completed";
    slot["recovery_revision"] = revision;
    slot["recovery_blob_digest"] = body.at("recovery_blob_digest");
    slot["member_revocable"] = true;
    copy.slot = slot;
    return json_response(200, Value::object({{"operation_status", "completed"}, {"custodian", slot}}));
  });
}

RouteResponse revoke_recovery_copy(const RouteRequest& request) {
  const std::optional<std::int64_t> generation = decimal(request.request.header("Elvarin-Custody-Generation"));
  if (!generation || *generation < 0) auth_support::refuse_request("Elvarin-Custody-Generation is required.");
  return recovery_write(request, [&](KeyStore::RecoveryCopy& copy) {
    // Checked before the state, so an outdated generation gives 409 even if the copy is already
    // gone. After a revoke at 1, a new request naming 1 gets 409 and one naming 2 gets 404.
    if (*generation != slot_generation(copy)) {
      return problem_response(409, "custody_generation_conflict", "Generation conflict");
    }
    if (!copy.slot || copy.slot->at("state") != "active") return problem_response(404, "not_found", "No copy");
    (*copy.slot)["state"] = "live_copy_removed";
    (*copy.slot)["generation"] = *generation + 1;
    return empty_response(204);
  });
}

}  // namespace

// The handlers are plain functions that reach the store through the request's state, so the table
// is all that registration needs.
void add_key_routes(RouteTable& routes) {
  routes.add("GET", "/v1/me/content-mode", content_mode);
  routes.add("POST", "/v1/me/start-sealing", start_sealing);
  routes.add("POST", "/v1/me/seal", seal);
  routes.add("POST", "/v1/me/seal/objects", seal_objects);
  routes.add("POST", "/v1/me/sealed-v2-ready", sealed_v2_ready);
  routes.add("GET", "/v1/keys/user", user_key);
  routes.add("POST", "/v1/keys/user", register_user_key);
  routes.add("GET", "/v1/me/key-epochs/archive", archive);
  routes.add("GET", "/v1/me/crypto-events", crypto_events);
  routes.add("GET", "/v1/recovery-copy/authority", authority);
  routes.add("GET", "/v1/me/recovery-copy", recovery_copy_status);
  routes.add("POST", "/v1/me/recovery-copy", put_recovery_copy);
  routes.add("DELETE", "/v1/me/recovery-copy", revoke_recovery_copy);
}

}  // namespace elvarin::test_support::fake_backend
