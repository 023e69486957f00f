// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "core/thread_role.h"

namespace elvarin::storage {

// How many threads open the rows of one list: one for a small list, else
// the cores this process may run on, at most four.
unsigned row_threads(std::uint64_t payload_bytes);

// Runs work(i) once for every i in [0, count) on the calling thread and on
// up to threads - 1 helpers started for the call, all of which have ended
// when it returns. `work` must not throw (it keeps each failure with its
// item) and must be safe to run for different items at once. When no
// helper can be started, the calling thread does it all.
template <class Work>
void for_each_row(std::size_t count, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i);
  };
  std::vector<std::thread> helpers;
  if (threads > 1 && count > 1) {
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back([&run] {
          core::ThreadRole::set_current("elvarin-store-rows");
          run();
        });
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
  }
  run();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace elvarin::storage
