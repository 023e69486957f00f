// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "pipeline/helper_process.h"
#include "pipeline/meeting_candidate.h"

namespace elvarin::pipeline {

#if defined(__APPLE__)
inline constexpr bool kScanHelperPlatform = true;
#else
inline constexpr bool kScanHelperPlatform = false;
#endif

// The scan helper's executable name.
inline constexpr std::string_view kScanHelperName = "ElvarinSystemAudio";

// Where the helper lives: in a packaged application the helper in its
// resource folder; in a development run macos/build/native/ElvarinSystemAudio
// under the folder two levels above the package folder.
std::filesystem::path macos_meeting_helper_path(bool packaged, const std::filesystem::path& resource_folder,
                                                const std::filesystem::path& package_folder);

// The bounded waits of the scanner on its condition, measured on the
// scanner's clock (a seam, so tests never wait out real time-outs).
class ScanWait {
 public:
  virtual ~ScanWait() = default;
  // Waits on `changed` (releasing `lock`) until woken or `timeout` of the
  // scanner's clock has passed; may wake early.
  virtual void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                        std::chrono::steady_clock::duration timeout) = 0;
};

struct MacOSMeetingScannerOptions {
  std::filesystem::path helper_path;
  // Null: posix_spawn.
  std::shared_ptr<HelperLauncher> launcher;
  // Not owned; outlives the scanner. Null: the system's monotonic clock.
  const core::MonotonicClock* clock = nullptr;
  // Null: real waits on the condition (the system clock).
  std::shared_ptr<ScanWait> wait;
  // Only where the helper exists as a platform program does a scan run it.
  bool platform_supported = kScanHelperPlatform;
};

// Call detection through the helper's scan loop: a long-lived
// "<helper> --scan-loop 2.5" whose frames of privacy-filtered rows a
// reader thread ("macos-meeting-scanner") publishes; each scan answers the
// latest fresh frame. A helper that exits or stays silent past the hang
// bound is stopped and started again after a back-off of 1, 2, 4 ... up to
// 60 s, which every published frame resets. Closing is final and also
// happens on destruction; the helper leaves by itself when this process
// ends, since its input pipe closes.
// Thread: scan on one worker at a time; close from any thread. Every state
// change happens under one mutex; stopping a replaced helper (up to 1.5 s)
// happens while it is held.
class MacOSMeetingScanner final : public MeetingScanner {
 public:
  static constexpr auto kInterval = std::chrono::milliseconds(2500);
  static constexpr auto kFirstFrameWait = std::chrono::milliseconds(3500);
  static constexpr auto kMaxRestartDelay = std::chrono::seconds(60);
  static constexpr auto kInitialRestartDelay = std::chrono::seconds(1);
  // A frame younger than this is fresh: 2 intervals and a second.
  static constexpr auto kFreshFor = 2 * kInterval + std::chrono::seconds(1);
  // A helper whose latest frame (or start) is older than this has hung.
  static constexpr auto kHungAfter = 3 * kInterval;
  // Each step of stopping a helper: input closed, terminated, killed.
  static constexpr auto kStopStepWait = std::chrono::milliseconds(500);

  explicit MacOSMeetingScanner(MacOSMeetingScannerOptions options = {});
  ~MacOSMeetingScanner() override;
  MacOSMeetingScanner(const MacOSMeetingScanner&) = delete;
  MacOSMeetingScanner& operator=(const MacOSMeetingScanner&) = delete;

  // The latest fresh frame's candidates; empty off the platform, without
  // the helper file, after close, or without a fresh frame (that last
  // counts a time-out). Never throws.
  std::vector<MeetingCandidate> scan() override;
  // Stops the helper (input closed first) and marks the scanner closed.
  // Later calls do nothing. Never throws.
  void close() noexcept;

  // About the latest scan.
  bool last_scan_timed_out() const noexcept { return last_scan_timed_out_; }
  int consecutive_timeouts() const noexcept { return consecutive_timeouts_; }

  struct State;

 private:
  std::vector<MeetingCandidate> scan_once();

  std::filesystem::path helper_path_;
  std::shared_ptr<HelperLauncher> launcher_;
  std::shared_ptr<ScanWait> wait_;
  bool platform_supported_;
  std::shared_ptr<State> state_;
  bool last_scan_timed_out_ = false;
  int consecutive_timeouts_ = 0;
};

}  // namespace elvarin::pipeline
