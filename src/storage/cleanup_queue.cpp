// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/cleanup_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "core/config/lenient_json.h"
#include "core/error.h"
#include "core/json/json.h"
#include "core/text_rules.h"
#include "core/unicode.h"
#include "core/url.h"
#include "storage/cache_file_writer.h"

namespace elvarin::storage {
namespace {

using core::json::Value;

// Keeps a JSON list of server meetings that may have to be deleted and works through it against a
// backend. Queue operations bring the ids they are given into canonical form, load the whole list
// under a shared lock, change it and write it back whole. A retry pass takes a copy of the due
// entries and probes the backend without holding that lock, so other threads can go on using the
// queue. Each outcome returns to the file through forget or defer, which look the entry up again
// by its key.
constexpr std::string_view kWriteOwner = "abandoned_write";
// Keeps the exponent small however high the count climbs. It never shortens a delay, since
// BACKOFF_MAX_SECONDS applies much earlier.
constexpr int kMaxBackoffExponent = 20;

// Every read-modify-write of the queue file, across queue objects.
std::recursive_mutex& queue_lock() {
  // Recursive because the public operations hold it while calling load() and save(), which lock it
  // again; a plain mutex would deadlock there.
  static std::recursive_mutex lock;
  return lock;
}

// One retry pass at a time.
std::mutex& retry_lock() {
  // Held through the backend calls of a pass, and separate from queue_lock() so that a slow server
  // does not block enqueue(). It is taken first, queue_lock() second. It is not recursive, so a
  // port must not start another pass from within a call.
  static std::mutex lock;
  return lock;
}

// A file that is not a queue of ours; moved aside by load().
class QueueFormatError : public core::ValueError {
  using core::ValueError::ValueError;
};

// Compared as exact text, so its members must be in the same canonical form that entry_of() gives
// to loaded entries.
struct Key {
  std::string meeting_id;
  std::string account_id;
  std::string service_url;

  bool matches(const AbandonedMeeting& entry) const {
    return entry.meeting_id == meeting_id && entry.account_id == account_id && entry.service_url == service_url;
  }
};

// Throws for an unusable URL. Blank ids pass, but they match nothing, because entry_of() lets no
// entry with a blank id into the list.
Key key_of(std::string_view meeting_id, std::string_view account_id, std::string_view service_url) {
  return Key{core::unicode::trim(meeting_id), cleanup_account_id(account_id), cleanup_service_key(service_url)};
}

double number_member(const Value& entry, const char* name) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_number()) throw QueueFormatError("Remote cleanup queue contains an invalid entry.");
  return it->get<double>();
}

std::string text_member(const Value& entry, const char* name) {
  const auto it = entry.find(name);
  if (it == entry.end() || !it->is_string()) throw QueueFormatError("Remote cleanup queue contains an invalid entry.");
  return it->get<std::string>();
}

