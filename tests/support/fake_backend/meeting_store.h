// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/json/json.h"

namespace elvarin::fake_backend {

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

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, core::json::Value> meetings_;
};

}  // namespace elvarin::fake_backend
