// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/device_auth_cancel_mirror.h"

#include <mutex>

#include "core/thread_role.h"

namespace elvarin::security {

CancelTarget::~CancelTarget() = default;

// Shared with the watcher, so the target lives as long as either side.
struct CancelMirror::State {
  std::mutex mutex;
  bool stop = false;
  std::shared_ptr<CancelTarget> target;
  const CancelFlag* flag = nullptr;

  bool stopped() {
    std::lock_guard lock(mutex);
    return stop;
  }
};

CancelMirror::CancelMirror(std::shared_ptr<CancelTarget> target, const CancelFlag* flag)
    : state_(std::make_shared<State>()) {
  state_->target = std::move(target);
  state_->flag = flag;
  if (flag == nullptr) return;
  watcher_ = std::thread([state = state_] {
    core::ThreadRole::set_current(kThreadName);
    while (!state->stopped()) {
      if (!state->flag->wait_for(kStep)) continue;
      if (!state->stopped()) {
        try {
          state->target->signal();
        } catch (...) {
          // The prompt then runs to its own end; nothing else can be done here.
        }
      }
      return;
    }
  });
}

CancelMirror::~CancelMirror() { close(); }

void CancelMirror::close() noexcept {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  if (watcher_.joinable()) {
    if (watcher_.get_id() == std::this_thread::get_id()) {
      watcher_.detach();  // the watcher's own reference keeps the target until it returns
    } else {
      watcher_.join();
    }
  }
  state_.reset();
}

}  // namespace elvarin::security
