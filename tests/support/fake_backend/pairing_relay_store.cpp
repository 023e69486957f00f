// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/pairing_relay_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/sha256.h"

namespace elvarin::test_support::fake_backend {
namespace {

using core::json::Value;
using TimePoint = std::chrono::system_clock::time_point;

// Runs the pairing sessions of the fake relay as a state machine: created, approver_joined,
// opened, transferred, acknowledged, with expired and cancelled as the other ends. Public
// operations take the mutex, look the session up for the calling account, settle its expiry,
// validate the body and then change the stored document. A caller must name the current generation
// to fill a slot, transfer or acknowledge, and each such step raises it by one. Responses showing
// a whole session go through snapshot(), which decides what is visible in each state. The private
// helpers expect the mutex to be held already.
constexpr std::size_t kSlotMax = 8192;
constexpr std::size_t kTransferMax = 16384;
constexpr std::size_t kPendingPerAccount = 3;
constexpr int kFailedLookupsPerHour = 5;

RouteResponse refuse(int status, std::string_view code, std::string_view detail = "The relay refused the request.") {
  return problem_response(status, code, "Pairing refused", detail);
}

// Maps one base64url character to its 6-bit value: 'A' is 0, 'a' is 26, '0' is 52. Padding '=' and
// the '+' and '/' of plain base64 give -1, which makes decoded() reject the text.
int letter_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Canonical unpadded base64url, decoded; nothing for anything else.
std::optional<std::string> decoded(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // One character left over after groups of four carries only 6 bits, too few for a byte, so such
  // a length can't be valid.
  if (text.empty() || text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = letter_value(c);
    if (v < 0) return std::nullopt;
    // Older bits are shifted out at the top of the unsigned value, which does no harm: only the
    // lowest count bits are still waiting to be written.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  // Two characters hold 12 bits for one byte, and the 4 spare bits must be zero. "QQ" gives 16 and
  // 16, so 1040: the byte is 65 and the rest 0. "QR" gives 1041, leaves 1 and is refused, so each
  // byte string has exactly one accepted spelling.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;  // stray trailing bits
  return out;
}

// Treats a missing key, an explicit null and a non-object body alike, as nullptr. The pointer
// refers into the object passed in, so it must not outlive it.
const Value* member(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Accepts only the 36-character form with dashes at 8, 13, 18 and 23 and lowercase hex elsewhere.
// Uppercase digits are refused, so equal ids are also equal strings, which the map keys and
// comparisons rely on.
bool canonical_uuid(const Value* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The sending form the client writes: whole seconds, or six fractional digits, then "Z".
std::optional<TimePoint> parse_time(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
  // %n stores how many characters were read and doesn't count towards the 6 conversions; the rest
  // of the text is checked from that position.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &consumed) != 6)
    return std::nullopt;
  std::string_view rest(text);
  rest.remove_prefix(static_cast<std::size_t>(consumed));
  long micros = 0;
  if (!rest.empty() && rest.front() == '.') {
    // The remainder must be a dot, six digits and "Z", which is 8 characters. ".250000Z" gives
    // 250000 microseconds, and removing 7 characters leaves the "Z" tested below.
    if (rest.size() != 8) return std::nullopt;
    for (const char c : rest.substr(1, 6)) {
      if (c < '0' || c > '9') return std::nullopt;
      micros = micros * 10 + (c - '0');
    }
    rest.remove_prefix(7);
  }
  if (rest != "Z") return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                         std::chrono::day(static_cast<unsigned>(d))};
  // Catches days the calendar doesn't have, such as 30 February, which the digit pattern alone
  // lets through.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s) +
         std::chrono::microseconds(micros);
}

// Writes the form parse_time reads. The fraction appears only when it isn't zero, so a time sent
// with ".000000Z" comes back as plain "Z". floor rather than truncation keeps the time of day
// non-negative before 1970 too.
std::string format_time(TimePoint at) {
  const auto micros = std::chrono::floor<std::chrono::microseconds>(at);
  const auto day = std::chrono::floor<std::chrono::days>(micros);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{micros - day};
  auto text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                          time.minutes().count(), time.seconds().count());
  if (time.subseconds().count() != 0) text += fmt::format(".{:06d}", time.subseconds().count());
  return text + "Z";
}

// Lists the pending states, so any other state counts as ended. A new pending state must be added
// here, or its sessions would drop out of list and discover and could no longer expire or be
// cancelled.
bool terminal(const std::string& state) {
  return state != "created" && state != "approver_joined" && state != "opened" && state != "transferred";
}

}  // namespace

void PairingRelayStore::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void PairingRelayStore::regress_next_snapshot(std::int64_t by) {
  std::lock_guard lock(mutex_);
  regression_ = by;
}

// Only the stored state changes; the generation and the expiry time stay. Unknown ids and sessions
// that have already ended are left alone.
void PairingRelayStore::expire(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  if (found != sessions_.end() && !terminal(found->second.document["state"]))
    found->second.document["state"] = "expired";
}

std::optional<Value> PairingRelayStore::stored(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second.document;
}

std::size_t PairingRelayStore::applied() const {
  std::lock_guard lock(mutex_);
  return applied_;
}

// Another account's session gives the same nullptr as an unknown id, so callers answer both with
// the same 404. The pointer leads into sessions_ and is meant for use while the caller holds the
// mutex.
PairingRelayStore::Session* PairingRelayStore::find(const std::string& account, const std::string& session_id) {
  const auto found = sessions_.find(session_id);
  // Another account's session is no session of this one.
  if (found == sessions_.end() || found->second.document["account_id"] != account) return nullptr;
  settle_expiry(found->second);
  return &found->second;
}

// Expiry is applied lazily, when a session is looked at, so there is no timer. The deadline itself
// already counts as expired, and an ended session keeps its state: an acknowledged one never turns
// into expired.
void PairingRelayStore::settle_expiry(Session& session) const {
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  // Expiry changes the state but not the generation.
  if (!terminal(session.document["state"]) && now >= session.expires) session.document["state"] = "expired";
}

std::size_t PairingRelayStore::pending_count(const std::string& account) const {
  return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
    return entry.second.document["account_id"] == account && !terminal(entry.second.document["state"]);
  }));
}