// Any number counts, as a whole number of attempts (a count written as 2.0
// is 2); at least 0.
std::int64_t attempts_member(const Value& entry) {
  const auto it = entry.find("attempts");
  if (it == entry.end()) return 0;
  if (it->is_number_unsigned()) {
    // Clamped while still unsigned, since a value above INT64_MAX would turn negative in the cast.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  }
  if (it->is_number_integer()) return std::max<std::int64_t>(0, it->get<std::int64_t>());
  const double count = std::trunc(number_member(entry, "attempts"));
  // Written as a negation so that NaN would also end up as 0, along with negative counts and
  // fractions below 1.
  if (!(count > 0)) return 0;
  // 2^63 is the first double beyond the range of int64, and casting it would be undefined.
  return count >= 0x1p63 ? INT64_MAX : static_cast<std::int64_t>(count);
}

// None for an entry with a time or count that is not finite: it could
// never be written back, so it is skipped rather than the whole queue.
std::optional<AbandonedMeeting> entry_of(const Value& item) {
  if (!item.is_object()) throw QueueFormatError("Remote cleanup queue contains an invalid entry.");
  AbandonedMeeting entry;
  entry.meeting_id = core::unicode::trim(text_member(item, "meeting_id"));
  entry.account_id = cleanup_account_id(text_member(item, "account_id"));
  entry.service_url = cleanup_service_key(text_member(item, "service_url"));
  entry.created_at = number_member(item, "created_at");
  entry.expires_at = number_member(item, "expires_at");
  entry.next_attempt_at = number_member(item, "next_attempt_at");
  const auto attempts = item.find("attempts");
  // Tested before the ids and the retention window: an entry with an infinite time is skipped even
  // if its ids are blank, whereas a throw further down gives up the whole list.
  if (!std::isfinite(entry.created_at) || !std::isfinite(entry.expires_at) || !std::isfinite(entry.next_attempt_at) ||
      (attempts != item.end() && attempts->is_number_float() && !std::isfinite(attempts->get<double>()))) {
    return std::nullopt;
  }
  entry.attempts = attempts_member(item);
  // The ids are already trimmed here, so one made only of blanks is refused as well.
  if (entry.meeting_id.empty() || entry.account_id.empty()) {
    throw QueueFormatError("Remote cleanup entries require meeting and account ids.");
  }
  if (!(entry.expires_at > entry.created_at)) {
    throw QueueFormatError("Remote cleanup entry has an invalid retention window.");
  }
  return entry;
}

Value document_of(const std::vector<AbandonedMeeting>& entries) {
  Value items = Value::array();
  for (const AbandonedMeeting& entry : entries) {
    items.push_back(Value{{"account_id", entry.account_id},
                          {"attempts", entry.attempts},
                          {"created_at", entry.created_at},
                          {"expires_at", entry.expires_at},
                          {"meeting_id", entry.meeting_id},
                          {"next_attempt_at", entry.next_attempt_at},
                          {"service_url", entry.service_url}});
  }
  return Value{{"entries", std::move(items)}, {"version", kQueueVersion}};
}

// The end of the window is exclusive: an entry with expires_at 100 has expired when now is 100.
bool expired(const AbandonedMeeting& entry, double now) { return entry.expires_at <= now; }

// An untouched shell that may still get notes: the generation started, but
// nothing else shows that anyone used the meeting.
bool notes_may_still_arrive(const MeetingShellProbe& shell) {
  // Separates one case from those touched_or_has_content() reports: notes being generated over an
  // empty transcript, with no other sign of use. That entry is retried later instead of forgotten.
  const bool transcript_empty = shell.transcript_status == "failed" || shell.transcript_status == "pending";
  return shell.notes_status == "generating" && transcript_empty && !shell.has_title && !shell.has_end_time &&
         !shell.has_speaker_renames && !shell.in_folder && !shell.flagged && !shell.in_trash;
}

// Errs towards keeping the meeting: a status not listed here, even an empty one, counts as use.
// Only "failed" or "pending" for the transcript, together with "none" or "failed" for the notes,
// can pass as untouched.
bool touched_or_has_content(const MeetingShellProbe& shell) {
  return shell.has_title || shell.has_end_time ||
         (shell.transcript_status != "failed" && shell.transcript_status != "pending") ||
         (shell.notes_status != "none" && shell.notes_status != "failed") || shell.has_speaker_renames ||
         shell.in_folder || shell.flagged || shell.in_trash;
}

// The texts matter only while the status is "failed" or "pending"; any other status counts as
// content even with no text.
bool transcript_has_content(const TranscriptProbe& transcript) {
  if (transcript.status != "failed" && transcript.status != "pending") return true;
  return std::any_of(transcript.texts.begin(), transcript.texts.end(),
                     [](const std::string& text) { return core::has_lexical_content(text); });
}

// A port that throws failed the call; the pass treats it like any failure.
template <typename Call>
auto guarded(Call call) -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    // Any escape of the port is a failed call: the entry waits, nothing is deleted.
    using Result = decltype(call());
    // RemoteAnswer needs its own branch because a value-initialised one is kAnswered, its first
    // enumerator, and a throw would then pass for success. The probe structs default their answer
    // to kFailed.
    if constexpr (std::is_same_v<Result, RemoteAnswer>) {
      return RemoteAnswer::kFailed;
    } else {
      return Result{};
    }
  }
}

}  // namespace

