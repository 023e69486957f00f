// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_repair.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "api_errors/problem_errors.h"
#include "core/error.h"

namespace elvarin::sealing {
namespace {

using api::SealingObject;
using ObjectKey = std::pair<std::string, std::string>;

constexpr std::string_view kSealableKinds[] = {"notes", "title", "transcript", "folder_name", "speaker_renames"};
constexpr std::string_view kKnownOutcomes[] = {"sealed", "conflict", "unsealable", "already_sealed"};
constexpr std::string_view kTransientCodes[] = {"rate_limited", "provider_unavailable", "internal"};

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

ObjectKey key_of(const SealingObject& object) { return {object.obj, object.id}; }

// How a run stops: turned into its result.
struct Stop {
  RepairStatus status;
  std::optional<RepairReason> reason;
  std::optional<std::string> error_code;
  std::vector<SealingObject> rejected;
};

// The objects a sealing_incomplete refusal lists, none when malformed.
struct Enumeration {
  std::optional<std::vector<SealingObject>> listed;
  std::optional<std::int64_t> total;
};

bool is_incomplete(const api::ElvarinAPIError& error) {
  if (error.code() == "sealing_incomplete") return true;
  return error.code() == "conflict" && api::detail::text_extension(error, "conflict_reason", false) ==
                                           std::optional<std::string>("sealing_incomplete");
}

Enumeration enumeration_of(const api::ElvarinAPIError& error) {
  // A view of any error as the typed refusal, for its accessors.
  const api::SealingIncompleteError view(error.code(), error.status(), error.detail(), error.members());
  Enumeration out;
  out.total = view.remaining_total();
  if (auto references = view.remaining()) {
    std::vector<SealingObject> listed;
    listed.reserve(references->size());
    for (auto& reference : *references) listed.push_back({std::move(reference.obj), std::move(reference.id)});
    out.listed = std::move(listed);
  }
  return out;
}

// A sealing_incomplete answer, carried to the step that asked.
struct Incomplete {
  Enumeration enumeration;
};

class Run {
 public:
  Run(SealingRepairClient& client, const SealingRepairOptions& options, const core::MonotonicClock& clock)
      : client_(client), options_(options), clock_(clock) {}

  SealingRepairResult run(bool enumerate_only) {
    start_ = seconds();
    boundary_ = options_.credential_boundary();
    try {
      loop(enumerate_only);
    } catch (const Stop& stop) {
      return result(stop);
    }
    return result(Stop{RepairStatus::UNRESOLVED, RepairReason::PASS_LIMIT, std::nullopt, {}});
  }

 private:
  double seconds() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

  void check() {
    if (!boundary_ || options_.credential_boundary() != boundary_) {
      throw Stop{RepairStatus::ACCOUNT_CHANGED, std::nullopt, std::nullopt, {}};
    }
  }

  void notify() {
    if (!options_.on_pass) return;
    check();
    options_.on_pass(static_cast<std::int64_t>(sealed_.size()), remaining_total_);
    check();
  }

  // One request with the run's retries. A sealing_incomplete answer is
  // thrown as Incomplete to the caller.
  template <class Send>
  auto request(const Send& send, const std::vector<SealingObject>& batch) -> decltype(send()) {
    while (true) {
      check();
      try {
        auto response = send();
        check();
        return response;
      } catch (const api::ElvarinAPIError& error) {
        check();
        if (is_incomplete(error)) throw Incomplete{enumeration_of(error)};
        const std::string code =
            error.code() == "conflict"
                ? api::detail::text_extension(error, "conflict_reason", false).value_or(error.code())
                : error.code();
        if (code == "sealing_not_started") throw Stop{RepairStatus::NOT_STARTED, std::nullopt, code, {}};
        if (code == "sealed_v2_ready_refused") {
          throw Stop{RepairStatus::ORGANISATION_CONTENT_BLOCKED, std::nullopt, code, {}};
        }
        if (code == "not_found") throw Stop{RepairStatus::GATE_CLOSED, std::nullopt, code, {}};
        if (code == "invalid_request") throw Stop{RepairStatus::INVALID_REQUEST, std::nullopt, code, batch};
        if (!one_of(code, kTransientCodes)) {
          throw Stop{RepairStatus::UNRESOLVED, RepairReason::REQUEST_FAILED, code, {}};
        }
        if (retries_ >= MAX_RETRIES) throw Stop{RepairStatus::UNRESOLVED, RepairReason::RETRY_LIMIT, code, {}};
        const std::optional<api::Seconds> after = error.retry_after();
        const double delay = after && std::isfinite(after->count()) && after->count() >= 0.0
                                 ? after->count()
                                 : std::ldexp(1.0, retries_);
        ++retries_;
        options_.sleep(api::Seconds(delay));
        slept_ += delay;
      } catch (const core::ValueError&) {
        check();
        throw Stop{RepairStatus::UNRESOLVED, RepairReason::INVALID_RESPONSE, std::nullopt, {}};
      }
    }
  }

