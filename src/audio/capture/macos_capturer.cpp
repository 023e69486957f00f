// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "audio/capture/macos_capturer.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "audio/capture/capture_state.h"
#include "audio/journal/journal_errors.h"
#include "core/error.h"
#include "security/zero_buffer.h"

namespace elvarin::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Launches the helper, waits for its marker on the error pipe, then runs a reader thread that
// turns the output pipe's bytes into samples for the loopback buffer, and opens the microphone
// last. A session is identified by the stored process pointer: start, stop and the reader compare
// or take it under the helper lock, so taking it out ends the session for all of them. A start
// that fails after its file check goes through stop, which also ends a running session.
// Interruption text and levels pass through shared state that outlives the capturer if the reader
// does.
constexpr std::size_t kMarkerBytes = 128;
constexpr std::size_t kScratchBytes = 16384;
constexpr std::string_view kReady = "ELVARIN_READY";
constexpr std::string_view kPrompt = "ELVARIN_PERMISSION_PROMPT";
constexpr std::string_view kUnsupported = "ELVARIN_UNSUPPORTED";
constexpr std::string_view kPermissionRequired = "ELVARIN_PERMISSION_REQUIRED";
constexpr std::string_view kCaptureStopped = "ELVARIN_CAPTURE_STOPPED";
constexpr std::string_view kMarkerPrefix = "ELVARIN_";
constexpr const char* kCallAudioInterrupted = "The call-audio stream was interrupted.";

// ASCII only (anything else dropped), trimmed.
std::string marker_text(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) text.push_back(c);
  }
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return text.substr(first, last - first + 1);
}

Clock::duration to_clock(Seconds seconds) {
  return std::chrono::duration_cast<Clock::duration>(std::max(seconds, Seconds(0.0)));
}

// Rounds up, so a wait of 0.3 ms polls for 1 ms instead of spinning at 0. The cap makes longer
// waits return early with nothing readable, so callers must loop and check their own deadline.
int poll_milliseconds(Clock::duration wait) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1000));
}

// 0 nothing readable in time, 1 readable (or closed), -1 a failure.
int wait_readable(int fd, Clock::duration wait) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int got = ::poll(&entry, 1, poll_milliseconds(wait));
    // A hang-up also makes the count positive, which sends the caller on to read, where it meets
    // the end of the stream.
    if (got >= 0) return got > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

}  // namespace

// The reader thread's body: holds only shared state, never the capturer.
struct MacOSCapturer::Reader {
  std::shared_ptr<Stored> stored;
  // The helper this reader was started for. Holding it here keeps the object alive after stop has
  // taken the stored pointer.
  std::shared_ptr<SystemAudioHelperProcess> process;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SampleBuffer> loopback;
  std::shared_ptr<capture_detail::CaptureShared> shared;
  Seconds poll;

  // Compares identity, not state: once stop has emptied the stored pointer, or a later start has
  // replaced it, this reader belongs to an old session and must not report into the new one.
  bool is_current() const {
    std::lock_guard lock(stored->mutex);
    return stored->process == process;
  }

  void set_level(double level) const {
    std::lock_guard lock(shared->level_mutex);
    shared->loopback_level = level;
  }

  void operator()() {
    std::vector<std::uint8_t> scratch(kScratchBytes);
    std::uint8_t pending = 0;
    bool has_pending = false;
    try {
      read_loop(scratch, pending, has_pending);
    } catch (const RecordingStorageError& error) {
      shared->set_interruption(error.message());
    } catch (...) {
      // A storage failure is recorded whatever the session's state, but other failures count just
      // while this reader is current, because an ordered stop can cause them too.
      if (is_current()) shared->set_interruption(kCallAudioInterrupted);
    }
    // Covers the loop ending without an exception, such as the helper closing its output. A reason
    // already recorded is kept, as it is more exact.
    if (is_current() && !stop->is_set() && !shared->interruption()) shared->set_interruption(kCallAudioInterrupted);
    security::zero_buffer(scratch);
    pending = 0;
    set_level(0.0);
  }

