// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/thread_role.h"

namespace elvarin::storage {

// How many threads open the rows of one list: one for a small list, else
// the cores this process may run on, at most four.
unsigned row_threads(std::uint64_t payload_bytes);
// The most a list of any size uses.
inline unsigned most_row_threads() { return row_threads(UINT64_MAX); }

// Rows worked on while later ones are still being read: the reading
// thread publishes each row as it has it, helpers (started once the rows
// published hold enough payload to be worth them) work on the published
// ones, and finish() works on what is left on the reading thread and
// waits for the helpers. `work` must not throw (it keeps each failure
// with its row) and must be safe to run for different rows at once; when
// no helper can be started the reading thread does it all.
//
// Thread: owned by the reading thread. Lock: mutex_ is a leaf, never held
// while a row is worked on.
class RowPipeline {
 public:
  // At most `threads` threads in all, the reading one included.
  RowPipeline(unsigned threads, std::function<void(std::size_t)> work);
  // Stops the helpers after their current row and waits for them; rows not
  // yet worked on stay so (a read that failed midway).
  ~RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;

  // Rows [0, count) may be worked on; `payload_bytes` is what they hold.
  void publish(std::size_t count, std::uint64_t payload_bytes);
  // Every published row has been worked on once when it returns.
  void finish();

 private:
  void help();

  unsigned threads_;
  std::function<void(std::size_t)> work_;
  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable published_;
  std::size_t available_ = 0;
  std::size_t next_ = 0;
  bool done_ = false;  // no more rows are coming
};

}  // namespace elvarin::storage
