// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"

namespace elvarin::test_support::fake_backend {

// Server meetings per account, kept in their wire form. Thread-safe.
class MeetingStore {
 public:
  // The account's meeting of that id, if any.
  std::optional<core::json::Value> find(const std::string& account_id, const std::string& id) const;
  // Stores a new meeting; false (and nothing changed) when the id exists.
  bool insert(const std::string& account_id, const core::json::Value& meeting);
  // Merges members into an existing meeting and returns it; absent when
  // the account has no such meeting.
  std::optional<core::json::Value> update(const std::string& account_id, const std::string& id,
                                          const core::json::Value& members);
  std::size_t count(const std::string& account_id) const;

  // Every meeting of the account, in id order.
  std::vector<core::json::Value> list(const std::string& account_id) const;
  // Deletes for good; false when the account has no such meeting.
  bool erase(const std::string& account_id, const std::string& id);
  // Deletes every meeting of the account; their ids.
  std::vector<std::string> erase_all(const std::string& account_id);

  // The sync feed's view: every insert, update and erase takes the next
  // change stamp. A change is a meeting (present) or a deleted id.
  struct Change {
    std::uint64_t stamp = 0;
    std::string id;
    std::optional<core::json::Value> meeting;  // absent: deleted
  };
  // The account's latest change of each meeting after `since`, oldest first.
  std::vector<Change> changes_since(const std::string& account_id, std::uint64_t since) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, core::json::Value> meetings_;
  std::uint64_t clock_ = 0;
  std::map<std::pair<std::string, std::string>, std::uint64_t> stamps_;  // live and deleted ids
};

}  // namespace elvarin::test_support::fake_backend