  void read_loop(std::vector<std::uint8_t>& scratch, std::uint8_t& pending, bool& has_pending) {
    while (is_current() && !stop->is_set()) {
      const int fd = process->output_fd();
      if (fd < 0) return;
      const int ready = wait_readable(fd, to_clock(poll));
      if (ready < 0) throw core::RuntimeError(kCallAudioInterrupted);
      // Nothing arrived within one poll, so the loop condition gets to look at the stop signal
      // again.
      if (ready == 0) continue;
      ssize_t got = -1;
      do {
        got = ::read(fd, scratch.data(), scratch.size());
      } while (got < 0 && errno == EINTR);
      if (got < 0) throw core::RuntimeError(kCallAudioInterrupted);
      if (got == 0) return;  // end of the stream
      const auto count = static_cast<std::size_t>(got);
      const std::span<std::uint8_t> bytes(scratch.data(), count);
      // Stop may have come while the read was under way. Such a block is wiped and dropped rather
      // than appended to a recording that has ended.
      if (stop->is_set() || !is_current()) {
        security::zero_buffer(bytes);
        return;
      }
      std::size_t offset = 0;
      if (has_pending) {
        // The byte held back is the low half of a sample split across reads.
        auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(pending | (bytes[0] << 8)));
        // A held byte 0x00 followed by 0xC0 gives 0xC000, which is -16384 as a signed 16-bit value
        // and -0.5 after the division. The first byte exists because a count of zero has already
        // returned.
        Samples one(1, static_cast<float>(value) / 32768.0f);
        loopback->append(one);
        set_level(rms(one));
        value = 0;
        pending = 0;
        has_pending = false;
        offset = 1;
      }
      // With 5 bytes and none held back, the last byte is kept and 4 bytes make 2 samples. With
      // one held back, the first byte completes that sample and the other 4 make 2 more, leaving
      // nothing over. Losing the odd byte would shift the halves of all later samples.
      std::size_t remaining = count - offset;
      if (remaining % 2 != 0) {
        pending = bytes[count - 1];
        has_pending = true;
        --remaining;
      }
      Samples block(remaining / 2);
      for (std::size_t i = 0; i < block.size(); ++i) {
        const auto value = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8)));
        block[i] = static_cast<float>(value) / 32768.0f;
      }
      // A single byte that completed a held sample leaves no block. Skipping it keeps the level
      // just set for that sample.
      if (!block.empty()) {
        loopback->append(block);
        set_level(rms(block));
      }
      // The wipes come last because append and rms still read the block.
      security::zero_buffer(block);
      security::zero_buffer(bytes);
    }
  }
};

// Outside a package, /w/a/b as the package folder gives /w/macos/build/native/ElvarinSystemAudio.
// A trailing slash would count as one of the two levels removed.
std::filesystem::path macos_system_audio_helper_path(bool packaged, const std::filesystem::path& resource_root,
                                                     const std::filesystem::path& package_folder) {
  if (packaged) return resource_root / "ElvarinSystemAudio";
  return package_folder.parent_path().parent_path() / "macos" / "build" / "native" / "ElvarinSystemAudio";
}

MacOSCapturer::MacOSCapturer(std::shared_ptr<AudioHost> host, std::filesystem::path helper_path,
                             std::shared_ptr<SystemAudioHelperLauncher> launcher, MacOSHelperTimings timings,
                             double max_recording_seconds)
    : MicOnlyCapturer(std::move(host), max_recording_seconds),
      helper_path_(std::move(helper_path)),
      launcher_(std::move(launcher)),
      timings_(timings) {
  // Tests the member, because the parameter has already been moved from.
  if (!launcher_) throw core::ValueError("a helper launcher is required");
}

// The base destructor stops just the microphone, so the helper and its reader must be ended here,
// while this class's members still exist.
MacOSCapturer::~MacOSCapturer() { stop(); }

bool MacOSCapturer::is_stored(const std::shared_ptr<SystemAudioHelperProcess>& process) const {
  std::lock_guard lock(stored_->mutex);
  return stored_->process == process;
}