// Copies selected fields only, which keeps code_digest out of what clients see. It isn't const
// because it uses up the scripted regression: the first snapshot taken after
// regress_next_snapshot, by whichever operation, shows the lowered generation, while the stored
// one is untouched.
Value PairingRelayStore::snapshot(const Session& session) {
  const auto& d = session.document;
  Value served{{"v", 1},
               {"state", d["state"]},
               {"session_id", d["session_id"]},
               {"account_id", d["account_id"]},
               {"kid", d["kid"]},
               {"commit", d["commit"]},
               {"expires_at", d["expires_at"]},
               {"generation", d["generation"].get<std::int64_t>() - regression_}};
  regression_ = 0;
  const std::string state = d["state"];
  // Once a session has ended, its slot contents are no longer served, though they stay in the
  // stored document.
  if (!terminal(state)) {
    // Both slot forms occur on the wire: an object and a bare string.
    if (d.contains("approver_params")) served["approver_params"] = Value{{"payload", d["approver_params"]}};
    if (d.contains("opening")) served["opening"] = d["opening"];
    if (d.contains("transfer")) served["transfer"] = d["transfer"];
  }
  if (state == "acknowledged") {
    served["ack"] = Value{{"payload", d["ack"]}};
    served["receipt_digest"] = d["receipt_digest"];
    served["acknowledged_at"] = d["acknowledged_at"];
  }
  if (d.contains("transfer_posted_at")) served["transfer_posted_at"] = d["transfer_posted_at"];
  return served;
}

RouteResponse PairingRelayStore::session_response(int status, const Session& session) {
  return json_response(status, snapshot(session));
}

RouteResponse PairingRelayStore::create(const std::string& account, const Value& body) {
  std::lock_guard lock(mutex_);
  const auto commit = decoded(member(body, "commit"));
  const auto digest = decoded(member(body, "code_digest"));
  const auto* v = member(body, "v");
  // Both binary fields must decode to exactly 32 bytes, which is 43 base64url characters.
  if (v == nullptr || !v->is_number_integer() || *v != 1 || !canonical_uuid(member(body, "session_id")) ||
      !canonical_uuid(member(body, "kid")) || !commit || commit->size() != 32 || !digest || digest->size() != 32)
    return refuse(400, "invalid_request");
  if (member(body, "account_id") == nullptr || *member(body, "account_id") != account)
    return refuse(403, "forbidden", "The session belongs to another account.");
  const auto expires = parse_time(member(body, "expires_at"));
  const auto now = clock_ ? clock_() : std::chrono::system_clock::now();
  // A deadline equal to the current time is refused as well, matching settle_expiry, which would
  // expire such a session at once.
  if (!expires || *expires <= now) return refuse(400, "pairing_deadline_invalid");
  const std::string id = body["session_id"];
  // Sessions are keyed by id alone and stay in the map after they end, so an id can't be used
  // again, even by another account.
  if (sessions_.count(id) != 0) return refuse(409, "pairing_state_conflict");
  if (pending_count(account) >= kPendingPerAccount) return refuse(409, "pairing_slots_exhausted");
  Session session;
  session.expires = *expires;
  session.document = Value{{"state", "created"},
                           {"session_id", id},
                           {"account_id", account},
                           {"kid", body["kid"]},
                           {"commit", body["commit"]},
                           {"code_digest", body["code_digest"]},
                           {"expires_at", format_time(*expires)},
                           {"generation", 0}};
  // Binds to the element inside the map, so the answer is built from the stored session and not
  // from the moved-out local.
  auto& stored = sessions_[id] = std::move(session);
  ++applied_;
  return session_response(201, stored);
}

