// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace elvarin::ui {

// The two screens that show recovery words.
enum class RevealTarget { FIRST_RUN, SETTINGS };

// One owner verification's permission to show words once, on one screen,
// for one account, protection generation and words exposure.
struct RevealToken {
  std::string account;
  std::uint64_t generation = 0;
  std::uint64_t exposure = 0;
  bool reauthenticated = true;
  RevealTarget target = RevealTarget::SETTINGS;
  // The verification only permits a reveal with an advisory.
  bool advisory = false;
};

// The verification in flight.
struct RevealRequest {
  std::string account;
  std::uint64_t generation = 0;
  std::uint64_t exposure = 0;
  RevealTarget target = RevealTarget::SETTINGS;
  bool operator==(const RevealRequest&) const = default;
};

// What a presented token is checked against, read when it is presented.
struct RevealContext {
  std::optional<std::string> account;  // signed in, of record
  std::string screen_account;          // the screen's own account
  std::uint64_t generation = 0;
  std::uint64_t exposure = 0;
  bool screen_open = false;
  bool screen_busy = false;
  bool shutdown = false;
  bool hard_block = false;
};

// The window's one slot for reveal tokens. A token is accepted only when it
// is the very object stored (never an equal copy), and every presentation
// empties the slot, so each token is presented at most once. GUI thread.
class RevealTokens {
 public:
  std::shared_ptr<const RevealToken> issue(RevealToken token);
  bool consume(const std::shared_ptr<const RevealToken>& presented, RevealTarget target, const RevealContext& context);
  void drop() { stored_.reset(); }
  void drop(RevealTarget target);
  bool holds() const noexcept { return stored_ != nullptr; }

 private:
  std::shared_ptr<const RevealToken> stored_;
};

std::ostream& operator<<(std::ostream& out, RevealTarget target);

}  // namespace elvarin::ui
