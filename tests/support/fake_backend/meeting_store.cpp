// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/meeting_store.h"

namespace elvarin::fake_backend {

std::optional<core::json::Value> MeetingStore::find(const std::string& account_id, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = meetings_.find({account_id, id});
  if (found == meetings_.end()) return std::nullopt;
  return found->second;
}

bool MeetingStore::insert(const std::string& account_id, const core::json::Value& meeting) {
  std::lock_guard lock(mutex_);
  return meetings_.emplace(std::make_pair(account_id, meeting.at("id").get<std::string>()), meeting).second;
}

std::optional<core::json::Value> MeetingStore::update(const std::string& account_id, const std::string& id,
                                                      const core::json::Value& members) {
  std::lock_guard lock(mutex_);
  const auto found = meetings_.find({account_id, id});
  if (found == meetings_.end()) return std::nullopt;
  for (const auto& [key, value] : members.items()) found->second[key] = value;
  return found->second;
}

std::size_t MeetingStore::count(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& entry : meetings_) {
    if (entry.first.first == account_id) ++count;
  }
  return count;
}

}  // namespace elvarin::fake_backend
