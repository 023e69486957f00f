// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/role_thread.h"

#include <utility>

#include "core/thread_role.h"

namespace elvarin::live {

RoleThread::RoleThread(std::string role, std::function<void()> body) : done_(std::make_shared<audio::StopSignal>()) {
  thread_ = std::thread([role = std::move(role), body = std::move(body), done = done_] {
    core::ThreadRole::set_current(role);
    try {
      body();
    } catch (...) {
      // An escaping exception would end the process; the body reports its own failures.
    }
    done->set();
  });
}

RoleThread::~RoleThread() { release(); }

RoleThread& RoleThread::operator=(RoleThread&& other) noexcept {
  if (this != &other) {
    release();
    done_ = std::move(other.done_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool RoleThread::alive() const { return done_ != nullptr && !done_->is_set(); }

bool RoleThread::join_for(std::chrono::steady_clock::duration timeout) {
  if (done_ == nullptr) return true;
  if (!done_->wait_for(std::chrono::duration<double>(std::max(timeout, std::chrono::steady_clock::duration::zero())))) {
    return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void RoleThread::release() noexcept {
  if (!thread_.joinable()) return;
  if (done_ != nullptr && done_->is_set()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace elvarin::live