void MacOSCapturer::start(const StatusCallback& status) {
  {
    std::lock_guard lock(stored_->mutex);
    // The running flag is set by the microphone, which opens last, so the stored process covers
    // the time before that. It also stays stored after the helper dies, so a new start needs a
    // stop first.
    if (running_.load() || stored_->process) throw core::RuntimeError("MacOSCapturer is already running");
  }
  shared_->clear_interruption();
  std::error_code ignored;
  // With the error code, a path that cannot be examined counts as not a file instead of throwing a
  // filesystem error.
  if (!std::filesystem::is_regular_file(helper_path_, ignored)) {
    throw core::RuntimeError("The signed macOS system-audio helper is unavailable.");
  }
  try {
    auto signal = std::make_shared<StopSignal>();
    std::shared_ptr<SystemAudioHelperProcess> process = launcher_->launch(helper_path_.string());
    if (!process) throw core::RuntimeError("The signed macOS system-audio helper is unavailable.");
    {
      std::lock_guard lock(stored_->mutex);
      // Stored before the marker wait so that a stop from another thread can find the helper and
      // set the signal this start is watching.
      stored_->process = process;
      stored_->stop = signal;
      stored_->awaiting_marker = true;
    }
    // The pipes are closed only once nothing reads them.
    const auto end_await = [&] {
      bool stopped;
      {
        std::lock_guard lock(stored_->mutex);
        // Clearing the flag and checking for a stop happen under one lock, as do stop's reading of
        // the flag and its taking of the process. Whichever comes second closes the pipes, so
        // exactly one side does.
        stored_->awaiting_marker = false;
        stopped = stored_->process != process;
      }
      if (stopped) process->close_pipes();
    };
    std::string marker;
    try {
      marker = await_system_audio_ready(*process, *signal, timings_.ready_timeout, status);
    } catch (...) {
      end_await();
      throw;
    }
    end_await();
    if (marker != kReady) {
      throw core::RuntimeError(std::string(marker == kUnsupported ? kUnsupportedText : kPermissionText));
    }
    const auto check_cancelled = [&] {
      // Start works without the helper lock for long stretches, so it asks again after each of
      // them whether a stop has come in between.
      if (signal->is_set() || !is_stored(process))
        throw core::RuntimeError("System-audio capture start was cancelled.");
    };
    check_cancelled();
    auto thread = std::make_shared<core::BoundedThread>(
        "elvarin-macos-system-audio", Reader{stored_, process, signal, loopback(), shared_, timings_.reader_poll});
    {
      std::lock_guard lock(stored_->mutex);
      stored_->thread = thread;
      stored_->reader_done = thread->completion();
    }
    // Passing false keeps an interruption the reader may already have recorded; this start cleared
    // the old one before launching.
    start_microphone(false);
    check_cancelled();
    // The helper or reader may have ended while the microphone was opening, which would otherwise
    // look like a successful start. The reader's own reason is preferred to the general text.
    if (process->exited() || thread->completion()->finished() || shared_->interruption()) {
      throw core::RuntimeError(shared_->interruption().value_or(kCallAudioInterrupted));
    }
  } catch (...) {
    stop();
    throw;
  }
}