  // Asks for the enumeration; a success stops the run as complete.
  std::vector<SealingObject> enumerate() {
    try {
      request(
          [&] {
            client_.seal_account(*boundary_);
            return 0;
          },
          {});
    } catch (const Incomplete& incomplete) {
      remaining_total_ = incomplete.enumeration.total;
      const auto& listed = incomplete.enumeration.listed;
      remaining_enumerated_ =
          listed ? std::optional<std::int64_t>(static_cast<std::int64_t>(listed->size())) : std::nullopt;
      notify();
      if (!listed || listed->size() > kMaxListedRemaining) {
        throw Stop{RepairStatus::UNRESOLVED, RepairReason::MALFORMED_REMAINING, std::nullopt, {}};
      }
      if (listed->empty()) throw Stop{RepairStatus::UNRESOLVED, RepairReason::EMPTY_REMAINING, std::nullopt, {}};
      return *listed;
    }
    notify();
    throw Stop{RepairStatus::COMPLETE, std::nullopt, std::nullopt, {}};
  }

  void record(const std::vector<SealingObject>& batch, const api::SealObjectsResponse& response) {
    const auto& results = response.results;
    const auto invalid = [] {
      return Stop{RepairStatus::UNRESOLVED, RepairReason::INVALID_RESPONSE, std::nullopt, {}};
    };
    if (results.size() > batch.size()) throw invalid();
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (results[i].obj != batch[i].obj || results[i].id != batch[i].id) throw invalid();
      if (!one_of(results[i].outcome, kKnownOutcomes)) throw invalid();
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
      const ObjectKey key = key_of(batch[i]);
      const std::string& outcome = results[i].outcome;
      if (outcome == "sealed") sealed_.insert(key);
      if (outcome == "unsealable" || outcome == "already_sealed") {
        terminal_[key] = {outcome, results[i].reason};
      } else {
        terminal_.erase(key);
      }
    }
  }