RouteResponse PairingRelayStore::discover(const std::string& account, const std::string& code_digest) {
  std::lock_guard lock(mutex_);
  // decoded() takes a JSON value, so the plain string is wrapped first. A malformed digest is
  // refused here and doesn't count as a failed lookup.
  const Value text = code_digest;
  const auto digest = decoded(&text);
  if (!digest || digest->size() != 32) return refuse(400, "invalid_request");
  // Checked before the search: after five misses even a correct code is answered with 429.
  // Successful lookups neither raise nor reset the count.
  if (failed_lookups_[account] >= kFailedLookupsPerHour) {
    auto answer = refuse(429, "pairing_rate_limited");
    auto document = Value::parse(answer.body);
    document["limit_scope"] = "account";
    answer.body = document.dump();
    return answer;
  }
  for (auto& [id, session] : sessions_) {
    if (session.document["account_id"] != account || session.document["code_digest"] != code_digest) continue;
    settle_expiry(session);
    // An ended session with this digest doesn't stop the search, as a later one may still be
    // pending. If none is, the lookup counts as a miss.
    if (!terminal(session.document["state"])) return session_response(200, session);
  }
  ++failed_lookups_[account];
  return refuse(404, "not_found", "No such pairing session.");
}

RouteResponse PairingRelayStore::list(const std::string& account) {
  std::lock_guard lock(mutex_);
  Value sessions = Value::array();
  for (auto& [id, session] : sessions_) {
    if (session.document["account_id"] != account) continue;
    settle_expiry(session);
    // The state is tested after settling, so a session whose deadline has just passed is already
    // left out.
    if (!terminal(session.document["state"])) sessions.push_back(snapshot(session));
  }
  return json_response(200, Value{{"sessions", std::move(sessions)}});
}

// Unlike list and discover, this also answers for ended sessions, which is how a client learns
// that its session expired, was cancelled or was acknowledged.
RouteResponse PairingRelayStore::poll(const std::string& account, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto* session = find(account, session_id);
  if (session == nullptr) return refuse(404, "not_found", "No such pairing session.");
  return session_response(200, *session);
}

RouteResponse PairingRelayStore::post_slot(const std::string& account, const std::string& session_id,
                                           const std::string& slot, const Value& body) {
  std::lock_guard lock(mutex_);
  auto* session = find(account, session_id);
  if (session == nullptr) return refuse(404, "not_found", "No such pairing session.");
  auto& d = session->document;
  if (d["state"] == "expired") return refuse(410, "pairing_expired");
  const auto payload = decoded(member(body, "payload"));
  const auto* expected = member(body, "expected_generation");
  if (!payload || expected == nullptr || !expected->is_number_integer()) return refuse(400, "invalid_request");
  // The limit applies to the decoded bytes, not to the longer base64url text.
  if (payload->size() > kSlotMax) return refuse(413, "pairing_payload_too_large");
  // Tested before the state, so a caller with an outdated view gets the generation conflict even
  // if the state is wrong too. From 0 at creation, approver_params expects 0 and leaves 1, opening
  // expects 1 and leaves 2, transfer leaves 3 and ack leaves 4.
  if (*expected != d["generation"]) return refuse(409, "pairing_generation_conflict");
  const bool params = slot == "approver_params";
  if (d["state"] != (params ? "created" : "approver_joined")) return refuse(409, "pairing_state_conflict");
  // The slot name doubles as the document key that snapshot() reads, so the two have to agree.
  d[slot] = body["payload"];
  d["state"] = params ? "approver_joined" : "opened";
  d["generation"] = d["generation"].get<std::int64_t>() + 1;
  ++applied_;
  return session_response(200, *session);
}

