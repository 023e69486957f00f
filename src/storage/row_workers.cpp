// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "storage/row_workers.h"

#include <sched.h>

#include <algorithm>

namespace elvarin::storage {
namespace {

// Below this a list opens its rows faster than helpers start.
constexpr std::uint64_t kThreadedListBytes = std::uint64_t{4} << 20;
constexpr unsigned kMaxRowThreads = 4;

// The cores this process may run on: fewer than the machine's when it is
// pinned.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace

unsigned row_threads(std::uint64_t payload_bytes) {
  if (payload_bytes < kThreadedListBytes) return 1;
  return std::clamp(usable_cores(), 1u, kMaxRowThreads);
}

RowPipeline::RowPipeline(unsigned threads, std::function<void(std::size_t)> work)
    : threads_(std::max(threads, 1u)), work_(std::move(work)) {}

RowPipeline::~RowPipeline() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    available_ = next_;  // nothing more is handed out
  }
  published_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void RowPipeline::publish(std::size_t count, std::uint64_t payload_bytes) {
  {
    std::lock_guard lock(mutex_);
    available_ = count;
  }
  published_.notify_one();
  if (helpers_.empty() && threads_ > 1 && payload_bytes >= kThreadedListBytes) {
    for (unsigned t = 1; t < threads_; ++t) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
  }
}

void RowPipeline::help() {
  core::ThreadRole::set_current("elvarin-store-rows");
  std::unique_lock lock(mutex_);
  for (;;) {
    published_.wait(lock, [this] { return next_ < available_ || done_; });
    if (next_ >= available_) return;  // no more rows are coming
    const std::size_t row = next_++;
    lock.unlock();
    work_(row);
    lock.lock();
  }
}

void RowPipeline::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  published_.notify_all();
  for (;;) {
    std::size_t row = 0;
    {
      std::lock_guard lock(mutex_);
      if (next_ >= available_) break;
      row = next_++;
    }
    work_(row);
  }
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
}

}  // namespace elvarin::storage
