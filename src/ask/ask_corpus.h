// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/meeting.h"

namespace elvarin::ask {

// The store could not be read for Ask. Carries no content; no empty or
// partial snapshot stands in for the failed read.
class AskCorpusReadError : public core::Error {
 public:
  AskCorpusReadError() : core::Error("Ask corpus read failed") {}
  std::string_view type_token() const noexcept override { return "AskCorpusReadError"; }
};

// What a meeting looked like when the snapshot was taken.
struct AskFreshness {
  std::optional<std::int64_t> revision;
  bool trashed = false;
  bool operator==(const AskFreshness&) const = default;
};

// Meeting id, exactly as stored, to its freshness.
using AskFreshnessMap = std::map<std::string, AskFreshness>;

// A freshness map shared read-only, compared and read as the map: evidence
// carries its snapshot's whole map, and a copy per question would weigh
// more than the evidence.
class SharedFreshness {
 public:
  SharedFreshness();                     // empty
  SharedFreshness(AskFreshnessMap map);  // NOLINT(google-explicit-constructor): a map stands for itself
  explicit SharedFreshness(std::shared_ptr<const AskFreshnessMap> map);

  const AskFreshnessMap& map() const noexcept { return *map_; }
  operator const AskFreshnessMap&() const noexcept { return *map_; }  // NOLINT(google-explicit-constructor)
  bool operator==(const SharedFreshness& other) const { return *map_ == *other.map_; }
  friend bool operator==(const SharedFreshness& a, const AskFreshnessMap& b) { return *a.map_ == b; }

 private:
  std::shared_ptr<const AskFreshnessMap> map_;
};

// The decrypted, eligible meetings of one account that the host hands to
// Ask, in the order it read them (meetings in Trash are left out and counted
// nowhere). Immutable; safe to share between threads. The freshness map is
// taken at construction and is not part of equality.
class AskCorpusSnapshot {
 public:
  AskCorpusSnapshot(std::string account_id, std::vector<core::Meeting> meetings, std::int64_t meetings_searched,
                    std::int64_t meetings_skipped_unreadable);

  const std::string& account_id() const noexcept { return account_id_; }
  const std::vector<core::Meeting>& meetings() const noexcept { return meetings_; }
  std::int64_t meetings_searched() const noexcept { return meetings_searched_; }
  std::int64_t meetings_skipped_unreadable() const noexcept { return meetings_skipped_unreadable_; }
  const AskFreshnessMap& freshness() const noexcept { return freshness_.map(); }
  // The same map, shared rather than copied.
  const SharedFreshness& shared_freshness() const noexcept { return freshness_; }

  bool operator==(const AskCorpusSnapshot& other) const {
    return account_id_ == other.account_id_ && meetings_ == other.meetings_ &&
           meetings_searched_ == other.meetings_searched_ &&
           meetings_skipped_unreadable_ == other.meetings_skipped_unreadable_;
  }

 private:
  std::string account_id_;
  std::vector<core::Meeting> meetings_;
  std::int64_t meetings_searched_;
  std::int64_t meetings_skipped_unreadable_;
  SharedFreshness freshness_;
};

}  // namespace elvarin::ask
