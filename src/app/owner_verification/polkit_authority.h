// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace elvarin::app {

// Our action, installed as a polkit policy asking for the user's own password.
inline constexpr std::string_view kVerifyOwnerActionId = "com.elvarin.desktop.verify-owner";

// CheckAuthorization flag: the authority may ask the user through an agent.
inline constexpr std::uint32_t kAllowUserInteraction = 1;

// The process the authorisation is for: polkit's "unix-process" subject.
// The uid makes the authority refuse a pid that was reused by another user.
struct PolkitSubject {
  std::uint32_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks since boot, field 22 of /proc/<pid>/stat
  std::int32_t uid = -1;
};

// The authority's AuthorizationResult.
struct PolkitAnswer {
  bool is_authorized = false;
  bool is_challenge = false;
  std::map<std::string, std::string> details;
};

// A call that failed, by its D-Bus error name (such as
// "org.freedesktop.PolicyKit1.Error.Cancelled"). The error text is dropped:
// it is not ours and never needed.
struct PolkitError {
  std::string name;
};

// The calls the owner check makes of org.freedesktop.PolicyKit1.Authority,
// behind an interface so their answers can be scripted.
//
// Thread: any; calls may run on several threads at once.
class PolkitAuthority {
 public:
  virtual ~PolkitAuthority();

  // EnumerateActions: the ids of the registered actions.
  virtual std::variant<std::vector<std::string>, PolkitError> enumerate_actions() = 0;
  // CheckAuthorization with empty details; blocks until the authority answers.
  virtual std::variant<PolkitAnswer, PolkitError> check_authorization(const PolkitSubject& subject,
                                                                      const std::string& action_id, std::uint32_t flags,
                                                                      const std::string& cancellation_id) = 0;
  // CancelCheckAuthorization; true when the authority accepted it.
  virtual bool cancel_check_authorization(const std::string& cancellation_id) = 0;
};

}  // namespace elvarin::app
