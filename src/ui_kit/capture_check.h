// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QTimer>
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bounded_thread.h"
#include "core/clock.h"
#include "core/wipe.h"

namespace elvarin::ui {

// The capture check inspects a finished recording's audio off the GUI
// thread, within 20 s, and delivers exactly one result on the thread that
// created it. Doubt, failure and lateness all deliver no result, which the
// window treats as permission to process, never as permission to erase.

// Audio as the check copies it: the same zero-on-release arrays as the audio
// library's, so a channel adapter hands its copies over unchanged.
using CheckSamples = std::vector<float, core::ZeroingAllocator<float>>;

// One channel of captured audio as the check reads it. The capture and the
// journal buffers are adapted to it (CaptureChannelAdapter). Every member
// must be safe to call from any thread while the buffer is written.
class CaptureChannel {
 public:
  virtual ~CaptureChannel() = default;
  virtual std::int64_t length() const = 0;
  virtual int sample_rate() const = 0;
  virtual std::chrono::duration<double> duration_seconds() const = 0;
  // A fresh copy of [start, end), owned by the caller.
  virtual CheckSamples copy_range(std::int64_t start, std::int64_t end) const = 0;
};

// Adapts any buffer offering those four reads (the audio library's
// SampleBuffer) without the ui library linking it.
template <class Buffer>
class CaptureChannelAdapter final : public CaptureChannel {
 public:
  explicit CaptureChannelAdapter(std::shared_ptr<const Buffer> buffer) : buffer_(std::move(buffer)) {}
  std::int64_t length() const override { return buffer_->length(); }
  int sample_rate() const override { return buffer_->sample_rate(); }
  std::chrono::duration<double> duration_seconds() const override { return buffer_->duration_seconds(); }
  CheckSamples copy_range(std::int64_t start, std::int64_t end) const override {
    return CheckSamples(buffer_->copy_range(start, end));
  }

 private:
  std::shared_ptr<const Buffer> buffer_;
};

// The detached audio of one recording, as the check sees it. mic() and
// loopback() are called once each, on the inspection thread (a recovered
// recording may open its journal there).
class CaptureCheckAudio {
 public:
  virtual ~CaptureCheckAudio() = default;
  virtual std::shared_ptr<const CaptureChannel> mic() const = 0;
  virtual std::shared_ptr<const CaptureChannel> loopback() const = 0;
};

class CaptureCheckRelay;

// A read-only view of one channel that stops working once the check is
// over: each read first fails with core::TimeoutError "Finalized audio
// check expired" when the check was cancelled or its deadline has come. It
// never hands out the channel itself, only copies; zeroing them is the
// reader's job. Used on the inspection thread.
class ReadOnlyBuffer {
 public:
  ReadOnlyBuffer(std::shared_ptr<const CaptureChannel> channel, std::shared_ptr<CaptureCheckRelay> relay);
  ReadOnlyBuffer(const ReadOnlyBuffer&) = delete;
  ReadOnlyBuffer& operator=(const ReadOnlyBuffer&) = delete;

  std::int64_t length() const;
  int sample_rate() const;
  std::chrono::duration<double> duration_seconds() const;
  CheckSamples copy_range(std::int64_t start, std::int64_t end) const;

 private:
  std::shared_ptr<const CaptureChannel> channel_;
  std::shared_ptr<CaptureCheckRelay> relay_;
};

// What a scan is given: the two views.
struct CaptureViews {
  const ReadOnlyBuffer& mic;
  const ReadOnlyBuffer& loopback;
};

// Every live check of the process, so the quit can stop their readers before
// it finalizes the journals. Thread-safe; its mutex is taken before a check's
// own and never while one is held.
class CaptureCheckRegistry {
 public:
  CaptureCheckRegistry() = default;
  CaptureCheckRegistry(const CaptureCheckRegistry&) = delete;
  CaptureCheckRegistry& operator=(const CaptureCheckRegistry&) = delete;

  // Cancels every live check (their next read fails) and refuses checks
  // started afterwards (they deliver no result at once). Then waits, at most
  // until `deadline` (real time), for reads in progress to return. True when
  // no read is in progress any more. Any thread; may be called again.
  bool cancel_all(std::chrono::steady_clock::time_point deadline);
  // Checks whose object or inspection thread still exists.
  std::size_t live_count() const;

 private:
  friend class CaptureCheck;
  // False once cancel_all has run.
  bool enroll(const std::shared_ptr<CaptureCheckRelay>& relay);

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<CaptureCheckRelay>> relays_;
  bool closed_ = false;
};

// The process's registry; the accepted quit calls its cancel_all.
CaptureCheckRegistry& capture_check_registry();

// One bounded inspection of captured audio. Created and started on the GUI
// thread, it delivers once (the scan's text, or nothing), then deletes
// itself at the next event-loop turn.
//
// The inspection thread ("capture-check") never touches the check: it holds
// a relay that the check detaches under the relay's mutex when it is
// destroyed, so an emission after that is a no-op. The thread is never
// joined; it holds what it reads by shared_ptr and may outlive the check.
class CaptureCheck final : public QObject {
  Q_OBJECT

 public:
  static constexpr int TIMEOUT_MS = 20000;

  using Result = std::optional<std::string>;
  // Runs on the inspection thread; any failure counts as no result.
  using Scan = std::function<Result(const CaptureViews& views)>;
  // Runs once on the GUI thread with the audio and the result.
  using Deliver = std::function<void(std::shared_ptr<CaptureCheckAudio> audio, Result result)>;

  struct Options {
    // Null: the system clock.
    std::shared_ptr<const core::MonotonicClock> clock;
    // Null: capture_check_registry(). Must outlive start().
    CaptureCheckRegistry* registry = nullptr;
  };

  CaptureCheck(std::shared_ptr<CaptureCheckAudio> audio, Scan scan, Deliver deliver);
  CaptureCheck(std::shared_ptr<CaptureCheckAudio> audio, Scan scan, Deliver deliver, Options options);
  // Cancels the views and detaches the relay: a later emission does nothing.
  ~CaptureCheck() override;

  // Sets the deadline (now + 20 s), arms the timer and starts the
  // inspection. When the thread cannot start, or the quit has cancelled
  // every check, delivers no result before returning. Once only.
  void start();

  // Free for the owner (the window keeps its capture-check binding here).
  std::any binding;

 Q_SIGNALS:
  // Emitted once by the inspection thread, received queued.
  void completed(std::optional<std::string> result);

 public Q_SLOTS:
  void handle_timeout();
  // The first call delivers; later ones do nothing. A result handled at or
  // after the deadline is delivered as no result.
  void finish(std::optional<std::string> result);

 private:
  std::shared_ptr<CaptureCheckAudio> audio_;
  Scan scan_;
  Deliver deliver_;
  std::shared_ptr<const core::MonotonicClock> clock_;
  CaptureCheckRegistry* registry_;
  std::shared_ptr<CaptureCheckRelay> relay_;
  QTimer* timer_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool started_ = false;
  core::BoundedThread thread_;
};

}  // namespace elvarin::ui