  void loop(bool enumerate_only) {
    std::vector<SealingObject> pending = enumerate();
    if (enumerate_only) throw Stop{RepairStatus::UNRESOLVED, RepairReason::PASS_LIMIT, std::nullopt, {}};
    while (passes_ < MAX_PASSES) {
      const std::size_t size = std::min(BATCH_SIZE, pending.size());
      const std::vector<SealingObject> batch(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      api::SealObjectsResponse response;
      try {
        response = request([&] { return client_.seal_objects(batch, *boundary_); }, batch);
      } catch (const Incomplete&) {
        throw Stop{RepairStatus::UNRESOLVED, RepairReason::REENUMERATE, std::nullopt, {}};
      }
      ++passes_;
      record(batch, response);
      notify();

      const auto& results = response.results;
      const bool short_answer = results.size() < batch.size();
      const bool progress =
          std::any_of(results.begin(), results.end(), [](const auto& r) { return r.outcome == "sealed"; });
      const bool conflict =
          std::any_of(results.begin(), results.end(), [](const auto& r) { return r.outcome == "conflict"; });
      if (!short_answer && !progress && !conflict) {
        throw Stop{RepairStatus::UNRESOLVED, RepairReason::TERMINAL_BATCH, std::nullopt, {}};
      }
      const std::vector<SealingObject> tail(batch.begin() + static_cast<std::ptrdiff_t>(results.size()), batch.end());
      if (progress) {
        std::vector<SealingObject> fresh = enumerate();
        if (short_answer) {
          std::set<ObjectKey> unanswered;
          for (const auto& object : tail) unanswered.insert(key_of(object));
          std::vector<SealingObject> kept;
          for (const auto& object : fresh) {
            if (unanswered.contains(key_of(object))) kept.push_back(object);
          }
          pending = kept.empty() ? std::move(fresh) : std::move(kept);
        } else {
          pending = std::move(fresh);
        }
      } else if (short_answer) {
        pending = tail;
      } else {
        std::vector<SealingObject> next;
        for (std::size_t i = 0; i < results.size(); ++i) {
          if (results[i].outcome == "conflict") next.push_back(batch[i]);
        }
        next.insert(next.end(), pending.begin() + static_cast<std::ptrdiff_t>(size), pending.end());
        pending = std::move(next);
      }
    }
  }

  SealingRepairResult result(const Stop& stop) const {
    SealingRepairResult out;
    out.status = stop.status;
    out.reason = stop.reason;
    out.passes_used = passes_;
    out.retries_used = retries_;
    out.remaining_total = remaining_total_;
    out.remaining_enumerated = remaining_enumerated_;
    std::map<std::pair<std::string, std::string>, TerminalOutcomeCount> counts;
    for (const auto& [key, outcome] : terminal_) {
      TerminalOutcomeCount& count = counts[{outcome.first, outcome.second.value_or("")}];
      count.outcome = outcome.first;
      count.reason = outcome.second;
      ++count.count;
    }
    for (auto& [key, count] : counts) out.terminal_outcomes.push_back(std::move(count));
    out.elapsed_seconds = std::max(0.0, seconds() - start_);
    out.slept_seconds = slept_;
    out.error_code = stop.error_code;
    out.rejected_entries = stop.rejected;
    if (stop.rejected.size() == 1) out.offending_entry = stop.rejected.front();
    std::vector<SealingObject> foreign;
    for (const auto& entry : stop.rejected) {
      if (!one_of(entry.obj, kSealableKinds)) foreign.push_back(entry);
    }
    if (foreign.size() == 1) out.offending_entry = foreign.front();
    return out;
  }

  SealingRepairClient& client_;
  const SealingRepairOptions& options_;
  const core::MonotonicClock& clock_;
  double start_ = 0.0;
  std::optional<std::uint64_t> boundary_;
  int passes_ = 0;
  int retries_ = 0;
  double slept_ = 0.0;
  std::optional<std::int64_t> remaining_total_;
  std::optional<std::int64_t> remaining_enumerated_;
  std::set<ObjectKey> sealed_;
  std::map<ObjectKey, std::pair<std::string, std::optional<std::string>>> terminal_;
};

}  // namespace

std::string_view to_token(RepairStatus status) noexcept {
  switch (status) {
    case RepairStatus::COMPLETE:
      return "complete";
    case RepairStatus::NOT_STARTED:
      return "not_started";
    case RepairStatus::ORGANISATION_CONTENT_BLOCKED:
      return "organisation_content_blocked";
    case RepairStatus::GATE_CLOSED:
      return "gate_closed";
    case RepairStatus::INVALID_REQUEST:
      return "invalid_request";
    case RepairStatus::ACCOUNT_CHANGED:
      return "account_changed";
    case RepairStatus::UNRESOLVED:
      return "unresolved";
  }
  return "unresolved";
}

std::string_view to_token(RepairReason reason) noexcept {
  switch (reason) {
    case RepairReason::TERMINAL_BATCH:
      return "terminal_batch";
    case RepairReason::PASS_LIMIT:
      return "pass_limit";
    case RepairReason::RETRY_LIMIT:
      return "retry_limit";
    case RepairReason::MALFORMED_REMAINING:
      return "malformed_remaining";
    case RepairReason::EMPTY_REMAINING:
      return "empty_remaining";
    case RepairReason::INVALID_RESPONSE:
      return "invalid_response";
    case RepairReason::REQUEST_FAILED:
      return "request_failed";
    case RepairReason::REENUMERATE:
      return "reenumerate";
  }
  return "request_failed";
}

std::optional<std::int64_t> SealingRepairResult::remaining_gap() const {
  if (!remaining_total || !remaining_enumerated) return std::nullopt;
  return std::max<std::int64_t>(0, *remaining_total - *remaining_enumerated);
}

std::ostream& operator<<(std::ostream& out, const SealingRepairResult& result) {
  out << to_token(result.status);
  if (result.reason) out << '/' << to_token(*result.reason);
  out << " passes " << result.passes_used << " retries " << result.retries_used;
  if (result.remaining_total) out << " remaining " << *result.remaining_total;
  if (result.error_code) out << " code " << *result.error_code;
  return out;
}

SealingRepair::SealingRepair(SealingRepairClient& client, SealingRepairOptions options)
    : client_(client), options_(std::move(options)) {
  if (!options_.credential_boundary || !options_.sleep) {
    throw core::TypeError("A sealing repair needs a client, a boundary reader and a sleep.");
  }
}

SealingRepairResult SealingRepair::run(bool enumerate_only) {
  const core::MonotonicClock& clock = options_.clock != nullptr ? *options_.clock : core::system_monotonic_clock();
  return Run(client_, options_, clock).run(enumerate_only);
}

}  // namespace elvarin::sealing
