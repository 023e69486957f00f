// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/macos_meeting_scanner.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/thread_role.h"
#include "pipeline/scan_frame.h"

namespace elvarin::pipeline {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Keeps one long-lived helper process across scans and answers each scan from the newest frame
// that process has sent. scan_once() decides on spawning, restarting and waiting while it holds
// State's mutex, and a detached read_frames() thread per helper parses output and hands frames to
// publish(). The two sides meet only in the shared State, where the generation number tells
// whether a reader still speaks for the current helper. close() raises that number too, so frames
// that arrive late are dropped.
constexpr std::string_view kReaderRole = "macos-meeting-scanner";
constexpr std::size_t kReadChunk = 4096;

class ConditionWait final : public ScanWait {
 public:
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock, Duration timeout) override {
    changed.wait_for(lock, timeout);
  }
};

struct Frame {
  TimePoint received;
  std::vector<MeetingCandidate> candidates;
};

}  // namespace

// Shared with the reader threads, which may outlive the scanner; the clock
// is read by a reader only while the scanner is open.
struct MacOSMeetingScanner::State {
  const core::MonotonicClock* clock = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  // Everything below is guarded by mutex.
  std::shared_ptr<HelperProcess> process;
  // Emptied on every spawn, restart and close, so a scan cannot answer with a frame of an earlier
  // helper.
  std::optional<Frame> latest;
  TimePoint started{};
  std::uint64_t generation = 0;
  // The generation whose output has ended (its helper can send no more).
  std::uint64_t ended_generation = 0;
  TimePoint next_spawn{};
  Duration restart_delay = kInitialRestartDelay;
  bool closed = false;

  // Requires mutex.
  void advance_backoff(TimePoint now) {
    // The delay is used before it is doubled: from 1 s the waits run 1, 2, 4, 8, 16, 32 and then
    // 60, because 64 is capped.
    next_spawn = now + restart_delay;
    restart_delay = std::min<Duration>(restart_delay * 2, kMaxRestartDelay);
  }

  // Requires mutex. The process to stop, or null when it is no longer ours.
  std::shared_ptr<HelperProcess> schedule_restart(const std::shared_ptr<HelperProcess>& which, TimePoint now) {
    // scan_once() passes `process` itself as `which`, so the comparison must come before the move,
    // which empties both names.
    if (!which || which != process) return nullptr;
    std::shared_ptr<HelperProcess> stopped = std::move(process);
    process.reset();
    latest.reset();
    ++generation;
    advance_backoff(now);
    changed.notify_all();
    return stopped;
  }

  // Called by a reader with its process and generation.
  void publish(const std::shared_ptr<HelperProcess>& from, std::uint64_t from_generation,
               std::vector<MeetingCandidate> candidates) {
    std::lock_guard lock(mutex);
    // A frame from a replaced helper would otherwise pass for fresh and reset the back-off of its
    // successor.
    if (closed || from != process || from_generation != generation) return;
    latest = Frame{clock->now(), std::move(candidates)};
    restart_delay = kInitialRestartDelay;
    next_spawn = TimePoint{};
    changed.notify_all();
  }

  void output_ended(std::uint64_t from_generation) {
    std::lock_guard lock(mutex);
    // An old reader may end after a new helper has started; its end must not cut short the wait
    // for the new one's first frame.
    if (from_generation == generation) ended_generation = from_generation;
    changed.notify_all();
  }
};

namespace {

// With the input closed first there are up to three waits of 500 ms; without that step, as in a
// scan, there are two.
void stop_helper(HelperProcess& process, bool close_input_first) noexcept {
  if (close_input_first) {
    process.close_input();
    if (process.wait_exit(MacOSMeetingScanner::kStopStepWait)) return;
  }
  process.terminate();
  if (process.wait_exit(MacOSMeetingScanner::kStopStepWait)) return;
  process.kill();
  process.wait_exit(MacOSMeetingScanner::kStopStepWait);
}

void read_frames(const std::shared_ptr<MacOSMeetingScanner::State>& state,
                 const std::shared_ptr<HelperProcess>& process, std::uint64_t generation) {
  core::ThreadRole::set_current(kReaderRole);
  ScanFrameReader reader;
  std::array<char, kReadChunk> buffer{};
  try {
    for (;;) {
      const std::ptrdiff_t got = process->read_output(buffer.data(), buffer.size());
      if (got <= 0) break;
      // One chunk may complete several frames or none, so publishing follows the reader's frames
      // and not the reads.
      for (auto& frame : reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        state->publish(process, generation, std::move(frame));
      }
    }
    for (auto& frame : reader.finish()) state->publish(process, generation, std::move(frame));
  } catch (...) {
    // Out of memory while reading: this helper's output is over.
  }
  process->close_output();
  // Reached after a normal end and after an exception alike, so a scan waiting for the first frame
  // stops waiting at once.
  state->output_ended(generation);
}

}  // namespace