std::string MacOSCapturer::await_system_audio_ready(SystemAudioHelperProcess& process, const StopSignal& stop,
                                                    Seconds timeout, const StatusCallback& status) const {
  Clock::time_point deadline = Clock::now() + to_clock(timeout);
  bool reported = false;
  const auto report = [&] {
    // The prompt can lengthen the deadline but not shorten it. With the defaults, a prompt 3 s
    // into the 8 s wait moves the deadline to 123 s. A repeated prompt extends it again, though
    // the status callback runs once.
    deadline = std::max(deadline, Clock::now() + to_clock(timings_.permission_prompt_timeout));
    if (reported) return;
    reported = true;
    if (status) status(std::string(kWaitingForPermission));
  };
  // A marker line, or none to go on waiting.
  const auto judge = [&](const std::string& text) -> std::optional<std::string> {
    if (text == kPrompt) {
      report();
      return std::nullopt;
    }
    return text.starts_with(kMarkerPrefix) ? text : std::string(kCaptureStopped);
  };
  const int fd = process.error_fd();
  if (fd < 0) return std::string(kCaptureStopped);

  std::string accumulated;
  for (;;) {
    // Lines already received are judged before reading more, so a prompt and a ready marker that
    // arrive in one read are handled in turn.
    if (const auto newline = accumulated.find('\n'); newline != std::string::npos) {
      const std::string text = marker_text(std::string_view(accumulated).substr(0, newline));
      accumulated.erase(0, newline + 1);
      if (auto result = judge(text)) return *result;
      continue;
    }
    if (accumulated.size() >= kMarkerBytes) {
      const std::string text = marker_text(accumulated);
      accumulated.clear();
      if (text == kPrompt) report();
      return text.starts_with(kMarkerPrefix) ? text : std::string(kCaptureStopped);
    }
    if (stop.is_set()) return std::string(kCaptureStopped);
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::string(kPermissionRequired);
    // Bounded by the poll interval so that a stop is noticed soon, and by the time left so that
    // the deadline holds.
    const int ready = wait_readable(fd, std::min(to_clock(timings_.reader_poll), left));
    if (ready < 0) return std::string(kCaptureStopped);
    if (ready == 0) {
      // Exit is looked at just when nothing is readable, so a marker written right before the
      // helper ended is still read.
      if (process.exited()) return std::string(kCaptureStopped);
      continue;
    }
    // Only what is there: a helper that writes half a line and stalls
    // cannot hold the wait past its deadline.
    char bytes[kMarkerBytes];
    // The size check above leaves room for at least one byte here, so a result of zero means the
    // end of the stream and not a full buffer.
    const ssize_t got = ::read(fd, bytes, kMarkerBytes - accumulated.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::string(kCaptureStopped);
    }
    if (got == 0) {
      // A last line without its newline still counts if it carries the marker prefix.
      const std::string text = marker_text(accumulated);
      return text.starts_with(kMarkerPrefix) ? text : std::string(kCaptureStopped);
    }
    accumulated.append(bytes, static_cast<std::size_t>(got));
  }
}

void MacOSCapturer::stop() {
  // One deadline covers the helper and reader waits together. With the defaults, 2.5 s less 0.25 s
  // for the reader and 2.0 s for a graceful exit leaves 0.25 s for what follows a kill.
  const Clock::time_point deadline = Clock::now() + to_clock(timings_.stop_timeout);
  const auto left = [&] { return std::max(Clock::duration::zero(), deadline - Clock::now()); };
  std::shared_ptr<SystemAudioHelperProcess> process;
  std::shared_ptr<StopSignal> signal;
  std::shared_ptr<core::BoundedThread> thread;
  bool start_reads = false;
  {
    std::lock_guard lock(stored_->mutex);
    start_reads = stored_->awaiting_marker;
    if (stored_->stop) stored_->stop->set();
    // Moving the pointers out empties the stored ones, which makes the reader stale and lets a
    // second stop find nothing left to end.
    process = std::move(stored_->process);
    signal = std::move(stored_->stop);
    thread = std::move(stored_->thread);
    stored_->reader_done.reset();
  }
  // The reader never calls stop, so joining it here cannot wait on itself.
  if (process) {
    const bool was_running = !process->exited();
    if (was_running) process->terminate();
    // Gives the reader time to leave its loop before the pipes it reads are closed.
    if (thread) thread->wait_for(std::min(to_clock(timings_.reader_stop), left()));
    if (was_running) {
      const Clock::duration graceful = std::min(to_clock(timings_.graceful_stop), left());
      if (graceful <= Clock::duration::zero() || !process->wait_exit(graceful)) {
        process->kill();
        process->wait_exit(left());
      }
    }
    if (!start_reads) process->close_pipes();
  }
  // Also reached without a process: a stop that ran before start stored its thread leaves that
  // thread for the stop in start's own failure path.
  if (thread) thread->wait_for(left());
  {
    std::lock_guard lock(shared_->level_mutex);
    // Reset after the wait, since the reader's last block could set the level again.
    shared_->loopback_level = 0.0;
  }
  stop_microphone();
}

CaptureLevels MacOSCapturer::levels() const {
  std::lock_guard lock(shared_->level_mutex);
  return {shared_->mic_level, shared_->loopback_level};
}

std::optional<std::string> MacOSCapturer::interruption_reason() {
  if (auto reason = microphone_reason()) return reason;
  std::lock_guard lock(stored_->mutex);
  // A missing completion counts as interrupted too. The microphone check above has released its
  // own lock by now, so the two locks are not nested.
  if (!stored_->process || stored_->process->exited() || !stored_->reader_done || stored_->reader_done->finished()) {
    return kCallAudioInterrupted;
  }
  return std::nullopt;
}

}  // namespace elvarin::audio