std::string cleanup_service_key(std::string_view service_url) {
  const std::string trimmed = core::unicode::trim(service_url);
  const std::optional<core::UrlParts> parts = core::split_url(trimmed);
  if (!parts || parts->scheme.empty() || parts->host.empty()) {
    throw core::ValueError(std::string(kServiceUrlRequired));
  }
  std::string key = parts->scheme + "://";
  // The brackets go back around an IPv6 host, as its colons could otherwise not be told from the
  // one before a port.
  key += parts->host_is_ipv6 ? "[" + parts->host + "]" : parts->host;
  // A written port becomes part of the key, so the same host with and without one gives two
  // different keys.
  if (parts->port_written) key += ":" + (parts->port ? std::to_string(*parts->port) : std::string());
  std::string_view path = parts->path;
  while (path.ends_with('/')) path.remove_suffix(1);
  // The path has lost its trailing slashes by now: "/api//" is added as "/api", and "/" adds
  // nothing.
  key += path;
  return key;
}

std::string cleanup_account_id(std::string_view account_id) {
  // Runs on ids from callers and again on ids read from the file, so applying it to its own result
  // must change nothing; otherwise stored entries would stop matching.
  return core::unicode::encode(core::unicode::to_lower(core::unicode::decode_lenient(core::unicode::trim(account_id))));
}

double AbandonedMeetingQueue::now_or_clock(std::optional<double> now) const {
  if (now) return *now;
  return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

std::vector<AbandonedMeeting> AbandonedMeetingQueue::load() {
  std::lock_guard guard(queue_lock());
  try {
    // Only we write the file; read it as JSON at large (a repeated member's
    // last value counts) so one odd member does not cost every intent.
    const Value document = core::parse_lenient_json(core::read_text_bounded(path_, kMaxQueueBytes));
    if (!document.is_object()) throw QueueFormatError("Unsupported remote cleanup queue format.");
    const auto version = document.find("version");
    // Compared as a number, so a version written as 1.0 is accepted too.
    if (version == document.end() || !version->is_number() || version->get<double>() != kQueueVersion) {
      throw QueueFormatError("Unsupported remote cleanup queue format.");
    }
    const auto items = document.find("entries");
    if (items == document.end() || !items->is_array()) {
      throw QueueFormatError("Remote cleanup queue entries are invalid.");
    }
    std::vector<AbandonedMeeting> entries;
    for (const Value& item : *items) {
      // An entry that entry_of() skips is missing from the result, so the next save drops it from
      // the file. A malformed one throws and ends the whole read.
      if (std::optional<AbandonedMeeting> entry = entry_of(item)) entries.push_back(std::move(*entry));
    }
    return entries;
  } catch (const core::FileNotFoundError&) {
    // A missing file is the normal state before the first save, so there is nothing to move aside.
    return {};
  } catch (const core::Error&) {
    // Kept for a look later, never overwritten: the next save starts afresh.
    try {
      (void)core::move_aside_corrupt(path_, clock_, core::CorruptSuffix::kUnixSeconds);
    } catch (const core::Error&) {
      // A file that cannot be moved is read as empty all the same.
    }
    return {};
  }
}

void AbandonedMeetingQueue::save(const std::vector<AbandonedMeeting>& entries) {
  std::lock_guard guard(queue_lock());
  // A failed write throws to the caller and leaves the previous file in place, so the change being
  // saved is lost as a whole.
  write_cache_file(path_, core::json::dump(document_of(entries), core::json::indented(2, true)) + "\n", kWriteOwner,
                   write_call_);
}

void AbandonedMeetingQueue::enqueue(std::string_view meeting_id, std::string_view account_id,
                                    std::string_view service_url, std::optional<double> now, double grace_seconds) {
  // The service URL is left out until the ids have been checked, so a blank id is reported ahead
  // of a bad URL.
  Key key{core::unicode::trim(meeting_id), cleanup_account_id(account_id), {}};
  if (key.meeting_id.empty() || key.account_id.empty()) throw core::ValueError(std::string(kStableIdsRequired));
  key.service_url = cleanup_service_key(service_url);
  const double at = now_or_clock(now);
  // A negative grace counts as none, so an intent is never due before the time it was recorded.
  const double protected_until = at + std::max(0.0, grace_seconds);
  std::lock_guard guard(queue_lock());
  std::vector<AbandonedMeeting> entries = load();
  // Runs before the lookup, so a lapsed intent for the same meeting is replaced by a new one with
  // a full retention window.
  std::erase_if(entries, [at](const AbandonedMeeting& entry) { return expired(entry, at); });
  const auto known =
      std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return key.matches(entry); });
  if (known != entries.end()) {
    // Only the due time moves; expires_at and attempts stay, so repeated calls cannot keep an
    // intent alive for ever. With now at 1000 and a grace of 10800, a due time of 5000 becomes
    // 11800, while one of 20000 stays.
    known->next_attempt_at = std::max(known->next_attempt_at, protected_until);
  } else {
    entries.push_back(AbandonedMeeting{key.meeting_id, key.account_id, key.service_url, at,
                                       at + QUEUE_RETENTION_SECONDS, protected_until, 0});
  }
  save(entries);
}