std::filesystem::path macos_meeting_helper_path(bool packaged, const std::filesystem::path& resource_folder,
                                                const std::filesystem::path& package_folder) {
  if (packaged) return resource_folder / kScanHelperName;
  return package_folder.parent_path().parent_path() / "macos" / "build" / "native" / kScanHelperName;
}

MacOSMeetingScanner::MacOSMeetingScanner(MacOSMeetingScannerOptions options)
    : helper_path_(std::move(options.helper_path)),
      launcher_(options.launcher ? std::move(options.launcher) : make_posix_helper_launcher()),
      wait_(options.wait ? std::move(options.wait) : std::make_shared<ConditionWait>()),
      platform_supported_(options.platform_supported),
      state_(std::make_shared<State>()) {
  state_->clock = options.clock != nullptr ? options.clock : &core::system_monotonic_clock();
}

MacOSMeetingScanner::~MacOSMeetingScanner() { close(); }

std::vector<MeetingCandidate> MacOSMeetingScanner::scan() {
  try {
    return scan_once();
  } catch (...) {
    return {};  // helper trouble never leaves a scan
  }
}

std::vector<MeetingCandidate> MacOSMeetingScanner::scan_once() {
  if (!platform_supported_) return {};
  std::error_code error;
  // With an error code, exists() answers false instead of throwing. These early returns leave the
  // time-out fields as they were.
  if (helper_path_.empty() || !std::filesystem::exists(helper_path_, error)) return {};

  State& s = *state_;
  std::unique_lock lock(s.mutex);
  TimePoint now = s.clock->now();
  if (s.closed) return {};
  if (s.process) {
    // Before the first frame, silence is counted from the start. A frame between 6 and 7.5 s old
    // is no longer fresh, yet the helper is kept: the scan answers nothing and counts a time-out.
    const TimePoint since = s.latest ? s.latest->received : s.started;
    if (!s.process->running() || now - since > kHungAfter) {
      if (auto stopped = s.schedule_restart(s.process, now)) stop_helper(*stopped, false);
    }
  }

  bool spawned = false;
  // After a restart was scheduled above, next_spawn lies at least 1 s ahead, so the replacement
  // starts in a later scan.
  if (!s.process && now >= s.next_spawn) {
    std::shared_ptr<HelperProcess> process = launcher_->start({helper_path_.string(), "--scan-loop", "2.5"});
    if (!process) {
      s.advance_backoff(now);
    } else {
      ++s.generation;
      s.process = process;
      s.started = now;
      s.latest.reset();
      try {
        // The thread gets its own copies of both shared pointers and of the generation, so it can
        // finish after the scanner is gone.
        std::thread(read_frames, state_, process, s.generation).detach();
        spawned = true;
      } catch (const std::system_error&) {
        // No reader thread: the helper cannot be heard, so it counts as failed.
        if (auto stopped = s.schedule_restart(process, now)) stop_helper(*stopped, false);
      }
    }
  }

  if (spawned) {
    const std::uint64_t generation = s.generation;
    const TimePoint deadline = s.clock->now() + kFirstFrameWait;
    // Waiting releases the lock, so the scanner may have been closed meanwhile; every condition is
    // tested again after each wake.
    while (!s.closed && s.process && s.generation == generation && !s.latest && s.ended_generation != generation &&
           s.process->running()) {
      // Measured against a fixed deadline, so early wakes do not stretch the 3.5 s.
      const Duration remaining = deadline - s.clock->now();
      if (remaining <= Duration::zero()) break;
      wait_->wait_for(s.changed, lock, remaining);
    }
  }

  now = s.clock->now();
  // A helper that has exited loses its frame as well, even one received a moment ago.
  if (s.process && !s.process->running()) {
    if (auto stopped = s.schedule_restart(s.process, now)) stop_helper(*stopped, false);
  }
  if (s.latest && now - s.latest->received < kFreshFor) {
    last_scan_timed_out_ = false;
    consecutive_timeouts_ = 0;
    return s.latest->candidates;
  }
  last_scan_timed_out_ = true;
  ++consecutive_timeouts_;
  return {};
}

void MacOSMeetingScanner::close() noexcept {
  std::shared_ptr<HelperProcess> process;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    process = std::move(state_->process);
    state_->process.reset();
    state_->latest.reset();
    ++state_->generation;
    state_->changed.notify_all();
  }
  // Stopped after the lock is released, so a reader can still enter State and find it closed.
  if (process) stop_helper(*process, true);
}

}  // namespace elvarin::pipeline
