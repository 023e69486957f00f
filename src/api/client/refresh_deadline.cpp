// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/refresh_deadline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace elvarin::api {

RefreshDeadline::RefreshDeadline(std::shared_ptr<CredentialState> coordinator, TimePoint at,
                                 std::shared_ptr<const core::MonotonicClock> clock)
    : coordinator_(std::move(coordinator)), at_(at), clock_(std::move(clock)) {}

RefreshDeadline::~RefreshDeadline() { close_sockets(); }

std::chrono::steady_clock::duration RefreshDeadline::remaining() const {
  return std::max(live_deadline().at - clock_->now(), std::chrono::steady_clock::duration::zero());
}

CredentialState::LiveDeadline RefreshDeadline::live_deadline() const {
  TimePoint at = at_;
  if (const auto quit = coordinator_->live_quit_deadline()) at = std::min(at, *quit);
  return CredentialState::LiveDeadline{at, clock_.get()};
}

void RefreshDeadline::check() {
  if (aborted() || remaining() <= std::chrono::steady_clock::duration::zero()) {
    abort();
    throw LiveRefreshDeadlineElapsed();
  }
}

void RefreshDeadline::abort() noexcept {
  std::lock_guard lock(mutex_);
  aborted_ = true;
  for (const Kept& kept : kept_) ::shutdown(kept.duplicate, SHUT_RDWR);
}

bool RefreshDeadline::aborted() const {
  std::lock_guard lock(mutex_);
  return aborted_;
}

void RefreshDeadline::close_sockets() noexcept {
  std::lock_guard lock(mutex_);
  for (const Kept& kept : kept_) ::close(kept.duplicate);
  kept_.clear();
}

void RefreshDeadline::on_connection_step(net::ConnectionStep step, int socket) {
  check();
  if (socket < 0 || step == net::ConnectionStep::kHeadReceived) return;
  // Sockets are told apart by inode, not by descriptor number: a number
  // the transport closed may come back for its next connection.
  struct stat identity {};
  if (::fstat(socket, &identity) != 0) return;
  std::lock_guard lock(mutex_);
  // A socket reported when opened (before its TLS handshake) is reported
  // again once ready; one handle of it is enough.
  if (std::any_of(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.inode == identity.st_ino; })) {
    return;
  }
  // Our own handle, so the shutdown never reaches a descriptor number
  // that has since been reused.
  const int duplicate = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) return;
  kept_.push_back(Kept{identity.st_ino, duplicate});
  // An abort that came in between still reaches this socket.
  if (aborted_) ::shutdown(duplicate, SHUT_RDWR);
}

}  // namespace elvarin::api