void AbandonedMeetingQueue::expedite(std::string_view meeting_id, std::string_view account_id,
                                     std::string_view service_url, std::optional<double> now) {
  const Key key = key_of(meeting_id, account_id, service_url);
  const double at = now_or_clock(now);
  std::lock_guard guard(queue_lock());
  std::vector<AbandonedMeeting> entries = load();
  for (AbandonedMeeting& entry : entries) {
    // The minimum keeps an entry that is already overdue at its earlier time. The attempt count is
    // untouched, so the next failure backs off from where it stood.
    if (key.matches(entry)) entry.next_attempt_at = std::min(entry.next_attempt_at, at);
  }
  save(entries);
}

std::vector<AbandonedMeeting> AbandonedMeetingQueue::due(std::string_view account_id, std::string_view service_url,
                                                         std::optional<double> now, int limit) {
  const std::string account = cleanup_account_id(account_id);
  const std::string service = cleanup_service_key(service_url);
  const double at = now_or_clock(now);
  std::lock_guard guard(queue_lock());
  std::vector<AbandonedMeeting> entries = load();
  // Drops expired entries of all accounts and services, not just the ones asked for, and writes
  // the file only if something was dropped.
  if (std::erase_if(entries, [at](const AbandonedMeeting& entry) { return expired(entry, at); }) > 0) save(entries);
  std::vector<AbandonedMeeting> selected;
  for (const AbandonedMeeting& entry : entries) {
    if (entry.account_id == account && entry.service_url == service && entry.next_attempt_at <= at) {
      selected.push_back(entry);
    }
  }
  // Entries equal in both times keep their order in the file.
  std::stable_sort(selected.begin(), selected.end(), [](const AbandonedMeeting& a, const AbandonedMeeting& b) {
    return std::tie(a.next_attempt_at, a.created_at) < std::tie(b.next_attempt_at, b.created_at);
  });
  // A negative limit is raised to 0 before the cast, where it would otherwise become a huge size
  // and select everything.
  selected.resize(std::min(selected.size(), static_cast<std::size_t>(std::max(0, limit))));
  return selected;
}

void AbandonedMeetingQueue::forget(std::string_view meeting_id, std::string_view account_id,
                                   std::string_view service_url) {
  const Key key = key_of(meeting_id, account_id, service_url);
  std::lock_guard guard(queue_lock());
  std::vector<AbandonedMeeting> entries = load();
  // An unknown key is no error and leaves the file unwritten.
  if (std::erase_if(entries, [&](const AbandonedMeeting& entry) { return key.matches(entry); }) > 0) save(entries);
}

