// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "support/fake_backend/account_store.h"
#include "support/fake_backend/content_store.h"
#include "support/fake_backend/key_store.h"
#include "support/fake_backend/meeting_store.h"
#include "support/fake_backend/pairing_relay_store.h"
#include "support/fake_backend/route_types.h"

namespace elvarin::test_support::fake_backend {

// Everything the fake service remembers between requests. Each store is
// thread-safe on its own.
class BackendState {
 public:
  AccountStore& accounts() noexcept { return accounts_; }
  MeetingStore& meetings() noexcept { return meetings_; }
  ContentStore& content() noexcept { return content_; }
  KeyStore& keys() noexcept { return keys_; }
  PairingRelayStore& pairing_relay() noexcept { return pairing_relay_; }

  // false: requests are recorded without their bodies, so a long upload
  // does not pile up in the request log.
  void set_record_bodies(bool record) noexcept { record_bodies_ = record; }
  bool record_bodies() const noexcept { return record_bodies_; }

  // Pairing sessions by id, answered as stored.
  void put_pairing_session(const std::string& id, core::json::Value session);
  std::optional<core::json::Value> pairing_session(const std::string& id) const;

  // The account of a valid bearer token, or a RouteAnswer with 401 and a
  // problem document: "token_expired" for an expired token,
  // "invalid_token" otherwise.
  std::string require_bearer(const RouteRequest& request) const;

 private:
  AccountStore accounts_;
  MeetingStore meetings_;
  ContentStore content_;
  KeyStore keys_;
  PairingRelayStore pairing_relay_;
  std::atomic<bool> record_bodies_{true};
  mutable std::mutex pairing_mutex_;
  std::map<std::string, core::json::Value> pairing_sessions_;
};

}  // namespace elvarin::test_support::fake_backend
