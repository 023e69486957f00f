// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_registry.h"

#include <algorithm>
#include <mutex>

namespace elvarin::live {
namespace {

constexpr std::chrono::milliseconds kSessionChangeCloseTimeout{1000};

struct Entry {
  std::weak_ptr<api::CredentialState> coordinator;
  std::shared_ptr<LiveCoordinatorState> live;
};

}  // namespace

void LiveSocketHandle::close() { close_within(kSessionChangeCloseTimeout); }

void LiveSocketHandle::close_within(std::chrono::steady_clock::duration timeout) noexcept {
  try {
    connection_->shutdown();
    connection_->set_close_timeout(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(timeout, std::chrono::steady_clock::duration::zero())));
    connection_->close();
  } catch (...) {
    // The registry's closes are best-effort: the call's own cleanup reports.
  }
}

std::shared_ptr<LiveCoordinatorState> LiveCoordinatorState::of(
    const std::shared_ptr<api::CredentialState>& coordinator) {
  // Keyed by the coordinator object itself: an expired entry is dropped, so
  // a new coordinator at a reused address never meets old states.
  static std::mutex mutex;
  static auto* entries = new std::vector<Entry>();  // lives for the whole process
  std::lock_guard lock(mutex);
  std::erase_if(*entries, [](const Entry& entry) { return entry.coordinator.expired(); });
  for (const Entry& entry : *entries) {
    if (entry.coordinator.lock() == coordinator) return entry.live;
  }
  entries->push_back(Entry{coordinator, std::make_shared<LiveCoordinatorState>()});
  return entries->back().live;
}

LiveRecordingState& LiveCoordinatorState::recording(const std::string& base_url, const std::string& meeting_id,
                                                    std::uint64_t boundary) {
  LiveRecordingState& state = recordings_[{base_url, meeting_id}];
  if (state.boundary != boundary) state = LiveRecordingState{boundary, false, nullptr};
  return state;
}

void LiveCoordinatorState::add_socket(const std::shared_ptr<LiveSocketHandle>& socket) {
  sockets_.insert_or_assign(socket.get(), socket);
}

void LiveCoordinatorState::remove_socket(const LiveSocketHandle& socket) { sockets_.erase(&socket); }

std::vector<std::shared_ptr<LiveSocketHandle>> LiveCoordinatorState::sockets() const {
  std::vector<std::shared_ptr<LiveSocketHandle>> copy;
  copy.reserve(sockets_.size());
  for (const auto& [identity, socket] : sockets_) copy.push_back(socket);
  return copy;
}

void register_live_socket(api::CredentialState& coordinator, LiveCoordinatorState& live,
                          const std::shared_ptr<LiveSocketHandle>& socket, std::uint64_t boundary,
                          std::string_view base_url) {
  std::lock_guard lock(coordinator.lock());
  coordinator.require_boundary(boundary, base_url);
  coordinator.register_live_socket(socket);
  live.add_socket(socket);
}

void unregister_live_socket(api::CredentialState& coordinator, LiveCoordinatorState& live,
                            const LiveSocketHandle& socket) noexcept {
  try {
    std::lock_guard lock(coordinator.lock());
    coordinator.unregister_live_socket(socket);
    live.remove_socket(socket);
  } catch (...) {
    // Called on clean-up paths that must not throw; the socket closes regardless.
  }
}

}  // namespace elvarin::live