void AbandonedMeetingQueue::defer(std::string_view meeting_id, std::string_view account_id,
                                  std::string_view service_url, std::optional<double> now) {
  const Key key = key_of(meeting_id, account_id, service_url);
  const double at = now_or_clock(now);
  std::lock_guard guard(queue_lock());
  std::vector<AbandonedMeeting> entries = load();
  const auto known =
      std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return key.matches(entry); });
  // The entry may have gone since the caller read it, as a pass does not hold the queue lock
  // between due() and defer().
  if (known == entries.end()) return;
  // Stops at INT64_MAX, because signed overflow would be undefined.
  known->attempts = known->attempts == INT64_MAX ? INT64_MAX : known->attempts + 1;
  if (expired(*known, at)) {
    entries.erase(known);
  } else {
    // The count has just been raised, so the first failure has exponent 0 and waits 60 s, the
    // second 120 s, the third 240 s. The eleventh waits 61440 s; the twelfth would give 122880 s
    // and is cut to 86400 s.
    const auto exponent = std::min<std::int64_t>(std::max<std::int64_t>(0, known->attempts - 1), kMaxBackoffExponent);
    known->next_attempt_at =
        at + std::min(BACKOFF_BASE_SECONDS * std::ldexp(1.0, static_cast<int>(exponent)), BACKOFF_MAX_SECONDS);
  }
  save(entries);
}

std::vector<AbandonedMeeting> AbandonedMeetingQueue::entries() {
  std::lock_guard guard(queue_lock());
  // Returns the list as stored, including expired entries that due() would drop.
  return load();
}

void AbandonedMeetingQueue::clear() {
  std::lock_guard guard(queue_lock());
  // Writes an empty list and keeps the file, without loading it first.
  save({});
}

int retry_abandoned_meetings(RemoteCleanupPort& backend, AbandonedMeetingQueue& queue, std::string_view account_id,
                             std::string_view service_url, std::optional<double> now, int limit) {
  std::lock_guard pass(retry_lock());
  int deleted = 0;
  // due() returns a copy, so forget() and defer() can rewrite the file during the loop. Entries
  // enqueued meanwhile wait for a later pass.
  for (const AbandonedMeeting& entry : queue.due(account_id, service_url, now, limit)) {
    const auto forget = [&] { queue.forget(entry.meeting_id, entry.account_id, entry.service_url); };
    // Passes on the caller's now: if given, the whole pass works with one time; if not, each
    // deferral reads the clock afresh.
    const auto defer = [&] { queue.defer(entry.meeting_id, entry.account_id, entry.service_url, now); };

    const MeetingShellProbe shell = guarded([&] { return backend.meeting(entry.meeting_id); });
    // The meeting is already gone, so only the intent is left to remove.
    if (shell.answer == RemoteAnswer::kNotFound) {
      forget();
      continue;
    }
    if (shell.answer != RemoteAnswer::kAnswered) {
      defer();
      // Ends the pass, so one outage costs a single entry an attempt; those after it stay due with
      // their counts unchanged.
      break;
    }
    if (touched_or_has_content(shell)) {
      // Forgetting here means the meeting stays on the server: it is in use, so the intent to
      // delete it is dropped.
      notes_may_still_arrive(shell) ? defer() : forget();
      continue;
    }

    const TranscriptProbe transcript = guarded([&] { return backend.transcript(entry.meeting_id); });
    if (transcript.answer == RemoteAnswer::kFailed) {
      defer();
      break;
    }
    // A transcript that is not found falls through as no content; just a failed call ends the
    // pass.
    if (transcript.answer == RemoteAnswer::kAnswered && transcript_has_content(transcript)) {
      forget();
      continue;
    }

    const RemoteAnswer notes = guarded([&] { return backend.notes(entry.meeting_id); });
    if (notes == RemoteAnswer::kFailed) {
      defer();
      break;
    }
    // Notes that exist at all keep the meeting, whatever they contain.
    if (notes == RemoteAnswer::kAnswered) {
      forget();
      continue;
    }

    // Only here, behind all three probes, may the meeting go.
    const RemoteAnswer removal = guarded([&] { return backend.delete_meeting_permanently(entry.meeting_id); });
    if (removal == RemoteAnswer::kFailed) {
      defer();
      break;
    }
    // Runs for a deletion and for a not-found answer alike. If the process stops just before this,
    // the entry survives, and a later pass finds the meeting gone and forgets it then.
    forget();
    // A meeting that was already gone is not counted as deleted.
    if (removal == RemoteAnswer::kAnswered) ++deleted;
  }
  return deleted;
}

}  // namespace elvarin::storage
