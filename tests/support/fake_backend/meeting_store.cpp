// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/meeting_store.h"

#include <algorithm>

namespace elvarin::test_support::fake_backend {

// Keeps meetings in a map keyed by account and id, next to a second map holding the latest change
// stamp of each key. Insert, update and both erase paths raise one shared clock and record its
// value under the same lock, while failed calls leave both maps alone. Erased keys keep their
// stamp, which is how changes_since can report deletions. Reads hand out copies, so callers hold
// nothing that needs the lock.
std::optional<core::json::Value> MeetingStore::find(const std::string& account_id, const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = meetings_.find({account_id, id});
  if (found == meetings_.end()) return std::nullopt;
  return found->second;
}

// The meeting must carry a string "id", because at() and get throw otherwise. emplace leaves an
// existing entry as it is, and the clock moves only after a real insert.
bool MeetingStore::insert(const std::string& account_id, const core::json::Value& meeting) {
  std::lock_guard lock(mutex_);
  const auto key = std::make_pair(account_id, meeting.at("id").get<std::string>());
  if (!meetings_.emplace(key, meeting).second) return false;
  stamps_[key] = ++clock_;
  return true;
}

std::optional<core::json::Value> MeetingStore::update(const std::string& account_id, const std::string& id,
                                                      const core::json::Value& members) {
  std::lock_guard lock(mutex_);
  const auto found = meetings_.find({account_id, id});
  if (found == meetings_.end()) return std::nullopt;
  // The merge is shallow: a nested object such as speaker_renames is replaced whole, and a null is
  // stored as a value rather than removing the key.
  for (const auto& [key, value] : members.items()) found->second[key] = value;
  stamps_[found->first] = ++clock_;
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

std::vector<core::json::Value> MeetingStore::list(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  std::vector<core::json::Value> out;
  for (const auto& [key, meeting] : meetings_) {
    if (key.first == account_id) out.push_back(meeting);
  }
  return out;
}

bool MeetingStore::erase(const std::string& account_id, const std::string& id) {
  std::lock_guard lock(mutex_);
  if (meetings_.erase({account_id, id}) == 0) return false;
  // The stamp outlives the meeting and marks the id as deleted; inserting the id again later
  // overwrites it with a newer one.
  stamps_[{account_id, id}] = ++clock_;
  return true;
}

std::vector<std::string> MeetingStore::erase_all(const std::string& account_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (auto it = meetings_.begin(); it != meetings_.end();) {
    if (it->first.first != account_id) {
      ++it;
      continue;
    }
    // The id and stamp must be taken before the erase, which invalidates the iterator's key.
    ids.push_back(it->first.second);
    stamps_[it->first] = ++clock_;
    it = meetings_.erase(it);
  }
  return ids;
}

std::vector<MeetingStore::Change> MeetingStore::changes_since(const std::string& account_id,
                                                              std::uint64_t since) const {
  std::lock_guard lock(mutex_);
  std::vector<Change> out;
  // Only the last stamp of a key survives. After insert a (1), insert b (2), update a (3) and
  // erase b (4), a call with since 2 yields a at 3 with its meeting and b at 4 without one.
  for (const auto& [key, stamp] : stamps_) {
    if (key.first != account_id || stamp <= since) continue;
    const auto live = meetings_.find(key);
    out.push_back(
        {stamp, key.second, live == meetings_.end() ? std::nullopt : std::optional<core::json::Value>(live->second)});
  }
  // stamps_ is walked in key order, so the changes have to be sorted into the order they happened.
  std::sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.stamp < b.stamp; });
  return out;
}

}  // namespace elvarin::test_support::fake_backend