RouteResponse PairingRelayStore::transfer(const std::string& account, const std::string& session_id, const Value& body,
                                          const std::string& idempotency_key) {
  std::lock_guard lock(mutex_);
  auto* session = find(account, session_id);
  if (session == nullptr) return refuse(404, "not_found", "No such pairing session.");
  const Value key = idempotency_key;
  if (!canonical_uuid(&key)) return refuse(400, "invalid_request");
  const auto text = body.dump();
  // A set key means a transfer was accepted. This comes before the expiry, generation and state
  // checks so that a retry still gets the first answer after the session has moved on or ended.
  // Another key, or the same key with another body, is a conflict; a replay doesn't raise
  // applied_.
  if (!session->transfer_key.empty()) {
    if (session->transfer_key != idempotency_key) return refuse(409, "pairing_transfer_exists");
    if (session->transfer_body != text) return refuse(409, "pairing_idempotency_conflict");
    return json_response(200, session->transfer_answer);
  }
  auto& d = session->document;
  if (d["state"] == "expired") return refuse(410, "pairing_expired");
  const auto payload = decoded(member(body, "payload"));
  const auto h = decoded(member(body, "h"));
  const auto auth = decoded(member(body, "auth"));
  const auto* expected = member(body, "expected_generation");
  // The sizes are those of the decoded bytes: 32 for h, and 64 for auth, which is 86 characters of
  // base64url.
  if (!payload || !h || h->size() != 32 || !auth || auth->size() != 64 || expected == nullptr ||
      !expected->is_number_integer())
    return refuse(400, "invalid_request");
  if (payload->size() > kTransferMax) return refuse(413, "pairing_payload_too_large");
  if (member(body, "kid") == nullptr || *member(body, "kid") != d["kid"]) return refuse(403, "pairing_auth_required");
  if (*expected != d["generation"]) return refuse(409, "pairing_generation_conflict");
  if (d["state"] != "opened") return refuse(409, "pairing_state_conflict");
  const auto posted = format_time(clock_ ? clock_() : std::chrono::system_clock::now());
  d["transfer"] = Value{{"payload", body["payload"]},
                        {"h", body["h"]},
                        {"kid", body["kid"]},
                        {"auth", body["auth"]},
                        {"posted_at", posted}};
  d["transfer_posted_at"] = posted;
  d["state"] = "transferred";
  d["generation"] = d["generation"].get<std::int64_t>() + 1;
  session->transfer_key = idempotency_key;
  session->transfer_body = text;
  // Taken after the state and generation are updated, so that the first answer and its replays
  // both show "transferred" with the raised generation. It is a frozen copy: a later ack doesn't
  // alter it.
  session->transfer_answer = snapshot(*session);
  ++applied_;
  return json_response(200, session->transfer_answer);
}

RouteResponse PairingRelayStore::ack(const std::string& account, const std::string& session_id, const Value& body) {
  std::lock_guard lock(mutex_);
  auto* session = find(account, session_id);
  if (session == nullptr) return refuse(404, "not_found", "No such pairing session.");
  auto& d = session->document;
  const auto ack = decoded(member(body, "ack"));
  const auto* expected = member(body, "expected_generation");
  if (!ack || ack->size() != 64 || expected == nullptr || !expected->is_number_integer())
    return refuse(400, "invalid_request");
  // Holds d by reference and reads it when called, so one lambda serves both the replay and the
  // fresh acknowledgement, whose fields are filled in only further down.
  const auto receipt = [&] {
    return json_response(200, Value{{"session_id", d["session_id"]},
                                    {"receipt_digest", d["receipt_digest"]},
                                    {"generation", d["generation"]},
                                    {"acknowledged_at", d["acknowledged_at"]}});
  };
  // Must precede the generation check: a repeated ack still sends the old number, say 3, while the
  // first one already moved the session to 4.
  if (d["state"] == "acknowledged") {
    // A late, repeated acknowledgement of the same bytes is an idempotent replay.
    if (session->ack_payload == *ack) return receipt();
    return refuse(409, "pairing_state_conflict");
  }
  if (d["state"] == "expired") return refuse(410, "pairing_expired");
  if (*expected != d["generation"]) return refuse(409, "pairing_generation_conflict");
  if (d["state"] != "transferred") return refuse(409, "pairing_state_conflict");
  session->ack_payload = *ack;
  d["ack"] = body["ack"];
  // The digest covers the 64 decoded bytes, not their base64url text.
  d["receipt_digest"] = core::sha256_hex(*ack);
  d["acknowledged_at"] = format_time(clock_ ? clock_() : std::chrono::system_clock::now());
  d["state"] = "acknowledged";
  d["generation"] = d["generation"].get<std::int64_t>() + 1;
  ++applied_;
  return receipt();
}

RouteResponse PairingRelayStore::stop(const std::string& account, const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto* session = find(account, session_id);
  if (session == nullptr) return refuse(404, "not_found", "No such pairing session.");
  auto& d = session->document;
  // Stopping an ended session changes nothing and is still answered with 204, so the call can be
  // repeated. A real cancel raises the generation, unlike expiry.
  if (!terminal(d["state"])) {
    d["state"] = "cancelled";
    d["generation"] = d["generation"].get<std::int64_t>() + 1;
    ++applied_;
  }
  return empty_response(204);
}

}  // namespace elvarin::test_support::fake_backend
